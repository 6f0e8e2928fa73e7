/*
 * Drives a level-set command line tool as a child process and judges it by exit code, printed text
 * and the image it writes. Input volumes are generated in a temporary directory, and the tool's
 * settings printout is compared with text built by LevelsetToolSettings, which shows how each
 * option was parsed. A successful parse prints init=0 followed by the settings; a failed one
 * prints init=1 alone. One run's mask is also read back through nibabel and compared with the
 * known ball, and the help texts are checked for which options they show.
 */
#include <base/image/UniformVolume.h>

#include <io/image/VolumeIO.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/image/NibabelOracle.h>
#include <tests/segmentation/SegmentationTestHelpers.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

using plix::Testing::ChildResult;
using plix::Testing::RunChild;

/// The settings lines the level-set tool prints after parsing, with the given values in place of the defaults.
std::string
LevelsetToolSettings( const std::string& binarize, const std::string& iterations, const std::string& force, const std::string& scale,
                      const std::string& sigma, const std::string& delta, const std::string& threshold, const std::string& input,
                      const std::string& output )
{
  return "init=0\nbinarize=" + binarize + "\niterations=" + iterations + "\nforce=" + force + "\nscale=" + scale + "\nsigma=" + sigma
         + "\ndelta=" + delta + "\nthreshold=" + threshold + "\ninput=" + input + "\noutput=" + output + "\n";
}

} // namespace

TEST( SimpleLevelsetCommandLineBaseTest, ParsesSettingsAndSegmentsThroughATool )
{
  const plix::Testing::TemporaryDirectory directory;
  const std::string input = directory / "ball.nii.gz";
  const std::string output = directory / "mask.nii.gz";

  // A bright ball of radius 6 about the centre of a 24^3 image, with mild noise.
  std::mt19937 random( 77 );
  // The generator has a fixed seed, so repeated runs with the same standard library get the same
  // noise. The lambda below captures by reference because each voxel must advance the shared
  // generator.
  std::normal_distribution<double> noise( 0, 5 );
  const plix::UniformVolume::SmartPtr ball = plix::Testing::MakeFilledVolume(
      plix::Testing::Dims( 24, 24, 24 ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ), plix::TYPE_FLOAT,
      [&]( long long x, long long y, long long z ) {
        return ( ( x - 12 ) * ( x - 12 ) + ( y - 12 ) * ( y - 12 ) + ( z - 13 ) * ( z - 13 ) <= 36 ? 100.0 : 20.0 ) + noise( random );
      } );
  ball->SetMetaInfo( "SPACE", "RAS" );
  plix::VolumeIO::Write( *ball, input );

  struct Case
  {
    std::vector<std::string> m_Arguments;
    std::string m_Settings;
  };
  // Options that a case does not give must show their defaults: the first case pins scale 1, sigma
  // 2, delta 0.1 and threshold 1, the third 100 iterations. Long and short spellings of the same
  // options are spread over the cases.
  const Case cases[] = {
    { { "-b", "-n", "20", input, output }, LevelsetToolSettings( "1", "20", "0", "1", "2", "0.1", "1", input, output ) },
    { { "--scale-initial-sphere", "0.5", "--filter-sigma", "1.5", "--delta", "0.2", "--levelset-threshold", "2", "--force-iterations",
        "--iterations", "3", input, output },
      LevelsetToolSettings( "0", "3", "1", "0.5", "1.5", "0.2", "2", input, output ) },
    { { "-f", "-s", "1", "-d", "0.3", "-t", "0.5", input, output },
      LevelsetToolSettings( "0", "100", "1", "1", "1", "0.3", "0.5", input, output ) },
  };
  for ( const Case& c : cases )
    {
      std::vector<std::string> argv = { PLIX_LEVELSET_TOOL };
      argv.insert( argv.end(), c.m_Arguments.begin(), c.m_Arguments.end() );
      const ChildResult result = RunChild( argv );
      EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
      // The whole output is compared, so any extra line the tool prints to standard output fails
      // the test.
      EXPECT_EQ( c.m_Settings, result.m_StdOut );
    }

  // A binarised segmentation, read with nibabel, an independent reader. A ball of radius 6 voxels needs a filter
  // narrower than the default 2 mm, which would dilate it by two to three voxels.
  ASSERT_EQ( 0, RunChild( { PLIX_LEVELSET_TOOL, "-b", "-s", "0.5", "-d", "1", input, output } ).m_ExitCode );
  plix::Testing::NibabelView written, original;
  // A fatal failure inside a helper only returns from that helper; the macro also ends this test,
  // so that no unfilled view is read below. The output path was shared by all runs, and the mask
  // expected here is that of the last one.
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( output, written, true ) );
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( input, original, true ) );
  EXPECT_EQ( "uint8", written.m_DataType );
  // This has to stop the test on a mismatch, because the loop below indexes both images with the
  // same i.
  ASSERT_EQ( original.m_Data.size(), written.m_Data.size() );
  std::vector<bool> segmented( written.m_Data.size() ), truth( written.m_Data.size() );
  for ( size_t i = 0; i < segmented.size(); ++i )
    {
      ASSERT_TRUE( written.m_Data[i] == 0 || written.m_Data[i] == 1 ) << i;
      segmented[i] = written.m_Data[i] == 1;
      // 60 is midway between the ball's 100 and the background's 20, eight standard deviations of
      // the noise from either, so the threshold recovers the ball.
      truth[i] = original.m_Data[i] > 60;
    }
  // The bound is sensitive to size: a concentric ball of radius 7 instead of 6 would score about 2
  // * 216 / ( 216 + 343 ) = 0.77.
  EXPECT_GE( plix::Testing::DiceCoefficient( segmented, truth ), 0.9 );
}

