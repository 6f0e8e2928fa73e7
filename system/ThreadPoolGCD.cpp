#include <system/ThreadPoolGCD.h>

#include <system/Console.h>
#include <system/InternalCheck.h>
#include <system/Threads.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace
{

/// What all tasks of one run share: the call and the count of tasks not yet finished.
struct RunState
{
  plix::ThreadPoolGCD::TaskFunction m_TaskFunction;
  void** m_Parameters;
  size_t m_NumberOfTasks;
  size_t m_NumberOfThreads;

  std::mutex m_Mutex;
  std::condition_variable m_Done;
  size_t m_Remaining;

  /// The first exception a task of the run threw; once there is one, the tasks not yet begun are skipped.
  std::exception_ptr m_Exception;
  std::atomic<bool> m_Failed{ false };

  void TaskFailed( std::exception_ptr exception )
  {
    std::lock_guard<std::mutex> lock( m_Mutex );
    if ( !m_Exception )
      m_Exception = exception;
    m_Failed = true;
  }

  void TaskFinished()
  {
    // Notify under the lock: once the waiter sees zero it destroys this object.
    std::lock_guard<std::mutex> lock( m_Mutex );
    if ( --m_Remaining == 0 )
      m_Done.notify_all();
  }

  void Wait()
  {
    std::unique_lock<std::mutex> lock( m_Mutex );
    m_Done.wait( lock, [this] { return m_Remaining == 0; } );
  }
};

struct Task
{
  RunState* m_Run;
  size_t m_TaskIndex;
};

void
ExecuteTask( void* context )
{
  const Task& task = *static_cast<const Task*>( context );
  RunState& run = *task.m_Run;
  // An exception must not leave a worker thread, which would end the process: it goes back to the caller.
  if ( !run.m_Failed )
    {
      try
        {
          run.m_TaskFunction( run.m_Parameters[task.m_TaskIndex], task.m_TaskIndex, run.m_NumberOfTasks,
                              task.m_TaskIndex % run.m_NumberOfThreads, run.m_NumberOfThreads );
        }
      catch ( ... )
        {
          run.TaskFailed( std::current_exception() );
        }
    }
  run.TaskFinished();
}

} // namespace

namespace plix
{

ThreadPoolGCD::ThreadPoolGCD( const size_t numberOfThreads )
    : m_NumberOfThreads( numberOfThreads ? numberOfThreads : Threads::GetNumberOfThreads() ), m_RunsInProgress( 0 )
{
  m_Queues.reserve( m_NumberOfThreads );
  for ( size_t idx = 0; idx < m_NumberOfThreads; ++idx )
    m_Queues.push_back( std::make_unique<SerialQueue>() );
}

ThreadPoolGCD::~ThreadPoolGCD()
{
  // The process may be exiting from inside a task, or while another thread waits on a run. Joining would then
  // wait on the exiting thread itself or on unfinished tasks, so the workers are let go and their queues left
  // alive for them instead.
  if ( this->IsWorkerThread() || m_RunsInProgress.load() > 0 )
    {
      for ( auto& queue : m_Queues )
        {
          queue->Abandon();
          static_cast<void>( queue.release() );
        }
    }
}

void
ThreadPoolGCD::Dispatch( TaskFunction taskFunction, std::vector<void*>& parameterPointers, const size_t numberOfTasks )
{
  const size_t taskCount = numberOfTasks ? numberOfTasks : parameterPointers.size();
  if ( !taskCount )
    {
      StdErr << "ERROR: trying to run zero tasks on thread pool. Did you forget to resize the parameter vector?\n";
      exit( 1 );
    }
  PLIX_INTERNAL_CHECK( taskCount <= parameterPointers.size() );

  // A run started from inside a task would wait on the very queue that runs it. Run it in the calling task
  // instead, one task after another: per-worker accumulators stay safe, since nothing else runs meanwhile.
  if ( this->IsWorkerThread() )
    {
      for ( size_t idx = 0; idx < taskCount; ++idx )
        taskFunction( parameterPointers[idx], idx, taskCount, idx % m_NumberOfThreads, m_NumberOfThreads );
      return;
    }

  ++m_RunsInProgress;

  RunState run;
  run.m_TaskFunction = taskFunction;
  run.m_Parameters = parameterPointers.data();
  run.m_NumberOfTasks = taskCount;
  run.m_NumberOfThreads = m_NumberOfThreads;
  run.m_Remaining = taskCount;

  std::vector<Task> tasks( taskCount );
  for ( size_t idx = 0; idx < taskCount; ++idx )
    {
      tasks[idx] = Task{ &run, idx };
      m_Queues[idx % m_NumberOfThreads]->Async( ExecuteTask, &tasks[idx] );
    }
  run.Wait();

  --m_RunsInProgress;
  if ( run.m_Exception )
    std::rethrow_exception( run.m_Exception );
}

bool
ThreadPoolGCD::IsWorkerThread() const
{
  for ( const auto& queue : m_Queues )
    if ( queue->IsCurrentThread() )
      return true;
  return false;
}

ThreadPoolGCD&
ThreadPoolGCD::GetGlobalThreadPool()
{
  static ThreadPoolGCD globalPool( 0 );
  return globalPool;
}

} // namespace plix
