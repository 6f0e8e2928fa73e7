#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>
#include <io/image/VolumeIO.h>
#include <io/xform/XformIO.h>

#include <base/filter/ReformatVolume.h>
#include <base/xform/AffineXform.h>
#include <base/xform/PolynomialXform.h>
#include <base/xform/SplineWarpXform.h>

#include <tests/apps/UnusableImages.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TextLines.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/DamagedArchive.h>
#include <tests/io/xform/ItkCheckerOracle.h>
#include <tests/registration/imagepair/ImagePairTestHelpers.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include <sys/stat.h>

using plix::Testing::ChildResult;
using plix::Testing::RunChild;
using plix::Testing::RunChildWithSignals;
using plix::Testing::V;

namespace
{

/// A smooth synthetic pair on 2 mm voxels: the floating image is the reference pattern moved by 2 mm in x and 1 mm
/// in z, which a nonrigid registration must take up.
/// A synthetic volume written as a RAS image.
void
BendregWriteImage( const plix::UniformVolume::SmartPtr& volume, const std::string& path, const plix::Testing::Vec3& origin = V( 0, 0, 0 ) )
{
  volume->SetMetaInfo( "SPACE", "RAS" );
  for ( int axis = 0; axis < 3; ++axis )
    volume->m_IndexToPhysicalMatrix[3][axis] = origin[axis];
  plix::VolumeIO::Write( *volume, path );
}

void
BendregWritePair( const plix::Testing::TemporaryDirectory& dir, const long long size = 20 )
{
  BendregWriteImage( plix::Testing::MakeImage( size, size, size, 2.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern() ), dir / "ref.nii" );
  BendregWriteImage( plix::Testing::MakeImage( size, size, size, 2.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern( V( 2, 0, 1 ) ) ),
                     dir / "flt.nii" );
}

/// Normalised mutual information of two arrays of equal size over 32 x 32 bins.
double
BendregNMI( const plix::TypedArray& a, const plix::TypedArray& b )
{
  const auto rangeA = a.GetRange(), rangeB = b.GetRange();
  std::vector<double> joint( 32 * 32, 0 ), histA( 32, 0 ), histB( 32, 0 );
  double count = 0;
  for ( size_t n = 0; n < a.GetDataSize(); ++n )
    {
      double va, vb;
      if ( !a.Get( va, n ) || !b.Get( vb, n ) )
        continue;
      const int ia = std::clamp( static_cast<int>( 32 * ( va - rangeA.m_LowerBound ) / ( rangeA.Width() + 1e-9 ) ), 0, 31 );
      const int ib = std::clamp( static_cast<int>( 32 * ( vb - rangeB.m_LowerBound ) / ( rangeB.Width() + 1e-9 ) ), 0, 31 );
      joint[ia * 32 + ib] += 1;
      histA[ia] += 1;
      histB[ib] += 1;
      count += 1;
    }
  const auto entropy = [count]( const std::vector<double>& h ) {
    double e = 0;
    for ( const double c : h )
      if ( c > 0 )
        e -= ( c / count ) * std::log( c / count );
    return e;
  };
  return ( entropy( histA ) + entropy( histB ) ) / entropy( joint );
}

std::string
BendregArchiveText( const std::string& path )
{
  return plix::Testing::ReadFile( path );
}

} // namespace

TEST( BendregTest, RegistersASyntheticPairEndToEndAndWritesTheResultDirectory )
{
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 12 );
  // Default settings but a coarser accuracy, so that the run stays short in the sanitizer build.
  const auto result
      = RunChild( { PLIX_BENDREG, "--min-stepsize", "0.2", "--time", dir / "time.txt", "-o", dir / "out.list", "--write-reformatted",
                    dir / "reformatted.nii", "--write-itk-xform", dir / "out.tfm", dir / "ref.nii", dir / "flt.nii" },
                  { { "PLIX_NUM_THREADS", "2" } } );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;

  for ( const char* name : { "studylist", "settings", "statistics", "registration.gz" } )
    EXPECT_TRUE( std::filesystem::exists( dir / ( std::string( "out.list/" ) + name ) ) ) << name;
  EXPECT_TRUE( std::filesystem::exists( dir / "out.tfm" ) );
  EXPECT_TRUE( std::filesystem::exists( dir / "time.txt" ) );

  const std::string settings = BendregArchiveText( dir / "out.list/settings" );
  for ( const char* line : { "algorithm 3", "metric 0", "grid_spacing 10", "refine_grid 0", "weight_relaxation -1",
                             "adaptive_fix_parameters yes", "preprocessing_ref", "preprocessing_flt" } )
    EXPECT_NE( std::string::npos, settings.find( line ) ) << line << " in\n" << settings;
  EXPECT_NE( std::string::npos, BendregArchiveText( dir / "out.list/statistics" ).find( "number_of_threads 2" ) );
  EXPECT_NE( std::string::npos, BendregArchiveText( dir / "out.list/studylist" ).find( "ref.nii" ) );

  // The warp read back from the result directory brings the floating image closer to the reference.
  const plix::Xform::SmartPtr xform = plix::XformIO::Read( dir / "out.list" );
  const plix::SplineWarpXform::SmartPtr warp = plix::SplineWarpXform::SmartPtr::DynamicCastFrom( xform );
  ASSERT_TRUE( warp );
  const plix::UniformVolume::SmartPtr reference = plix::VolumeIO::ReadOriented( dir / "ref.nii" );
  const plix::UniformVolume::SmartPtr floating = plix::VolumeIO::ReadOriented( dir / "flt.nii" );
  plix::ReformatVolume reformat;
  reformat.SetInterpolation( plix::Interpolators::LINEAR );
  reformat.SetReferenceVolume( reference );
  reformat.SetFloatingVolume( floating );
  reformat.SetWarpXform( warp );
  const plix::UniformVolume::SmartPtr reformatted = reformat.PlainReformat();
  const double before = BendregNMI( *reference->GetData(), *floating->GetData() );
  const double after = BendregNMI( *reference->GetData(), *reformatted->GetData() );
  EXPECT_GT( after, before + 0.05 ) << "before " << before << " after " << after;

  // The program's own reformatted image is the same mapping.
  const plix::UniformVolume::SmartPtr written = plix::VolumeIO::ReadOriented( dir / "reformatted.nii" );
  EXPECT_GT( BendregNMI( *reference->GetData(), *written->GetData() ), before + 0.05 );
}

