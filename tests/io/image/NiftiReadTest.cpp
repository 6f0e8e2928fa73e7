/*
 * Reads NIfTI files and checks geometry, voxels, meta information and error reports. Installed
 * sample files are compared with what nibabel sees; the other files are crafted from a NiftiFields
 * record that a test alters before WriteCraftedFile or MakeNiftiHeader turns it into bytes.
 * ExpectedPlacement restates the rule that picks the header transform, so the real and the crafted
 * files are judged by the same rule. VolumeFromFile::ReadNifti signals failure by a null volume or
 * one without data, while VolumeIO::Read throws an ExitException. Tests that judge messages put a
 * StreamCapture on std::cerr before the call.
 */
#include <io/image/FileFormat.h>
#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeIO.h>

#include <system/ExitException.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/image/NibabelOracle.h>
#include <tests/io/image/NiftiTestFiles.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <ostream>
#include <string>

namespace
{

using plix::UniformVolume;
using plix::Testing::NiftiFields;

using plix::Testing::IllConditionedQuaternionTolerance;
using plix::Testing::MricronTemplates;
using plix::Testing::NibabelData;
using plix::Testing::QuaternionTolerance;

// Lookups use at(), so a volume of a type not listed here throws and fails the test.
const std::map<plix::ScalarDataType, std::string> NumpyTypeNames = {
  { plix::TYPE_BYTE, "uint8" }, { plix::TYPE_CHAR, "int8" },     { plix::TYPE_SHORT, "int16" },    { plix::TYPE_USHORT, "uint16" },
  { plix::TYPE_INT, "int32" },  { plix::TYPE_FLOAT, "float32" }, { plix::TYPE_DOUBLE, "float64" },
};

::testing::AssertionResult
MatricesNear( const plix::Matrix4x4<double>& actual, const plix::Matrix4x4<double>& expected, const double tolerance )
{
  // The comparison is negated so that a NaN element fails: NaN <= tolerance is false. A tolerance
  // of 0 demands equal values.
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      if ( !( std::abs( actual[i][j] - expected[i][j] ) <= tolerance ) )
        return ::testing::AssertionFailure() << "element [" << i << "][" << j << "] is " << actual[i][j] << ", expected " << expected[i][j];
  return ::testing::AssertionSuccess();
}

/// Which header transform places the grid, by the codes: 'q', 's' or 'd' (the default matrix).
char
ExpectedPlacement( const int qformCode, const int sformCode )
{
  // A qform code of 1 wins over any sform code, and a higher one gives way only to an sform code
  // of 1. Codes 2/2 thus give 'q' and 2/1 gives 's'.
  if ( qformCode == 1 || ( qformCode >= 2 && sformCode != 1 ) )
    return 'q';
  // An sform code of 2 or more counts only beside a qform code of exactly 0: codes 0/2 give 's',
  // but -1/2 falls through to 'd'.
  if ( sformCode == 1 || ( qformCode == 0 && sformCode >= 2 ) )
    return 's';
  return 'd';
}

// One installed sample file and what the reader must make of it beyond what nibabel reports: the
// data class and the warning about a fourth dimension.
struct NiftiRealFileCase
{
  const char* m_Name;
  std::string m_Path;
  bool m_FourDimensional;
  plix::DataClass m_DataClass;
  // Applied to all matrix elements, also when the sform places the grid. Cases that leave it out
  // get the default.
  double m_QformTolerance = QuaternionTolerance;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct, so it must stay in the namespace of the type.
void
PrintTo( const NiftiRealFileCase& c, std::ostream* os )
{
  *os << c.m_Name;
}

class ReadsRealNiftiFile : public ::testing::TestWithParam<NiftiRealFileCase>
{
};

TEST_P( ReadsRealNiftiFile, AsNibabelSeesIt )
{
  const NiftiRealFileCase& c = GetParam();
  ASSERT_TRUE( std::filesystem::exists( c.m_Path ) ) << c.m_Path << " is missing: run scripts/install-deps.sh";
  plix::Testing::NibabelView expected;
  // An ASSERT inside the helper returns from the helper alone; this wrapper stops the test as
  // well, before it compares against a half-filled view.
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( c.m_Path, expected, true ) );

  plix::Testing::StreamCapture errors( std::cerr );
  const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( c.m_Path );
  // The two sides must agree, so a missing warning for a 4-D file fails just like a warning for a
  // 3-D one.
  EXPECT_EQ( c.m_FourDimensional,
             errors.GetText().find( "WARNING: dimension 4 is greater than 3 in file " + c.m_Path ) != std::string::npos )
      << errors.GetText();

