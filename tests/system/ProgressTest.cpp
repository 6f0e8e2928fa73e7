/*
 * Tests how nested progress ranges combine into one fraction and what the console reporter prints.
 * Static calls open, advance and close ranges, and the reporter object alive at the time receives
 * each update. An inner range refines one step of the range around it, so the outermost fraction
 * moves smoothly. The console tests capture std::cout and vary the verbosity level and one
 * environment variable, both of which are process-wide and are restored afterwards.
 */
#include <system/DebugOutput.h>
#include <system/Progress.h>
#include <system/ProgressConsole.h>
#include <system/Timers.h>

#include <tests/common/CpuWork.h>
#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>

namespace
{

/// Remembers the state at each update.
class RecordingProgress : public plix::Progress
{
public:
  // Outside the range 0 to 1, so a missing update cannot pass for a real fraction.
  double m_LastFraction = -1;
  std::string m_LastTaskName;

protected:
  ResultCode UpdateProgress() override
  {
    m_LastFraction = this->GetFractionComplete();
    m_LastTaskName = this->GetCurrentTaskName();
    // Differs from the 0 that SetProgress() returns without a reporter, so a test can see that
    // this value is passed through.
    return 7;
  }
};

/// Sets the verbosity level for one test.
class VerbosityLevel
{
public:
  explicit VerbosityLevel( const int level ) : m_Saved( plix::DebugOutput::GetGlobalLevel() )
  {
    plix::DebugOutput::SetGlobalLevel( level );
  }
  ~VerbosityLevel() { plix::DebugOutput::SetGlobalLevel( m_Saved ); }

private:
  int m_Saved;
};

/// Runs the host-viewer tests with the host's variable set, and the others without.
class ProgressConsoleTest : public ::testing::Test
{
protected:
  // The variable may be inherited from the environment of the test run, so it is cleared before
  // each test as well as after it.
  void SetUp() override { unsetenv( "Slicer3_HOME" ); }
  void TearDown() override { unsetenv( "Slicer3_HOME" ); }
};

} // namespace

TEST( ProgressTest, CallsWithoutReporterDoNothing )
{
  plix::Progress::Begin( 0, 10, 1, "nothing" );
  EXPECT_EQ( 0u, plix::Progress::SetProgress( 5 ) );
  plix::Progress::Done();
}

TEST( ProgressTest, NestedRangesCombineIntoTheOutermostFraction )
{
  RecordingProgress progress;
  EXPECT_EQ( 0, progress.GetFractionComplete() );
  EXPECT_EQ( "", progress.GetCurrentTaskName() );

  plix::Progress::Begin( 0, 10, 1, "Task" );
  EXPECT_TRUE( progress.IsTopLevel() );
  EXPECT_EQ( 7u, plix::Progress::SetProgress( 5 ) ) << "the reporter's result is handed back";
  EXPECT_DOUBLE_EQ( 0.5, progress.m_LastFraction );
  plix::Progress::Done();

  plix::Progress::Begin( 0, 4, 1, "Outer" );
  plix::Progress::SetProgress( 1 );
  plix::Progress::Begin( 0, 100, 1, "Inner" );
  EXPECT_FALSE( progress.IsTopLevel() );
  plix::Progress::SetProgress( 50 );
  // One outer step is done and the inner range is half through the next: 1.5 of 4, or 0.375.
  EXPECT_DOUBLE_EQ( ( 1 + 0.5 - 0 ) / 4, progress.m_LastFraction );
  EXPECT_EQ( "Outer", progress.m_LastTaskName );

  // A third level inside a range that does not start at 0 and steps by 2.
  plix::Progress::Begin( 10, 20, 2, "Innermost" );
  // 15 lies halfway from 10 to 20. That half counts for one step of the inner range, giving 50.5 /
  // 100 = 0.505, and the outer range then stands at 1.505 / 4 = 0.37625.
  plix::Progress::SetProgress( 15 );
  const double inner = ( 50 + 0.5 * 1 - 0 ) / 100;
  EXPECT_DOUBLE_EQ( ( 1 + inner * 1 - 0 ) / 4, progress.m_LastFraction );
  plix::Progress::Done();
  plix::Progress::Done();

  // Closing the inner ranges drops their share, so the outer range is back at its own 1 of 4.
  EXPECT_DOUBLE_EQ( 0.25, progress.GetFractionComplete() );
  plix::Progress::Done();
  plix::Progress::Done(); // no range open: nothing happens
  EXPECT_EQ( 0, progress.GetFractionComplete() );
}