TEST( BendregTest, InitialAffineTransformationComesFromTheThirdArgumentOrTheResultDirectory )
{
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  plix::AffineXform initial;
  initial.SetXlate( 1.5, -0.5, 0.25 );
  ASSERT_TRUE( plix::XformIO::Write( &initial, dir / "initial.xform" ) );

  // Steps so small that the registration keeps its starting point.
  const std::vector<std::string> quick = { "--max-stepsize", "0.01", "--min-stepsize", "0.005" };
  auto args = std::vector<std::string>{ PLIX_BENDREG, "-o", dir / "first.list", dir / "ref.nii", dir / "flt.nii", dir / "initial.xform" };
  args.insert( args.begin() + 1, quick.begin(), quick.end() );
  auto result = RunChild( args );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;

  args = { PLIX_BENDREG, "-o", dir / "second.list", dir / "first.list" };
  args.insert( args.begin() + 1, quick.begin(), quick.end() );
  result = RunChild( args );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;

  // The result's compressed archive by the name it has on disk.
  args = { PLIX_BENDREG, "-o", dir / "third.list", "--initial", dir / "first.list/registration.gz", dir / "ref.nii", dir / "flt.nii" };
  args.insert( args.begin() + 1, quick.begin(), quick.end() );
  result = RunChild( args );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;

  for ( const char* list : { "first.list", "second.list", "third.list" } )
    {
      const plix::SplineWarpXform::SmartPtr warp = plix::SplineWarpXform::SmartPtr::DynamicCastFrom( plix::XformIO::Read( dir / list ) );
      ASSERT_TRUE( warp ) << list;
      ASSERT_TRUE( warp->GetInitialAffineXform() ) << list;
      const auto moved = warp->GetInitialAffineXform()->Apply( V( 3, 4, 5 ) );
      EXPECT_NEAR( 4.5, moved[0], 1e-6 ) << list;
      EXPECT_NEAR( 3.5, moved[1], 1e-6 ) << list;
      EXPECT_NEAR( 5.25, moved[2], 1e-6 ) << list;
      EXPECT_NE( std::string::npos, BendregArchiveText( dir / ( std::string( list ) + "/studylist" ) ).find( "flt.nii" ) );
    }
}

TEST( BendregTest, InitialITKAffineTransformationInLPSMapsPointsAsTheEquivalentAffineTransformation )
{
  // Different physical origins for the two images: ITK's LPS space is physical, plix's image frame is not, so the
  // conversion must use both images' positions and not only flip axes.
  const plix::Testing::TemporaryDirectory dir;
  const plix::Testing::Vec3 referenceOrigin = V( -10, 20, 5 ), floatingOrigin = V( 4, -6, 12 );
  BendregWriteImage( plix::Testing::MakeImage( 8, 8, 8, 2.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern() ), dir / "ref.nii",
                     referenceOrigin );
  BendregWriteImage( plix::Testing::MakeImage( 8, 8, 8, 2.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern( V( 2, 0, 1 ) ) ),
                     dir / "flt.nii", floatingOrigin );

  // The equivalent transformation between the two image frames (reference to floating).
  plix::AffineXform expected;
  expected.SetXlate( 1.5, -0.5, 0.25 );
  const double angles[3] = { 4, -3, 10 };
  expected.SetAngles( angles );
  expected.SetScales( 1.05, 0.97, 1.02 );

  // The same mapping between LPS physical points, written as ITK writes it: p -> L p + b with
  // L = S M S and b = S (A(-o_ref) + o_flt), S flipping the first two axes and M the linear part of A.
  const double flip[3] = { -1, -1, 1 };
  const plix::Testing::Vec3 zero = expected.Apply( V( 0, 0, 0 ) );
  std::ostringstream parameters;
  parameters.precision( 17 );
  for ( int row = 0; row < 3; ++row )
    for ( int column = 0; column < 3; ++column )
      {
        plix::Testing::Vec3 unit = V( 0, 0, 0 );
        unit[column] = 1;
        parameters << " " << flip[row] * flip[column] * ( expected.Apply( unit )[row] - zero[row] );
      }
  const plix::Testing::Vec3 offset = expected.Apply( V( -referenceOrigin[0], -referenceOrigin[1], -referenceOrigin[2] ) ) + floatingOrigin;
  for ( int axis = 0; axis < 3; ++axis )
    parameters << " " << flip[axis] * offset[axis];
  plix::Testing::WriteFile( dir / "initial.tfm", "#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\n"
                                                 "Parameters:"
                                                     + parameters.str() + "\nFixedParameters: 0 0 0\n" );

  // Steps so small that the registration keeps its starting point.
  const auto result = RunChild( { PLIX_BENDREG, "--max-stepsize", "0.01", "--min-stepsize", "0.005", "-o", dir / "out.list",
                                  dir / "ref.nii", dir / "flt.nii", dir / "initial.tfm" } );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  const plix::SplineWarpXform::SmartPtr warp = plix::SplineWarpXform::SmartPtr::DynamicCastFrom( plix::XformIO::Read( dir / "out.list" ) );
  ASSERT_TRUE( warp );
  ASSERT_TRUE( warp->GetInitialAffineXform() );
  for ( const plix::Testing::Vec3& point : { V( 0, 0, 0 ), V( 14, 0, 0 ), V( 0, 14, 0 ), V( 0, 0, 14 ), V( 3, 9, 12 ) } )
    EXPECT_LT( plix::Testing::Distance( expected.Apply( point ), warp->GetInitialAffineXform()->Apply( point ) ), 1e-6 )
        << point[0] << " " << point[1] << " " << point[2];
}

