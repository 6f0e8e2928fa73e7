/*
 * Checks reading and writing of NRRD volumes through VolumeFromFile and through the VolumeIO front
 * end. A typical read test builds a header and voxel bytes as strings, writes them to a temporary
 * directory, reads the file and compares geometry, meta information, voxels and the text on
 * std::cerr. Voxels mostly count up from 0, so a voxel's value names its place and a wrong order
 * shows at once. Written files are judged by the unu program as well as by reading them back,
 * which keeps matching errors in reader and writer from hiding each other. The damaged files form
 * a parameterized suite at the end of the read tests.
 */
#include <io/image/FileFormat.h>
#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeIO.h>

#include <system/ExitException.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/GzipTestFile.h>
#include <tests/io/image/NiftiTestFiles.h>
#include <tests/io/image/UnuOracle.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::UniformVolume;
using plix::VolumeFromFile;
using plix::Testing::TemporaryDirectory;

/// A NRRD file with attached header: the magic, the fields and the blank line, then the data bytes.
std::string
WriteNrrdFile( const TemporaryDirectory& directory, const std::string& name, const std::string& fields, const std::string& data )
{
  // The fields must end with a newline: the one added here then makes the blank line that ends an
  // attached header. Without it, the added newline only ends the last field.
  plix::Testing::WriteFile( directory / name, "NRRD0004\n" + fields + "\n" + data );
  return directory / name;
}

/// Fields of a 2 x 3 x 4 grid of little-endian signed 16-bit voxels.
const std::string ShortGridFields = "type: short\ndimension: 3\nsizes: 2 3 4\nencoding: raw\nendian: little\n";

/// The 24 voxels 0, 1, 2, ... of the short grid.
const std::string ShortGridData = plix::Testing::MakeShortData( 24, false );

/// A grid in left-posterior-superior space whose axes run anterior, left and superior, away from the origin.
const std::string LpsFields = "type: short\ndimension: 3\nspace: left-posterior-superior\nsizes: 2 3 4\n"
                              "space directions: (0,-1.5,0) (2,0,0) (0,0,2.5)\nspace origin: (10,-20,30)\n"
                              "space units: \"mm\" \"mm\" \"mm\"\nencoding: raw\nendian: little\n";

::testing::AssertionResult
MatrixEquals( const plix::Matrix4x4<double>& actual, const plix::Matrix4x4<double>& expected, const double tolerance = 1e-12 )
{
  // The comparison is negated so that an element that is not a number fails: NaN <= tolerance is
  // false, whereas a plain test for a difference above the tolerance would let it pass.
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      if ( !( std::abs( actual[i][j] - expected[i][j] ) <= tolerance ) )
        return ::testing::AssertionFailure() << "element [" << i << "][" << j << "] is " << actual[i][j] << ", expected " << expected[i][j];
  return ::testing::AssertionSuccess();
}

// Expects voxel n to hold the value n; the default count is that of the 2 x 3 x 4 grid. The ASSERT
// macros leave only this function, so a caller goes on after a failure.
void
ExpectCountingData( const UniformVolume& volume, const size_t count = 24 )
{
  ASSERT_TRUE( volume.GetData() );
  ASSERT_EQ( count, volume.GetNumberOfPixels() );
  for ( size_t n = 0; n < count; ++n )
    ASSERT_EQ( static_cast<double>( n ), volume.GetDataAt( n ) ) << n;
}

/// The numbers of a NRRD vector list such as "(0,-1.5,0) (2,0,0)"; "none" gives nothing.
std::vector<double>
ParseNrrdVectors( const std::string& text )
{
  std::string numbers = text;
  // Punctuation becomes blanks so that stream extraction sees bare numbers: "(0,-1.5,0) (2,0,0)"
  // gives 0, -1.5, 0, 2, 0, 0. The grouping into vectors is lost, and callers compare the flat
  // list.
  for ( char& c : numbers )
    if ( c == '(' || c == ')' || c == ',' )
      c = ' ';
  std::istringstream stream( numbers );
  std::vector<double> values;
  double value;
  // The first word that is not a number ends the loop, so vectors that follow a "none" are dropped
  // too.
  while ( stream >> value )
    values.push_back( value );
  return values;
}

// A file of two dimensions becomes a volume with a third axis of one slice and spacing 1, and the
// added axis must not cause a missing-spacing warning.
TEST( ReadNrrd, TwoDimensionalFileGivesOneSliceWithUnitThirdSpacing )
{
  TemporaryDirectory directory;
  const std::string path = WriteNrrdFile( directory, "slice.nrrd",
                                          "type: short\ndimension: 2\nsizes: 4 3\nspacings: 0.5 0.25\nencoding: raw\nendian: little\n",
                                          plix::Testing::MakeShortData( 12, false ) );

  plix::Testing::StreamCapture errors( std::cerr );
  const UniformVolume::SmartPtr volume = VolumeFromFile::ReadNRRD( path );
  EXPECT_EQ( "", errors.GetText() );
  ASSERT_TRUE( volume );
  EXPECT_EQ( 4, volume->GetDims()[0] );
  EXPECT_EQ( 3, volume->GetDims()[1] );
  EXPECT_EQ( 1, volume->GetDims()[2] );
  EXPECT_EQ( 1.0, volume->Deltas()[2] );
  // Each of the first three rows is the step of one index axis in physical space, and the fourth
  // row is the translation. The spacings 0.5 and 0.25 therefore stand on the diagonal.
  const double matrix[4][4] = { { 0.5, 0, 0, 0 }, { 0, 0.25, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } };
  EXPECT_TRUE( MatrixEquals( volume->m_IndexToPhysicalMatrix, plix::Matrix4x4<double>( matrix ) ) );
  ExpectCountingData( *volume, 12 );
  // A missing key reads as an empty string through GetMetaInfo, so MetaKeyExists is what tells an
  // unset key from an empty one.
  EXPECT_FALSE( volume->MetaKeyExists( "SPACE" ) );
  EXPECT_EQ( "", volume->GetMetaInfo( "SPACE_ORIGINAL" ) );
  EXPECT_FALSE( volume->MetaKeyExists( "IMAGE_ORIENTATION" ) );
}

