#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>
#include <io/archive/TypedStreamInput.h>
#include <io/image/VolumeIO.h>
#include <io/xform/AffineXformITKIO.h>
#include <io/xform/XformIO.h>

#include <base/xform/PolynomialXform.h>
#include <base/xform/SplineWarpXform.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/HelpText.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/DamagedArchive.h>
#include <tests/io/xform/ItkCheckerOracle.h>
#include <tests/registration/voxel/CommandLineOutputCases.h>
#include <tests/registration/voxel/VoxelTestHelpers.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::UniformVolume;
using plix::Testing::ChildResult;
using plix::Testing::Dims;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;

/// A phantom and a copy shifted by (1.5, -1, 1) mm, on the same grid of the given size and spacing, written as
/// NIfTI files into a fresh directory.
struct ElasticCliTestImages
{
  explicit ElasticCliTestImages( const long long size = 16, const double spacing = 2 )
  {
    m_Reference = m_Directory / "reference.nii";
    m_Floating = m_Directory / "floating.nii";
    const plix::Testing::Vec3 deltas = V( spacing, spacing, spacing );
    const UniformVolume::SmartPtr reference = plix::Testing::VoxelTestPhantomVolume( Dims( size, size, size ), deltas );
    const UniformVolume::SmartPtr floating = plix::Testing::VoxelTestPhantomVolume( Dims( size, size, size ), deltas, V( 1.5, -1, 1 ) );
    // The shifted phantom on the grid that starts at the origin, as the reference's.
    floating->m_Offset = V( 0, 0, 0 );
    reference->SetMetaInfo( "SPACE", "RAS" );
    floating->SetMetaInfo( "SPACE", "RAS" );
    plix::VolumeIO::Write( *reference, m_Reference );
    plix::VolumeIO::Write( *floating, m_Floating );
  }

  std::string operator/( const std::string& name ) const { return m_Directory / name; }

  TemporaryDirectory m_Directory;
  std::string m_Reference;
  std::string m_Floating;
};

/// Options of a short run on the small images: levels at 8 mm, 4 mm and the original data, few steps each.
const std::vector<std::string> ElasticCliTestQuick
    = { "--grid-spacing", "12", "--exploration", "2", "--accuracy", "1", "--sampling", "4", "--coarsest", "8" };

/// The same without the original data: two levels.
const std::vector<std::string> ElasticCliTestQuicker
    = { "--grid-spacing", "12", "--exploration", "2", "--accuracy", "1", "--sampling", "4", "--coarsest", "8", "--omit-original-data" };

/// Runs the command line with the options, then the positional arguments, sending the signals as their texts
/// appear.
ChildResult
ElasticCliTestRun( const std::vector<std::string>& positional, const std::vector<std::string>& options,
                   const std::vector<plix::Testing::ChildSignal>& signals = {} )
{
  std::vector<std::string> argv = { PLIX_VOXEL_REGISTRATION_PROBE, "elastic" };
  argv.insert( argv.end(), options.begin(), options.end() );
  argv.insert( argv.end(), positional.begin(), positional.end() );
  return plix::Testing::RunChildWithSignals( argv, signals, {}, 120 );
}

/// The keys at the top level of a typed-stream archive, in file order.
std::vector<std::string>
ElasticCliTestTopLevelKeys( const std::string& path )
{
  std::istringstream lines( plix::Testing::ReadFile( path ) );
  std::vector<std::string> keys;
  int depth = 0;
  for ( std::string line; std::getline( lines, line ); )
    {
      std::istringstream words( line );
      std::string first, second;
      words >> first >> second;
      if ( first.empty() || first[0] == '!' )
        continue;
      if ( second == "{" )
        ++depth;
      else if ( first == "}" )
        --depth;
      else if ( depth == 0 )
        keys.push_back( first );
    }
  return keys;
}

/// The initial affine transformation stored in a result archive directory.
AffineXform::SmartPtr
ElasticCliTestStoredAffine( const std::string& directory )
{
  plix::ClassStreamInput stream( directory, "registration" );
  AffineXform::SmartPtr affine;
  if ( stream.IsValid() && stream.Seek( "registration" ) )
    stream >> affine;
  return affine;
}