namespace
{

/// bendreg with every output it can make and an initial transformation it must refuse, given with --initial or as the
/// third argument: exit code 1, one ERROR line that begins with the message, and none of the outputs.
void
BendregExpectRefusedInitial( const plix::Testing::TemporaryDirectory& dir, const std::string& path, const std::string& message,
                             const bool asOption )
{
  SCOPED_TRACE( path + ( asOption ? " as --initial" : " as the third argument" ) );
  const std::vector<std::string> outputs
      = { "-o", dir / "out.list", "--write-itk-xform", dir / "out.tfm", "--write-reformatted", dir / "out.nii", "-t", dir / "time" };
  std::vector<std::string> argv = { PLIX_BENDREG };
  argv.insert( argv.end(), outputs.begin(), outputs.end() );
  if ( asOption )
    argv.insert( argv.end(), { "--initial", path, dir / "ref.nii", dir / "flt.nii" } );
  else
    argv.insert( argv.end(), { dir / "ref.nii", dir / "flt.nii", path } );
  // What a run that went wrong left must not count against the next one.
  for ( size_t n = 1; n < outputs.size(); n += 2 )
    std::filesystem::remove_all( outputs[n] );

  const auto result = RunChild( argv );
  EXPECT_EQ( 1, result.m_ExitCode );
  const std::vector<std::string> errors = plix::Testing::ErrorLines( result.m_StdErr );
  EXPECT_EQ( 1u, errors.size() ) << result.m_StdErr;
  EXPECT_TRUE( !errors.empty() && ( errors[0].find( message ) == 0 ) ) << result.m_StdErr;
  for ( size_t n = 1; n < outputs.size(); n += 2 )
    EXPECT_FALSE( std::filesystem::exists( outputs[n] ) ) << outputs[n];
}

} // namespace

TEST( BendregTest, DamagedOrMalformedInitialTransformationsEndWithOneErrorNamingTheFileExitCode1AndNoOutput )
{
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  plix::AffineXform shift;
  shift.SetXlate( 1, 2, 3 );
  ASSERT_TRUE( plix::XformIO::Write( &shift, dir / "affine.xform" ) );
  const plix::SplineWarpXform warp( V( 14, 14, 14 ), 7.0 );
  ASSERT_TRUE( plix::XformIO::Write( &warp, dir / "warp.xform" ) );

  plix::Testing::WriteCutArchive( dir / "affine.xform", dir / "affine-cut.xform", "xlate 1 2" );
  // A hundred characters into the coefficients: past their first line, which holds one control point.
  const std::string warpText = BendregArchiveText( dir / "warp.xform" );
  ASSERT_NE( std::string::npos, warpText.find( "\tcoefficients " ) );
  plix::Testing::WriteFile( dir / "warp-cut.xform", warpText.substr( 0, warpText.find( "\tcoefficients " ) + 100 ) );
  plix::Testing::WriteFile( dir / "warp-zero-domain.xform", plix::Testing::ReplaceArchiveValues( warpText, "domain", "14 0 14" ) );
  // Transformations that are not finite registered to exit 0 and wrote results full of nan, or were taken for singular.
  const std::string affineText = BendregArchiveText( dir / "affine.xform" );
  plix::Testing::WriteFile( dir / "affine-nan.xform", plix::Testing::ReplaceArchiveValues( affineText, "xlate", "nan 0 0" ) );
  plix::Testing::WriteFile( dir / "affine-beyond-double.xform", plix::Testing::ReplaceArchiveValues( affineText, "xlate", "1e400 0 0" ) );
  plix::Testing::WriteFile( dir / "warp-nan.xform", plix::Testing::ReplaceArchiveValues( warpText, "coefficients", "-7 nan -7" ) );
  // An image where a deformation field is expected.
  BendregWriteImage( plix::Testing::MakeImage( 8, 8, 8, 2.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern() ), dir / "image.nrrd" );

  const std::string itkHeader = "#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\n";
  const struct
  {
    const char* m_Name;
    std::string m_Parameters;
  } itkCases[] = { { "word.tfm", "1 0 0 0 1 0 0 0 1 -6 abc 3" },
                   { "ten.tfm", "1 0 0 0 1 0 0 0 1 -6" },
                   { "nan.tfm", "1 0 0 0 1 0 0 0 1 -6 nan 3" } };
  std::vector<std::pair<std::string, std::string>> cases = {
    { dir / "affine-cut.xform", "ERROR: archive \"" + dir / "affine-cut.xform" + "\" is damaged or truncated" },
    { dir / "warp-cut.xform", "ERROR: archive \"" + dir / "warp-cut.xform" + "\" is damaged or truncated" },
    { dir / "warp-zero-domain.xform", "ERROR: spline warp in archive \"" + dir / "warp-zero-domain.xform" + "\" has domain 14 x 0 x 14" },
    { dir / "affine-nan.xform", "ERROR: archive \"" + dir / "affine-nan.xform" + "\" is damaged: 'nan' in 'xlate' is not a finite number" },
    { dir / "affine-beyond-double.xform",
      "ERROR: archive \"" + dir / "affine-beyond-double.xform" + "\" is damaged: '1e400' in 'xlate' is not a finite number" },
    { dir / "warp-nan.xform",
      "ERROR: archive \"" + dir / "warp-nan.xform" + "\" is damaged: 'nan' in 'coefficients' is not a finite number" },
    { dir / "image.nrrd", "ERROR: NRRD file " + dir / "image.nrrd" + " holds a 3-dimensional image, not a deformation field" },
  };
  for ( const auto& itk : itkCases )
    {
      plix::Testing::WriteFile( dir / itk.m_Name, itkHeader + "Parameters: " + itk.m_Parameters + "\nFixedParameters: 0 0 0\n" );
      cases.push_back( { dir / itk.m_Name, "ERROR: ITK transform file " + dir / itk.m_Name + ", line 4: " } );
    }

  for ( const auto& [path, message] : cases )
    BendregExpectRefusedInitial( dir, path, message, true );
}