TEST( ProgressTest, RangeFractionCountsTheNestedStep )
{
  const plix::Progress::Range range( 10, 20, 2, "" );
  EXPECT_DOUBLE_EQ( 0.0, range.GetFractionComplete() );
  plix::Progress::Range moved = range;
  // Half of the nested step of 2 adds 1 to the position: ( 14 + 1 - 10 ) / 10 = 0.5.
  moved.m_Current = 14;
  EXPECT_DOUBLE_EQ( 0.5, moved.GetFractionComplete( 0.5 ) );
}

TEST( ProgressTest, DestroyedReporterIsNoLongerCalled )
{
  {
    RecordingProgress progress;
    // The range is still open when the reporter is destroyed, so the calls after this block start
    // from an unfinished state.
    plix::Progress::Begin( 0, 10, 1, "gone" );
  }
  // The sanitizer build would catch any touch of the destroyed object.
  plix::Progress::Begin( 0, 10, 1, "after" );
  EXPECT_EQ( 0u, plix::Progress::SetProgress( 3 ) );
  plix::Progress::Done();
}

TEST_F( ProgressConsoleTest, ConsoleLineAppearsOnlyFromVerbosityLevelTwo )
{
  struct Case
  {
    int m_Level;
    const char* m_TaskName;
    double m_End;
    const char* m_Expected;
  };
  const Case cases[] = {
    { 2, "Task", 10, "Task: 50 %\r" }, { 3, "", 10, "50 %\r" }, { 1, "Task", 10, "" }, { 0, "Task", 10, "" },
    { 2, "Empty", 0, "Empty: 0 %\r" }, // a range without extent
  };
  for ( const Case& c : cases )
    {
      VerbosityLevel level( c.m_Level );
      plix::Testing::StreamCapture output( std::cout );
      {
        // The reporter lives in its own block so that anything printed at its destruction is
        // captured before the text is compared.
        plix::ProgressConsole progress( "P" );
        plix::Progress::Begin( 0, c.m_End, 1, c.m_TaskName );
        EXPECT_EQ( 0u, plix::Progress::SetProgress( 5 ) );
        plix::Progress::Done();
      }
      EXPECT_EQ( c.m_Expected, output.GetText() ) << "level " << c.m_Level << ", task " << c.m_TaskName;
    }
}

TEST_F( ProgressConsoleTest, HostViewerGetsItsTagsWhateverTheVerbosity )
{
  setenv( "Slicer3_HOME", "/opt/host", 1 );
  VerbosityLevel level( 0 );
  plix::Testing::StreamCapture output( std::cout );

  // Taken before the reporter exists, so the difference computed after its end bounds the time it
  // can report.
  const double beforeConstruction = plix::Timers::GetTimeProcess();
  {
    plix::ProgressConsole progress( "P" );
    plix::Testing::SpendCpuSeconds( 0.1 ); // before the top-level range: not counted
    plix::Progress::Begin( 0, 4, 1, "Outer" );
    plix::Progress::SetProgress( 1 );
    plix::Progress::Begin( 0, 100, 1, "Inner" );
    plix::Progress::SetProgress( 50 );
    plix::Testing::SpendCpuSeconds( 0.05 );
    plix::Progress::Done();
    plix::Progress::Done();
  }
  const double total = plix::Timers::GetTimeProcess() - beforeConstruction;

  // There is one start and one end block although two ranges were opened. The fractions are 1 / 4
  // and ( 1 + 0.5 ) / 4.
  const std::regex expected( "<filter-start>\n"
                             "<filter-name>P</filter-name>\n"
                             "<filter-comment> \"P\" </filter-comment>\n"
                             "</filter-start>\n"
                             "<filter-progress>0.25</filter-progress>\n"
                             "<filter-progress>0.375</filter-progress>\n"
                             "<filter-end>\n"
                             "<filter-name>P</filter-name>\n"
                             "<filter-time>([0-9.e+-]+)</filter-time>\n"
                             "</filter-end>\n" );
  std::smatch match;
  const std::string text = output.GetText();
  ASSERT_TRUE( std::regex_match( text, match, expected ) ) << text;
  const double seconds = std::stod( match[1] );
  EXPECT_GE( seconds, 0.05 );
  // The total includes the 0.1 s spent before Begin(), so the reported time has to fall short of
  // it by a clear margin.
  EXPECT_LT( seconds, total - 0.05 );
}
