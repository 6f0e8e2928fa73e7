/*
 * Runs the chanbend program as a child process on small generated multi-channel images and judges
 * it by exit code, printed text and the files it leaves behind. The helpers write the channel
 * images, list their paths in a text archive with an identity affine transformation, and start the
 * program on that archive. The tests share no state: each works in temporary directories of its
 * own. Several of them fix all control points, because stages, messages and files are under test
 * there; the last one lets the warp move and compares it with a known deformation.
 */
#include <io/archive/ClassStreamInput.h>

#include <tests/apps/ChanbendBrainScenario.h>
#include <tests/apps/UnusableImages.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TextLines.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/ArchiveStringValues.h>
#include <tests/io/archive/DamagedArchive.h>
#include <tests/registration/multichannel/MultiChannelTestImages.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

using plix::Testing::ChildResult;
using plix::Testing::RunChild;
using plix::Testing::TemporaryDirectory;

/// Two channels per side of the synthetic subject on a cube of the given size, the floating ones shifted; paths
/// of the images, reference channels first.
std::vector<std::string>
ChanbendWriteChannels( const TemporaryDirectory& directory, const long long size )
{
  // Reference comes before floating in the outer loop, so the order is ref0, ref1, flt0, flt1.
  // Callers rely on it: indices 0 and 1 are the reference side, 2 and 3 the floating side.
  std::vector<std::string> paths;
  for ( const bool floating : { false, true } )
    for ( int channel = 0; channel < 2; ++channel )
      {
        paths.push_back( directory / ( std::string( floating ? "flt" : "ref" ) + std::to_string( channel ) + ".nii" ) );
        // Both floating channels get the same constant offset, about 0.99 long, so one
        // transformation fits both; reference positions pass through unchanged.
        const auto shift = [floating]( const plix::Testing::Vec3& p ) { return floating ? p + plix::Testing::V( 0.8, -0.5, 0.3 ) : p; };
        plix::Testing::WriteMultiChannelImage( paths.back(), channel, size, shift );
      }
  return paths;
}

/// An archive of an affine multi-channel registration with the identity as its transformation.
std::string
ChanbendWriteArchive( const TemporaryDirectory& directory, const std::vector<std::string>& reference,
                      const std::vector<std::string>& floating )
{
  // The counts come from the lists' sizes, so an empty list gives a count of 0 and no channel
  // lines, which the test of refused inputs uses. The paths are written without being opened, so
  // the images may be made after the archive.
  std::string text = "! TYPEDSTREAM 2.4\n\nregistration {\n\treference_channel_count " + std::to_string( reference.size() ) + "\n";
  for ( const std::string& path : reference )
    text += "\treference_channel \"" + path + "\"\n";
  text += "\tfloating_channel_count " + std::to_string( floating.size() ) + "\n";
  for ( const std::string& path : floating )
    text += "\tfloating_channel \"" + path + "\"\n";
  // Three values belong to xlate; the damaged-archive cases later cut them to two.
  text += "\taffine_xform {\n\t\txlate 0 0 0\n\t}\n}\n";
  // The file name is fixed, so a directory holds one such archive at a time. A test that needs
  // several has to copy them elsewhere.
  plix::Testing::WriteFile( directory / "in.arch", text );
  return directory / "in.arch";
}

/// The archive of four 10-voxel channels.
std::string
ChanbendTinyArchive( const TemporaryDirectory& directory, std::vector<std::string>* paths = nullptr )
{
  // Channels of one size on both sides pass the program's check of image dimensions. The paths are
  // handed out on request, for tests that compare them with the output or build further archives
  // from them.
  const std::vector<std::string> channels = ChanbendWriteChannels( directory, 10 );
  if ( paths )
    *paths = channels;
  return ChanbendWriteArchive( directory, { channels[0], channels[1] }, { channels[2], channels[3] } );
}

