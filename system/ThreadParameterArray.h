#pragma once

#include <system/ThreadParameters.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <pthread.h>

namespace plix
{

/// Parameter blocks for tasks run on POSIX threads created for the purpose, at most one thread per block at a time.
template <class TClass, class TParam = ThreadParameters<TClass>> class ThreadParameterArray
{
public:
  typedef void* ( *ThreadFunction )( void* );

  ThreadParameterArray( TClass* const thisObject, const size_t numberOfThreads )
      : m_NumberOfThreads( numberOfThreads ), m_Ptr( numberOfThreads )
  {
    for ( size_t i = 0; i < m_NumberOfThreads; ++i )
      {
        m_Ptr[i].m_ThisObject = thisObject;
        m_Ptr[i].m_ThisThreadIndex = static_cast<unsigned int>( i );
        m_Ptr[i].m_NumberOfThreads = static_cast<unsigned int>( m_NumberOfThreads );
        m_Ptr[i].m_ThreadID = 0;
      }
  }

  TParam& operator[]( const size_t i ) { return m_Ptr[i]; }

  size_t GetNumberOfThreads() const { return m_NumberOfThreads; }

  /// Run numberOfTasks tasks, at most one per block at a time: the first fill all blocks, and each further task
  /// starts in the block of the oldest running one once that has been joined. With a single block all tasks run
  /// in the calling thread. Task k sees m_ThisThreadIndex = taskOffset + k.
  void RunInParallelFIFO( ThreadFunction threadCall, const size_t numberOfTasks, const size_t taskOffset = 0 )
  {
    if ( m_NumberOfThreads == 1 )
      {
        for ( size_t k = 0; k < numberOfTasks; ++k )
          {
            m_Ptr[0].m_ThisThreadIndex = static_cast<unsigned int>( taskOffset + k );
            threadCall( &m_Ptr[0] );
          }
        return;
      }

    pthread_attr_t attr;
    pthread_attr_init( &attr );
    pthread_attr_setscope( &attr, PTHREAD_SCOPE_SYSTEM );

    size_t k = 0;
    for ( ; k < m_NumberOfThreads && k < numberOfTasks; ++k )
      this->StartTask( attr, threadCall, k, taskOffset + k );

    size_t slot = 0;
    for ( ; k < numberOfTasks; ++k )
      {
        this->JoinSlot( slot );
        this->StartTask( attr, threadCall, slot, taskOffset + k );
        slot = ( slot + 1 ) % m_NumberOfThreads;
      }

    for ( size_t n = 0; n < m_NumberOfThreads && n < numberOfTasks; ++n )
      {
        this->JoinSlot( slot );
        slot = ( slot + 1 ) % m_NumberOfThreads;
      }

    pthread_attr_destroy( &attr );
  }

private:
  size_t m_NumberOfThreads;
  std::vector<TParam> m_Ptr;

  void StartTask( const pthread_attr_t& attr, ThreadFunction threadCall, const size_t slot, const size_t taskIndex )
  {
    m_Ptr[slot].m_ThisThreadIndex = static_cast<unsigned int>( taskIndex );
    const int status = pthread_create( &m_Ptr[slot].m_ThreadID, &attr, threadCall, &m_Ptr[slot] );
    if ( status )
      {
        fprintf( stderr, "Creation of thread #%d failed with status %d.\n", static_cast<int>( taskIndex ), status );
        exit( 1 );
      }
  }

  void JoinSlot( const size_t slot )
  {
    if ( m_Ptr[slot].m_ThreadID )
      {
        pthread_join( m_Ptr[slot].m_ThreadID, nullptr );
        m_Ptr[slot].m_ThreadID = 0;
      }
  }
};

} // namespace plix
