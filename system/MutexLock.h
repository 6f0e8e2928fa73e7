#pragma once

#include <system/CannotBeCopied.h>

#include <pthread.h>

namespace plix
{

/// One POSIX mutex. Constant-initialised, so process-wide objects holding one are usable during static
/// initialisation of any translation unit.
class MutexLock : private CannotBeCopied
{
public:
  constexpr MutexLock() : m_MutexLock( PTHREAD_MUTEX_INITIALIZER ) {}
  ~MutexLock() { pthread_mutex_destroy( &m_MutexLock ); }

  void Lock() { pthread_mutex_lock( &m_MutexLock ); }
  void Unlock() { pthread_mutex_unlock( &m_MutexLock ); }

private:
  pthread_mutex_t m_MutexLock;
};

} // namespace plix