TEST( BendregTest, ARefusedWarpOrTransformTypeHasNoOtherTransformationInItsPlaceAsOptionOrAsThirdArgument )
{
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );

  // A registration as bendreg writes it, whose warp is refused: neither its initial affine transformation nor the
  // registration's own may stand in for it.
  plix::AffineXform shift;
  shift.SetXlate( 1, 2, 3 );
  {
    const plix::SplineWarpXform placed( V( 14, 14, 14 ), 7.0, &shift );
    plix::ClassStreamOutput stream( dir / "registration.xform", plix::ClassStreamOutput::CREATE_PLAIN );
    stream.Begin( "registration" );
    stream << shift << placed;
    stream.End();
  }
  plix::Testing::WriteFile( dir / "registration.xform",
                            plix::Testing::ReplaceArchiveValues( BendregArchiveText( dir / "registration.xform" ), "domain", "14 0 14" ) );
  // A composite transform file holds an affine transform too.
  plix::Testing::WriteFile( dir / "composite.tfm", "#Insight Transform File V1.0\n#Transform 0\nTransform: CompositeTransform_double_3_3\n"
                                                   "#Transform 1\nTransform: AffineTransform_double_3_3\n"
                                                   "Parameters: 1 0 0 0 1 0 0 0 1 0 0 0\nFixedParameters: 0 0 0\n" );

  for ( const bool asOption : { true, false } )
    {
      BendregExpectRefusedInitial( dir, dir / "registration.xform",
                                   "ERROR: spline warp in archive \"" + dir / "registration.xform" + "\" has domain 14 x 0 x 14",
                                   asOption );
      BendregExpectRefusedInitial( dir, dir / "composite.tfm",
                                   "ERROR: ITK transform file " + dir / "composite.tfm"
                                       + ", line 3: the transform type 'CompositeTransform_double_3_3' is not read; the types read "
                                         "are AffineTransform_double_3_3 and AffineTransform_float_3_3",
                                   asOption );
    }
}

TEST( BendregTest, AResultArchiveWhoseAffineTransformationIsDamagedEndsWithOneErrorExitCode1AndNoOutput )
{
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  std::filesystem::create_directory( dir / "earlier.list" );
  plix::Testing::WriteFile( dir / "earlier.list/registration", "! TYPEDSTREAM 2.4\n\nregistration {\n\treference_study \"" + dir / "ref.nii"
                                                                   + "\"\n\tfloating_study \"" + dir / "flt.nii"
                                                                   + "\"\n\taffine_xform {\n\t\txlate 1 2\n\t}\n}\n" );

  const auto result = RunChild( { PLIX_BENDREG, "-o", dir / "out.list", dir / "earlier.list" } );
  EXPECT_EQ( 1, result.m_ExitCode );
  EXPECT_EQ( std::vector<std::string>{ "ERROR: archive \"" + dir / "earlier.list/registration"
                                       + "\" is damaged: read 2 of the 3 values of 'xlate'" },
             plix::Testing::ErrorLines( result.m_StdErr ) )
      << result.m_StdErr;
  EXPECT_FALSE( std::filesystem::exists( dir / "out.list" ) );
}

TEST( BendregTest, RefusedJobsEndWithAMessageAndExitCode1 )
{
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  plix::PolynomialXform polynomial( 1 );
  ASSERT_TRUE( plix::XformIO::Write( &polynomial, dir / "polynomial.xform" ) );

  struct Case
  {
    std::vector<std::string> m_Args;
    int m_ExitCode;
    const char* m_Message;
  };
  const Case cases[] = {
    { { "--no-such-option", dir / "ref.nii", dir / "flt.nii" }, 1, "Unknown option: --no-such-option" },
    { { dir / "ref.nii", dir / "missing.nii" }, 1, "missing.nii" },
    { { "--stepfactor", "1", dir / "ref.nii", dir / "flt.nii" }, 1, "ERROR: step factor value 1 is invalid. Must be in range (0..1)" },
    { { dir / "no-such.list" }, 1, "ERROR: Could not open studylist archive" },
    { { dir / "ref.nii", dir / "flt.nii", dir / "polynomial.xform" }, 1, "is neither an affine transformation nor a B-spline warp" },
    { { "--help" }, 0, "B-spline nonrigid registration" },
  };
  for ( const auto& c : cases )
    {
      std::vector<std::string> args = { PLIX_BENDREG };
      args.insert( args.end(), c.m_Args.begin(), c.m_Args.end() );
      const auto result = RunChild( args );
      EXPECT_EQ( c.m_ExitCode, result.m_ExitCode ) << c.m_Args[0];
      EXPECT_NE( std::string::npos, ( result.m_StdOut + result.m_StdErr ).find( c.m_Message ) ) << c.m_Args[0] << "\n"
                                                                                                << result.m_StdOut << result.m_StdErr;
    }
}

namespace
{

/// A bendreg command line whose registration keeps its starting point: steps so small that a run on 8^3 voxels
/// ends at once. "-v" shows where the levels begin.
std::vector<std::string>
BendregQuickRun( const std::vector<std::string>& arguments )
{
  std::vector<std::string> argv = { PLIX_BENDREG, "-v", "--max-stepsize", "0.01", "--min-stepsize", "0.005" };
  argv.insert( argv.end(), arguments.begin(), arguments.end() );
  return argv;
}

/// Runs bendreg on the pair in dir with the options and "-o dir/out.list" before them, and expects it refused before
/// any level with the message, leaving none of the files named; unprivileged, as a user to whom permission bits
/// apply (RunChildUnprivileged).
void
BendregExpectRefused( const plix::Testing::TemporaryDirectory& dir, const std::vector<std::string>& options, const std::string& message,
                      const std::vector<std::string>& notWritten, const bool unprivileged = false )
{
  SCOPED_TRACE( options[0] + " " + options[1] );
  std::vector<std::string> argv = { PLIX_BENDREG, "-v", "-o", dir / "out.list" };
  argv.insert( argv.end(), options.begin(), options.end() );
  argv.insert( argv.end(), { dir / "ref.nii", dir / "flt.nii" } );
  const auto run = unprivileged ? plix::Testing::RunChildUnprivileged( argv ) : RunChild( argv );
  EXPECT_EQ( 1, run.m_ExitCode );
  EXPECT_NE( std::string::npos, run.m_StdErr.find( message ) ) << run.m_StdErr;
  EXPECT_EQ( std::string::npos, run.m_StdOut.find( "Entering resolution level" ) ) << run.m_StdOut;
  for ( const std::string& written : notWritten )
    EXPECT_FALSE( std::filesystem::exists( dir / written ) ) << written;
}

} // namespace