// One way for a header to give spacings, with the geometry and the warnings that must come of it.
struct SpacingCase
{
  const char* m_Name;
  // Appended to ShortGridFields, so each field needs its own newline.
  std::string m_Fields;
  // Row a is the expected step of axis a, and its length is the expected spacing.
  double m_Matrix[3][3];
  // The whole expected text on std::cerr, not a part of it; an empty string means that the read is
  // silent.
  std::string m_Warnings;
};

TEST( ReadNrrd, TakesSpacingsFromDirectionsOrScalarsAndWarnsWhenThereAreNone )
{
  const std::string none = "WARNING: no pixel spacings in Nrrd for axis ";
  // An axis without a usable spacing gets a step of 1 along the coordinate of its own number. In
  // "ZeroDirection", axis 0 thus becomes (1,0,0) although axis 1 already runs along x. In
  // "ScalarSpacingBesideSpace", axis 0 has no direction but a scalar 2, which gives (2,0,0) and a
  // different warning.
  const SpacingCase cases[] = {
    { "ScalarSpacings", "spacings: 2 3 4\n", { { 2, 0, 0 }, { 0, 3, 0 }, { 0, 0, 4 } }, "" },
    { "NegativeScalarSpacing", "spacings: -2 3 4\n", { { -2, 0, 0 }, { 0, 3, 0 }, { 0, 0, 4 } }, "" },
    { "NoSpacings",
      "",
      { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } },
      none + "0; setting to 1.0\n" + none + "1; setting to 1.0\n" + none + "2; setting to 1.0\n" },
    { "OneSpacingMissing", "spacings: 2 nan 4\n", { { 2, 0, 0 }, { 0, 1, 0 }, { 0, 0, 4 } }, none + "1; setting to 1.0\n" },
    { "Directions", "space dimension: 3\nspace directions: (0,2,0) (3,0,0) (0,0,4)\n", { { 0, 2, 0 }, { 3, 0, 0 }, { 0, 0, 4 } }, "" },
    { "ZeroDirection",
      "space dimension: 3\nspace directions: (0,0,0) (3,0,0) (0,0,4)\n",
      { { 1, 0, 0 }, { 3, 0, 0 }, { 0, 0, 4 } },
      none + "0; setting to 1.0\n" },
    { "ScalarSpacingBesideSpace",
      "space dimension: 3\nkinds: list domain domain\nspace directions: none (3,0,0) (0,0,4)\nspacings: 2 nan nan\n",
      { { 2, 0, 0 }, { 3, 0, 0 }, { 0, 0, 4 } },
      "WARNING: nrrdSpacingCalculate returned nrrdSpacingStatusScalarWithSpace\n" },
  };

  TemporaryDirectory directory;
  for ( const SpacingCase& c : cases )
    {
      // The same file name is overwritten for each case, so a case sees only its own header.
      const std::string path = WriteNrrdFile( directory, "spacing.nrrd", ShortGridFields + c.m_Fields, ShortGridData );
      plix::Testing::StreamCapture errors( std::cerr );
      const UniformVolume::SmartPtr volume = VolumeFromFile::ReadNRRD( path );
      // The checks below dereference the volume, so a null result has to end the test here.
      ASSERT_TRUE( volume ) << c.m_Name;
      EXPECT_EQ( c.m_Warnings, errors.GetText() ) << c.m_Name;

      // Every axis row is finite and as long as the axis spacing: the rest of the system relies on both.
      for ( int axis = 0; axis < 3; ++axis )
        {
          // Sums the squares of the expected row. For (0,2,0) the root is 2; for the negative
          // spacing, (-2,0,0) also gives 2, so the sign lives in the matrix while the spacing
          // stays positive.
          double length = 0;
          for ( int n = 0; n < 3; ++n )
            {
              EXPECT_EQ( c.m_Matrix[axis][n], volume->m_IndexToPhysicalMatrix[axis][n] ) << c.m_Name << " [" << axis << "][" << n << "]";
              length += c.m_Matrix[axis][n] * c.m_Matrix[axis][n];
            }
          EXPECT_DOUBLE_EQ( std::sqrt( length ), volume->Deltas()[axis] ) << c.m_Name << " axis " << axis;
          EXPECT_EQ( 0, volume->m_IndexToPhysicalMatrix[3][axis] ) << c.m_Name << ": no origin gives the zero translation";
        }
      ExpectCountingData( *volume );
    }
}

