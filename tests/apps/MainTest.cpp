#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

#include <csignal>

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

TEST( MainTest, OtherExceptionsAreNotCaught )
{
  const auto result = RunChild( { PLIX_SYSTEM_PROBE, "throw-library" }, { { "ASAN_OPTIONS", "handle_abort=0:detect_leaks=0" } } );
  EXPECT_EQ( SIGABRT, result.m_Signal );
  EXPECT_NE( std::string::npos, result.m_StdErr.find( "library error" ) );
}
