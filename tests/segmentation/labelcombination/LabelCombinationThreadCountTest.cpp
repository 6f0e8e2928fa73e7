/*
 * Runs the same probe program in two child processes, with arguments 1 and 4, and requires their
 * outputs to match once the thread counts are taken out.
 */
#include <tests/common/ChildProcess.h>
#include <tests/common/ThreadCountProbe.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST( LabelCombinationThreadCountTest, ResultsDoNotDependOnTheThreadCount )
{
  const plix::Testing::ChildResult one = plix::Testing::RunChild( { PLIX_LABELCOMBINATION_PROBE, "1" } );
  const plix::Testing::ChildResult four = plix::Testing::RunChild( { PLIX_LABELCOMBINATION_PROBE, "4" } );
  ASSERT_EQ( 0, one.m_ExitCode ) << one.m_StdErr;
  ASSERT_EQ( 0, four.m_ExitCode ) << four.m_StdErr;
  EXPECT_NE( std::string::npos, four.m_StdOut.find( "pool=4" ) );
  // Two empty outputs would also compare equal below, hence the minimum size.
  EXPECT_GT( one.m_StdOut.size(), 200000u );
  EXPECT_TRUE( plix::Testing::WithoutThreadCounts( one.m_StdOut ) == plix::Testing::WithoutThreadCounts( four.m_StdOut ) );
}

} // namespace