// Follows one file through the full round: LPS on disk, RAS in memory, reoriented axes, and back
// to the space and axis order of the source.
TEST( ReadNrrd, LeftPosteriorSuperiorFileIsReadIntoRasAndWrittenBackInItsOwnSpace )
{
  TemporaryDirectory directory;
  const std::string source = WriteNrrdFile( directory, "lps.nrrd", LpsFields, ShortGridData );

  const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( source );
  // "SPACE" names the space the matrix is in now, "SPACE_ORIGINAL" the one the file used. The
  // writer's result further down has to match the latter.
  EXPECT_EQ( "RAS", volume->GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( "LPS", volume->GetMetaInfo( "SPACE_ORIGINAL" ) );
  // In LPS, axis 0 steps by (0,-1.5,0), against posterior, hence A; axis 1 steps by (2,0,0)
  // towards left, hence L; axis 2 goes up, hence S.
  EXPECT_EQ( "ALS", volume->GetMetaInfo( "IMAGE_ORIENTATION" ) ) << "the axes run anterior, left, superior";
  EXPECT_EQ( "ALS", volume->GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" ) );
  EXPECT_EQ( "mm", volume->GetMetaInfo( "SPACE_UNITS_STRING" ) );
  EXPECT_EQ( "Nrrd image file [File].", volume->GetMetaInfo( "FILEFORMAT_ORIGINAL" ) );
  // RAS negates the first two coordinates of LPS.
  const double ras[4][4] = { { 0, 1.5, 0, 0 }, { -2, 0, 0, 0 }, { 0, 0, 2.5, 0 }, { -10, 20, 30, 1 } };
  // The step of axis 0 turns from (0,-1.5,0) into (0,1.5,0), that of axis 1 from (2,0,0) into
  // (-2,0,0), and the origin from (10,-20,30) into (-10,20,30).
  EXPECT_TRUE( MatrixEquals( volume->m_IndexToPhysicalMatrix, plix::Matrix4x4<double>( ras ) ) );
  ExpectCountingData( *volume );

  // The oriented volume has its axes along right, anterior and superior, while the files written
  // from it are expected to have the axes of the source. Writing must therefore undo both the
  // reordering of the axes and the change of space.
  const UniformVolume::SmartPtr oriented = plix::VolumeIO::ReadOriented( source );
  ASSERT_EQ( "RAS", oriented->GetMetaInfo( "IMAGE_ORIENTATION" ) );
  for ( const char* name : { "back.nrrd", "back.nhdr" } )
    {
      plix::Testing::StreamCapture errors( std::cerr );
      plix::VolumeIO::Write( *oriented, directory / name );
      EXPECT_EQ( "", errors.GetText() ) << name;
      // Writing converts to LPS, and that conversion must not show in the volume that was passed
      // in.
      EXPECT_EQ( "RAS", oriented->GetMetaInfo( "SPACE" ) ) << "the caller's volume stays as it was";

      std::map<std::string, std::string> fields;
      // The helper reports fatal failures from inside its own call, which would not stop this
      // test; the macro makes them do so before the fields are used.
      ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuHeadFields( directory / name, fields ) );
      EXPECT_EQ( "left-posterior-superior", fields["space"] ) << name;
      EXPECT_EQ( "2 3 4", fields["sizes"] ) << name;
      // Vectors are compared as numbers, so the way the writer formats them, such as blanks after
      // commas, does not matter.
      EXPECT_EQ( ( std::vector<double>{ 0, -1.5, 0, 2, 0, 0, 0, 0, 2.5 } ), ParseNrrdVectors( fields["space directions"] ) ) << name;
      EXPECT_EQ( ( std::vector<double>{ 10, -20, 30 } ), ParseNrrdVectors( fields["space origin"] ) ) << name;
      EXPECT_EQ( "\"mm\" \"mm\" \"mm\"", fields["space units"] ) << name;
      // Output is compressed unless it is switched off, for attached and detached headers alike.
      EXPECT_EQ( "gzip", fields["encoding"] ) << name;

      std::vector<double> values;
      ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuValues( directory / name, values ) );
      // The loop below runs over the values found, so without this check a file without voxels
      // would pass.
      ASSERT_EQ( 24u, values.size() ) << name;
      for ( size_t n = 0; n < values.size(); ++n )
        EXPECT_EQ( static_cast<double>( n ), values[n] ) << name << " voxel " << n;
    }
}

// Spaces that say nothing about left, right, front or back cannot be turned into RAS. Their matrix
// has to pass through unchanged and no orientation may be made up for them.
TEST( ReadNrrd, FileWithoutAnatomicalSpaceKeepsItsGeometryAndSpaceThroughReadingAndWriting )
{
  const struct
  {
    // The space as the NRRD header spells it.
    const char* m_NrrdSpace;
    /// The value of "SPACE"; null when the key is not set.
    const char* m_Space;
    // Direction and origin fields, with as many coordinates in a vector as the space has: four in
    // the case with time.
    std::string m_Geometry;
    // The directions expected in the written file as one flat list, three or four numbers to an
    // axis.
    std::vector<double> m_WrittenDirections;
  } cases[] = {
    { "scanner-xyz", nullptr, "space directions: (0,2,0) (3,0,0) (0,0,4)\nspace origin: (nan,nan,nan)\n", { 0, 2, 0, 3, 0, 0, 0, 0, 4 } },
    { "3D-right-handed", "3DRH", "space directions: (0,2,0) (3,0,0) (0,0,4)\nspace origin: (0,0,0)\n", { 0, 2, 0, 3, 0, 0, 0, 0, 4 } },
    // A volume has no extent in time: its fourth coordinate is written as 0.
    { "3D-left-handed-time",
      "3DLHT",
      "space directions: (0,2,0,0) (3,0,0,0) (0,0,4,0)\nspace origin: (0,0,0,5)\n",
      { 0, 2, 0, 0, 3, 0, 0, 0, 0, 0, 4, 0 } },
  };

  TemporaryDirectory directory;
  for ( const auto& c : cases )
    {
      const std::string source
          = WriteNrrdFile( directory, "source.nrrd", ShortGridFields + "space: " + c.m_NrrdSpace + "\n" + c.m_Geometry, ShortGridData );
      const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( source );
      EXPECT_EQ( c.m_Space != nullptr, volume->MetaKeyExists( "SPACE" ) ) << c.m_NrrdSpace;
      // For a null m_Space the key is unset, and reading it gives an empty string.
      EXPECT_EQ( c.m_Space ? c.m_Space : "", volume->GetMetaInfo( "SPACE" ) ) << c.m_NrrdSpace;
      EXPECT_EQ( c.m_Space ? c.m_Space : "", volume->GetMetaInfo( "SPACE_ORIGINAL" ) ) << c.m_NrrdSpace;
      EXPECT_FALSE( volume->MetaKeyExists( "IMAGE_ORIENTATION" ) ) << c.m_NrrdSpace;
      // One matrix serves the three cases: the NaN origin of the first counts as 0, and the time
      // coordinate 5 in the origin of the last has no place in a matrix of three spatial
      // coordinates.
      const double matrix[4][4] = { { 0, 2, 0, 0 }, { 3, 0, 0, 0 }, { 0, 0, 4, 0 }, { 0, 0, 0, 1 } };
      EXPECT_TRUE( MatrixEquals( volume->m_IndexToPhysicalMatrix, plix::Matrix4x4<double>( matrix ) ) )
          << c.m_NrrdSpace << ": an origin that is not a number is 0";

      plix::Testing::StreamCapture errors( std::cerr );
      plix::VolumeIO::Write( *volume, directory / "back.nrrd" );
      EXPECT_EQ( "", errors.GetText() ) << c.m_NrrdSpace << ": nothing to convert, so nothing to warn about";
      std::map<std::string, std::string> fields;
      ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuHeadFields( directory / "back.nrrd", fields ) );
      // A space without a key in memory cannot be written by name. "scanner-xyz" thus comes back
      // as a bare count of three dimensions, which still lets the directions be written.
      if ( c.m_Space )
        {
          EXPECT_EQ( c.m_NrrdSpace, fields["space"] );
        }
      else
        {
          EXPECT_EQ( 0u, fields.count( "space" ) );
          EXPECT_EQ( "3", fields["space dimension"] );
        }
      EXPECT_EQ( c.m_WrittenDirections, ParseNrrdVectors( fields["space directions"] ) ) << c.m_NrrdSpace;
    }
}