TEST( SimpleLevelsetCommandLineBaseTest, ReportsCommandLineErrorsAndLeavesSettingsToTheTool )
{
  const ChildResult none = RunChild( { PLIX_LEVELSET_TOOL } );
  EXPECT_EQ( 1, none.m_ExitCode );
  EXPECT_EQ( "init=1\n", none.m_StdOut );
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix and leaves the argument number and the rest of the message open.
  EXPECT_EQ( 0u, none.m_StdErr.rfind( "Insufficient number of command line arguments [argument #", 0 ) ) << none.m_StdErr;

  const ChildResult missingValue = RunChild( { PLIX_LEVELSET_TOOL, "-n" } );
  EXPECT_EQ( 1, missingValue.m_ExitCode );
  EXPECT_EQ( "init=1\n", missingValue.m_StdOut );

  // The base takes any time delta; the tool refuses one that is not positive before doing any work.
  const plix::Testing::TemporaryDirectory directory;
  const std::string input = directory / "ramp.nii.gz";
  const plix::UniformVolume::SmartPtr ramp
      = plix::Testing::MakeFilledVolume( plix::Testing::Dims( 4, 4, 4 ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ),
                                         plix::TYPE_BYTE, []( long long x, long long, long long ) { return x * 10.0; } );
  ramp->SetMetaInfo( "SPACE", "RAS" );
  plix::VolumeIO::Write( *ramp, input );
  const ChildResult zeroDelta = RunChild( { PLIX_LEVELSET_TOOL, "-d", "0", input, directory / "out.nii.gz" } );
  EXPECT_EQ( 1, zeroDelta.m_ExitCode );
  // The printed setting shows that parsing accepted 0, so the exit code of 1 comes from the tool's
  // own check afterwards.
  EXPECT_NE( std::string::npos, zeroDelta.m_StdOut.find( "delta=0\n" ) );
  EXPECT_EQ( "ERROR: the time delta must be greater than 0\n", zeroDelta.m_StdErr );
}

TEST( SimpleLevelsetCommandLineBaseTest, PlainHelpLeavesOutTheAdvancedGroups )
{
  const ChildResult help = RunChild( { PLIX_LEVELSET_TOOL, "--help" } );
  const ChildResult helpAll = RunChild( { PLIX_LEVELSET_TOOL, "--help-all" } );
  EXPECT_EQ( 0, help.m_ExitCode );
  EXPECT_EQ( 0, helpAll.m_ExitCode );

  for ( const std::string& text : { std::string( "Levelset segmentation" ), std::string( "--binarize" ), std::string( "InputImage" ) } )
    {
      EXPECT_NE( std::string::npos, help.m_StdOut.find( text ) ) << text;
      EXPECT_NE( std::string::npos, helpAll.m_StdOut.find( text ) ) << text;
    }
  // Each text must also appear in the full help. Otherwise a misspelt or renamed entry would count
  // as correctly hidden from the plain one.
  for ( const std::string& text :
        { std::string( "These parameters control the initialization of the levelset function" ),
          std::string( "These parameters control the evolution of the levelset function" ), std::string( "--scale-initial-sphere" ),
          std::string( "--filter-sigma" ), std::string( "--iterations" ) } )
    {
      EXPECT_EQ( std::string::npos, help.m_StdOut.find( text ) ) << text;
      EXPECT_NE( std::string::npos, helpAll.m_StdOut.find( text ) ) << text;
    }
}