TEST( BendregTest, RefusesOptionValuesThatWouldLeaveNothingToRegisterBeforeAnyLevelAndRunsWithGoodOnes )
{
  // 8^3 voxels of 2 mm: a 14 mm extent, so the default 10 mm spacing fits one cell per axis, a grid of 4^3 control
  // points of which one layer along each face can be ignored.
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  const std::string reference = dir / "ref.nii", floating = dir / "flt.nii";

  const struct
  {
    std::vector<std::string> m_Option;
    std::string m_Message;
  } refused[] = {
    { { "--restrict", "q" }, "ERROR: --restrict value 'q' is invalid. Must be one or more of the axis letters x, y and z\n" },
    { { "--restrict", "xq" }, "ERROR: --restrict value 'xq' is invalid." },
    { { "--ignore-edge", "2" },
      "ERROR: --ignore-edge value 2 leaves no control point to optimize on the initial control point grid of 4 x 4 x 4 points. Must be at "
      "most 1\n" },
    { { "--adaptive-fix-thresh", "nan" }, "ERROR: --adaptive-fix-thresh value nan is invalid. Must be >= 0.0 and < 1.0\n" },
    { { "--adaptive-fix-thresh", "1" }, "ERROR: --adaptive-fix-thresh value 1 is invalid." },
    { { "--adaptive-fix-thresh", "-0.5" }, "ERROR: --adaptive-fix-thresh value -0.5 is invalid." },
  };
  for ( const auto& c : refused )
    BendregExpectRefused( dir, c.m_Option, c.m_Message, { "out.list" } );

  // The good values next to the refused ones, the limits included, in two runs.
  for ( const std::vector<std::string>& good :
        { std::vector<std::string>{ "--restrict", "xZ", "--ignore-edge", "1", "--adaptive-fix-thresh", "0.99", reference, floating },
          std::vector<std::string>{ "--restrict", "y", "--adaptive-fix-thresh", "0", reference, floating } } )
    {
      SCOPED_TRACE( good[1] );
      const auto run = RunChild( BendregQuickRun( good ) );
      EXPECT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;
      EXPECT_EQ( std::string::npos, run.m_StdErr.find( "ERROR" ) ) << run.m_StdErr;
      EXPECT_NE( std::string::npos, run.m_StdOut.find( "Entering resolution level" ) ) << run.m_StdOut;
    }
}

TEST( BendregTest, RefusesOutputPathsThatCannotBeWrittenBeforeTheRegistrationStarts )
{
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  const std::string reference = dir / "ref.nii", floating = dir / "flt.nii";
  std::filesystem::create_directory( dir / "folder" );
  plix::Testing::WriteFile( dir / "file", "" );

  const struct
  {
    std::vector<std::string> m_Options;
    std::string m_Message;
  } refused[] = {
    { { "--write-reformatted", dir / "folder" }, "ERROR: --write-reformatted " + dir / "folder" + " is a directory, not a file\n" },
    { { "--write-reformatted", "NIFTI:" + dir / "folder" },
      "ERROR: --write-reformatted NIFTI:" + dir / "folder" + " would be written as " },
    { { "--write-itk-xform", dir / "file/out.tfm" },
      "ERROR: --write-itk-xform " + dir / "file/out.tfm" + " cannot be written: directory " },
    { { "--time", dir / "folder" }, "ERROR: --time " + dir / "folder" + " is a directory, not a file\n" },
    { { "--outlist", dir / "file" }, "ERROR: --outlist " + dir / "file" + " is a file, not a directory\n" },
  };
  // A case's own --outlist replaces the -o before it.
  for ( const auto& c : refused )
    BendregExpectRefused( dir, c.m_Options, c.m_Message, { "out.list", "folder.gz", "folder/out.list" } );

  // Every output goes into folders that did not exist.
  const auto good
      = RunChild( BendregQuickRun( { "-o", dir / "new/a/out.list", "--write-itk-xform", dir / "new/b/out.tfm", "--write-reformatted",
                                     dir / "new/c/reformatted.nii", "--time", dir / "new/d/time", reference, floating } ) );
  EXPECT_EQ( 0, good.m_ExitCode ) << good.m_StdErr;
  EXPECT_EQ( std::string::npos, good.m_StdErr.find( "ERROR" ) ) << good.m_StdErr;
  for ( const char* written : { "new/a/out.list/registration.gz", "new/b/out.tfm", "new/c/reformatted.nii.gz", "new/d/time" } )
    EXPECT_TRUE( std::filesystem::exists( dir / written ) ) << written;
}

TEST( BendregTest, RefusesOutputsThatMayNotBeReplacedBeforeTheRegistrationStartsAndLeavesThemAsTheyWere )
{
  // As a user to whom permission bits apply: the superuser may replace any file.
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  const std::string reference = dir / "ref.nii", floating = dir / "flt.nii";
  const std::string protectedImage = dir / "ro.nii.gz", resultList = dir / "r.list";
  std::filesystem::create_directory( resultList );
  for ( const std::string& path : { protectedImage, resultList + "/studylist" } )
    {
      plix::Testing::WriteFile( path, "protected" );
      ASSERT_EQ( 0, chmod( path.c_str(), 0444 ) );
    }
  plix::Testing::GiveToUnprivilegedUser( dir.GetPath() );

  BendregExpectRefused( dir, { "--write-reformatted", protectedImage },
                        "ERROR: --write-reformatted " + protectedImage + " cannot be written: " + protectedImage
                            + " may not be replaced (Permission denied)\n",
                        { "out.list" }, true );
  BendregExpectRefused( dir, { "--outlist", resultList },
                        "ERROR: --outlist " + resultList + " cannot be written: " + resultList
                            + "/studylist may not be replaced (Permission denied)\n",
                        { "out.list" }, true );
  EXPECT_EQ( plix::Testing::ReadDirectoryTree( resultList ), ( std::map<std::string, std::string>{ { "studylist", "protected" } } ) );
  for ( const std::string& path : { protectedImage, resultList + "/studylist" } )
    {
      EXPECT_EQ( "protected", plix::Testing::ReadFile( path ) ) << path;
      struct stat status;
      ASSERT_EQ( 0, stat( path.c_str(), &status ) );
      EXPECT_EQ( 0444u, status.st_mode & 07777 ) << path;
    }

  // The same user replaces both once they may be written.
  for ( const std::string& path : { protectedImage, resultList + "/studylist" } )
    ASSERT_EQ( 0, chmod( path.c_str(), 0644 ) );
  const auto replaced = plix::Testing::RunChildUnprivileged(
      BendregQuickRun( { "-o", resultList, "--write-reformatted", protectedImage, reference, floating } ) );
  EXPECT_EQ( 0, replaced.m_ExitCode ) << replaced.m_StdErr;
  for ( const std::string& path : { protectedImage, resultList + "/studylist", resultList + "/registration.gz" } )
    {
      EXPECT_TRUE( std::filesystem::exists( path ) ) << path;
      EXPECT_NE( "protected", plix::Testing::ReadFile( path ) ) << path;
    }
}