// Runs the program with the given arguments and waits for its result. The thread count is set
// through the environment, so the arguments stay exactly those under test.
ChildResult
RunChanbend( const std::vector<std::string>& arguments )
{
  std::vector<std::string> argv = { PLIX_CHANBEND };
  argv.insert( argv.end(), arguments.begin(), arguments.end() );
  return RunChild( argv, { { "PLIX_NUM_THREADS", "2" } } );
}

/// The numbers that follow every occurrence of a prefix in a text.
std::vector<long long>
ChanbendNumbersAfter( const std::string& text, const std::string& prefix )
{
  std::vector<long long> numbers;
  // The search resumes one character after the start of the last match. std::stoll skips leading
  // blanks and stops at the first character that is no digit, so "Number of parameters is 24\n"
  // yields 24; it throws when no number follows the prefix.
  for ( size_t at = text.find( prefix ); at != std::string::npos; at = text.find( prefix, at + 1 ) )
    numbers.push_back( std::stoll( text.substr( at + prefix.size() ) ) );
  return numbers;
}

// Reads the order of the stages from the verbose output: one line names the downsampling level and
// one the parameter count, and a rise of the count from one run to the next shows that the grid
// was refined.
TEST( ChanbendTest, StagesRunAtTheLevelsOfTheQueue )
{
  TemporaryDirectory directory;
  const std::string archive = ChanbendWriteArchive( directory, { directory / "ref.nii" }, { directory / "flt.nii" } );
  plix::Testing::WriteMultiChannelImage( directory / "ref.nii", 0, 10 );
  plix::Testing::WriteMultiChannelImage( directory / "flt.nii", 1, 10 );
  // Counted once the archive and both images exist, so that a difference at the end can only come
  // from the runs.
  const auto before = std::distance( std::filesystem::directory_iterator( directory.GetPath() ), std::filesystem::directory_iterator() );

  struct Case
  {
    std::vector<std::string> m_Options;
    std::vector<long long> m_Levels;
    /// Runs after which the grid was refined.
    std::vector<size_t> m_RefinedAfter;
  };
  // Without the delay, refinement coincides with a change of level: 4, 3, 2, 1 with finer grids
  // after runs 0 and 1. With it, the level is run on the old grid first and repeated on the
  // refined one: 4, 3, then 3 again, 2, then 2 again, 1, hence refinement after runs 1 and 3. A
  // start level below the end level gives a single run at the start level.
  const Case cases[] = {
    { { "-d", "4", "-D", "1", "--refine-grid", "2" }, { 4, 3, 2, 1 }, { 0, 1 } },
    { { "-d", "4", "-D", "1", "--refine-grid", "2", "--delay-refine-grid" }, { 4, 3, 3, 2, 2, 1 }, { 1, 3 } },
    { { "-d", "1", "-D", "4" }, { 1 }, {} },
    { {}, { 1 }, {} },
  };
  for ( const Case& c : cases )
    {
      // The stages, not the optimisation, are under test: every control point is fixed, so that each stage costs
      // little under the sanitizers.
      std::vector<std::string> arguments
          = { "--verbose", "--grid-spacing", "8", "--final-step-size", "1", "--fix-warp-x", "--fix-warp-y", "--fix-warp-z" };
      // The options under test follow the common ones and the archive comes last, as the
      // positional argument.
      arguments.insert( arguments.end(), c.m_Options.begin(), c.m_Options.end() );
      arguments.push_back( archive );
      const ChildResult result = RunChanbend( arguments );
      ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
      EXPECT_NE( std::string::npos,
                 result.m_StdErr.find( "INFO: no output archive was given (-o); the registration runs, but nothing will be written.\n" ) )
          << result.m_StdErr;

      EXPECT_EQ( c.m_Levels, ChanbendNumbersAfter( result.m_StdOut, "Downsampling stage 1:" ) ) << result.m_StdOut;
      const std::vector<long long> parameters = ChanbendNumbersAfter( result.m_StdOut, "Number of parameters is" );
      // There must be one parameter count for each level, or the run indices in m_RefinedAfter
      // would point at the wrong stages.
      ASSERT_EQ( c.m_Levels.size(), parameters.size() ) << result.m_StdOut;
      // Written as run + 1 < size because size() - 1 would wrap around for an empty list.
      for ( size_t run = 0; run + 1 < parameters.size(); ++run )
        {
          // A refined grid has more control points and so more parameters; between other runs the
          // count must stay the same. The count has to include the fixed control points, or no
          // rise could be seen here.
          const bool refined = std::find( c.m_RefinedAfter.begin(), c.m_RefinedAfter.end(), run ) != c.m_RefinedAfter.end();
          if ( refined )
            EXPECT_LT( parameters[run], parameters[run + 1] ) << run << "\n" << result.m_StdOut;
          else
            EXPECT_EQ( parameters[run], parameters[run + 1] ) << run << "\n" << result.m_StdOut;
        }
    }

  // None of the runs had an output archive.
  EXPECT_EQ( before, std::distance( std::filesystem::directory_iterator( directory.GetPath() ), std::filesystem::directory_iterator() ) );
}

