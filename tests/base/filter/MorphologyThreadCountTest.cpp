#include <tests/common/ChildProcess.h>
#include <tests/common/ThreadCountProbe.h>

#include <gtest/gtest.h>

#include <string>

/// Morphology by distance and the reference pushed through several transformations, on one thread and on eight:
/// bit for bit the same.
TEST( MorphologyThreadCount, ResultsAreIdenticalForOneAndEightThreads )
{
  const plix::Testing::ChildResult one = plix::Testing::RunChild( { PLIX_MORPHOLOGY_PROBE, "threads", "1" } );
  const plix::Testing::ChildResult eight = plix::Testing::RunChild( { PLIX_MORPHOLOGY_PROBE, "threads", "8" } );
  ASSERT_EQ( 0, one.m_ExitCode ) << one.m_StdErr;
  ASSERT_EQ( 0, eight.m_ExitCode ) << eight.m_StdErr;

  EXPECT_EQ( 0u, one.m_StdOut.find( "pool=1\n" ) ) << one.m_StdOut.substr( 0, 80 );
  EXPECT_EQ( 0u, eight.m_StdOut.find( "pool=8\n" ) ) << eight.m_StdOut.substr( 0, 80 );
  // Every result was printed, with padding where the warp leaves the data.
  EXPECT_NE( std::string::npos, one.m_StdOut.find( "jacobian average\n" ) );
  EXPECT_NE( std::string::npos, one.m_StdOut.find( "\npadding\n" ) );

  EXPECT_EQ( plix::Testing::WithoutThreadCounts( one.m_StdOut ), plix::Testing::WithoutThreadCounts( eight.m_StdOut ) );
}