// Two limits of the reader with different outcomes: too many dimensions give no volume, while an
// element type that cannot be held gives a volume with geometry but without data.
TEST( ReadNrrd, RefusesMoreThanThreeDimensionsAndReadsUnsupportedTypesAsGeometry )
{
  TemporaryDirectory directory;
  const std::string series
      = WriteNrrdFile( directory, "series.nrrd", "type: short\ndimension: 4\nsizes: 2 3 4 2\nencoding: raw\nendian: little\n",
                       plix::Testing::MakeShortData( 48, false ) );
  {
    // The inner block ends this capture before the next one starts, so each comparison sees the
    // messages of one read only.
    plix::Testing::StreamCapture errors( std::cerr );
    EXPECT_FALSE( VolumeFromFile::ReadNRRD( series ) );
    EXPECT_EQ( "ERROR: for now, nrrd input can only handle data with dimension 3 or less.\n", errors.GetText() );
  }

  // The data have the full length, 8 bytes for each of the 24 voxels, so the element type is the
  // only thing for the reader to complain about.
  const std::string wide = WriteNrrdFile( directory, "wide.nrrd",
                                          "type: long long\ndimension: 3\nsizes: 2 3 4\nspacings: 1 1 1\nencoding: raw\nendian: little\n",
                                          std::string( 8 * 24, '\0' ) );
  plix::Testing::StreamCapture errors( std::cerr );
  const UniformVolume::SmartPtr volume = VolumeFromFile::ReadNRRD( wide );
  ASSERT_TRUE( volume );
  // Callers must check for data separately: a volume that is not null may still have none.
  EXPECT_FALSE( volume->GetData() );
  EXPECT_EQ( 4, volume->GetDims()[2] );
  EXPECT_EQ( "ERROR: unsupported data type in nrrd file.\n", errors.GetText() );
}

TEST( ReadNrrd, HoldsUnsignedIntegersAsSignedOnes )
{
  TemporaryDirectory directory;
  // Each voxel takes four little-endian bytes, so setting the first of them to n and leaving the
  // rest 0 gives the value n.
  std::string data( 4 * 24, '\0' );
  for ( int n = 0; n < 24; ++n )
    data[4 * n] = static_cast<char>( n );
  const std::string path = WriteNrrdFile(
      directory, "uint.nrrd", "type: unsigned int\ndimension: 3\nsizes: 2 3 4\nspacings: 1 1 1\nencoding: raw\nendian: little\n", data );
  const UniformVolume::SmartPtr volume = VolumeFromFile::ReadNRRD( path );
  ASSERT_TRUE( volume && volume->GetData() );
  // The values end at 23, well within the range of a signed integer, so the change of type leaves
  // them as they were.
  EXPECT_EQ( plix::TYPE_INT, volume->GetData()->GetType() );
  ExpectCountingData( *volume );
}

// Counts the descriptors of this process through Linux's /proc. Walking the directory opens one
// descriptor itself, which is counted on each call, so the result is good for comparing two calls
// and not as an exact number.
size_t
CountOpenFiles()
{
  return static_cast<size_t>(
      std::distance( std::filesystem::directory_iterator( "/proc/self/fd" ), std::filesystem::directory_iterator() ) );
}