// The result must list the channels under the paths of the input archive, in the same order and on
// the same side.
TEST( ChanbendTest, ResultArchiveNamesTheInputChannels )
{
  TemporaryDirectory directory;
  std::vector<std::string> paths;
  const std::string archive = ChanbendTinyArchive( directory, &paths );
  const ChildResult result = RunChanbend( { "-d", "2", "--grid-spacing", "8", "--final-step-size", "1", "--fix-warp-x", "--fix-warp-y",
                                            "--fix-warp-z", "-o", directory / "out", archive } );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  // The counterpart of the stage test, which expects this notice when -o is absent.
  EXPECT_EQ( std::string::npos, result.m_StdErr.find( "INFO: no output archive" ) ) << result.m_StdErr;
  EXPECT_EQ( std::vector<std::string>( { paths[0], paths[1] } ),
             plix::Testing::ArchiveStringValues( directory / "out", "registration", "reference_channel" ) );
  EXPECT_EQ( std::vector<std::string>( { paths[2], paths[3] } ),
             plix::Testing::ArchiveStringValues( directory / "out", "registration", "floating_channel" ) );
}

// Covers three kinds of refusal: archives whose channels cannot be used together, options out of
// range, and archives with damaged values. Each must end with exit code 1 and its own message.
TEST( ChanbendTest, RefusedInputsEndWithTheirMessage )
{
  TemporaryDirectory directory;
  std::vector<std::string> paths;
  // Called for the images; the archive it writes is not used here.
  ChanbendTinyArchive( directory, &paths );
  // Eight voxels per side against ten in the other channels, which provokes the dimension mismatch
  // below.
  const std::string small = directory / "small.nii";
  plix::Testing::WriteMultiChannelImage( small, 0, 8 );

  // Holds the archives under distinct names, since the helper writes to one fixed name.
  TemporaryDirectory archives;
  const auto archiveOf
      = [&]( const std::string& name, const std::vector<std::string>& reference, const std::vector<std::string>& floating ) {
          // The archive is built in a directory of its own and then copied. copy_file throws if
          // the target exists, so each name may be used once.
          TemporaryDirectory scratch;
          const std::string path = archives / name;
          std::filesystem::copy_file( ChanbendWriteArchive( scratch, reference, floating ), path );
          return path;
        };
  const std::string missing = directory / "no-such-archive";

  struct Case
  {
    std::vector<std::string> m_Arguments;
    std::string m_ExpectedError;
    int m_ExpectedExitCode;
  };
  // Six reference and five floating channels need 11 * 6 = 66 bits, more than the 64 of the key;
  // ten channels would need 60 and fit. The cases with a bad option name an image where the
  // archive belongs, so the option's message has to appear without a valid archive.
  const Case cases[] = {
    { { missing }, "ERROR: could not open '" + missing + "' for reading.\n", 1 },
    { { archiveOf( "eleven", std::vector<std::string>( 6, small ), std::vector<std::string>( 5, small ) ) },
      "  Cannot represent total of 11 channels with 6 bits per channel using hash key type with 64bits.\n",
      1 },
    { { archiveOf( "mismatch", { paths[0], paths[1] }, { paths[2], small } ) },
      "ERROR: MultiChannelRegistrationFunctionalBase::VerifyImageSize(): Image dimension mismatch\n",
      1 },
    { { archiveOf( "no-floating", { paths[0], paths[1] }, {} ) },
      "ERROR: archive '" + archives / "no-floating" + "' names 2 reference and 0 floating channels",
      1 },
    { { "-d", "0", paths[0] }, "ERROR: --downsample-from must be at least 1\n", 1 },
    { { "-D", "-1", paths[0] }, "ERROR: --downsample-to must be at least 1\n", 1 },
    { { "--grid-spacing", "0", paths[0] }, "ERROR: --grid-spacing must be larger than 0\n", 1 },
    { { "--final-step-size", "-0.5", paths[0] }, "ERROR: --final-step-size must be larger than 0\n", 1 },
    { { "--no-such-option", paths[0] }, "Unknown option: --no-such-option [argument #1]\n", 1 },
    { {}, "Out of arguments.", 1 },
  };
  for ( const Case& c : cases )
    {
      const ChildResult result = RunChanbend( c.m_Arguments );
      EXPECT_EQ( c.m_ExpectedExitCode, result.m_ExitCode ) << c.m_ExpectedError;
      // A substring is enough here, because some expected texts are only part of the line that is
      // printed.
      EXPECT_NE( std::string::npos, result.m_StdErr.find( c.m_ExpectedError ) ) << result.m_StdErr;
    }

  // Values that are missing or not what their key holds are the one reason given: with a default, or with the channel
  // left out, in their place the run would go on to exit 0.
  const std::string whole = plix::Testing::ReadFile( archiveOf( "whole", { paths[0], paths[1] }, { paths[2], paths[3] } ) );
  // The last floating channel with its quotes, as it stands in the archive. Replacing it by the
  // bare path removes the quotes and leaves the rest of the text intact.
  const std::string quoted = "\"" + paths[3] + "\"";
  // Without a match, the replace below would get npos as its position and throw instead of failing
  // with a clear message.
  ASSERT_NE( std::string::npos, whole.find( quoted ) );
  const struct
  {
    const char* m_Name;
    std::string m_Text;
    std::string m_Error;
  } damaged[] = {
    { "short-xlate", plix::Testing::ReplaceArchiveValues( whole, "xlate", "0 0" ), "read 2 of the 3 values of 'xlate'" },
    { "count-with-letters", plix::Testing::ReplaceArchiveValues( whole, "reference_channel_count", "2x" ),
      "'2x' in 'reference_channel_count' is not a 32-bit integer" },
    { "unquoted-channel", std::string( whole ).replace( whole.find( quoted ), quoted.size(), paths[3] ),
      "a 'floating_channel' is not a quoted path" },
  };
  for ( const auto& c : damaged )
    {
      SCOPED_TRACE( c.m_Name );
      const std::string path = archives / c.m_Name;
      plix::Testing::WriteFile( path, c.m_Text );
      const ChildResult refused = RunChanbend( { "-o", directory / "out", path } );
      EXPECT_EQ( 1, refused.m_ExitCode );
      // The whole list of error lines is compared, so a second error after the first would fail
      // the test too.
      EXPECT_EQ( std::vector<std::string>{ "ERROR: archive \"" + path + "\" is damaged: " + c.m_Error },
                 plix::Testing::ErrorLines( refused.m_StdErr ) )
          << refused.m_StdErr;
      // Neither the plain nor the compressed name may exist: a refused archive must leave no
      // result behind.
      EXPECT_FALSE( std::filesystem::exists( directory / "out" ) );
      EXPECT_FALSE( std::filesystem::exists( directory / "out.gz" ) );
    }

  const ChildResult help = RunChanbend( { "--help" } );
  EXPECT_EQ( 0, help.m_ExitCode );
  EXPECT_NE( std::string::npos, help.m_StdOut.find( "Use multi-dimensional histograms to compute entropies" ) ) << help.m_StdOut;
  EXPECT_EQ( std::string::npos, help.m_StdOut.find( "--xml" ) );
}

