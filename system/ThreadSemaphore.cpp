/*
 * Keeps a count under a mutex: Post raises it and wakes the waiters, and Wait blocks at zero.
 */
#include <system/ThreadSemaphore.h>

namespace plix
{

ThreadSemaphore::ThreadSemaphore( const unsigned int initial ) : m_Counter( initial )
{
  pthread_mutex_init( &m_Mutex, nullptr );
  pthread_cond_init( &m_Condition, nullptr );
}

ThreadSemaphore::~ThreadSemaphore()
{
  pthread_cond_destroy( &m_Condition );
  pthread_mutex_destroy( &m_Mutex );
}

void
ThreadSemaphore::Post( const unsigned int increment )
{
  pthread_mutex_lock( &m_Mutex );
  m_Counter += increment;
  pthread_mutex_unlock( &m_Mutex );
  pthread_cond_broadcast( &m_Condition );
}

void
ThreadSemaphore::Wait()
{
  pthread_mutex_lock( &m_Mutex );
  // Tested again after each wake-up, because a broadcast wakes all waiters and others may have
  // taken the counts first.
  while ( !m_Counter )
    pthread_cond_wait( &m_Condition, &m_Mutex );
  --m_Counter;
  pthread_mutex_unlock( &m_Mutex );
}

} // namespace plix
