/*
 * Compares the metrics' values and gradients across thread counts. Each run starts the probe
 * program as a child process with the count as its argument, so the runs share no state in memory.
 * The printed lines are collected by name and then compared with those of the single-threaded run.
 */
#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

/// The probe's numbers by name: values, and gradient components in order.
std::map<std::string, std::vector<double>>
GroupwiseThreadCountRun( const std::string& threads )
{
  const plix::Testing::ChildResult result = plix::Testing::RunChild( { PLIX_GROUPWISE_PROBE, "metrics", threads } );
  // These are EXPECT checks because an ASSERT cannot be used in a function that returns a value.
  // After a failed run the parsing still goes on, and a missing name shows up later when at()
  // throws.
  EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr.substr( 0, 2000 );
  EXPECT_EQ( 0u, result.m_StdOut.find( "pool=" + threads + "\n" ) ) << result.m_StdOut.substr( 0, 80 );

  std::map<std::string, std::vector<double>> numbers;
  std::istringstream lines( result.m_StdOut );
  std::string line;
  while ( std::getline( lines, line ) )
    {
      std::istringstream words( line );
      std::string name, last, word;
      words >> name;
      while ( words >> word )
        last = word;
      // The first word is the name and the last is the number; words between them are ignored.
      // Components are kept in the order printed, so that order must not depend on the threads.
      if ( name.rfind( "pool=", 0 ) != 0 )
        numbers[name].push_back( std::strtod( last.c_str(), nullptr ) );
    }
  return numbers;
}

TEST( GroupwiseMetricThreadCount, LocalGradientsAreIdenticalOnOneTwoAndFourThreads )
{
  const std::map<std::string, std::vector<double>> one = GroupwiseThreadCountRun( "1" );
  ASSERT_EQ( 1u, one.at( "rmi-value" ).size() );
  // Pins the length to 2304, so that two empty or shortened gradients cannot pass as equal.
  ASSERT_EQ( 3u * 3 * 8 * 8 * 4, one.at( "rmi-gradient" ).size() );
  ASSERT_EQ( one.at( "rmi-gradient" ).size(), one.at( "congealing-gradient" ).size() );

  for ( const std::string threads : { "2", "4" } )
    {
      const std::map<std::string, std::vector<double>> several = GroupwiseThreadCountRun( threads );
      // Integer sums and per-control-point work: bit for bit the same.
      EXPECT_EQ( one.at( "rmi-value" ), several.at( "rmi-value" ) ) << threads;
      EXPECT_EQ( one.at( "rmi-gradient" ), several.at( "rmi-gradient" ) ) << threads;
      EXPECT_EQ( one.at( "congealing-gradient" ), several.at( "congealing-gradient" ) ) << threads;
      // The entropies are summed per task, and the tasks follow the thread count.
      EXPECT_NEAR( one.at( "congealing-value" )[0], several.at( "congealing-value" )[0],
                   1e-12 * std::fabs( one.at( "congealing-value" )[0] ) )
          << threads;
    }
}

} // namespace