// Lets unu convert one raw file into other encodings, byte orders and detached headers, and
// expects the same volume from each of them as from the source.
TEST( ReadNrrd, ReadsEveryEncodingAndDetachedHeadersLikeTheRawFile )
{
  TemporaryDirectory directory;
  const std::string source = WriteNrrdFile( directory, "source.nrrd", LpsFields, ShortGridData );
  const UniformVolume::SmartPtr reference = VolumeFromFile::ReadNRRD( source );
  ASSERT_TRUE( reference );

  const struct
  {
    const char* m_Name;
    std::vector<std::string> m_Options;
  } variants[] = {
    { "gzip.nrrd", { "-e", "gzip" } }, { "bzip2.nrrd", { "-e", "bzip2" } },           { "ascii.nrrd", { "-e", "ascii" } },
    { "hex.nrrd", { "-e", "hex" } },   { "big.nrrd", { "-e", "raw", "-en", "big" } }, { "raw.nhdr", { "-e", "raw" } },
    { "gzip.nhdr", { "-e", "gzip" } },
  };
  for ( const auto& variant : variants )
    {
      std::vector<std::string> arguments = { "save", "-f", "nrrd", "-i", source, "-o", directory / variant.m_Name };
      // The options follow the fixed arguments; the output name's ending, .nrrd or .nhdr, decides
      // between attached and detached header.
      arguments.insert( arguments.end(), variant.m_Options.begin(), variant.m_Options.end() );
      std::string ignored;
      ASSERT_NO_FATAL_FAILURE( plix::Testing::RunUnu( arguments, ignored ) );

      // Counted after unu has finished and right before the read, so that a difference afterwards
      // comes from the reader leaving a header or data file open.
      const size_t filesBefore = CountOpenFiles();
      plix::Testing::StreamCapture errors( std::cerr );
      const UniformVolume::SmartPtr volume = VolumeFromFile::ReadNRRD( directory / variant.m_Name );
      EXPECT_EQ( "", errors.GetText() ) << variant.m_Name;
      EXPECT_EQ( filesBefore, CountOpenFiles() ) << variant.m_Name << ": a file stayed open";
      ASSERT_TRUE( volume ) << variant.m_Name;
      ExpectCountingData( *volume );
      for ( int i = 0; i < 4; ++i )
        for ( int j = 0; j < 4; ++j )
          EXPECT_EQ( reference->m_IndexToPhysicalMatrix[i][j], volume->m_IndexToPhysicalMatrix[i][j] ) << variant.m_Name;
    }
}

/// Fields of a grid of little-endian signed 16-bit voxels with the given sizes, spacings and gzip-encoded data.
std::string
MakeNrrdGzipFields( const std::string& sizes )
{
  return "type: short\ndimension: 3\nsizes: " + sizes + "\nspacings: 1 1 1\nencoding: gzip\nendian: little\n";
}

// A gzip file may consist of several members one after another, whose contents belong together. A
// reader that stops after the first would return too few voxels.
TEST( ReadNrrd, ReadsGzipDataOfSeveralMembersWithTheValuesOfPythonsGzipModule )
{
  TemporaryDirectory directory;
  // Cut at byte 20 of 48, which puts 10 voxels into the first member and 14 into the second.
  const std::string half = ShortGridData.substr( 0, 20 ), rest = ShortGridData.substr( 20 );
  // Random voxels hardly compress, so the members of the larger grid start and end inside the reader's buffers.
  std::string noise( 2 * 64 * 64 * 40, '\0' );
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random( 5 );
  for ( char& c : noise )
    c = static_cast<char>( random() );

  const struct
  {
    const char* m_Name;
    std::string m_Sizes;
    // Uncompressed pieces, each of which becomes a member of its own. The large grid of 327680
    // bytes is cut at 100001 and 250001; both are odd, so the cuts fall in the middle of a 16-bit
    // voxel.
    std::vector<std::string> m_Parts;
    /// Bytes after the last member, which gzip -d and Teem ignore once the data are complete.
    std::string m_Tail;
  } cases[] = {
    { "two members", "2 3 4", { half, rest }, "" },
    { "three members, the middle one empty", "2 3 4", { half, "", rest }, "" },
    { "two members and zero padding", "2 3 4", { half, rest }, std::string( 100, '\0' ) },
    { "two members and trailing garbage", "2 3 4", { half, rest }, "garbage" },
    { "three members larger than the reader's buffers",
      "64 64 40",
      { noise.substr( 0, 100001 ), noise.substr( 100001, 150000 ), noise.substr( 250001 ) },
      "" },
  };
  for ( const auto& c : cases )
    {
      std::string members, voxels;
      for ( const std::string& part : c.m_Parts )
        {
          members += plix::Testing::DeflateBytes( part );
          voxels += part;
        }
      // Python reads the members without the tail, because its gzip module raises an error on
      // trailing bytes that are neither zeros nor another member.
      plix::Testing::WriteFile( directory / "members.gz", members );
      std::string expected;
      ASSERT_NO_FATAL_FAILURE( plix::Testing::GunzipWithPython( directory / "members.gz", expected ) );
      // Makes sure that the test file itself is right, before the reader is measured against it.
      ASSERT_EQ( voxels, expected ) << c.m_Name;

      const std::string path = WriteNrrdFile( directory, "members.nrrd", MakeNrrdGzipFields( c.m_Sizes ), members + c.m_Tail );
      plix::Testing::StreamCapture errors( std::cerr );
      const UniformVolume::SmartPtr volume = VolumeFromFile::ReadNRRD( path );
      EXPECT_EQ( "", errors.GetText() ) << c.m_Name;
      ASSERT_TRUE( volume && volume->GetData() ) << c.m_Name;
      // The sizes must agree first: the string below takes expected.size() bytes from the volume's
      // buffer and would read past the end of a shorter one.
      ASSERT_EQ( expected.size(), volume->GetData()->GetDataSizeBytes() ) << c.m_Name;
      EXPECT_EQ( expected, std::string( static_cast<const char*>( volume->GetData()->GetDataPtr() ), expected.size() ) ) << c.m_Name;
    }
}