// Pairs a bad value with a good one for the same option where possible, so that a program that
// rejects the option altogether fails as well.
TEST( ChanbendTest, BadValuesAndUnwritableOutputsEndWithExitCode1AndGoodOnesRun )
{
  TemporaryDirectory directory;
  const std::string archive = ChanbendTinyArchive( directory );
  // A regular file used as a parent directory makes the path below it impossible to create,
  // whatever the permissions of the user running the test.
  plix::Testing::WriteFile( directory / "file", "" );
  const std::string unwritable = directory / "file/out";
  std::filesystem::create_directory( directory / "folder" );

  // An empty m_Good means that the case has no good run of its own.
  struct Case
  {
    std::vector<std::string> m_Bad;
    std::string m_ExpectedError;
    std::vector<std::string> m_Good;
  };
  // The valid range includes 0 and excludes 1, so 0 and 0.999 must run while 1 and -0.25 must not.
  // The nan case matters because comparisons with nan are false: a check for value < 0 or value >=
  // 1 would let it through.
  const Case cases[] = {
    { { "--adaptive-fix-thresh-factor", "1" },
      "ERROR: --adaptive-fix-thresh-factor value 1 is invalid. Must be >= 0.0 and < 1.0\n",
      { "--adaptive-fix-thresh-factor", "0.5" } },
    { { "--adaptive-fix-thresh-factor", "5" },
      "ERROR: --adaptive-fix-thresh-factor value 5 is invalid. Must be >= 0.0 and < 1.0\n",
      { "--adaptive-fix-thresh-factor", "0" } },
    { { "--adaptive-fix-thresh-factor", "-0.25" },
      "ERROR: --adaptive-fix-thresh-factor value -0.25 is invalid. Must be >= 0.0 and < 1.0\n",
      { "--adaptive-fix-thresh-factor", "0.999" } },
    { { "--adaptive-fix-thresh-factor", "nan" },
      "ERROR: --adaptive-fix-thresh-factor value nan is invalid. Must be >= 0.0 and < 1.0\n",
      { "--adaptive-fix-thresh-factor", "0.25" } },
    { { "--adaptive-fix-thresh-factor-entropy", "1" },
      "ERROR: --adaptive-fix-thresh-factor-entropy value 1 is invalid. Must be >= 0.0 and < 1.0\n",
      { "--adaptive-fix-thresh-factor-entropy", "0.5" } },
    { { "-o", unwritable }, unwritable, { "-o", directory / "out" } },
    { { "-o", directory / "folder" },
      "ERROR: --out-archive " + directory / "folder" + " is a directory, not a file\n",
      { "-o", directory / "folder/out" } },
    // Their limits are what the other runs use.
    { { "--jacobian-constraint-weight", "-1" },
      "ERROR: --jacobian-constraint-weight value -1 is invalid. Must be a finite number >= 0.0\n",
      {} },
    { { "--final-step-size", "2" }, "ERROR: --final-step-size value 2 is invalid. Must be at most the --initial-step-size value 1\n", {} },
  };
  for ( const Case& c : cases )
    for ( const bool bad : { true, false } )
      {
        const std::vector<std::string>& options = bad ? c.m_Bad : c.m_Good;
        if ( options.empty() )
          continue;
        // Takes the value after the option name, so a non-empty list needs at least two entries.
        SCOPED_TRACE( options[1] );
        // Every control point fixed: the good runs show that the value is taken, not what it does.
        std::vector<std::string> arguments
            = { "-d", "2", "--grid-spacing", "8", "--final-step-size", "1", "--fix-warp-x", "--fix-warp-y", "--fix-warp-z" };
        // Appended after the common options on purpose: the case with --final-step-size 2 repeats
        // an option already given as 1, and its expected message requires the later value to win.
        arguments.insert( arguments.end(), options.begin(), options.end() );
        arguments.push_back( archive );
        const ChildResult result = RunChanbend( arguments );
        if ( bad )
          {
            EXPECT_EQ( 1, result.m_ExitCode ) << result.m_StdErr;
            // Checked separately because the expected text for the unwritable output is just its
            // path, which would also match a line that is no error.
            EXPECT_NE( std::string::npos, result.m_StdErr.find( "ERROR: " ) ) << result.m_StdErr;
            EXPECT_NE( std::string::npos, result.m_StdErr.find( c.m_ExpectedError ) ) << result.m_StdErr;
          }
        else
          {
            EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
          }
      }

  // Wide lines, so that each help text stays on one.
  const ChildResult help = RunChild( { PLIX_CHANBEND, "--help" }, { { "PLIX_CONSOLE_LINE_WIDTH", "400" } } );
  EXPECT_NE( std::string::npos, help.m_StdOut.find( "Intensity threshold factor for adaptive parameter fixing. Must be >= 0.0 and < 1.0" ) )
      << help.m_StdOut;
  EXPECT_NE( std::string::npos, help.m_StdOut.find( "Entropy threshold factor for adaptive parameter fixing. Must be >= 0.0 and < 1.0" ) )
      << help.m_StdOut;
}

