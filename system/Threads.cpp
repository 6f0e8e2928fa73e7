/*
 * Settles how many workers the process uses and offers a loop that runs one call per parameter
 * block. The count is found lazily: the first query reads the environment unless a setter came
 * before it, and every setter stores at least 1, so 0 can stand for "not set yet".
 */
#include <system/Threads.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace plix
{

int Threads::NumberOfThreads = 0;

int
Threads::GetNumberOfThreads()
{
  if ( !NumberOfThreads )
    CheckEnvironment();
  return NumberOfThreads;
}

void
Threads::CheckEnvironment()
{
  const char* env = getenv( "PLIX_NUM_THREADS" );
  if ( !env )
    env = getenv( "ZEV_NUM_THREADS" );

  if ( env )
    {
      // Text without a leading number gives 0 and so ends in the warning.
      const int numberOfThreads = atoi( env );
      if ( numberOfThreads > 0 )
        {
          SetNumberOfThreads( numberOfThreads, false );
          fprintf( stderr, "INFO: number of threads set to %d according to environment variable PLIX_NUM_THREADS\n", numberOfThreads );
        }
      else
        {
          fputs( "WARNING: environment variable PLIX_NUM_THREADS is set but does not seem to contain a number larger than 0.\n", stderr );
        }
    }

  if ( !NumberOfThreads )
    SetNumberOfThreads( 0, false );
}

void
Threads::SetNumberOfThreads( const long numberOfThreads )
{
  // Clamped while still a long: 4294967296 would otherwise become 0 in the cast and select the
  // processor count.
  SetNumberOfThreads( static_cast<int>( std::clamp<long>( numberOfThreads, -1, GetMaxThreads() ) ), true );
}

int
Threads::SetNumberOfThreads( const int numberOfThreads, const bool force )
{
  if ( numberOfThreads == 0 )
    NumberOfThreads = std::min( GetNumberOfProcessors(), GetMaxThreads() );
  else
    NumberOfThreads = std::max( 1, std::min( numberOfThreads, force ? GetMaxThreads() : GetNumberOfProcessors() ) );
  return NumberOfThreads;
}

int
Threads::GetNumberOfProcessors()
{
  cpu_set_t cpuSet;
  CPU_ZERO( &cpuSet );
  // The affinity mask counts only processors this process may use; if it cannot be read, the
  // online processors count instead, and at least 1.
  if ( sched_getaffinity( 0, sizeof( cpuSet ), &cpuSet ) == 0 )
    {
      const int count = CPU_COUNT( &cpuSet );
      if ( count > 0 )
        return count;
    }
  return std::max<int>( 1, static_cast<int>( sysconf( _SC_NPROCESSORS_ONLN ) ) );
}

void
Threads::RunThreads( ThreadFunction threadCall, const unsigned numberOfThreads, void* parameters, const size_t parameterSize )
{
  // Like applying a block over a concurrent queue: a bounded set of helpers pulls indices until all are done.
  std::atomic<unsigned> nextIndex( 0 );
  auto worker = [&]() {
    // The atomic increment hands each index to one worker, and a worker stops at its first index
    // past the end.
    for ( unsigned i = nextIndex++; i < numberOfThreads; i = nextIndex++ )
      threadCall( static_cast<char*>( parameters ) + i * parameterSize );
  };

  // The caller is one of the helpers, so 10 calls on 4 processors start 3 threads.
  const unsigned helpers = std::min<unsigned>( numberOfThreads, static_cast<unsigned>( GetNumberOfProcessors() ) );
  std::vector<std::thread> threads;
  for ( unsigned t = 1; t < helpers; ++t )
    threads.emplace_back( worker );
  worker();
  for ( auto& thread : threads )
    thread.join();
}

} // namespace plix