/// A damaged file, named after what it breaks, and what reading it must give.
struct DamagedNrrdCase
{
  // Becomes part of the test's name, for which GoogleTest allows only letters, digits and
  // underscores and wants no duplicates.
  const char* m_Name;
  /// Header fields after the magic; the data file of a detached header is "data.raw", 48 bytes.
  std::string m_Fields;
  /// Bytes after the header: raw, or gzip- or bzip2-compressed by the named program.
  std::string m_Data;
  // Path of the program that compresses m_Data; null writes the bytes as they are.
  const char* m_Compressor;
  /// The header is refused (null) or only the data (a volume without data).
  bool m_HeaderRefused;
  // The start of the expected message after "ERROR: ". What follows it, such as a path or the
  // library's own text, is left open.
  std::string m_Message;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the struct. Without it, a failing case would be printed as raw bytes.
void
PrintTo( const DamagedNrrdCase& c, std::ostream* os )
{
  *os << c.m_Name;
}

// Holds no state: each case arrives through GetParam and builds its own directory.
class RefusesDamagedNrrdFile : public ::testing::TestWithParam<DamagedNrrdCase>
{
};

// Reads each damaged file twice: once directly, where the result is a null volume or one without
// data, and once through the front end, where either outcome must end in an ExitException with
// code 1.
TEST_P( RefusesDamagedNrrdFile, WithoutAllocatingWhatTheHeaderClaims )
{
  const DamagedNrrdCase& c = GetParam();
  TemporaryDirectory directory;
  // Written for each case, though only the one that lists several data files refers to it.
  plix::Testing::WriteFile( directory / "data.raw", ShortGridData );

  std::string data = c.m_Data;
  if ( c.m_Compressor )
    {
      plix::Testing::WriteFile( directory / "payload", data );
      // Both programs replace the input with a compressed file under a longer name, "payload.gz"
      // or "payload.bz2", which is then read back as the data of the NRRD file.
      const auto result = plix::Testing::RunChild( { c.m_Compressor, "-f", directory / "payload" } );
      ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
      data = plix::Testing::ReadFile(
          directory / ( std::string( "payload" ) + ( std::string( c.m_Compressor ).ends_with( "gzip" ) ? ".gz" : ".bz2" ) ) );
      // An empty payload would still be refused, but for another reason than the one the case is
      // about.
      ASSERT_FALSE( data.empty() );
    }
  const std::string path = WriteNrrdFile( directory, "damaged.nrrd", c.m_Fields, data );
  const std::string message = "ERROR: " + c.m_Message;

  {
    plix::Testing::StreamCapture errors( std::cerr );
    const UniformVolume::SmartPtr volume = VolumeFromFile::ReadNRRD( path );
    // Ties the outcome to the kind of damage: null exactly when the header is refused, otherwise a
    // volume whose data pointer is null.
    EXPECT_EQ( c.m_HeaderRefused, !volume );
    if ( volume )
      {
        EXPECT_FALSE( volume->GetData() );
      }
    // Position 0 means that the error comes first on std::cerr, so a warning before it would fail
    // the test. The check on the front end below accepts the message at any position.
    EXPECT_EQ( 0u, errors.GetText().find( message ) ) << errors.GetText();
  }

  plix::Testing::StreamCapture errors( std::cerr );
  try
    {
      plix::VolumeIO::Read( path );
      // Reached only when Read returns normally, since the exception skips it.
      ADD_FAILURE() << "the front end read a damaged file";
    }
  catch ( const plix::ExitException& ex )
    {
      EXPECT_EQ( 1, ex.ExitCode() );
    }
  EXPECT_NE( std::string::npos, errors.GetText().find( message ) ) << errors.GetText();
}

/// Spacings keep the warnings about missing ones out of the way of the error.
const std::string SpacedShortFields = ShortGridFields + "spacings: 1 1 1\n";
// Claims 10^15 voxels of 8 bytes, 8 * 10^15 bytes in all, against a few bytes of data. The
// encoding is left out because each case adds its own.
const std::string HugeGridFields = "type: double\ndimension: 3\nsizes: 100000 100000 100000\nspacings: 1 1 1\nendian: little\n";

// Cases marked false have a header that parses, so the fault shows only when the claimed size is
// held against the data: 47 bytes instead of 48, or two gzip members with 20 + 8 = 28. Cases
// marked true fail in the library's header parsing, or in opening the data file: 4294967296 *
// 4294967296 * 4 is 2^66, too much for a 64-bit count, and 17 dimensions exceed Teem's limit of
// 16. The function at the end turns m_Name into the test name.
INSTANTIATE_TEST_SUITE_P(
    CraftedHeaders, RefusesDamagedNrrdFile,
    ::testing::Values(
        DamagedNrrdCase{ "AbsurdSizeOnTinyRawFile", HugeGridFields + "encoding: raw\n", ShortGridData, nullptr, false, "NRRD file " },
        DamagedNrrdCase{ "AbsurdSizeOnTinyGzipFile", HugeGridFields + "encoding: gzip\n", ShortGridData, "/usr/bin/gzip", false,
                         "NRRD file " },
        DamagedNrrdCase{ "AbsurdSizeOnTinyBzip2File", HugeGridFields + "encoding: bzip2\n", ShortGridData, "/usr/bin/bzip2", false,
                         "NRRD file " },
        DamagedNrrdCase{ "AbsurdSizeOnTinyTextFile", HugeGridFields + "encoding: ascii\n", "1 2 3 4\n", nullptr, false, "NRRD file " },
        DamagedNrrdCase{ "SizesWhoseProductOverflows", "type: short\ndimension: 3\nsizes: 4294967296 4294967296 4\nencoding: raw\n",
                         ShortGridData, nullptr, true, "nrrd library returned error '" },
        DamagedNrrdCase{ "NegativeSize", "type: short\ndimension: 3\nsizes: 2 -3 4\nencoding: raw\nendian: little\n", ShortGridData,
                         nullptr, true, "nrrd library returned error '" },
        DamagedNrrdCase{ "ZeroSize", "type: short\ndimension: 3\nsizes: 2 0 4\nencoding: raw\nendian: little\n", ShortGridData, nullptr,
                         true, "nrrd library returned error '" },
        DamagedNrrdCase{ "TooManyDimensions", "type: short\ndimension: 17\nsizes: 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\nencoding: raw\n",
                         ShortGridData, nullptr, true, "nrrd library returned error '" },
        DamagedNrrdCase{ "RawDataCutShort", SpacedShortFields, ShortGridData.substr( 0, 47 ), nullptr, false, "NRRD file " },
        DamagedNrrdCase{ "GzipDataCutShort", "type: short\ndimension: 3\nsizes: 2 3 4\nspacings: 1 1 1\nencoding: gzip\nendian: little\n",
                         ShortGridData.substr( 0, 46 ), "/usr/bin/gzip", false, "NRRD file " },
        // Teem takes the bytes after the members for raw data when the members hold too few, and so it takes
        // zlib-wrapped data: neither holds the voxels.
        DamagedNrrdCase{ "GzipMembersHoldingTooFewBeforeZeroPadding", MakeNrrdGzipFields( "2 3 4" ),
                         plix::Testing::DeflateBytes( ShortGridData.substr( 0, 20 ) )
                             + plix::Testing::DeflateBytes( ShortGridData.substr( 20, 8 ) ) + std::string( 48, '\0' ),
                         nullptr, false, "NRRD file " },
        DamagedNrrdCase{ "ZlibWrappedData", MakeNrrdGzipFields( "2 3 4" ),
                         plix::Testing::DeflateBytes( ShortGridData, MAX_WBITS ) + std::string( 48, '\0' ), nullptr, false, "NRRD file " },
        DamagedNrrdCase{ "ByteSkipBeyondTheData", SpacedShortFields + "byte skip: 100000\n", ShortGridData, nullptr, false, "NRRD file " },
        DamagedNrrdCase{ "DataFileMissing", SpacedShortFields + "data file: missing.raw\n", "", nullptr, true,
                         "nrrd library returned error '" },
        DamagedNrrdCase{ "DataFromADevice", SpacedShortFields + "data file: /dev/zero\n", "", nullptr, false, "the data of NRRD file " },
        DamagedNrrdCase{ "SeveralDataFiles",
                         // A list of data files runs to the end of the header file, so no blank line follows it.
                         SpacedShortFields + "data file: LIST 2\ndata.raw\ndata.raw\ndata.raw\ndata.raw", "", nullptr, false,
                         "NRRD file " } ),
    []( const ::testing::TestParamInfo<DamagedNrrdCase>& info ) { return std::string( info.param.m_Name ); } );

/// A small grid of 3 x 4 x 5 voxels with distinct values, spacings and an oblique placement in "RAS".
UniformVolume
MakeNrrdTestVolume( const plix::ScalarDataType type )
{
  UniformVolume::IndexType dims;
  dims[0] = 3;
  dims[1] = 4;
  dims[2] = 5;
  // The spacings have to equal the lengths of the matrix rows set below: (0,1.5,0), (-2,0,0) and
  // (0,0,2.5) have the lengths 1.5, 2 and 2.5.
  UniformVolume volume( dims, 1.5, 2, 2.5 );
  const double matrix[4][4] = { { 0, 1.5, 0, 0 }, { -2, 0, 0, 0 }, { 0, 0, 2.5, 0 }, { 7.25, -8.5, 9, 1 } };
  volume.m_IndexToPhysicalMatrix = plix::Matrix4x4<double>( matrix );
  plix::TypedArray& data = *volume.CreateDataArray( type );
  // The 60 voxels run from 7 to 66, which fits each element type in these tests, even signed char,
  // so the same expected values serve them all. Starting at 7 keeps a voxel that was never
  // written, and is 0, from passing as the first one.
  for ( size_t n = 0; n < volume.GetNumberOfPixels(); ++n )
    data.Set( static_cast<double>( n ) + 7, n );
  volume.SetMetaInfo( "SPACE", "RAS" );
  return volume;
}

// Writes the same volume once for each element type and checks it twice, through unu and through
// the reader.
TEST( WriteNrrd, WritesEveryElementTypeThatUnuAndTheReaderReadBack )
{
  // Pairs each element type with the name that unu must report for it. Unsigned int has no entry;
  // the reader turns such files into TYPE_INT.
  const std::map<plix::ScalarDataType, std::string> nrrdTypes = {
    { plix::TYPE_BYTE, "unsigned char" },    { plix::TYPE_CHAR, "signed char" }, { plix::TYPE_SHORT, "short" },
    { plix::TYPE_USHORT, "unsigned short" }, { plix::TYPE_INT, "int" },          { plix::TYPE_FLOAT, "float" },
    { plix::TYPE_DOUBLE, "double" },
  };
  TemporaryDirectory directory;
  for ( const auto& [type, name] : nrrdTypes )
    {
      const UniformVolume volume = MakeNrrdTestVolume( type );
      // The type's number keeps the file names apart.
      const std::string path = directory / ( "typed" + std::to_string( type ) + ".nrrd" );
      plix::VolumeIO::Write( volume, path );

      std::map<std::string, std::string> fields;
      ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuHeadFields( path, fields ) );
      EXPECT_EQ( name, fields["type"] );
      EXPECT_EQ( "3 4 5", fields["sizes"] ) << name;
      EXPECT_EQ( "right-anterior-superior", fields["space"] ) << name;
      EXPECT_EQ( ( std::vector<double>{ 0, 1.5, 0, -2, 0, 0, 0, 0, 2.5 } ), ParseNrrdVectors( fields["space directions"] ) ) << name;
      EXPECT_EQ( ( std::vector<double>{ 7.25, -8.5, 9 } ), ParseNrrdVectors( fields["space origin"] ) ) << name;
      EXPECT_EQ( "domain domain domain", fields["kinds"] ) << name;

      std::vector<double> values;
      ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuValues( path, values ) );
      ASSERT_EQ( 60u, values.size() ) << name;
      for ( size_t n = 0; n < values.size(); ++n )
        ASSERT_EQ( static_cast<double>( n ) + 7, values[n] ) << name << " voxel " << n;