TEST( ElasticRegistrationCommandLine, WritesOneIntermediateResultPerPassThenTheFinalDirectory )
{
  const ElasticCliTestImages images;
  std::vector<std::string> options = { "--output-intermediate", "-o", images / "out", "--accurate", "--fast" };
  options.insert( options.end(), ElasticCliTestQuick.begin(), ElasticCliTestQuick.end() );
  const ChildResult run = ElasticCliTestRun( { images.m_Reference, images.m_Floating }, options );
  ASSERT_EQ( 0, run.m_ExitCode ) << run.m_StdOut << run.m_StdErr;

  for ( const char* name : { "out/level-00.list/studylist", "out/level-01.list/registration.gz", "out/level-02.list/settings",
                             "out/level-03.list/statistics", "out/studylist", "out/settings", "out/statistics", "out/registration.gz" } )
    EXPECT_TRUE( std::filesystem::exists( images / name ) ) << name;
  EXPECT_FALSE( std::filesystem::exists( images / "out/level-04.list" ) );
  // The warp's archive is compressed: no plain one beside it.
  EXPECT_FALSE( std::filesystem::exists( images / "out/registration" ) );

  // The result directory reads back as the warp, with the images it registered.
  const plix::SplineWarpXform::SmartPtr warp = plix::SplineWarpXform::SmartPtr::DynamicCastFrom( plix::XformIO::Read( images / "out" ) );
  ASSERT_TRUE( warp );
  EXPECT_EQ( images.m_Reference, warp->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );

  const std::vector<std::string> expectedKeys = { "algorithm",
                                                  "use_maxnorm",
                                                  "exploration",
                                                  "accuracy",
                                                  "min_sampling",
                                                  "coarsest_resolution",
                                                  "use_original_data",
                                                  "fast_mode",
                                                  "metric",
                                                  "optimizer_step_factor",
                                                  "grid_spacing",
                                                  "ignore_edge",
                                                  "jacobian_constraint_weight",
                                                  "rigidity_constraint_weight",
                                                  "energy_constraint_weight",
                                                  "inverse_consistency_weight",
                                                  "weight_relaxation",
                                                  "force_switch",
                                                  "refine_grid",
                                                  "delay_refine_grid",
                                                  "adaptive_fix_parameters",
                                                  "adaptive_fix_parameters_thresh" };
  EXPECT_EQ( expectedKeys, ElasticCliTestTopLevelKeys( images / "out/settings" ) );
  plix::TypedStreamInput settings( images / "out", "settings" );
  EXPECT_TRUE( settings.ReadBool( "fast_mode" ) ) << "--fast came last";
  EXPECT_EQ( 3, settings.ReadInt( "algorithm" ) );
  EXPECT_EQ( 12, settings.ReadDouble( "grid_spacing" ) );
  EXPECT_TRUE( settings.Seek( "preprocessing_ref" ) );
  EXPECT_TRUE( settings.Seek( "preprocessing_flt" ) );

  plix::TypedStreamInput statistics( images / "out", "statistics" );
  EXPECT_GE( statistics.ReadInt( "number_of_threads" ), 1 );

  // The other order leaves fast mode off.
  options[3] = "--fast";
  options[4] = "--accurate";
  options[2] = images / "accurate";
  const ChildResult accurate = ElasticCliTestRun( { images.m_Reference, images.m_Floating }, options );
  ASSERT_EQ( 0, accurate.m_ExitCode ) << accurate.m_StdErr;
  plix::TypedStreamInput accurateSettings( images / "accurate", "settings" );
  EXPECT_FALSE( accurateSettings.ReadBool( "fast_mode", true ) );
}

