#include <tests/common/ChildProcess.h>
#include <tests/common/ThreadCountProbe.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

/// Every filter and distance map of a volume with padding, on one worker and on eight: bit for bit the same.
TEST( FilterThreadCount, ResultsAreIdenticalForOneAndEightWorkers )
{
  const plix::Testing::ChildResult one = plix::Testing::RunChild( { PLIX_FILTER_PROBE, "1" } );
  const plix::Testing::ChildResult eight = plix::Testing::RunChild( { PLIX_FILTER_PROBE, "8" } );
  ASSERT_EQ( 0, one.m_ExitCode ) << one.m_StdErr;
  ASSERT_EQ( 0, eight.m_ExitCode ) << eight.m_StdErr;

  EXPECT_EQ( 0u, one.m_StdOut.find( "pool=1\n" ) ) << one.m_StdOut.substr( 0, 80 );
  EXPECT_EQ( 0u, eight.m_StdOut.find( "pool=8\n" ) ) << eight.m_StdOut.substr( 0, 80 );
  // The fast filters marked boxes without values, and every result was printed.
  EXPECT_NE( std::string::npos, one.m_StdOut.find( "\npadding\n" ) );
  EXPECT_GT( one.m_StdOut.size(), 15u * 23 * 19 * 17 * 8 );

  EXPECT_EQ( plix::Testing::WithoutThreadCounts( one.m_StdOut ), plix::Testing::WithoutThreadCounts( eight.m_StdOut ) );
}

} // namespace