      const UniformVolume::SmartPtr reread = VolumeFromFile::ReadNRRD( path );
      ASSERT_TRUE( reread && reread->GetData() ) << name;
      // The type must survive the round exactly: an unsigned short that came back as a wider type
      // with equal values would fail here.
      EXPECT_EQ( type, reread->GetData()->GetType() ) << name;
      EXPECT_TRUE( MatrixEquals( reread->m_IndexToPhysicalMatrix, volume.m_IndexToPhysicalMatrix ) ) << name;
    }
}

// Writes one volume three times, changing only its "SPACE" in between, so that differences between
// the files come from the space alone.
TEST( WriteNrrd, KeepsDescriptionAndUnitsAndMovesOtherOrientationSpacesToRas )
{
  UniformVolume volume = MakeNrrdTestVolume( plix::TYPE_SHORT );
  volume.SetMetaInfo( "IMAGE_DESCRIPTION", "abc" );
  volume.SetMetaInfo( "SPACE_UNITS_STRING", "micron" );
  TemporaryDirectory directory;
  plix::VolumeIO::Write( volume, directory / "meta.nrrd" );

  std::map<std::string, std::string> fields;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuHeadFields( directory / "meta.nrrd", fields ) );
  // The description is stored as a key/value pair, which NRRD marks with ":=", and the helper
  // keeps that mark in the name.
  EXPECT_EQ( "abc", fields["description:="] );
  // One unit string in memory is written once for each of the three space coordinates, and reading
  // folds them back into one.
  EXPECT_EQ( "\"micron\" \"micron\" \"micron\"", fields["space units"] );
  const UniformVolume::SmartPtr reread = VolumeFromFile::ReadNRRD( directory / "meta.nrrd" );
  ASSERT_TRUE( reread );
  EXPECT_EQ( "abc", reread->GetMetaInfo( "IMAGE_DESCRIPTION" ) );
  EXPECT_EQ( "micron", reread->GetMetaInfo( "SPACE_UNITS_STRING" ) );

  // "LPI" is no NRRD space: the matrices go to RAS, which negates the first two coordinates of LPI.
  volume.SetMetaInfo( "SPACE", "LPI" );
  plix::VolumeIO::Write( volume, directory / "lpi.nrrd" );
  // The conversion works on something other than the caller's volume, whose space must still be
  // "LPI".
  EXPECT_EQ( "LPI", volume.GetMetaInfo( "SPACE" ) );
  // Emptied so that a field of the previous file cannot stand in for one that this file lacks.
  fields.clear();
  ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuHeadFields( directory / "lpi.nrrd", fields ) );
  EXPECT_EQ( "right-anterior-superior", fields["space"] );
  // The expected numbers have all three signs turned, as left, posterior and inferior are each the
  // opposite of right, anterior and superior: (0,1.5,0) becomes (0,-1.5,0) and (0,0,2.5) becomes
  // (0,0,-2.5).
  EXPECT_EQ( ( std::vector<double>{ 0, -1.5, 0, 2, 0, 0, 0, 0, -2.5 } ), ParseNrrdVectors( fields["space directions"] ) );
  EXPECT_EQ( ( std::vector<double>{ -7.25, 8.5, -9 } ), ParseNrrdVectors( fields["space origin"] ) );

  // Without a space, the matrix is written as it stands in a space of three unnamed coordinates.
  volume.SetMetaInfo( "SPACE", "" );
  plix::VolumeIO::Write( volume, directory / "none.nrrd" );
  fields.clear();
  ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuHeadFields( directory / "none.nrrd", fields ) );
  EXPECT_EQ( 0u, fields.count( "space" ) );
  EXPECT_EQ( "3", fields["space dimension"] );
  // The same origin as in MakeNrrdTestVolume, with no sign turned.
  EXPECT_EQ( ( std::vector<double>{ 7.25, -8.5, 9 } ), ParseNrrdVectors( fields["space origin"] ) );
}