TEST( BendregTest, ReplacedOutputsKeepThePermissionBitsOfTheFilesTheyReplace )
{
  // A result directory, a detached NRRD header with its data file, and a single file, all made private by their
  // owner after a first run.
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  const std::vector<std::string> argv = BendregQuickRun( { "-o", dir / "r.list", "--write-reformatted", dir / "o.nhdr", "--write-itk-xform",
                                                           dir / "x.tfm", dir / "ref.nii", dir / "flt.nii" } );
  const std::vector<std::string> outputs
      = { "r.list/studylist", "r.list/settings", "r.list/statistics", "r.list/registration.gz", "o.nhdr", "o.raw.gz", "x.tfm" };
  const auto first = RunChild( argv );
  ASSERT_EQ( 0, first.m_ExitCode ) << first.m_StdErr;
  for ( const std::string& output : outputs )
    {
      plix::Testing::WriteFile( dir / output, "before" );
      ASSERT_EQ( 0, chmod( ( dir / output ).c_str(), 0600 ) ) << output;
    }

  const auto second = RunChild( argv );
  ASSERT_EQ( 0, second.m_ExitCode ) << second.m_StdErr;
  for ( const std::string& output : outputs )
    {
      EXPECT_NE( "before", plix::Testing::ReadFile( dir / output ) ) << output;
      struct stat status;
      ASSERT_EQ( 0, stat( ( dir / output ).c_str(), &status ) ) << output;
      EXPECT_EQ( 0600u, status.st_mode & 07777 ) << output;
    }
}

TEST( BendregTest, WritesThroughALinkToAFileNotThereYetAndRefusesANameTooLongBeforeTheRegistrationStarts )
{
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  const std::string reference = dir / "ref.nii", floating = dir / "flt.nii";

  // The writer appends ".gz": 256 characters, one more than the file system holds.
  const std::string tooLong = dir / ( std::string( 249, 'n' ) + ".nii" );
  BendregExpectRefused( dir, { "--write-reformatted", tooLong },
                        "ERROR: --write-reformatted " + tooLong + " cannot be written: the name of " + tooLong
                            + ".gz has 256 characters, more than the 255 that directory " + dir.GetPath() + " holds",
                        { "out.list" } );

  const std::string longest = std::string( 248, 'n' ) + ".nii";
  std::filesystem::create_symlink( "made/target.nii.gz", dir / "link.nii.gz" );
  for ( const std::string& output : { dir / longest, dir / "link.nii.gz" } )
    {
      const auto run = RunChild( BendregQuickRun( { "--write-reformatted", output, reference, floating } ) );
      EXPECT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;
    }
  EXPECT_TRUE( plix::VolumeIO::ReadOriented( dir / ( longest + ".gz" ) )->GetData() );
  EXPECT_TRUE( std::filesystem::is_symlink( dir / "link.nii.gz" ) );
  EXPECT_TRUE( std::filesystem::is_regular_file( std::filesystem::symlink_status( dir / "made/target.nii.gz" ) ) );
  EXPECT_TRUE( plix::VolumeIO::ReadOriented( dir / "made/target.nii.gz" )->GetData() );
}

TEST( BendregTest, RefusesOptionValuesThatCannotRunBeforeTheRegistrationStarts )
{
  // 8^3 voxels of 2 mm: the default 10 mm spacing fits one 14 mm cell per axis, so the largest step derived from
  // it is 3.5 mm.
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  const std::string reference = dir / "ref.nii", floating = dir / "flt.nii";

  const struct
  {
    std::vector<std::string> m_Options;
    std::string m_Message;
  } refused[] = {
    { { "--max-stepsize", "0.5", "--min-stepsize", "4" },
      "ERROR: --min-stepsize value 4 is invalid. Must be at most the --max-stepsize value 0.5\n" },
    { { "--min-stepsize", "4" },
      "ERROR: --min-stepsize value 4 is invalid. Must be at most 3.5, the largest step, which is derived from the control point spacing "
      "unless --max-stepsize is given\n" },
    // A negative inverse-consistency weight ran the plain registration instead of the symmetric one.
    { { "--inverse-consistency-weight", "-1" },
      "ERROR: --inverse-consistency-weight value -1 is invalid. Must be a finite number >= 0.0\n" },
    { { "--jacobian-constraint-weight", "-0.5" },
      "ERROR: --jacobian-constraint-weight value -0.5 is invalid. Must be a finite number >= 0.0\n" },
    { { "--smoothness-constraint-weight", "nan" },
      "ERROR: --smoothness-constraint-weight value nan is invalid. Must be a finite number >= 0.0\n" },
  };
  for ( const auto& c : refused )
    BendregExpectRefused( dir, c.m_Options, c.m_Message, { "out.list" } );

  // The limits of the refused and capped values run as given: a spacing of the voxel size is kept.
  const auto limits = RunChild( BendregQuickRun( { "--max-stepsize", "0.01", "--min-stepsize", "0.01", "--inverse-consistency-weight", "0",
                                                   "--jacobian-constraint-weight", "0", "--smoothness-constraint-weight", "0",
                                                   "--grid-spacing", "2", reference, floating } ) );
  EXPECT_EQ( 0, limits.m_ExitCode ) << limits.m_StdErr;
  EXPECT_EQ( std::string::npos, limits.m_StdErr.find( "INFO: --grid-spacing" ) ) << limits.m_StdErr;
  EXPECT_NE( std::string::npos, limits.m_StdOut.find( "Entering resolution level" ) ) << limits.m_StdOut;
}

