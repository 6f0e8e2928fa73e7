#pragma once

#include <system/ThreadPoolGCD.h>
#include <system/Threads.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace plix
{
namespace Testing
{

/// The probe programs run one computation on a pool of the thread count given as their first argument and print
/// the pool size ("pool="), the task count ("tasks=") and every result exactly, so that a test can compare a run
/// on one thread with a run on several.
///
/// Sets the thread count from the first argument and prints the pool size; returns the pool size, or 0 when the
/// argument is missing.
inline size_t
StartThreadCountProbe( const int argc, const char* argv[] )
{
  if ( argc < 2 )
    return 0;
  Threads::SetNumberOfThreads( static_cast<long>( atoi( argv[1] ) ) );
  const size_t threads = ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads();
  printf( "pool=%zu\n", threads );
  return threads;
}

/// A probe's output without the lines that name pool and task counts, which differ between runs by design.
inline std::string
WithoutThreadCounts( const std::string& output )
{
  std::istringstream lines( output );
  std::string result, line;
  while ( std::getline( lines, line ) )
    if ( ( line.rfind( "pool=", 0 ) != 0 ) && ( line.rfind( "tasks=", 0 ) != 0 ) )
      result += line + "\n";
  return result;
}

} // namespace Testing
} // namespace plix