TEST( WriteNrrd, WritesRawDataWithoutMessageWhenCompressionIsOff )
{
  TemporaryDirectory directory;
  const std::string source = WriteNrrdFile( directory, "source.nrrd", LpsFields, ShortGridData );
  for ( const char* name : { "raw.nrrd", "raw.nhdr" } )
    {
      // The switch is an environment variable, given to a child process so that the tests in this
      // process go on writing compressed files.
      const auto result
          = plix::Testing::RunChild( { PLIX_VOLUMEIO_PROBE, "rewrite", source, directory / name }, { { "PLIX_WRITE_UNCOMPRESSED", "" } } );
      EXPECT_EQ( 0, result.m_ExitCode ) << name;
      EXPECT_EQ( "", result.m_StdErr ) << name;
      std::map<std::string, std::string> fields;
      ASSERT_NO_FATAL_FAILURE( plix::Testing::UnuHeadFields( directory / name, fields ) );
      EXPECT_EQ( "raw", fields["encoding"] ) << name;
    }
  // The header raw.nhdr has its voxels in raw.raw beside it. Equal bytes show that neither their
  // order nor the byte order changed on the way.
  EXPECT_EQ( ShortGridData, plix::Testing::ReadFile( directory / "raw.raw" ) ) << "the detached data file holds the voxels as they came";
}

TEST( WriteNrrd, ReportsAFileThatCannotBeWritten )
{
  TemporaryDirectory directory;
  // A directory under the target's name makes opening it for writing fail even for a privileged
  // user, whom missing permissions would not stop.
  std::filesystem::create_directory( directory / "taken.nrrd" );
  std::filesystem::create_directory( directory / "taken.nhdr" );
  for ( const char* name : { "taken.nrrd", "taken.nhdr" } )
    {
      plix::Testing::StreamCapture errors( std::cerr );
      // At this level a failure is a return value of false and a message, not an exception.
      EXPECT_FALSE( VolumeFromFile::WriteNRRD( directory / name, MakeNrrdTestVolume( plix::TYPE_SHORT ) ) );
      EXPECT_EQ( "ERROR: could not open NRRD file " + directory / name + " for writing: Is a directory\n", errors.GetText() );
    }
  // The detached case could leave a data file behind although its header cannot be opened; only
  // the two directories made above may remain.
  EXPECT_EQ( 2, std::distance( std::filesystem::directory_iterator( directory.GetPath() ), std::filesystem::directory_iterator() ) )
      << "nothing was left beside the directories";
}

} // namespace
