#pragma once

#include <cstddef>

namespace plix
{

/// The process-wide number of worker threads, and a primitive that runs one call per thread index.
class Threads
{
public:
  /// Configured worker count; 0 until first set.
  static int NumberOfThreads;

  /// The configured count, applying the environment first when nothing has set it yet.
  static int GetNumberOfThreads();

  /// Apply PLIX_NUM_THREADS (or ZEV_NUM_THREADS when that is unset), with a note or warning on standard error;
  /// without a usable value the count becomes min(processors, 64).
  static void CheckEnvironment();

  /// The --threads option: min(n, 64), or min(processors, 64) for 0.
  static void SetNumberOfThreads( const long numberOfThreads );

  /// General setter: 0 means min(processors, 64); otherwise the value limited to 64 when forced and to the number
  /// of processors when not. Negative values count as 1. Returns the new count.
  static int SetNumberOfThreads( const int numberOfThreads, const bool force );

  static int GetMaxThreads() { return 64; }

  /// Number of processors this process may run on.
  static int GetNumberOfProcessors();

  typedef void* ( *ThreadFunction )( void* );

  /// Call threadCall once for each of numberOfThreads consecutive parameter blocks of parameterSize bytes,
  /// concurrently and without any ordering, and return when all calls have returned.
  static void RunThreads( ThreadFunction threadCall, const unsigned numberOfThreads, void* parameters, const size_t parameterSize );

  template <class T> static void RunThreads( ThreadFunction threadCall, const unsigned numberOfThreads, T* parameters )
  {
    RunThreads( threadCall, numberOfThreads, parameters, sizeof( T ) );
  }
};

} // namespace plix
