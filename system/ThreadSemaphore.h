#pragma once

#include <system/CannotBeCopied.h>

#include <cstdint>

#include <pthread.h>

namespace plix
{

/// Counting semaphore on a POSIX mutex and condition variable.
class ThreadSemaphore : private CannotBeCopied
{
public:
  explicit ThreadSemaphore( const unsigned int initial = 0 );
  ~ThreadSemaphore();

  /// Add to the count and wake all waiters.
  void Post( const unsigned int increment = 1 );

  /// Wait until the count is positive, then take one.
  void Wait();

private:
  uint64_t m_Counter;
  pthread_mutex_t m_Mutex;
  pthread_cond_t m_Condition;
};

} // namespace plix