TEST( ElasticRegistrationCommandLine, ConvertsAnInitialAffineTransformationFromItsSpace )
{
  const ElasticCliTestImages images;
  AffineXform translation;
  translation.SetXlate( 1, 2, 3 );
  ASSERT_TRUE( plix::AffineXformITKIO::Write( images / "initial.tfm", translation ) );
  ASSERT_TRUE( plix::XformIO::Write( &translation, images / "initial" ) );

  struct Case
  {
    std::string m_Initial;
    plix::Testing::Vec3 m_Translation;
  };
  // ITK files are in "LPS": on images with the standard axes and the origin at a corner, x and y flip. Archives
  // are in the standard space already.
  const Case cases[] = { { images / "initial.tfm", V( -1, -2, 3 ) }, { images / "initial", V( 1, 2, 3 ) } };
  for ( const Case& initial : cases )
    {
      SCOPED_TRACE( initial.m_Initial );
      // Passed as the third argument, which replaces --initial.
      std::vector<std::string> options = { "-o", images / "result", "--initial", images / "missing" };
      options.insert( options.end(), ElasticCliTestQuicker.begin(), ElasticCliTestQuicker.end() );
      const ChildResult run = ElasticCliTestRun( { images.m_Reference, images.m_Floating, initial.m_Initial }, options );
      ASSERT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;
      const AffineXform::SmartPtr stored = ElasticCliTestStoredAffine( images / "result" );
      ASSERT_TRUE( stored );
      for ( const plix::Testing::Vec3& point : { V( 0, 0, 0 ), V( 10, 20, 5 ) } )
        EXPECT_LT( plix::Testing::Distance( point + initial.m_Translation, stored->Apply( point ) ), 1e-6 ) << point;
    }
}

TEST( ElasticRegistrationCommandLine, RefusesWhatItCannotRegisterWithItsMessages )
{
  const ElasticCliTestImages images;
  AffineXform singular;
  singular.SetScales( 0, 1, 1 );
  ASSERT_TRUE( plix::XformIO::Write( &singular, images / "singular" ) );
  const plix::SplineWarpXform warp( V( 30, 30, 30 ), 10 );
  ASSERT_TRUE( plix::XformIO::Write( &warp, images / "warp" ) );
  const plix::PolynomialXform polynomial( 2 );
  ASSERT_TRUE( plix::XformIO::Write( &polynomial, images / "polynomial" ) );
  plix::Testing::WriteFile( images / "zero-domain",
                            plix::Testing::ReplaceArchiveValues( plix::Testing::ReadFile( images / "warp" ), "domain", "30 0 30" ) );

  struct Case
  {
    std::vector<std::string> m_Arguments;
    std::string m_Message;
  };
  const std::vector<Case> cases = {
    { { "--grid-spacing", "0" }, "ERROR: control point grid spacing 0 is invalid. Must be a positive number of millimetres\n" },
    { { "--grid-spacing", "-5" }, "ERROR: control point grid spacing -5 is invalid. Must be a positive number of millimetres\n" },
    { { "--stepfactor", "1" }, "ERROR: step factor value 1 is invalid. Must be in range (0..1)\n" },
    // Values that left the warp the identity, or made the run slower for nothing.
    { { "--restrict", "xq" }, "ERROR: --restrict value 'xq' is invalid. Must be one or more of the axis letters x, y and z\n" },
    { { "--adaptive-fix-thresh", "1" }, "ERROR: --adaptive-fix-thresh value 1 is invalid. Must be >= 0.0 and < 1.0\n" },
    { { "--adaptive-fix-thresh", "nan" }, "ERROR: --adaptive-fix-thresh value nan is invalid. Must be >= 0.0 and < 1.0\n" },
    // A negative weight rewards what its term penalises; a negative --ic-weight ran the plain registration.
    { { "--ic-weight", "-1" }, "ERROR: --ic-weight value -1 is invalid. Must be a finite number >= 0.0\n" },
    { { "--jacobian-weight", "-0.1" }, "ERROR: --jacobian-weight value -0.1 is invalid. Must be a finite number >= 0.0\n" },
    { { "--rigidity-weight", "-2" }, "ERROR: --rigidity-weight value -2 is invalid. Must be a finite number >= 0.0\n" },
    { { "--energy-weight", "nan" }, "ERROR: --energy-weight value nan is invalid. Must be a finite number >= 0.0\n" },
    { { "--exploration", "1", "--accuracy", "2" }, "ERROR: --accuracy value 2 is invalid. Must be at most the --exploration value 1\n" },
    // The 15 mm default spacing over the 30 mm extent: the largest step is derived as 3.75 mm.
    { { "--accuracy", "4" },
      "ERROR: --accuracy value 4 is invalid. Must be at most 3.75, the largest step, which is derived from the control point spacing "
      "unless --exploration is given\n" },
    { { "--initial", images / "polynomial" },
      "ERROR: the initial transformation in " + images / "polynomial" + " is neither an affine transformation nor a B-spline warp\n" },
    { { "--switch", "--initial", images / "singular" },
      "ERROR: singular matrix in the initial transformation cannot be inverted for --switch\n" },
    { { "--switch", "--initial", images / "warp" },
      "ERROR: --switch cannot be used with an initial B-spline warp, which would map the wrong way\n" },
    { { "--ic-weight", "0.1", "--initial", images / "warp" },
      "ERROR: the inverse-consistent (symmetric) registration cannot start from an initial B-spline warp, which has no backward "
      "warp.\n" },
    { { "--initial", images / "singular" }, "ERROR: the initial affine transformation is singular.\n" },
    { { "--initial", images / "zero-domain" },
      "ERROR: spline warp in archive \"" + images / "zero-domain"
          + "\" has domain 30 x 0 x 30; expected a finite positive extent per axis\n" },
    { { "--omit-original-data", "--sampling", "20", "--coarsest", "10" },
      "ERROR: the registration has no resolution level: the original data are omitted and the sampling exceeds the coarsest "
      "resolution.\n" },
  };
  for ( const Case& refused : cases )
    {
      SCOPED_TRACE( refused.m_Arguments[0] + " " + refused.m_Arguments[1] );
      const ChildResult result = ElasticCliTestRun( { images.m_Reference, images.m_Floating }, refused.m_Arguments );
      EXPECT_EQ( 1, result.m_ExitCode );
      EXPECT_EQ( refused.m_Message, result.m_StdErr );
    }

  const ChildResult noArchive = ElasticCliTestRun( { images / "missing" }, {} );
  EXPECT_EQ( 1, noArchive.m_ExitCode );
  const std::string expected = "ERROR: Could not open studylist archive " + images / "missing" + ".\n";
  ASSERT_GE( noArchive.m_StdErr.size(), expected.size() );
  EXPECT_EQ( expected, noArchive.m_StdErr.substr( noArchive.m_StdErr.size() - expected.size() ) );
}