// Puts each unusable image once on the reference side and once on the floating side, with a sound
// channel opposite, and expects a message that names the side.
TEST( ChanbendTest, ChannelsWithoutStructureOrWithADegenerateGridAreRefused )
{
  TemporaryDirectory directory;
  std::vector<std::string> paths;
  ChanbendTinyArchive( directory, &paths );
  const std::vector<plix::Testing::UnusableImage> unusable
      = plix::Testing::WriteUnusableImages( directory, "channel", *plix::Testing::MakeMultiChannelImage( 0, 10 ) );

  // One channel on each side, so that no other channel's grid is compared with the unusable one.
  for ( const plix::Testing::UnusableImage& image : unusable )
    for ( const bool reference : { true, false } )
      {
        // A fresh directory for each run, so that an output file found there can only come from
        // that run.
        TemporaryDirectory scratch;
        const std::string archive = reference ? ChanbendWriteArchive( scratch, { image.m_Path }, { paths[2] } )
                                              : ChanbendWriteArchive( scratch, { paths[0] }, { image.m_Path } );
        const ChildResult result = RunChanbend( { "-o", scratch / "out", archive } );
        EXPECT_EQ( 1, result.m_ExitCode ) << result.m_StdErr;
        const std::string expected = image.ExpectedError( reference ? "reference channel" : "floating channel" );
        EXPECT_NE( std::string::npos, result.m_StdErr.find( expected ) ) << expected << "\n" << result.m_StdErr;
        EXPECT_FALSE( std::filesystem::exists( scratch / "out.gz" ) );
      }
}