  // This has to be fatal: the voxel loop below indexes m_Data with the volume's own pixel count,
  // and equal dimensions keep it within the array.
  for ( int axis = 0; axis < 3; ++axis )
    ASSERT_EQ( expected.m_Dims[axis], volume->GetDims()[axis] ) << axis;
  EXPECT_EQ( expected.m_DataType, NumpyTypeNames.at( volume->GetData()->GetType() ) );
  EXPECT_EQ( c.m_DataClass, volume->GetData()->GetDataClass() );

  // Differences are counted rather than reported one by one, so a badly read image gives a single
  // failure instead of one per voxel.
  size_t differing = 0;
  for ( size_t n = 0; n < volume->GetNumberOfPixels(); ++n )
    differing += ( volume->GetDataAt( n ) != expected.m_Data[n] );
  EXPECT_EQ( 0u, differing ) << "of " << volume->GetNumberOfPixels() << " voxels";

  const char placement = ExpectedPlacement( expected.m_QformCode, expected.m_SformCode );
  // With 'd' the comparison below would fall back to the sform, although the default matrix had
  // placed the grid.
  ASSERT_NE( 'd', placement ) << "every real file here carries a transform";
  // nibabel multiplies column vectors and the library row vectors, so the expected matrix is
  // transposed and its offset moves from the last column to the last row.
  EXPECT_TRUE( MatricesNear( volume->m_IndexToPhysicalMatrix,
                             plix::Testing::NibabelView::Transposed( placement == 'q' ? expected.m_Qform : expected.m_Sform ),
                             c.m_QformTolerance ) )
      << "placed by the " << placement << "form";
  EXPECT_EQ( "NIFTI single file [File]", volume->GetMetaInfo( "FILEFORMAT_ORIGINAL" ) );
  EXPECT_EQ( c.m_Path, volume->GetMetaInfo( "FILESYSTEM_PATH" ) );
  EXPECT_EQ( volume->GetMetaInfo( "IMAGE_ORIENTATION" ), volume->GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" ) );
}

// The gzipped 4-D file gets the wider tolerance because its quaternion is ill-conditioned. The
// lambda turns m_Name into the test name, so names must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    NibabelAndMricronData, ReadsRealNiftiFile,
    ::testing::Values( NiftiRealFileCase{ "BigEndianShorts", NibabelData + "anatomical.nii", false, plix::DATACLASS_GREY },
                       NiftiRealFileCase{ "BigEndianFloats", NibabelData + "reoriented_anat_moved.nii", false, plix::DATACLASS_GREY },
                       NiftiRealFileCase{ "FourDimensional", NibabelData + "functional.nii", true, plix::DATACLASS_GREY },
                       NiftiRealFileCase{ "FourDimensionalGzipped", NibabelData + "example4d.nii.gz", true, plix::DATACLASS_GREY,
                                          IllConditionedQuaternionTolerance },
                       NiftiRealFileCase{ "SformOnly", NibabelData + "standard.nii.gz", false, plix::DATACLASS_GREY },
                       NiftiRealFileCase{ "LabelAtlas", MricronTemplates + "JHU-WhiteMatter-labels-2mm.nii.gz", false,
                                          plix::DATACLASS_LABEL } ),
    []( const ::testing::TestParamInfo<NiftiRealFileCase>& info ) { return std::string( info.param.m_Name ); } );

const float NiftiReadNaN = std::numeric_limits<float>::quiet_NaN();

/// Writes a crafted single file holding short values 0, 1, 2, ... and returns its path.
std::string
WriteCraftedFile( const plix::Testing::TemporaryDirectory& directory, const NiftiFields& fields, const std::string& name = "crafted.nii" )
{
  // The cast comes first so that the product is computed in size_t, not int. Dimension 4 is left
  // out, which is why the test of a 4-D file writes its data itself.
  const size_t pixels = static_cast<size_t>( fields.m_Dim[1] ) * fields.m_Dim[2] * fields.m_Dim[3];
  // A second call with the same name and directory replaces the file, so a loop must finish
  // reading one case before it writes the next.
  plix::Testing::WriteFile( directory / name,
                            plix::Testing::MakeNiftiHeader( fields ) + plix::Testing::MakeShortData( pixels, fields.m_BigEndian ) );
  return directory / name;
}

/// A qform of a half turn about z with offset (10, 20, 30) and spacings 2, 3, 4, and an sform that swaps the
/// first two axes: each gives a different orientation code.
NiftiFields
FieldsWithTwoTransforms( const short qformCode, const short sformCode )
{
  // The three sources of geometry disagree on purpose: pixel sizes 2, 3, 4 with no offset, the
  // qform turned by half a turn, and the sform with swapped axes and spacings 2, 1.5, 3. A grid
  // placed by the wrong one cannot pass.
  NiftiFields fields;
  fields.m_Pixdim[1] = 2;
  fields.m_Pixdim[2] = 3;
  fields.m_Pixdim[3] = 4;
  fields.m_QformCode = qformCode;
  fields.m_SformCode = sformCode;
  // The first three numbers are the quaternion's b, c and d, the last three the offset. With d = 1
  // the real part is 0, which is the half turn about z: x and y change sign and z stays.
  const float quatern[6] = { 0, 0, 1, 10, 20, 30 };
  std::copy( quatern, quatern + 6, fields.m_Quatern );
  // Each row yields one physical coordinate from i, j, k and 1. Column 0 is (0, 2, 0), so a step
  // in i moves 2 along y.
  const float srow[3][4] = { { 0, 1.5, 0, -5 }, { 2, 0, 0, 7 }, { 0, 0, 3, 1 } };
  std::copy( &srow[0][0], &srow[0][0] + 12, &fields.m_Srow[0][0] );
  return fields;
}

TEST( ReadNifti, PlacesTheGridByTheTransformThatTheCodesSelect )
{
  // These are written for row vectors, so the columns of m_Srow appear as rows here: column 0, (0,
  // 2, 0), becomes the first row of sform, and the offsets -5, 7, 1 form the last row.
  const double qform[4][4] = { { -2, 0, 0, 0 }, { 0, -3, 0, 0 }, { 0, 0, 4, 0 }, { 10, 20, 30, 1 } };
  const double sform[4][4] = { { 0, 2, 0, 0 }, { 1.5, 0, 0, 0 }, { 0, 0, 3, 0 }, { -5, 7, 1, 1 } };
  const double standard[4][4] = { { 2, 0, 0, 0 }, { 0, 3, 0, 0 }, { 0, 0, 4, 0 }, { 0, 0, 0, 1 } };
  // The orientation code names where each index axis points in RAS space. In the sform, i runs
  // along +y (A), j along +x (R) and k along +z (S), hence "ARS"; the qform reverses x and y,
  // hence "LPS".
  const std::map<char, std::pair<plix::Matrix4x4<double>, std::string>> placements = {
    { 'q', { plix::Matrix4x4<double>( qform ), "LPS" } },
    { 's', { plix::Matrix4x4<double>( sform ), "ARS" } },
    { 'd', { plix::Matrix4x4<double>( standard ), "RAS" } },
  };

  // The first four pairs select the qform, the next four the sform and the last three the default
  // matrix. The negative codes show that a qform code below 0 is not treated like 0: 0/2 uses the
  // sform, -1/2 does not.
  const std::pair<short, short> codes[]
      = { { 1, 1 }, { 1, 0 }, { 2, 0 }, { 2, 2 }, { 2, 1 }, { 0, 1 }, { -1, 1 }, { 0, 2 }, { -1, 2 }, { 0, 0 }, { -1, 0 } };
  plix::Testing::TemporaryDirectory directory;
  for ( const auto& [qformCode, sformCode] : codes )
    {
      const std::string path = WriteCraftedFile( directory, FieldsWithTwoTransforms( qformCode, sformCode ) );
      // The second argument is true for a header/image pair and false for a single file. The third
      // is false in tests that look at geometry and meta information alone.
      const UniformVolume::SmartPtr volume = plix::VolumeFromFile::ReadNifti( path, false, false );
      ASSERT_TRUE( volume );
      const auto& [matrix, orientation] = placements.at( ExpectedPlacement( qformCode, sformCode ) );
      EXPECT_TRUE( MatricesNear( volume->m_IndexToPhysicalMatrix, matrix, QuaternionTolerance ) ) << qformCode << "/" << sformCode;
      EXPECT_EQ( orientation, volume->GetMetaInfo( "IMAGE_ORIENTATION" ) ) << qformCode << "/" << sformCode;
      EXPECT_EQ( orientation, volume->GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" ) ) << qformCode << "/" << sformCode;
      EXPECT_EQ( "RAS", volume->GetMetaInfo( "SPACE" ) );

      // Transforms with a positive code are kept even when they do not place the grid. The qform
      // is stored under its code and the sform under the negated one, so codes 2/2 give the keys 2
      // and -2 instead of colliding. Codes -1/2 give the default placement but still one
      // alternative, under -2.
      std::map<int, plix::Matrix4x4<double>> alternatives;
      if ( qformCode > 0 )
        alternatives[qformCode] = placements.at( 'q' ).first;
      if ( sformCode > 0 )
        alternatives[-sformCode] = placements.at( 's' ).first;
      // Equal sizes rule out surplus entries; at() below then throws if an expected key is
      // missing.
      ASSERT_EQ( alternatives.size(), volume->m_AlternativeIndexToPhysicalMatrices.size() ) << qformCode << "/" << sformCode;
      for ( const auto& [key, alternative] : alternatives )
        EXPECT_TRUE( MatricesNear( volume->m_AlternativeIndexToPhysicalMatrices.at( key ), alternative, QuaternionTolerance ) ) << key;
    }
}

TEST( ReadNifti, BigEndianFileReadsLikeLittleEndianOne )
{
  plix::Testing::TemporaryDirectory directory;
  NiftiFields fields = FieldsWithTwoTransforms( 2, 1 );
  const UniformVolume::SmartPtr little = plix::VolumeFromFile::ReadNifti( WriteCraftedFile( directory, fields, "little.nii" ), false );
  // The flag swaps the header fields and, through WriteCraftedFile, the voxel data too. Everything
  // else stays the same, so the two files must read alike.
  fields.m_BigEndian = true;
  const UniformVolume::SmartPtr big = plix::VolumeFromFile::ReadNifti( WriteCraftedFile( directory, fields, "big.nii" ), false );
  ASSERT_TRUE( little && little->GetData() && big && big->GetData() );

  ASSERT_EQ( 24u, big->GetNumberOfPixels() );
  // Checked against the written numbers and not against the little-endian volume, so an error
  // common to both reads would still show. An unswapped 1 would appear as 256.
  for ( size_t n = 0; n < big->GetNumberOfPixels(); ++n )
    EXPECT_EQ( static_cast<double>( n ), big->GetDataAt( n ) ) << n;
  // A tolerance of 0 is possible because both headers hold the same floats once swapped and go
  // through the same arithmetic.
  EXPECT_TRUE( MatricesNear( big->m_IndexToPhysicalMatrix, little->m_IndexToPhysicalMatrix, 0 ) );
  EXPECT_EQ( little->m_AlternativeIndexToPhysicalMatrices.size(), big->m_AlternativeIndexToPhysicalMatrices.size() );
}

TEST( ReadNifti, RecordsUnitsDescriptionAndLabelIntent )
{
  const struct
  {
    char m_Units;
    // Null means that the key must be absent. The field packs the space unit into its low three
    // bits and the time unit above them: 10 is 8 + 2, seconds and millimetres, and must give "mm".
    // The code 5 names no space unit and is treated like 0.
    const char* m_Expected;
  } units[] = { { 1, "m" }, { 2, "mm" }, { 3, "micron" }, { 10, "mm" }, { 0, nullptr }, { 5, nullptr } };

  plix::Testing::TemporaryDirectory directory;
  for ( const auto& c : units )
    {
      NiftiFields fields;
      fields.m_XyztUnits = c.m_Units;
      const UniformVolume::SmartPtr volume = plix::VolumeFromFile::ReadNifti( WriteCraftedFile( directory, fields ), false, false );
      ASSERT_TRUE( volume );
      EXPECT_EQ( c.m_Expected != nullptr, volume->MetaKeyExists( "SPACE_UNITS_STRING" ) ) << int( c.m_Units );
      if ( c.m_Expected )
        {
          EXPECT_EQ( c.m_Expected, volume->GetMetaInfo( "SPACE_UNITS_STRING" ) ) << int( c.m_Units );
        }
    }

  // 1002 and 1003 are NIfTI's label and neuroname intents and make label data. Their neighbour
  // 1001 and the plain 0 must stay grey.
  for ( const short intent : { 0, 1002, 1003, 1001 } )
    {
      NiftiFields fields;
      fields.m_IntentCode = intent;
      // Eighty characters fill the description field completely and leave no room for a
      // terminating zero, so the reader must stop at the field's length and still keep the last
      // character.
      fields.m_Description = std::string( 80, 'd' );
      const UniformVolume::SmartPtr volume = plix::VolumeFromFile::ReadNifti( WriteCraftedFile( directory, fields ), false );
      ASSERT_TRUE( volume && volume->GetData() );
      EXPECT_EQ( ( intent == 1002 || intent == 1003 ) ? plix::DATACLASS_LABEL : plix::DATACLASS_GREY, volume->GetData()->GetDataClass() )
          << intent;
      EXPECT_EQ( std::string( 80, 'd' ), volume->GetMetaInfo( "IMAGE_DESCRIPTION" ) );
    }
}

TEST( ReadNifti, FourDimensionalFileGivesItsFirstVolumeWithWarning )
{
  plix::Testing::TemporaryDirectory directory;
  NiftiFields fields;
  fields.m_Dim[0] = 4;
  fields.m_Dim[4] = 3;
  const std::string path = directory / "series.nii";
  // Three volumes of 24 voxels hold the values 0 to 71 in one run. The last voxel of the first
  // volume is therefore 23, while the second volume would give 47 there.
  plix::Testing::WriteFile( path, plix::Testing::MakeNiftiHeader( fields ) + plix::Testing::MakeShortData( 3 * 24, false ) );

  plix::Testing::StreamCapture errors( std::cerr );
  const UniformVolume::SmartPtr volume = plix::VolumeFromFile::ReadNifti( path, false );
  EXPECT_EQ( "WARNING: dimension 4 is greater than 3 in file " + path + "\n", errors.GetText() );
  ASSERT_TRUE( volume && volume->GetData() );
  ASSERT_EQ( 24u, volume->GetNumberOfPixels() );
  // The cast picks the overload of GetDataAt that takes a single pixel index.
  EXPECT_EQ( 23, volume->GetDataAt( static_cast<size_t>( 23 ) ) );
}

TEST( ReadNifti, ZeroSliceThicknessOfASingleSliceAndGarbageInTransformsNotInUseAreNoReasonToRefuse )
{
  plix::Testing::TemporaryDirectory directory;
  NiftiFields fields;
  fields.m_Dim[3] = 1;
  // A zero size is refused along an axis such as the second in the ZeroPixelSize case below; here
  // it is accepted because there is just one slice.
  fields.m_Pixdim[3] = 0;
  // Codes of 0 and below leave the fields unused.
  fields.m_QformCode = 0;
  fields.m_SformCode = -1;
  // The NaNs sit in both transforms, so a reader that checked or used fields whose code is not
  // positive would refuse the file or report an error.
  fields.m_Quatern[0] = NiftiReadNaN;
  fields.m_Srow[2][3] = NiftiReadNaN;

  plix::Testing::StreamCapture errors( std::cerr );
  const UniformVolume::SmartPtr volume = plix::VolumeFromFile::ReadNifti( WriteCraftedFile( directory, fields ), false );
  EXPECT_EQ( "", errors.GetText() );
  ASSERT_TRUE( volume && volume->GetData() );
  EXPECT_EQ( 6u, volume->GetNumberOfPixels() );
  EXPECT_EQ( 5, volume->GetDataAt( static_cast<size_t>( 5 ) ) );
}

TEST( ReadNifti, ZeroDataOffsetOfOldWritersMeansRightAfterTheHeader )
{
  plix::Testing::TemporaryDirectory directory;
  NiftiFields fields;
  // The data still follows the header in the file. Taking the 0 literally would read header bytes
  // as voxels, and the values would not start 0, 1, 2.
  fields.m_VoxOffset = 0;
  const UniformVolume::SmartPtr volume = plix::VolumeFromFile::ReadNifti( WriteCraftedFile( directory, fields ), false );
  ASSERT_TRUE( volume && volume->GetData() );
  for ( size_t n = 0; n < volume->GetNumberOfPixels(); ++n )
    EXPECT_EQ( static_cast<double>( n ), volume->GetDataAt( n ) ) << n;
}

/// A damaged file, named after what it breaks, and what reading it must give.
struct DamagedFileCase
{
  const char* m_Name;
  // Applied to valid default fields before the header is built, so a case breaks just what it
  // names.
  std::function<void( NiftiFields& )> m_Damage;
  /// Bytes of voxel data actually stored after the header (the valid default needs 48); none at all also cuts
  /// the header short by one byte.
  size_t m_DataBytes;
  // The finished file is packed with gzip, which hides the size of the data until it is unpacked.
  bool m_Compressed;
  /// The header is refused (null) or only the data (a volume without data).
  bool m_HeaderRefused;
  // The start of the expected text without "ERROR: ". Messages that go on with the path end here
  // at "file ", since the temporary path is not known in advance.
  std::string m_Message;
};

void
PrintTo( const DamagedFileCase& c, std::ostream* os )
{
  *os << c.m_Name;
}

class RefusesDamagedNiftiFile : public ::testing::TestWithParam<DamagedFileCase>
{
};

// Reads the same file twice: ReadNifti must report one error and return, and VolumeIO::Read must
// report the same error and then throw.
TEST_P( RefusesDamagedNiftiFile, WithOneErrorAndNoCrash )
{
  const DamagedFileCase& c = GetParam();
  NiftiFields fields;
  c.m_Damage( fields );

  plix::Testing::TemporaryDirectory directory;
  std::string path = directory / "damaged.nii";
  const std::string header = plix::Testing::MakeNiftiHeader( fields );
  // The voxel bytes are mere filler, as no case gets far enough to compare them. For 0 data bytes
  // the header is cut to 347 of its 348 bytes.
  plix::Testing::WriteFile( path, ( c.m_DataBytes ? header : header.substr( 0, 347 ) ) + std::string( c.m_DataBytes, '\x7f' ) );
  if ( c.m_Compressed )
    {
      // gzip replaces the file with one ending in ".gz", so the path has to follow before anything
      // reads it.
      const auto gzip = plix::Testing::RunChild( { "/usr/bin/gzip", path } );
      ASSERT_EQ( 0, gzip.m_ExitCode ) << gzip.m_StdErr;
      path += ".gz";
    }
  const std::string message = "ERROR: " + c.m_Message;

  {
    // The block ends this capture before the next one starts, so the second check sees the output
    // of VolumeIO::Read alone.
    plix::Testing::StreamCapture errors( std::cerr );
    const UniformVolume::SmartPtr volume = plix::VolumeFromFile::ReadNifti( path, false );
    // A refused header gives no volume at all. If just the data is refused, the volume comes back
    // with its geometry but without a data array.
    EXPECT_EQ( c.m_HeaderRefused, !volume );
    if ( volume )
      {
        EXPECT_FALSE( volume->GetData() );
      }
    EXPECT_EQ( 0u, errors.GetText().find( message ) ) << errors.GetText();
    // The first newline must be the last character, which means exactly one line. Empty text would
    // pass here, as size() - 1 wraps around to npos, but the check before it has already failed
    // then.
    EXPECT_EQ( errors.GetText().size() - 1, errors.GetText().find( '\n' ) ) << "one line: " << errors.GetText();
  }

  plix::Testing::StreamCapture errors( std::cerr );
  try
    {
      // Reaching the line after this call means that no exception was thrown, which is the
      // failure. Other exception types are not caught here and fail the test through GoogleTest.
      plix::VolumeIO::Read( path );
      ADD_FAILURE() << "the front end read a damaged file";
    }
  catch ( const plix::ExitException& ex )
    {
      EXPECT_EQ( 1, ex.ExitCode() );
    }
  // The message may stand anywhere in the text here, so the front end is free to print more around
  // it.
  EXPECT_NE( std::string::npos, errors.GetText().find( message ) ) << errors.GetText();
}

// The bool before the message tells the two groups apart: up to HeaderCutShort the header itself
// is refused, and from AbsurdSizeOnTinyFile on just the data. A dimension count of 9 fits neither
// byte order: it is out of range as it stands, and swapped it is 0x0900, the 2304 of the message.
INSTANTIATE_TEST_SUITE_P(
    CraftedHeaders, RefusesDamagedNiftiFile,
    ::testing::Values(
        DamagedFileCase{ "ZeroDimension", []( NiftiFields& f ) { f.m_Dim[2] = 0; }, 48, false, true, "grid dimension 2 is 0 in file " },
        DamagedFileCase{ "NegativeDimension", []( NiftiFields& f ) { f.m_Dim[3] = -5; }, 48, false, true,
                         "grid dimension 3 is -5 in file " },
        DamagedFileCase{ "TwoDimensions", []( NiftiFields& f ) { f.m_Dim[0] = 2; }, 48, false, true,
                         "image dimension 2 is smaller than 3 in file " },
        DamagedFileCase{ "DimensionCountInNeitherByteOrder", []( NiftiFields& f ) { f.m_Dim[0] = 9; }, 48, false, true,
                         "number of dimensions 2304 in file " },
        DamagedFileCase{ "NotANumberPixelSize", []( NiftiFields& f ) { f.m_Pixdim[2] = NiftiReadNaN; }, 48, false, true,
                         "pixel size 2 is nan in file " },
        DamagedFileCase{ "InfinitePixelSize", []( NiftiFields& f ) { f.m_Pixdim[1] = -std::numeric_limits<float>::infinity(); }, 48, false,
                         true, "pixel size 1 is -inf in file " },
        DamagedFileCase{ "ZeroPixelSize", []( NiftiFields& f ) { f.m_Pixdim[2] = 0; }, 48, false, true, "pixel size 2 is 0 in file " },
        DamagedFileCase{ "NotANumberInSform",
                         []( NiftiFields& f ) {
                           // The code must be positive, because the fields of an unused transform
                           // are ignored and the NaN would go unnoticed.
                           f.m_SformCode = 2;
                           f.m_Srow[1][3] = NiftiReadNaN;
                         },
                         48, false, true, "sform field srow_y[3] is nan in Nifti file " },
        DamagedFileCase{ "InfiniteQformOffset",
                         []( NiftiFields& f ) {
                           f.m_QformCode = 1;
                           f.m_Quatern[3] = std::numeric_limits<float>::infinity();
                         },
                         48, false, true, "qform field qoffset_x is inf in Nifti file " },
        DamagedFileCase{ "NotANumberQuaternion",
                         []( NiftiFields& f ) {
                           f.m_QformCode = 2;
                           f.m_Quatern[1] = NiftiReadNaN;
                         },
                         48, false, true, "qform field quatern_c is nan in Nifti file " },
        DamagedFileCase{ "HeaderCutShort", []( NiftiFields& ) {}, 0, false, true, "could not read 348 bytes from header file " },
        DamagedFileCase{ "AbsurdSizeOnTinyFile",
                         []( NiftiFields& f ) {
                           // The product is 35181150961663 voxels, far beyond 32 bits, and type 64
                           // (double) takes 8 bytes for each. The reader must refuse this with an
                           // error rather than crash on the allocation.
                           f.m_Dim[1] = f.m_Dim[2] = f.m_Dim[3] = 32767;
                           f.m_Datatype = 64;
                         },
                         48, false, false, "Nifti image file " },
        DamagedFileCase{ "AbsurdSizeOnTinyCompressedFile",
                         []( NiftiFields& f ) {
                           // Same header as the case before, but packed. The expected message now
                           // gives the number of pixels that could not be read.
                           f.m_Dim[1] = f.m_Dim[2] = f.m_Dim[3] = 32767;
                           f.m_Datatype = 64;
                         },
                         48, true, false, "could not read 35181150961663 pixels from Nifti image file " },
        DamagedFileCase{ "DataCutShort", []( NiftiFields& ) {}, 47, false, false, "Nifti image file " },
        DamagedFileCase{ "CompressedDataCutShort", []( NiftiFields& ) {}, 47, true, false,
                         "could not read 24 pixels from Nifti image file " },
        DamagedFileCase{ "NegativeDataOffset", []( NiftiFields& f ) { f.m_VoxOffset = -4; }, 48, false, false,
                         "data offset -4 in Nifti file " },
        DamagedFileCase{ "NotANumberDataOffset", []( NiftiFields& f ) { f.m_VoxOffset = NiftiReadNaN; }, 48, false, false,
                         "data offset nan in Nifti file " },
        DamagedFileCase{ "HugeDataOffset", []( NiftiFields& f ) { f.m_VoxOffset = 1e30f; }, 48, false, false,
                         "data offset 1e+30 in Nifti file " },
        DamagedFileCase{ "DataOffsetInsideHeader", []( NiftiFields& f ) { f.m_VoxOffset = 100; }, 48, false, false,
                         "data offset 100 in Nifti file " },
        DamagedFileCase{ "DataOffsetBeyondFile", []( NiftiFields& f ) { f.m_VoxOffset = 4096; }, 48, false, false, "Nifti image file " },
        DamagedFileCase{ "UnsupportedDataType", []( NiftiFields& f ) { f.m_Datatype = 128; }, 48, false, false,
                         "unsupported data type 128 in Nifti file " } ),
    []( const ::testing::TestParamInfo<DamagedFileCase>& info ) { return std::string( info.param.m_Name ); } );

TEST( ReadNifti, PairHeaderWithoutImageFileGivesGeometryOnly )
{
  plix::Testing::TemporaryDirectory directory;
  NiftiFields fields;
  // The explicit length keeps the zero byte, which the string constructor would otherwise take as
  // the end. This magic marks a header whose voxels live in a separate image file, where they
  // start at byte 0.
  fields.m_Magic = std::string( "ni1\0", 4 );
  fields.m_VoxOffset = 0;
  plix::Testing::WriteFile( directory / "pair.hdr", plix::Testing::MakeNiftiHeader( fields ) );

  {
    plix::Testing::StreamCapture errors( std::cerr );
    const UniformVolume::SmartPtr volume = plix::VolumeFromFile::ReadNifti( directory / "pair.hdr", true );
    ASSERT_TRUE( volume );
    // The missing image file costs the data but not the geometry, and the error names the ".img"
    // path derived from the header's.
    EXPECT_FALSE( volume->GetData() );
    EXPECT_EQ( "ERROR: could not open Nifti image file " + directory / "pair.img" + "\n", errors.GetText() );
  }

  // With the image file in place the same header reads completely, this time through the front
  // end, which has to recognise the pair by itself.
  plix::Testing::WriteFile( directory / "pair.img", plix::Testing::MakeShortData( 24, false ) );
  const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( directory / "pair.hdr" );
  EXPECT_EQ( 23, volume->GetDataAt( static_cast<size_t>( 23 ) ) );
  EXPECT_EQ( "NIFTI detached header+image [File]", volume->GetMetaInfo( "FILEFORMAT_ORIGINAL" ) );
}

TEST( ReadNifti, FindsThePairImageFileOnlyFromAHeaderNamedDotHdr )
{
  // m_Read tells if the image file can be found. A packed header works with a plain or a packed
  // image, so ".gz" must be set aside before the ".hdr" ending is judged. In the last case ".hdr"
  // occurs just in the directory name, which must not count.
  const struct
  {
    const char* m_Header;
    const char* m_Image;
    bool m_HeaderGzipped;
    bool m_ImageGzipped;
    bool m_Read;
  } cases[] = {
    { "pair.hdr", "pair.img", false, false, true },
    { "pair.hdr", "pair.img", true, false, true },
    { "pair.hdr", "pair.img", true, true, true },
    // Without ".hdr" the header would be its own image file, read from byte 0.
    { "pair", "pair", false, false, false },
    { "pair.hdr.bak", "pair.img.bak", false, false, false },
    { "dir.hdr/pair", "dir.img/pair", false, false, false },
  };

  NiftiFields fields;
  fields.m_Magic = std::string( "ni1\0", 4 );
  fields.m_VoxOffset = 0;
  for ( const auto& c : cases )
    {
      plix::Testing::TemporaryDirectory directory;
      // This matters for the case with subdirectories; for the others the parent is the temporary
      // directory, which exists already.
      std::filesystem::create_directories( std::filesystem::path( directory / c.m_Header ).parent_path() );
      std::filesystem::create_directories( std::filesystem::path( directory / c.m_Image ).parent_path() );
      std::string header = directory / c.m_Header;
      std::string image = directory / c.m_Image;
      // With one name for both, separate writes would leave just the second, so header and data go
      // into a single file. Its 200 values are more than the 24 voxels need, so a read from byte 0
      // would not fail for lack of data.
      if ( header == image )
        {
          plix::Testing::WriteFile( header, plix::Testing::MakeNiftiHeader( fields ) + plix::Testing::MakeShortData( 200, false ) );
        }
      else
        {
          plix::Testing::WriteFile( header, plix::Testing::MakeNiftiHeader( fields ) );
          plix::Testing::WriteFile( image, plix::Testing::MakeShortData( 24, false ) );
        }
      // Pointers let the loop append ".gz" to the variables themselves, so that header names the
      // packed file from here on. Null entries are files that stay plain.
      for ( std::string* gzipped : { c.m_HeaderGzipped ? &header : nullptr, c.m_ImageGzipped ? &image : nullptr } )
        if ( gzipped )
          {
            ASSERT_EQ( 0, plix::Testing::RunChild( { "/usr/bin/gzip", *gzipped } ).m_ExitCode );
            *gzipped += ".gz";
          }
      // Misnamed headers are identified as detached as well, so the refusal below comes from the
      // search for the image file and not from the format check.
      ASSERT_EQ( plix::FILEFORMAT_NIFTI_DETACHED, plix::FileFormat::Identify( header ) ) << header;

      plix::Testing::StreamCapture errors( std::cerr );
      const UniformVolume::SmartPtr volume = plix::VolumeFromFile::ReadNifti( header, true );
      ASSERT_TRUE( volume ) << header;
      // The geometry is returned in all cases; the double negation turns the data pointer into a
      // bool for the comparison.
      EXPECT_EQ( c.m_Read, !!volume->GetData() ) << header;
      if ( c.m_Read )
        {
          EXPECT_EQ( "", errors.GetText() ) << header;
          // The expectation above does not stop the test, so this keeps a volume without data from
          // being accessed.
          if ( volume->GetData() )
            {
              EXPECT_EQ( 23, volume->GetDataAt( static_cast<size_t>( 23 ) ) ) << header;
            }
        }
      else
        {
          EXPECT_EQ( "ERROR: Nifti header file " + header
                         + " of a header/image pair does not end in \".hdr\", so its image file is "
                           "unknown\n",
                     errors.GetText() );
        }
    }
}

} // namespace