TEST( BendregTest, RaisesAGridSpacingFinerThanTheReferenceVoxelsToTheirSizeWithANote )
{
  // 2 mm voxels over a 14 mm extent: a 1 mm spacing would give 17^3 control points, 2 mm gives 10^3.
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  const std::string out = dir / "out.list";
  const auto run = RunChild( BendregQuickRun( { "--grid-spacing", "1", "-o", out, dir / "ref.nii", dir / "flt.nii" } ) );
  ASSERT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;
  EXPECT_NE( std::string::npos, run.m_StdErr.find( "INFO: --grid-spacing value 1 would make the control point spacing finer than the "
                                                   "reference image voxels; the spacing is raised to 2\n" ) )
      << run.m_StdErr;
  // The settings hold the spacing the grid was made with, as they hold the refinements made.
  EXPECT_NE( std::string::npos, BendregArchiveText( out + "/settings" ).find( "grid_spacing 2.0" ) );

  const plix::SplineWarpXform::SmartPtr warp = plix::SplineWarpXform::SmartPtr::DynamicCastFrom( plix::XformIO::Read( out ) );
  ASSERT_TRUE( warp );
  for ( int axis = 0; axis < 3; ++axis )
    {
      EXPECT_EQ( 10, warp->m_Dims[axis] ) << axis;
      EXPECT_NEAR( 2.0, warp->m_Spacing[axis], 1e-9 ) << axis;
    }
}

TEST( BendregTest, ReportsAnUnwritableTimeFileAndWhatASingleArgumentMustBe )
{
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  plix::Testing::WriteFile( dir / "blocker", "" );
  const std::string reference = dir / "ref.nii", floating = dir / "flt.nii";

  const auto written = RunChild( BendregQuickRun( { "-t", dir / "time", "-o", dir / "earlier.list", reference, floating } ) );
  ASSERT_EQ( 0, written.m_ExitCode ) << written.m_StdErr;
  const std::string seconds = plix::Testing::ReadFile( dir / "time" );
  EXPECT_TRUE( !seconds.empty() && ( seconds.find_first_not_of( "0123456789" ) == seconds.size() - 1 ) && ( seconds.back() == '\n' ) )
      << seconds;

  // A file where a directory must be: nothing can be created below it, not even by the superuser. Refused before
  // the registration, which would be lost for it.
  const auto unwritable = RunChild( BendregQuickRun( { "-t", dir / "blocker/time", reference, floating } ) );
  EXPECT_EQ( 1, unwritable.m_ExitCode );
  EXPECT_NE( std::string::npos, unwritable.m_StdErr.find( "ERROR: --time " + dir / "blocker/time" + " cannot be written: directory "
                                                          + dir / "blocker" + " cannot be created or written (Not a directory)\n" ) )
      << unwritable.m_StdErr;
  EXPECT_EQ( std::string::npos, unwritable.m_StdOut.find( "Entering resolution level" ) ) << unwritable.m_StdOut;

  const auto image = RunChild( BendregQuickRun( { reference } ) );
  EXPECT_EQ( 1, image.m_ExitCode );
  EXPECT_NE( std::string::npos,
             image.m_StdErr.find( "ERROR: Could not open studylist archive " + reference
                                  + ". A single argument must be the result archive directory of an earlier run; to register two "
                                    "images, give the reference image and the floating image.\n" ) )
      << image.m_StdErr;
  EXPECT_EQ( std::string::npos, image.m_StdOut.find( "Entering resolution level" ) ) << image.m_StdOut;

  const auto archive = RunChild( BendregQuickRun( { dir / "earlier.list" } ) );
  EXPECT_EQ( 0, archive.m_ExitCode ) << archive.m_StdErr;
}

TEST( BendregTest, CutsGridRefinementsAtTheReferenceVoxelSizeWithANote )
{
  // The 14 mm cell of the initial grid over 2 mm voxels: two refinements give 3.5 mm, a third would give 1.75 mm,
  // finer than the voxels. Thirty would never end.
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  for ( const auto& [requested, expected] : { std::pair<std::string, int>( "30", 2 ), std::pair<std::string, int>( "1", 1 ) } )
    {
      SCOPED_TRACE( requested );
      const std::string out = dir / ( "refined" + requested + ".list" );
      const auto run = RunChild( BendregQuickRun( { "--grid-refine", requested, "-o", out, dir / "ref.nii", dir / "flt.nii" } ) );
      ASSERT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;
      const std::string note = "INFO: --grid-refine value " + requested
                               + " would make the control point spacing finer than the reference image voxels; the number of "
                                 "refinements is cut to "
                               + std::to_string( expected ) + "\n";
      EXPECT_EQ( expected != std::stoi( requested ), run.m_StdErr.find( note ) != std::string::npos ) << run.m_StdErr;
      EXPECT_NE( std::string::npos, BendregArchiveText( out + "/settings" ).find( "refine_grid " + std::to_string( expected ) ) );

      // The result's grid is as fine as the voxels allow, and no finer.
      const plix::SplineWarpXform::SmartPtr warp = plix::SplineWarpXform::SmartPtr::DynamicCastFrom( plix::XformIO::Read( out ) );
      ASSERT_TRUE( warp );
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_NEAR( 14.0 / ( 1 << expected ), warp->m_Spacing[axis], 1e-9 ) << axis;
    }
}

TEST( BendregTest, DescribesItselfAsValidXML )
{
  const plix::Testing::TemporaryDirectory dir;
  const auto result = RunChild( { PLIX_BENDREG, "--xml" } );
  ASSERT_EQ( 0, result.m_ExitCode );
  plix::Testing::WriteFile( dir / "bendreg.xml", result.m_StdOut );
  const auto lint = RunChild( { "/usr/bin/xmllint", "--noout", dir / "bendreg.xml" } );
  EXPECT_EQ( 0, lint.m_ExitCode ) << lint.m_StdErr;
  for ( const char* text :
        { "<executable>", "<category>\nPLIX.Registration\n</category>", "<title>\nB-spline nonrigid registration\n</title>",
          "--write_itk_xform", "type=\"bspline\"", "reference=\"FloatingImage\"" } )
    EXPECT_NE( std::string::npos, result.m_StdOut.find( text ) ) << text;
  // The output group is left out of the description.
  EXPECT_EQ( std::string::npos, result.m_StdOut.find( "outlist" ) );
}