TEST( ElasticRegistrationCommandLine, CapsTheControlPointGridAtTheReferenceVoxelSizeWithANote )
{
  // 8^3 voxels of 2 mm, a 14 mm extent: a 1 mm spacing is raised to 2 mm; a 4 mm one fits as 14/3 mm, which one
  // refinement halves to 7/3 mm, and a second would take below the voxels.
  const ElasticCliTestImages images( 8 );
  const struct
  {
    std::vector<std::string> m_Options;
    std::string m_Note;
    std::string m_Setting;
    double m_Spacing;
  } cases[] = {
    { { "--grid-spacing", "1" },
      "INFO: --grid-spacing value 1 would make the control point spacing finer than the reference image voxels; the spacing is raised to "
      "2\n",
      "grid_spacing 2.0",
      2.0 },
    { { "--grid-spacing", "4", "--refine", "3" },
      "INFO: --refine value 3 would make the control point spacing finer than the reference image voxels; the number of refinements is "
      "cut to 1\n",
      "refine_grid 1\n",
      14.0 / 6 },
  };
  for ( const auto& c : cases )
    {
      SCOPED_TRACE( c.m_Options[1] );
      const std::string out = images / ( "out" + c.m_Options[1] );
      std::vector<std::string> options = ElasticCliTestQuicker;
      options.insert( options.end(), c.m_Options.begin(), c.m_Options.end() );
      options.insert( options.end(), { "-o", out } );
      const ChildResult result = ElasticCliTestRun( { images.m_Reference, images.m_Floating }, options );
      ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
      EXPECT_NE( std::string::npos, result.m_StdErr.find( c.m_Note ) ) << result.m_StdErr;
      EXPECT_NE( std::string::npos, plix::Testing::ReadFile( out + "/settings" ).find( c.m_Setting ) );
      const plix::SplineWarpXform::SmartPtr warp = plix::SplineWarpXform::SmartPtr::DynamicCastFrom( plix::XformIO::Read( out ) );
      ASSERT_TRUE( warp );
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_NEAR( c.m_Spacing, warp->m_Spacing[axis], 1e-9 ) << axis;
    }
}

