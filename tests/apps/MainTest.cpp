/*
 * Runs the PLIX_SYSTEM_PROBE program as a child process, once per table row, and compares how it
 * ended with that row: the exit code in the first test; the signal, the exit code and the whole
 * error output in the second.
 */
#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

using plix::Testing::RunChild;

TEST( MainTest, BodyResultAndExitExceptionBecomeTheExitCode )
{
  struct Case
  {
    const char* m_Command;
    const char* m_Argument;
    int m_ExpectedExitCode;
  };
  const Case cases[] = {
    { "return", "0", 0 },
    { "return", "7", 7 },
    { "throw-exit", "2", 2 },
    { "throw-exit", "0", 0 },
  };
  for ( const auto& c : cases )
    {
      const auto result = RunChild( { PLIX_SYSTEM_PROBE, c.m_Command, c.m_Argument } );
      EXPECT_EQ( c.m_ExpectedExitCode, result.m_ExitCode ) << c.m_Command << " " << c.m_Argument;
    }
}

TEST( MainTest, EveryOtherExceptionEndsWithAnErrorLineAndExitCodeOne )
{
  struct Case
  {
    const char* m_Command;
    const char* m_Line;
  };
  const Case cases[] = {
    { "throw-library", "ERROR: library error\n" },
    { "throw-text", "ERROR: text error\n" },
    { "throw-memory", "ERROR: out of memory\n" },
    { "throw-number", "ERROR: the program was ended by an error of unknown kind\n" },
  };
  for ( const auto& c : cases )
    {
      const auto result = RunChild( { PLIX_SYSTEM_PROBE, c.m_Command, "3" } );
      // A signal of 0 tells an exception that was caught and turned into a normal exit from one
      // that ended the process by abort.
      EXPECT_EQ( 0, result.m_Signal ) << c.m_Command;
      EXPECT_EQ( 1, result.m_ExitCode ) << c.m_Command;
      EXPECT_EQ( c.m_Line, result.m_StdErr ) << c.m_Command;
    }
}