/// The signal tests need a run that lasts: fine accuracy on a 1 mm pair, at least seconds even on many cores.
class BendregSignalTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // 32^3 voxels: about 4 s uninterrupted on eight threads, where 16^3 ended within a fifth of a second, before
    // a signal sent at the first level was sure to arrive.
    BendregWriteImage( plix::Testing::MakeImage( 32, 32, 32, 1.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern() ), m_Dir / "ref.nii" );
    BendregWriteImage( plix::Testing::MakeImage( 32, 32, 32, 1.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern( V( 3, 1, 2 ) ) ),
                       m_Dir / "flt.nii" );
  }

  std::vector<std::string> Argv() const
  {
    return { PLIX_BENDREG,
             "-v",
             "--grid-spacing",
             "5",
             "--min-stepsize",
             "0.0001",
             "-o",
             m_Dir / "out.list",
             "--write-reformatted",
             m_Dir / "reformatted.nii",
             "--write-itk-xform",
             m_Dir / "out.tfm",
             m_Dir / "ref.nii",
             m_Dir / "flt.nii" };
  }

  plix::Testing::TemporaryDirectory m_Dir;
};

TEST_F( BendregSignalTest, OneInterruptWritesPartialOutputsAndTwoEndWithExitCode3 )
{
  const ChildResult interrupted = RunChildWithSignals( this->Argv(), { { "Entering resolution level 1", SIGINT } }, {}, 120 );
  EXPECT_EQ( 0, interrupted.m_ExitCode ) << interrupted.m_StdOut << interrupted.m_StdErr;
  EXPECT_TRUE( std::filesystem::exists( m_Dir / "out.list-partial/registration.gz" ) );
  EXPECT_FALSE( std::filesystem::exists( m_Dir / "out.list" ) );
  for ( const char* name :
        { "out.tfm", "out.tfm-partial", "reformatted.nii", "reformatted.nii.gz", "reformatted.nii-partial", "reformatted.nii-partial.gz" } )
    EXPECT_FALSE( std::filesystem::exists( m_Dir / name ) ) << name;

  // The mark goes before the suffixes, where the readers that go by the name still find the files: the toolkit's
  // image reader, and ITK, which reads transform files only by their suffix.
  const std::string reformatted = std::filesystem::exists( m_Dir / "reformatted-partial.nii" ) ? m_Dir / "reformatted-partial.nii"
                                                                                               : m_Dir / "reformatted-partial.nii.gz";
  ASSERT_TRUE( std::filesystem::exists( reformatted ) );
  EXPECT_EQ( plix::VolumeIO::Read( m_Dir / "ref.nii" )->GetDims(), plix::VolumeIO::Read( reformatted )->GetDims() );
  EXPECT_EQ( 0u, plix::Testing::ReadFile( m_Dir / "out-partial.tfm" ).rfind( "#Insight Transform File V1.0\n", 0 ) );
  EXPECT_EQ( 1u, plix::Testing::MapWithItk( m_Dir / "out-partial.tfm", { V( 10, 12, 14 ) } ).size() );

  // The partial reformatted image goes to named pipes that nobody reads, so after the first interrupt the program
  // waits there, still interruptible, however fast the registration ends. The second signal is sent only after the
  // first was handled: two pending signals of one kind would be delivered as one.
  std::filesystem::remove( m_Dir / "reformatted-partial.nii" );
  std::filesystem::remove( m_Dir / "reformatted-partial.nii.gz" );
  ASSERT_EQ( 0, mkfifo( ( m_Dir / "reformatted-partial.nii" ).c_str(), 0600 ) );
  ASSERT_EQ( 0, mkfifo( ( m_Dir / "reformatted-partial.nii.gz" ).c_str(), 0600 ) );
  const ChildResult twice
      = RunChildWithSignals( this->Argv(), { { "Entering resolution level 1", SIGINT }, { "Received INT (2) signal", SIGINT } }, {}, 120 );
  EXPECT_EQ( 3, twice.m_ExitCode ) << twice.m_StdOut << twice.m_StdErr;
}

TEST_F( BendregSignalTest, UserSignalWritesTheNumberedIntermediateResult )
{
  const std::string firstNote = "Received USR1 (10) signal. Writing intermediate result #0.\nNote that this result is not final.\n";
  const ChildResult result = RunChildWithSignals(
      this->Argv(), { { "Entering resolution level 1", SIGUSR1 }, { firstNote, SIGUSR1 }, { "Writing intermediate result #1.", SIGINT } },
      {}, 120 );
  const std::string output = result.m_StdOut + result.m_StdErr;
  EXPECT_NE( std::string::npos, output.find( firstNote ) ) << output;
  EXPECT_NE( std::string::npos, output.find( "Writing intermediate result #1." ) ) << output;
  EXPECT_EQ( 0, result.m_ExitCode ) << output;
  for ( const char* name : { "out.list/level-00.list/registration.gz", "out.list/level-01.list/settings", "out.list-partial/studylist" } )
    EXPECT_TRUE( std::filesystem::exists( m_Dir / name ) ) << name;
}

TEST( BendregTest, ImagesWithoutStructureOrWithADegenerateGridAreRefused )
{
  const plix::Testing::TemporaryDirectory dir;
  BendregWritePair( dir, 8 );
  const std::vector<plix::Testing::UnusableImage> unusable = plix::Testing::WriteUnusableImages(
      dir, "image", *plix::Testing::MakeImage( 8, 8, 8, 2.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern() ) );

  for ( const plix::Testing::UnusableImage& image : unusable )
    for ( const bool reference : { true, false } )
      {
        const ChildResult result = RunChild( { PLIX_BENDREG, "-o", dir / "out.list", reference ? image.m_Path : dir / "ref.nii",
                                               reference ? dir / "flt.nii" : image.m_Path } );
        EXPECT_EQ( 1, result.m_ExitCode ) << result.m_StdErr;
        const std::string expected = image.ExpectedError( reference ? "reference image" : "floating image" );
        EXPECT_NE( std::string::npos, result.m_StdErr.find( expected ) ) << expected << "\n" << result.m_StdErr;
        EXPECT_FALSE( std::filesystem::exists( dir / "out.list" ) );
      }
}