TEST( ElasticRegistrationCommandLine, HelpDescribesTheOptionsInCorrectWordsWithEachDefaultOnce )
{
  const std::string help = plix::Testing::FlattenedHelp( { PLIX_VOXEL_REGISTRATION_PROBE, "elastic" } );
  for ( const char* phrase : { "Search accuracy (final step size)", "Use Euclid norm for gradient normalization in optimization",
                               "Factor for search step size reduction. Must be > 0.0 and < 1.0 [Default: 0.5] " } )
    EXPECT_NE( std::string::npos, help.find( phrase ) ) << phrase << "\n" << help;
}

TEST( ElasticRegistrationCommandLine, ContinuesFromAnInitialWarpAndFromAResultDirectory )
{
  const ElasticCliTestImages images;
  std::vector<std::string> options = { "-o", images / "first" };
  options.insert( options.end(), ElasticCliTestQuicker.begin(), ElasticCliTestQuicker.end() );
  ASSERT_EQ( 0, ElasticCliTestRun( { images.m_Reference, images.m_Floating }, options ).m_ExitCode );

  // A result directory as the only argument names both images and gives its affine transformation.
  options[1] = images / "second";
  const ChildResult second = ElasticCliTestRun( { images / "first" }, options );
  ASSERT_EQ( 0, second.m_ExitCode ) << second.m_StdErr;
  plix::TypedStreamInput studylist( images / "second", "studylist" );
  ASSERT_TRUE( studylist.Seek( "source" ) );
  EXPECT_EQ( images.m_Reference, studylist.ReadStdString( "studyname" ) );

  // The warp of a result directory as the initial transformation is continued: its grid stays.
  options[1] = images / "third";
  options.push_back( "--initial" );
  options.push_back( images / "first" );
  const ChildResult third = ElasticCliTestRun( { images.m_Reference, images.m_Floating }, options );
  ASSERT_EQ( 0, third.m_ExitCode ) << third.m_StdErr;
  const plix::SplineWarpXform::SmartPtr first = plix::SplineWarpXform::SmartPtr::DynamicCastFrom( plix::XformIO::Read( images / "first" ) );
  const plix::SplineWarpXform::SmartPtr continued
      = plix::SplineWarpXform::SmartPtr::DynamicCastFrom( plix::XformIO::Read( images / "third" ) );
  ASSERT_TRUE( first && continued );
  EXPECT_EQ( first->m_Dims, continued->m_Dims );
}