// The first interrupt must end the run in an orderly way with exit code 0 and a partial result; a
// second one, sent while that result is being written, must end it with exit code 3.
TEST( ChanbendTest, InterruptionWritesTheResultAndASecondOneEndsAtOnce )
{
  TemporaryDirectory directory;
  std::vector<std::string> paths;
  const std::string archive = ChanbendTinyArchive( directory, &paths );
  // A schedule of many step sizes, so that the run is still going when the signal arrives.
  const std::vector<std::string> argv
      = { PLIX_CHANBEND, "--verbose", "--grid-spacing", "4", "--final-step-size", "1e-6", "-o", directory / "out", archive };

  // The signal is tied to a line of the verbose output rather than to a delay, so it arrives once
  // the registration is set up, however slow the machine is.
  const ChildResult once = plix::Testing::RunChildWithSignals( argv, { { "Number of parameters is", SIGINT } } );
  EXPECT_EQ( 0, once.m_ExitCode ) << once.m_StdErr;
  EXPECT_NE( std::string::npos, once.m_StdErr.find( "Received INT" ) ) << "the run ended before the signal";
  // Marked as partial, so that it cannot pass for a finished result.
  EXPECT_FALSE( std::filesystem::exists( directory / "out.gz" ) );
  // Reading the channels back shows that the partial archive is complete enough to parse, not
  // merely present.
  EXPECT_EQ( std::vector<std::string>( { paths[0], paths[1] } ),
             plix::Testing::ArchiveStringValues( directory / "out-partial", "registration", "reference_channel" ) );

  // A pipe as the result file holds the program at the write after the first signal, so that the second one finds it
  // still running.
  std::filesystem::remove( directory / "out-partial.gz" );
  // Opening a pipe for writing blocks until somebody opens it for reading, and nobody does here.
  // The earlier partial result had to be removed first, since mkfifo fails when the path exists.
  ASSERT_EQ( 0, mkfifo( ( directory / "out-partial.gz" ).c_str(), 0600 ) );
  // The second signal waits for the program's own report of the first, so the two cannot merge
  // into one.
  const ChildResult twice
      = plix::Testing::RunChildWithSignals( argv, { { "Number of parameters is", SIGINT }, { "Received INT", SIGINT } } );
  EXPECT_EQ( 3, twice.m_ExitCode ) << twice.m_StdErr;
}

