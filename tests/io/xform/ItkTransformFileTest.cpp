/*
 * Checks ITK transform files in three ways: by comparing written text, by comparing the messages
 * that reach std::cerr when a file is refused, and by comparing mapped points with those of a
 * separate ITK program. The oracle tests build oblique volumes, move random image points into
 * "LPS" space with ImageToLps, send them through MapWithItk, and expect the same result as mapping
 * in image coordinates first and converting through the floating volume afterwards. The tests
 * share no state: files go into a temporary directory local to the test or helper, and random
 * points come from fixed seeds.
 */
#include <io/xform/AffineXformITKIO.h>
#include <io/xform/SplineWarpXformITKIO.h>
#include <io/xform/XformIO.h>

#include <base/image/UniformVolume.h>
#include <base/xform/SplineWarpXform.h>
#include <base/xform/TransformChangeToSpaceAffine.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/common/TextLines.h>
#include <tests/io/xform/ItkCheckerOracle.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

namespace
{

using plix::AffineXform;
using plix::AffineXformITKIO;
using plix::SplineWarpXform;
using plix::SplineWarpXformITKIO;
using plix::UniformVolume;
using plix::Testing::ChildResult;
using plix::Testing::ItkChecker;
using plix::Testing::ItkFileTolerance;
using plix::Testing::MapWithItk;
using plix::Testing::ReadFile;
using plix::Testing::RunChild;
using plix::Testing::StreamCapture;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;
using plix::Testing::Vec3;
using plix::Testing::WriteFile;

/// A point of a volume's image coordinates (index times spacing) in "LPS" physical coordinates, through the
/// volume's index-to-physical matrix in "RAS" and the flip of the first two axes.
Vec3
ImageToLps( const UniformVolume& volume, const Vec3& x )
{
  // Image coordinates are lengths, but the volume's matrix takes grid indices, so the spacing is
  // divided out first. With a spacing of 1.2, the coordinate 12 becomes index 10. Fractional
  // indices are kept, so points between grid positions convert as well.
  Vec3 index;
  for ( int axis = 0; axis < 3; ++axis )
    index[axis] = x[axis] / volume.m_Delta[axis];
  // The sign flip assumes that the volume's matrix leads to "RAS" space, as the matrix set by
  // MakeObliqueVolume does. For a volume described in another space the result would not be "LPS".
  const Vec3 ras = volume.IndexToPhysical( index );
  return V( -ras[0], -ras[1], ras[2] );
}

/// A volume in "RAS" space whose grid is rotated about all three axes and placed away from the origin.
UniformVolume::SmartPtr
MakeObliqueVolume( const long long nx, const long long ny, const long long nz, const Vec3& spacing, const Vec3& angles, const Vec3& origin )
{
  UniformVolume::IndexType dims;
  dims[0] = nx;
  dims[1] = ny;
  dims[2] = nz;
  // The constructor receives the spacing as well as the matrix below, because ImageToLps divides
  // by m_Delta and then applies the matrix. The two must describe the same spacing, or the points
  // are scaled wrongly.
  UniformVolume::SmartPtr volume( new UniformVolume( dims, spacing[0], spacing[1], spacing[2] ) );
  AffineXform rotation;
  rotation.SetAngles( angles.begin() );
  const AffineXform::MatrixType& r = rotation.GetMatrix();
  for ( int axis = 0; axis < 3; ++axis )
    {
      // Matrices here act on row vectors: row `axis` is the physical step for one index along that
      // axis, so the whole row takes that axis's spacing. Scaling by column instead would shear a
      // rotated grid with unequal spacings. Row 3 holds the position of index (0, 0, 0).
      for ( int dim = 0; dim < 3; ++dim )
        volume->m_IndexToPhysicalMatrix[axis][dim] = spacing[axis] * r[axis][dim];
      volume->m_IndexToPhysicalMatrix[3][axis] = origin[axis];
    }
  // The label has to agree with the matrix built above, since code that converts to another space
  // starts from the space named here.
  volume->SetMetaInfo( "SPACE", "RAS" );
  return volume;
}

// Draws 20 points from the box between the two corners. The generator is local and seeded by the
// caller, so a failing "point n" is the same point on the next run with the same standard library
// and helper.
std::vector<Vec3>
RandomPoints( const unsigned int seed, const Vec3& lower, const Vec3& upper )
{
  std::mt19937 random( seed );
  std::vector<Vec3> points;
  for ( int n = 0; n < 20; ++n )
    points.push_back( plix::Testing::RandomPointIn( random, lower, upper ) );
  return points;
}

// Counts line feeds, not pieces of text: a last line without a line end is not counted, and an
// empty text gives 0. The expected counts of 9 and 5 therefore also require the last line to be
// terminated.
size_t
CountLines( const std::string& text )
{
  size_t lines = 0;
  for ( const char c : text )
    lines += ( c == '\n' );
  return lines;
}

// Pins the text byte for byte, including details that are easy to lose in an edit: the blank after
// '#' in the index line, and the blank that ends the parameter line but not the fixed parameter
// line.
TEST( AffineXformITKIO, IdentityFileIsExactlyTheFiveLinesOfTheFormat )
{
  TemporaryDirectory directory;
  ASSERT_TRUE( AffineXformITKIO::Write( directory / "identity.tfm", AffineXform() ) );
  EXPECT_EQ( "#Insight Transform File V1.0\n"
             "# Transform 0\n"
             "Transform: AffineTransform_double_3_3\n"
             "Parameters: 1 0 0 0 1 0 0 0 1 0 0 0 \n"
             "FixedParameters: 0 0 0\n",
             ReadFile( directory / "identity.tfm" ) );
}

TEST( AffineXformITKIO, NumbersAreWrittenWithSixSignificantDigitsAndReadBack )
{
  TemporaryDirectory directory;
  AffineXform::MatrixType matrix = AffineXform::MatrixType::Identity();
  // One third has no finite decimal form, so it shows the rounding to 0.333333. The entry at
  // [1][0] is off the diagonal and has no equal partner at [0][1], so a file written without
  // transposing would show 0 where 0.25 is expected.
  matrix[0][0] = 1.0 / 3;
  matrix[1][0] = 0.25;
  // Row 3 is the translation, which the file puts after the nine matrix entries: 10.5, -3 and the
  // untouched 0 become parameters ten to twelve.
  matrix[3][0] = 10.5;
  matrix[3][1] = -3;
  const AffineXform affine( matrix );
  ASSERT_TRUE( AffineXformITKIO::Write( directory / "affine.tfm", affine ) );

  // ITK's matrix is the transpose: the entry of input y in output x comes second.
  const std::string text = ReadFile( directory / "affine.tfm" );
  EXPECT_NE( std::string::npos, text.find( "\nParameters: 0.333333 0.25 " ) ) << text;
  // The match runs across the line end, so it also proves that the translation is the last thing
  // on the parameter line and that the fixed parameters follow directly.
  EXPECT_NE( std::string::npos, text.find( " 10.5 -3 0 \nFixedParameters: 0 0 0\n" ) ) << text;

  const AffineXform::SmartPtr back = AffineXformITKIO::Read( directory / "affine.tfm" );
  ASSERT_TRUE( back );
  // The file has no field for the space, so the reader itself has to supply the label.
  EXPECT_EQ( "LPS", back->GetMetaInfo( "SPACE" ) );
  // The tolerance covers the lost digits: 1/3 and 0.333333 differ by about 3.3e-7. The loop stops
  // before column 3, so the homogeneous column is not compared.
  for ( int row = 0; row < 4; ++row )
    for ( int column = 0; column < 3; ++column )
      EXPECT_NEAR( affine.GetMatrix()[row][column], back->GetMatrix()[row][column], 1e-6 );
}

TEST( AffineXformITKIO, ReaderTakesTheAffineHeaderLinesWithEitherLineEndAndNamesWhatItRefuses )
{
  TemporaryDirectory directory;
  const std::string path = directory / "case.tfm";
  // Doubles each coordinate and then adds (1, 2, 3). The distinct shifts let the mapped point
  // below reveal swapped axes as well as a matrix that was not read.
  const std::string body = "Parameters: 2 0 0 0 2 0 0 0 2 1 2 3 \nFixedParameters: 0 0 0\n";
  const std::string where = "ERROR: ITK transform file " + path + ", line ";
  const auto typeRefused = [&]( const std::string& type ) {
    return where + "3: the transform type '" + type
           + "' is not read; the types read are AffineTransform_double_3_3 and AffineTransform_float_3_3\n";
  };
  const std::string crlf
      = plix::Testing::WithCarriageReturns( "#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\n" + body );
  const struct
  {
    const char* m_Name;
    std::string m_Text;
    /// Empty when the file reads.
    std::string m_Message;
  } cases[] = {
    { "as written here", "#Insight Transform File V1.0\n# Transform 0\nTransform: AffineTransform_double_3_3\n" + body, "" },
    { "as written by ITK", "#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\n" + body, "" },
    { "single precision", "#Insight Transform File V1.0\n# Transform 0\nTransform: AffineTransform_float_3_3\n" + body, "" },
    { "carriage return on the first line", "#Insight Transform File V1.0\r\n# Transform 0\nTransform: AffineTransform_double_3_3\n" + body,
      "" },
    { "carriage returns throughout", crlf, "" },
    { "blanks and tabs before the line ends",
      "#Insight Transform File V1.0 \n#Transform 0\t\r\nTransform: AffineTransform_double_3_3  \n" + body, "" },
    { "second transform alone", "#Insight Transform File V1.0\n# Transform 1\nTransform: AffineTransform_double_3_3\n" + body,
      where + "2: expected '#Transform 0', the first transform of the file\n" },
    { "B-spline", "#Insight Transform File V1.0\n# Transform 0\nTransform: BSplineDeformableTransform_double_3_3\n" + body,
      typeRefused( "BSplineDeformableTransform_double_3_3" ) },
    { "composite, as ITK writes it",
      "#Insight Transform File V1.0\n#Transform 0\nTransform: CompositeTransform_double_3_3\n#Transform 1\n"
      "Transform: AffineTransform_double_3_3\n"
          + body,
      typeRefused( "CompositeTransform_double_3_3" ) },
    { "Euler", "#Insight Transform File V1.0\n#Transform 0\nTransform: Euler3DTransform_double_3_3\n" + body,
      typeRefused( "Euler3DTransform_double_3_3" ) },
    { "matrix offset base", "#Insight Transform File V1.0\r\n#Transform 0\r\nTransform: MatrixOffsetTransformBase_double_3_3\r\n" + body,
      typeRefused( "MatrixOffsetTransformBase_double_3_3" ) },
    { "no transform line", "#Insight Transform File V1.0\n#Transform 0\n" + body,
      where + "3: expected 'Transform: ' and the type of the transform\n" },
    { "other file", "#Insight Legacy File\n# Transform 0\nTransform: AffineTransform_double_3_3\n" + body,
      where + "1: expected '#Insight Transform File V1.0'\n" },
    { "empty", "", where + "1: expected '#Insight Transform File V1.0'\n" },
  };
  for ( const auto& c : cases )
    {
      WriteFile( path, c.m_Text );
      StreamCapture capture( std::cerr );
      const AffineXform::SmartPtr affine = AffineXformITKIO::Read( path );
      // Ties the two outcomes together: a transformation comes back exactly when no message is
      // expected. Comparing the whole captured text next also catches a second message or a
      // warning on a file that reads.
      EXPECT_EQ( c.m_Message.empty(), static_cast<bool>( affine ) ) << c.m_Name;
      EXPECT_EQ( c.m_Message, capture.GetText() ) << c.m_Name;
      if ( affine )
        {
          // (1, 1, 1) is doubled to (2, 2, 2) and shifted by (1, 2, 3), giving (3, 4, 5). The
          // numbers are small integers, so the tolerance can be near machine precision.
          const Vec3 image = affine->Apply( V( 1, 1, 1 ) );
          EXPECT_NEAR( 3, image[0], 1e-12 ) << c.m_Name;
          EXPECT_NEAR( 5, image[2], 1e-12 ) << c.m_Name;
        }
    }

  // The captures inside the loop end with their iterations, so this one starts empty and sees just
  // the message for the missing file. That message carries no line number, because no line was
  // reached.
  StreamCapture capture( std::cerr );
  EXPECT_FALSE( AffineXformITKIO::Read( directory / "missing.tfm" ) );
  EXPECT_EQ( "ERROR: could not open ITK transform file " + ( directory / "missing.tfm" ) + "\n", capture.GetText() );
}

TEST( AffineXformITKIO, AFileWithCarriageReturnsMapsPointsExactlyAsItsLineFeedCopyThroughTheFrontEnd )
{
  TemporaryDirectory directory;
  const AffineXform affine = plix::Testing::GeneralAffine();
  ASSERT_TRUE( AffineXformITKIO::Write( directory / "lf.tfm", affine ) );
  // The second file is made from the bytes of the first, so the line ends are the sole difference
  // and any difference after reading comes from their handling.
  WriteFile( directory / "crlf.tfm", plix::Testing::WithCarriageReturns( ReadFile( directory / "lf.tfm" ) ) );

  StreamCapture capture( std::cerr );
  const plix::Xform::SmartPtr lf = plix::XformIO::Read( directory / "lf.tfm" );
  const plix::Xform::SmartPtr crlf = plix::XformIO::Read( directory / "crlf.tfm" );
  EXPECT_EQ( "", capture.GetText() );
  // The front end returns the base class. A null result of the cast would mean that nothing was
  // read or that another kind of transformation was chosen, and the assertions below stop the test
  // before it is dereferenced.
  const AffineXform::SmartPtr lfAffine = AffineXform::SmartPtr::DynamicCastFrom( lf );
  const AffineXform::SmartPtr crlfAffine = AffineXform::SmartPtr::DynamicCastFrom( crlf );
  ASSERT_TRUE( lfAffine );
  ASSERT_TRUE( crlfAffine );
  ASSERT_GT( plix::Testing::Distance( lfAffine->Apply( V( 1, 2, 3 ) ), V( 1, 2, 3 ) ), 1 ) << "the fixture must not be the identity";
  // Exact equality is right here although the file is rounded: both copies hold the same digits,
  // which must parse to the same values. A tolerance would hide a number damaged by a carriage
  // return.
  for ( int row = 0; row < 4; ++row )
    for ( int column = 0; column < 4; ++column )
      EXPECT_EQ( lfAffine->GetMatrix()[row][column], crlfAffine->GetMatrix()[row][column] ) << row << " " << column;
  EXPECT_EQ( "LPS", crlfAffine->GetMetaInfo( "SPACE" ) );
}

TEST( AffineXformITKIO, ACompressedFileIsFoundByItsPlainName )
{
  TemporaryDirectory directory;
  // Ends after the parameters, so this test also requires that a file without a "FixedParameters:"
  // line reads.
  const std::string text
      = "#Insight Transform File V1.0\n# Transform 0\nTransform: AffineTransform_double_3_3\nParameters: 1 0 0 0 1 0 0 0 1 4 5 6 \n";
  gzFile file = gzopen( ( directory / "shift.tfm.gz" ).c_str(), "w" );
  ASSERT_TRUE( file );
  gzwrite( file, text.data(), static_cast<unsigned>( text.size() ) );
  // Closing flushes the compressed data and writes the gzip trailer. Reading before this point
  // could find an incomplete file.
  gzclose( file );

  // No file has the name asked for; the one on disk carries the additional ".gz". The z shift of 6
  // comes from the last parameter, so the parameter line was read to its end.
  const AffineXform::SmartPtr affine = AffineXformITKIO::Read( directory / "shift.tfm" );
  ASSERT_TRUE( affine );
  EXPECT_NEAR( 6, affine->Apply( V( 0, 0, 0 ) )[2], 1e-12 );
}

TEST( AffineXformITKIO, RefusesParametersThatAreNotExactlyTheFiniteNumbersOfTheFormatNamingFileAndLine )
{
  TemporaryDirectory directory;
  const std::string path = directory / "broken.tfm";
  const std::string header = "#Insight Transform File V1.0\n# Transform 0\nTransform: AffineTransform_double_3_3\n";
  const std::string where = "ERROR: ITK transform file " + path + ", line ";
  // The cases separate the ways a number list can fail: a word, too few or too many entries, nan
  // and infinity, a value such as 1e999 that overflows a double, and a number with trailing
  // characters such as 3.5x. Reading up to the first bad character would accept the last as 3.5,
  // so the whole token has to be consumed.
  const struct
  {
    std::string m_Body;
    std::string m_Message;
  } cases[] = {
    { "Parameters: 1 0 0 0 1 0 0 0 1 -6 abc 3 \n", where + "4: 'abc' in 'Parameters:' is not a finite number\n" },
    { "Parameters: 1 0 0 0 1 0 0 0 1 -6 \n", where + "4: 'Parameters:' holds 10 numbers; expected 12\n" },
    { "Parameters: 1 0 0 0 1 0 0 0 1 -6 4 nan \n", where + "4: 'nan' in 'Parameters:' is not a finite number\n" },
    { "Parameters: 1 0 0 0 1 0 0 0 1 -6 4 -inf \n", where + "4: '-inf' in 'Parameters:' is not a finite number\n" },
    { "Parameters: 1 0 0 0 1 0 0 0 1 -6 4 1e999 \n", where + "4: '1e999' in 'Parameters:' is not a finite number\n" },
    { "Parameters: 1 0 0 0 1 0 0 0 1 -6 4 3.5x \n", where + "4: '3.5x' in 'Parameters:' is not a finite number\n" },
    { "Parameters: 1 0 0 0 1 0 0 0 1 -6 4 3 7 \n", where + "4: 'Parameters:' holds 13 numbers; expected 12\n" },
    { "", where + "4: expected 'Parameters:' followed by 12 numbers\n" },
    { "FixedParameters: 0 0 0\n", where + "4: expected 'Parameters:' followed by 12 numbers\n" },
    { "Parameters: 1 0 0 0 1 0 0 0 1 -6 4 3 \nFixedParameters: 0 0\n", where + "5: 'FixedParameters:' holds 2 numbers; expected 3\n" },
    { "Parameters: 1 0 0 0 1 0 0 0 1 -6 4 3 \nFixedParameters: 0 nan 0\n",
      where + "5: 'nan' in 'FixedParameters:' is not a finite number\n" },
    // Numbers that cannot be used as they stand, although each one is read.
    { "Parameters: 1 0 0 zero 1 0 0 0 1 0 0 0 \n", where + "4: 'zero' in 'Parameters:' is not a finite number\n" },
    { "Parameters: 0 0 0 0 0 0 0 0 0 -6 4 3 \n", where + "4: the matrix is singular\n" },
  };
  for ( const auto& c : cases )
    {
      WriteFile( path, header + c.m_Body );
      StreamCapture capture( std::cerr );
      EXPECT_FALSE( AffineXformITKIO::Read( path ) ) << c.m_Body;
      EXPECT_EQ( c.m_Message, capture.GetText() ) << c.m_Body;
    }

  // The numbers as a hand-made file may spell them still read.
  WriteFile( path, header + "Parameters: +1 0 0 0 1.0e0 0 0 0 1 -6 4 3\nFixedParameters: 0 0 0 \n" );
  StreamCapture capture( std::cerr );
  const AffineXform::SmartPtr affine = AffineXformITKIO::Read( path );
  ASSERT_TRUE( affine );
  EXPECT_EQ( "", capture.GetText() );
  // The matrix is the identity, so (1, 2, 3) moves by (-6, 4, 3) to (-5, 6, 6). This shows that a
  // leading plus sign and an exponent do not change the value.
  const Vec3 image = affine->Apply( V( 1, 2, 3 ) );
  EXPECT_NEAR( -5, image[0], 1e-12 );
  EXPECT_NEAR( 6, image[1], 1e-12 );
  EXPECT_NEAR( 6, image[2], 1e-12 );
}

TEST( AffineXformITKIO, UnwritableFileIsReported )
{
  TemporaryDirectory directory;
  // A file where a directory must be: nothing can be created below it, not even by the superuser.
  plix::Testing::WriteFile( directory / "blocker", "" );
  StreamCapture capture( std::cerr );
  // The message must end with the system's own reason, so the error number has to survive until
  // the text is built; another system call in between could replace it.
  EXPECT_FALSE( AffineXformITKIO::Write( directory / "blocker/affine.tfm", AffineXform() ) );
  EXPECT_EQ( "ERROR: could not open ITK transform file '" + ( directory / "blocker/affine.tfm" ) + "' for writing: Not a directory\n",
             capture.GetText() );
}

TEST( AffineXformITKIO, ItkMapsOurAffineFilesAsWeDo )
{
  // A registration result between two oblique volumes, carried into ITK's physical "LPS" space as the command
  // lines do before they write it.
  const UniformVolume::SmartPtr reference = MakeObliqueVolume( 40, 30, 20, V( 1.2, 1.0, 1.5 ), V( 10, -5, 20 ), V( -20, 30, -10 ) );
  const UniformVolume::SmartPtr floating = MakeObliqueVolume( 35, 35, 25, V( 0.9, 1.1, 1.3 ), V( -15, 8, 3 ), V( 12, -7, 40 ) );
  const AffineXform affine = plix::Testing::GeneralAffine();
  const plix::TransformChangeToSpaceAffine itkAffine( affine, *reference, *floating, "LPS" );

  TemporaryDirectory directory;
  ASSERT_TRUE( AffineXformITKIO::Write( directory / "affine.tfm", itkAffine.GetTransformation() ) );

  // The upper corner is the grid size times the spacing, 40 x 1.2 = 48 on the first axis, slightly
  // past the last grid point at 46.8. That does no harm, since an affine map is defined
  // everywhere.
  const std::vector<Vec3> points = RandomPoints( 43, V( 0, 0, 0 ), V( 48, 30, 30 ) );
  std::vector<Vec3> lps;
  for ( const Vec3& x : points )
    lps.push_back( ImageToLps( *reference, x ) );
  const std::vector<Vec3> images = MapWithItk( directory / "affine.tfm", lps );
  ASSERT_EQ( points.size(), images.size() );
  for ( size_t n = 0; n < points.size(); ++n )
    {
      // Two routes must meet: ITK maps the "LPS" position of the reference point directly, while
      // here the point is mapped in image coordinates and then placed in "LPS" through the
      // floating volume. Using the reference volume here would compare positions in different
      // grids.
      const Vec3 expected = ImageToLps( *floating, affine.Apply( points[n] ) );
      EXPECT_LT( plix::Testing::Distance( expected, images[n] ), ItkFileTolerance ) << "point " << n;
    }
}

TEST( AffineXformITKIO, WeMapItksAffineFilesAsItDoes )
{
  // ITK writes its own format: the index line without a blank, full precision and a centre of rotation.
  const std::string checker = ItkChecker();
  ASSERT_FALSE( checker.empty() );
  TemporaryDirectory directory;
  const std::string path = directory / "itk.tfm";
  const ChildResult written = RunChild( { checker, "write-affine", path, "0.9", "0.2", "-0.1", "-0.15", "1.1", "0.05", "0.12", "-0.07",
                                          "0.95", "4.5", "-12.25", "7", "30", "-20", "15" } );
  ASSERT_EQ( 0, written.m_ExitCode ) << written.m_StdErr;
  // The first line has 28 characters and a line feed, so offset 29 is the start of the second. Its
  // 12 characters prove that ITK leaves out the blank, and thus that this test reads a form our
  // writer does not produce.
  ASSERT_EQ( "#Transform 0", ReadFile( path ).substr( 29, 12 ) );

  const AffineXform::SmartPtr affine = AffineXformITKIO::Read( path );
  ASSERT_TRUE( affine );
  const std::vector<Vec3> points = RandomPoints( 47, V( -100, -100, -100 ), V( 100, 100, 100 ) );
  const std::vector<Vec3> images = MapWithItk( path, points );
  ASSERT_EQ( points.size(), images.size() );
  // A far tighter bound than ItkFileTolerance is possible because ITK wrote this file in full
  // precision. It also means that the centre in the fixed parameters must be combined with the
  // translation; dropping it would shift the points.
  for ( size_t n = 0; n < points.size(); ++n )
    EXPECT_LT( plix::Testing::Distance( images[n], affine->Apply( points[n] ) ), 1e-9 ) << "point " << n;
}

/// Writes the warp between the volumes and compares ITK's mapping of random points of the warp's domain with the
/// warp's own, both carried into the volumes' physical "LPS" spaces. Returns the file's text.
std::string
ExpectItkMapsSplineWarp( const SplineWarpXform& warp, const UniformVolume& reference, const UniformVolume& floating )
{
  TemporaryDirectory directory;
  // An ASSERT_ macro returns without a value and cannot be used in a function that returns a
  // string. A failed write is therefore recorded and the function carries on.
  EXPECT_TRUE( SplineWarpXformITKIO::Write( directory / "warp.tfm", warp, reference, floating ) );

  // Inside the domain, away from its faces, where ITK's support region is complete.
  const std::vector<Vec3> points = RandomPoints( 53, 0.01 * warp.m_Domain, 0.99 * warp.m_Domain );
  std::vector<Vec3> lps;
  for ( const Vec3& x : points )
    lps.push_back( ImageToLps( reference, x ) );
  const std::vector<Vec3> images = MapWithItk( directory / "warp.tfm", lps );
  EXPECT_EQ( points.size(), images.size() );
  // The size check above does not stop the function, and MapWithItk returns an empty vector
  // without the checker. The smaller size keeps the loop from indexing past the shorter list.
  for ( size_t n = 0; n < std::min( points.size(), images.size() ); ++n )
    {
      const Vec3 expected = ImageToLps( floating, warp.Apply( points[n] ) );
      EXPECT_LT( plix::Testing::Distance( expected, images[n] ), ItkFileTolerance ) << "point " << n;
    }
  return ReadFile( directory / "warp.tfm" );
}

TEST( SplineWarpXformITKIO, ItkMapsOurBSplineFilesAsWeDo )
{
  const UniformVolume::SmartPtr reference = MakeObliqueVolume( 40, 30, 20, V( 1.2, 1.0, 1.5 ), V( 10, -5, 20 ), V( -20, 30, -10 ) );
  const UniformVolume::SmartPtr floating = MakeObliqueVolume( 35, 35, 25, V( 0.9, 1.1, 1.3 ), V( -15, 8, 3 ), V( 12, -7, 40 ) );
  const AffineXform initial = plix::Testing::GeneralAffine();

  // The domain is the extent between the first and last grid points of the reference: 39 x 1.2 =
  // 46.8, 29 x 1.0 = 29 and 19 x 1.5 = 28.5. Warp points scaled into this domain thus stay inside
  // the reference grid.
  SplineWarpXform withAffine( V( 46.8, 29, 28.5 ), 9.0, &initial );
  plix::Testing::Perturb( withAffine, 59, 2.0 );
  const std::string text = ExpectItkMapsSplineWarp( withAffine, *reference, *floating );
  // One header line and four lines per transform make 1 + 2 x 4 = 9 for a B-spline with its bulk
  // affine transform, and 1 + 4 = 5 when the bulk transform is absent.
  EXPECT_EQ( 9u, CountLines( text ) );
  EXPECT_NE( std::string::npos, text.find( "\n# Transform 1\nTransform: AffineTransform_double_3_3\n" ) );

  // Without an initial affine transformation the bulk transform still carries one volume's space into the other.
  SplineWarpXform plain( V( 46.8, 29, 28.5 ), 9.0 );
  plix::Testing::Perturb( plain, 61, 2.0 );
  EXPECT_EQ( 9u, CountLines( ExpectItkMapsSplineWarp( plain, *reference, *floating ) ) );

  // Within one volume it is the identity and is left out.
  EXPECT_EQ( 5u, CountLines( ExpectItkMapsSplineWarp( plain, *reference, *reference ) ) );
}

TEST( SplineWarpXformITKIO, AnAxisAlignedWarpWithoutDeformationWritesZeros )
{
  const UniformVolume::SmartPtr volume = MakeObliqueVolume( 20, 20, 20, V( 1, 1, 1 ), V( 0, 0, 0 ), V( 0, 0, 0 ) );
  const SplineWarpXform warp( V( 19, 19, 19 ), 10.0 );
  TemporaryDirectory directory;
  ASSERT_TRUE( SplineWarpXformITKIO::Write( directory / "warp.tfm", warp, *volume, *volume ) );

  std::istringstream lines( ReadFile( directory / "warp.tfm" ) );
  std::string line;
  // Four reads leave `line` holding the fourth line, the "Parameters:" of the B-spline. The fifth,
  // with the fixed parameters, is fetched after the values have been checked.
  for ( int n = 0; n < 4; ++n )
    std::getline( lines, line );
  std::istringstream values( line.substr( line.find( ':' ) + 1 ) );
  size_t count = 0;
  double value;
  while ( values >> value )
    {
      EXPECT_EQ( 0, value );
      ++count;
    }
  // There is one value per control point and axis. The 4 x 4 x 4 grid of the line below gives 3 x
  // 64 = 192, so an empty or cut list of zeros does not pass.
  EXPECT_EQ( 3 * warp.GetNumberOfControlPoints(), count );

  // Control point 0 lies one spacing before the domain origin; "RAS" x and y point the other way in "LPS".
  std::getline( lines, line );
  // In order: grid size, origin, spacing and direction. The requested spacing of 10 became 19, so
  // a single interval spans the domain of 19. Control point 0 at (-19, -19, -19) in "RAS" is (19,
  // 19, -19) in "LPS", and the direction matrix has the same two signs reversed.
  EXPECT_EQ( "FixedParameters: 4 4 4 19 19 -19 19 19 19 -1 0 0 0 -1 0 0 0 1", line );
}

TEST( SplineWarpXformITKIO, UnwritableFileIsReported )
{
  const UniformVolume::SmartPtr volume = MakeObliqueVolume( 20, 20, 20, V( 1, 1, 1 ), V( 0, 0, 0 ), V( 0, 0, 0 ) );
  const SplineWarpXform warp( V( 19, 19, 19 ), 10.0 );
  TemporaryDirectory directory;
  plix::Testing::WriteFile( directory / "blocker", "" );
  StreamCapture capture( std::cerr );
  EXPECT_FALSE( SplineWarpXformITKIO::Write( directory / "blocker/warp.tfm", warp, *volume, *volume ) );
  // A position of 0 means that the output starts with this message. The path and the system's
  // reason after it are left unchecked here.
  EXPECT_EQ( 0u, capture.GetText().find( "ERROR: could not open ITK transform file '" ) );
}

} // namespace