TEST( ElasticRegistrationCommandLine, ReportsEachOutputItCannotWriteAndStillWritesTheOthers )
{
  const ElasticCliTestImages images;
  const std::vector<plix::Testing::CommandLineOutputCase> outputs = {
    { "-o", "out", "out/registration.gz", "ERROR: could not write the result archive directory " },
    { "--write-itk-xform", "warp.tfm", "warp.tfm", "ERROR: could not open ITK transform file '" },
    { "--write-reformatted", "reformatted.nii", "reformatted.nii", "ERROR: the reformatted floating image was not written to " },
    { "--time", "time", "time", "Could not open time file " },
    { "", "out/level-00.list", "out/level-00.list/registration.gz", "ERROR: could not write the result archive directory " },
  };
  // The last run writes everything: without it a run that wrote nothing would pass for the others.
  for ( size_t failing = 0; failing <= outputs.size(); ++failing )
    {
      const std::string run = images / ( "run" + std::to_string( failing ) );
      std::filesystem::create_directories( run + "/out" );
      // A file where a directory must be: nothing can be created below it, not even by the superuser.
      plix::Testing::WriteFile( run + "/blocker", "" );
      std::string failingPath;
      std::vector<std::string> options = { "--output-intermediate" };
      options.insert( options.end(), ElasticCliTestQuicker.begin(), ElasticCliTestQuicker.end() );
      for ( size_t n = 0; n < outputs.size(); ++n )
        {
          const std::string path = run + ( ( n == failing && !outputs[n].m_Option.empty() ) ? "/blocker/" : "/" ) + outputs[n].m_Name;
          if ( n == failing )
            failingPath = path;
          if ( n == failing && outputs[n].m_Option.empty() )
            plix::Testing::WriteFile( path, "" );
          if ( !outputs[n].m_Option.empty() )
            {
              options.push_back( outputs[n].m_Option );
              options.push_back( path );
            }
        }
      const ChildResult result = ElasticCliTestRun( { images.m_Reference, images.m_Floating }, options );

      plix::Testing::ExpectCommandLineOutputReport( result, outputs, failing, failingPath );
      for ( size_t n = 0; n < outputs.size(); ++n )
        {
          // The intermediate results go down with the result archive directory that holds them.
          if ( ( n == failing ) || ( ( failing < outputs.size() ) && outputs[n].m_Name.starts_with( outputs[failing].m_Name + "/" ) ) )
            continue;
          const std::string written = run + "/" + outputs[n].m_Written;
          EXPECT_TRUE( std::filesystem::exists( written ) || std::filesystem::exists( written + ".gz" ) )
              << outputs[n].m_Written << " with failing " << failing;
        }
      // The intermediate results after the one that failed are still written.
      if ( ( failing < outputs.size() ) && outputs[failing].m_Option.empty() )
        {
          EXPECT_TRUE( std::filesystem::exists( run + "/out/level-01.list/registration.gz" ) );
        }
    }
}

/// The signal test needs a run that lasts: a 3 mm level that ends within a second, then a 1 mm level searched down
/// to a tiny step, seconds long even on many cores, so that the signal sent when it starts arrives during it.
TEST( ElasticRegistrationCommandLine, UserSignalWritesTheNextNumberedResultWithANote )
{
  const ElasticCliTestImages images( 24, 1 );
  const std::string note = "Received USR1 (10) signal. Writing intermediate result #2.\nNote that this result is not final.\n";
  const ChildResult run = ElasticCliTestRun(
      { images.m_Reference, images.m_Floating },
      { "-v", "--output-intermediate", "-o", images / "out", "--write-itk-xform", images / "out.tfm", "--write-reformatted",
        images / "reformatted.nii", "--grid-spacing", "8", "--accuracy", "0.00001", "--sampling", "3", "--coarsest", "3" },
      { { "Entering resolution level 2", SIGUSR1 }, { "Writing intermediate result #2.", SIGINT } } );
  EXPECT_EQ( 0, run.m_ExitCode ) << run.m_StdOut << run.m_StdErr;
  EXPECT_NE( std::string::npos, run.m_StdErr.find( note ) ) << run.m_StdErr;
  // level-00 after initialisation, level-01 after the first level, level-02 for the signal, level-03 after the
  // interrupted pass; then the partial result.
  for ( const char* name : { "out/level-00.list", "out/level-01.list", "out/level-02.list/registration.gz", "out/level-03.list",
                             "out-partial/registration.gz" } )
    EXPECT_TRUE( std::filesystem::exists( images / name ) ) << name;
  EXPECT_FALSE( std::filesystem::exists( images / "out/level-04.list" ) );
  EXPECT_FALSE( std::filesystem::exists( images / "out/registration.gz" ) );

  // The partial ITK file and image carry the mark before their suffixes, where the readers that go by the name
  // (ITK's among them) still find them.
  EXPECT_EQ( 1u, plix::Testing::MapWithItk( images / "out-partial.tfm", { V( 10, 12, 14 ) } ).size() );
  const std::string reformatted = std::filesystem::exists( images / "reformatted-partial.nii" ) ? images / "reformatted-partial.nii"
                                                                                                : images / "reformatted-partial.nii.gz";
  ASSERT_TRUE( std::filesystem::exists( reformatted ) );
  EXPECT_EQ( plix::VolumeIO::Read( images.m_Reference )->GetDims(), plix::VolumeIO::Read( reformatted )->GetDims() );
}

} // namespace