// A central 60 mm cube of the real brain at 3 mm: small enough for the suite, yet with samples enough for the default
// metric's sparse joint histograms to steer the warp with some margin (a cube of 16 voxels barely halves the
// residual). The whole brain and the other metric options run in the benchmark.
TEST( ChanbendTest, RecoversAKnownDeformationOfABrainCube )
{
  typedef plix::Testing::ChanbendBrainScenario Scenario;
  TemporaryDirectory directory;
  std::string error;
  // 20 voxels of 3 mm give the 60 mm cube. The error text carries what python printed, for
  // instance about a missing module.
  ASSERT_TRUE( Scenario::Make( directory.GetPath(), 3, error, 20 ) ) << error;
  // With a null warp the residual is the mean length of the displacement itself. The shift alone
  // is about 1.97 mm long, so a mean above 2.0 also needs the bump to contribute.
  const double before = Scenario::MeanResidual( directory.GetPath(), nullptr );
  ASSERT_GT( before, 2.0 ) << "the deformation is too small to show anything";

  // The same problem is solved with the default metric and with -C, and both are held to the same
  // limit.
  for ( const std::vector<std::string>& metric : std::vector<std::vector<std::string>>{ {}, { "-C" } } )
    {
      SCOPED_TRACE( metric.empty() ? "default metric" : metric[0] );
      std::vector<std::string> arguments = { "--grid-spacing", "24", "--final-step-size", "0.25", "-o", directory / "out" };
      arguments.insert( arguments.end(), metric.begin(), metric.end() );
      arguments.push_back( directory / "in.arch" );
      // So that a run that writes nothing cannot pass with the result of the one before.
      std::filesystem::remove( directory / "out.gz" );
      const ChildResult result = RunChanbend( arguments );
      ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;

      plix::ClassStreamInput stream( directory / "out" );
      plix::WarpXform::SmartPtr warp;
      stream >> warp;
      // MeanResidual takes a null warp for the identity, so a missing warp would show up below as
      // a poor registration rather than as a missing result.
      ASSERT_TRUE( warp );
      // A perfect warp T satisfies T(p) + w(T(p)) = p and has residual 0. At least half of the
      // initial residual must go: from 2.4 mm, for example, to 1.2 mm or less.
      EXPECT_LE( Scenario::MeanResidual( directory.GetPath(), warp ), 0.5 * before ) << "mean residual before: " << before << " mm";
    }
}

} // namespace
