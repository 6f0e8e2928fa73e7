/*
 * Tests the crash handler and the stack printout. Handling a signal ends the process with exit
 * code 1, so those tests run a probe program as a child and inspect its exit code and standard
 * output; the last test prints a backtrace within this process and captures it.
 */
#include <system/StackBacktrace.h>

#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

using plix::Testing::RunChild;

namespace
{

/// Number of "[stack] " frame lines after the header line.
int
CountFrameLines( const std::string& out )
{
  int count = 0;
  for ( size_t pos = out.find( "[stack] " ); pos != std::string::npos; pos = out.find( "[stack] ", pos + 1 ) )
    ++count;
  // The header line carries the same prefix and is taken off: a header and two frames give three
  // matches, hence 2. Output without any such line gives -1.
  return count - 1;
}

// Sanitizers install their own crash reporting; the child must show ours.
const plix::Testing::EnvironmentChanges CrashEnvironment = { { "ASAN_OPTIONS", "handle_segv=0:detect_leaks=0" } };

} // namespace

TEST( StackBacktraceTest, SigusrOnePrintsSignalAndStackAndExitsOne )
{
  const auto result = RunChild( { PLIX_SYSTEM_PROBE, "sigusr1" }, CrashEnvironment );
  EXPECT_EQ( 1, result.m_ExitCode ) << result.m_StdErr;
  // Position 0 means that nothing may be printed ahead of the signal line.
  EXPECT_EQ( 0u, result.m_StdOut.find( "Caught signal " + std::to_string( SIGUSR1 ) + "\n[stack] Execution path:\n" ) ) << result.m_StdOut;
  EXPECT_GE( CountFrameLines( result.m_StdOut ), 1 );
  EXPECT_LE( CountFrameLines( result.m_StdOut ), 15 );
}

TEST( StackBacktraceTest, NullWriteReportsTheFaultingAddressAndExitsOne )
{
  const auto result = RunChild( { PLIX_SYSTEM_PROBE, "null-write" }, CrashEnvironment );
  EXPECT_EQ( 1, result.m_ExitCode ) << result.m_StdErr;
  // glibc prints a null pointer as "(nil)".
  EXPECT_TRUE( std::regex_search( result.m_StdOut, std::regex( "^Caught signal " + std::to_string( SIGSEGV )
                                                               + ", faulty address is \\(nil\\)\n\\[stack\\] Execution path:\n" ) ) )
      << result.m_StdOut;
  EXPECT_GE( CountFrameLines( result.m_StdOut ), 1 );
}

TEST( StackBacktraceTest, CrashInsidePoolTaskExitsOneWithoutHanging )
{
  // The limit of 30 turns a handler that hangs into a failed check on m_TimedOut.
  const auto result = RunChild( { PLIX_SYSTEM_PROBE, "pool-crash" }, CrashEnvironment, 30 );
  EXPECT_FALSE( result.m_TimedOut );
  EXPECT_EQ( 1, result.m_ExitCode ) << result.m_StdErr;
  EXPECT_NE( std::string::npos, result.m_StdOut.find( "Caught signal " + std::to_string( SIGSEGV ) ) );
}

TEST( StackBacktraceTest, StaticInstallsOnceAndPrintBacktraceHonoursLevels )
{
  EXPECT_EQ( &plix::StackBacktrace::Static(), &plix::StackBacktrace::Static() );

  testing::internal::CaptureStdout();
  plix::StackBacktrace::PrintBacktrace( 2 );
  const std::string twoLevels = testing::internal::GetCapturedStdout();
  // The requested number of levels counts frames only, without the header.
  EXPECT_EQ( 2, CountFrameLines( twoLevels ) ) << twoLevels;

  testing::internal::CaptureStdout();
  plix::StackBacktrace::PrintBacktrace( 1000 );
  const std::string allLevels = testing::internal::GetCapturedStdout();
  EXPECT_GT( CountFrameLines( allLevels ), 2 );
  // Asking for 1000 levels still gives no more than 15 frames.
  EXPECT_LE( CountFrameLines( allLevels ), 15 );
}
