/*
 * A run moves through two semaphores: Dispatch stores the task function and parameters in members,
 * posts one count per task on the first, and takes one count per finished task from the second.
 * Each pooled thread takes a count, draws the next task index under a lock, runs that task and
 * reports back. Since the run's state lives in the pool, one run must end before another outside
 * caller starts the next. Threads start with the first run and stay blocked between runs until
 * EndThreads.
 */
#include <system/ThreadPoolThreads.h>

#include <system/Console.h>
#include <system/InternalCheck.h>
#include <system/Threads.h>

#include <cstdlib>

namespace plix
{

namespace
{

/// The record of the pooled thread that runs the calling code; null outside every pool.
thread_local const ThreadPoolThreads::ThreadPoolThreadsArg* CurrentPooledThread = nullptr;

} // namespace

ThreadPoolThreads::ThreadPoolThreads( const size_t numberOfThreads )
    : m_TaskWaitingSemaphore( 0 ), m_ThreadWaitingSemaphore( 0 ), m_NumberOfTasks( 0 ), m_NextTaskIndex( 0 ), m_TaskFunction( nullptr ),
      m_NumberOfThreads( numberOfThreads ? numberOfThreads : Threads::GetNumberOfThreads() ), m_ThreadsRunning( false ),
      m_ContinueThreads( true )
{
  // Zero marks a slot without a thread, which EndThreads skips.
  m_ThreadID.resize( m_NumberOfThreads, 0 );
  // Sized once and never resized, because every pooled thread keeps a pointer to its element.
  m_ThreadArgs.resize( m_NumberOfThreads );
}

ThreadPoolThreads::~ThreadPoolThreads() { this->EndThreads(); }

void
ThreadPoolThreads::StartThreads()
{
  if ( m_ThreadsRunning )
    return;

  m_ContinueThreads = true;

  pthread_attr_t attr;
  pthread_attr_init( &attr );
  pthread_attr_setscope( &attr, PTHREAD_SCOPE_SYSTEM );
  for ( size_t idx = 0; idx < m_NumberOfThreads; ++idx )
    {
      m_ThreadArgs[idx] = ThreadPoolThreadsArg{ this, idx };
      const int status = pthread_create( &m_ThreadID[idx], &attr, plixThreadPoolThreadFunction, &m_ThreadArgs[idx] );
      if ( status )
        {
          StdErr.printf( "Creation of pooled thread #%u failed with status %d.\n", static_cast<unsigned>( idx ), status );
          exit( 1 );
        }
    }
  pthread_attr_destroy( &attr );

  m_ThreadsRunning = true;
}

void
ThreadPoolThreads::EndThreads()
{
  if ( !m_ThreadsRunning )
    return;

  // Cleared before the post, so that each woken thread sees it and leaves after taking one count.
  // Call this between runs only: a thread that takes a task's count now returns without running
  // the task, and Dispatch would keep waiting.
  m_ContinueThreads = false;
  m_TaskWaitingSemaphore.Post( static_cast<unsigned int>( m_NumberOfThreads ) );
  for ( size_t idx = 0; idx < m_NumberOfThreads; ++idx )
    {
      if ( m_ThreadID[idx] )
        {
          pthread_join( m_ThreadID[idx], nullptr );
          m_ThreadID[idx] = 0;
        }
    }
  m_ThreadsRunning = false;
}

void
ThreadPoolThreads::Dispatch( TaskFunction taskFunction, std::vector<void*>& parameterPointers, const size_t numberOfTasks )
{
  const size_t taskCount = numberOfTasks ? numberOfTasks : parameterPointers.size();
  PLIX_INTERNAL_CHECK( taskCount <= parameterPointers.size() );

  // A run started from inside a task would wait for threads of which one is the caller itself, and it would
  // overwrite the run in progress. Its tasks run in the calling task instead, one after another, under the
  // calling thread's index: per-thread accumulators stay safe, since that thread runs nothing else meanwhile.
  if ( CurrentPooledThread && CurrentPooledThread->m_Pool == this )
    {
      for ( size_t idx = 0; idx < taskCount; ++idx )
        taskFunction( parameterPointers[idx], idx, taskCount, CurrentPooledThread->m_Index, m_NumberOfThreads );
      return;
    }

  m_TaskFunction = taskFunction;
  m_TaskParameters = parameterPointers;
  m_NumberOfTasks = taskCount;

  // The previous run left the index at its own task count, so it must restart at 0 before any
  // count is posted.
  m_NextTaskIndexLock.Lock();
  m_NextTaskIndex = 0;
  m_NextTaskIndexLock.Unlock();

  this->StartThreads();

  // Posting comes last, since a thread may start a task at once. With 5 tasks on 2 threads, five
  // counts go out and five come back, whichever thread runs what.
  m_TaskWaitingSemaphore.Post( static_cast<unsigned int>( taskCount ) );
  for ( size_t idx = 0; idx < taskCount; ++idx )
    m_ThreadWaitingSemaphore.Wait();
}

void
ThreadPoolThreads::ThreadFunction( const size_t threadIdx )
{
  while ( true )
    {
      m_TaskWaitingSemaphore.Wait();
      if ( !m_ContinueThreads )
        return;

      m_NextTaskIndexLock.Lock();
      // No range check is needed: one count is posted per task, so n tasks draw exactly the
      // indices 0 to n - 1.
      const size_t taskIdx = m_NextTaskIndex++;
      m_NextTaskIndexLock.Unlock();

      m_TaskFunction( m_TaskParameters[taskIdx], taskIdx, m_NumberOfTasks, threadIdx, m_NumberOfThreads );
      m_ThreadWaitingSemaphore.Post( 1 );
    }
}

ThreadPoolThreads&
ThreadPoolThreads::GetGlobalThreadPool()
{
  static ThreadPoolThreads globalPool( 0 );
  return globalPool;
}

} // namespace plix

void*
plixThreadPoolThreadFunction( void* arg )
{
  const auto* threadArg = static_cast<const plix::ThreadPoolThreads::ThreadPoolThreadsArg*>( arg );
  // Set before any task runs, so that Dispatch can recognise a nested run and the thread's own
  // index.
  plix::CurrentPooledThread = threadArg;
  threadArg->m_Pool->ThreadFunction( threadArg->m_Index );
  return nullptr;
}
