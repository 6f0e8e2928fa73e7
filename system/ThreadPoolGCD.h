#pragma once

#include <system/CannotBeCopied.h>
#include <system/SerialQueue.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace plix
{

/// The process-wide pool of worker queues that nearly all parallel loops use.
///
/// Contract that callers rely on: in a run of T tasks on N workers, task i runs on worker i mod N, each worker
/// runs its tasks one after another in increasing order, and the run returns when all tasks are done. So a
/// caller may keep one accumulator per worker index and add them after the run. A run started from inside a
/// task of the same pool runs its tasks in that task, in order, instead of waiting on its own queue.
class ThreadPoolGCD : private CannotBeCopied
{
public:
  /// Task function: parameter block, task index, number of tasks, worker index, number of workers.
  typedef void ( *TaskFunction )( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t threadCnt );

  /// A pool of n workers; 0 means the configured thread count.
  explicit ThreadPoolGCD( const size_t numberOfThreads = 0 );
  ~ThreadPoolGCD();

  size_t GetNumberOfThreads() const { return m_NumberOfThreads; }

  /// Run numberOfTasks tasks (0: one per parameter pointer) and wait for them. Zero tasks is a caller error that
  /// ends the process with exit code 1. An exception thrown by a task is thrown again here once every task has
  /// ended (the first one, when several threw); the tasks that had not begun by then are skipped.
  void Dispatch( TaskFunction taskFunction, std::vector<void*>& parameterPointers, const size_t numberOfTasks = 0 );

  /// Run one task per element of a parameter vector (or the first numberOfTasks of them) and wait for them.
  template <class TParam> void Run( TaskFunction taskFunction, std::vector<TParam>& taskParameters, const size_t numberOfTasks = 0 )
  {
    std::vector<void*> parameterPointers = GetParameterPointers( taskParameters );
    this->Dispatch( taskFunction, parameterPointers, numberOfTasks );
  }

  /// The addresses of the elements of a task-parameter vector, as Dispatch takes them.
  template <class TParam> static std::vector<void*> GetParameterPointers( std::vector<TParam>& taskParameters )
  {
    std::vector<void*> parameterPointers( taskParameters.size() );
    for ( size_t idx = 0; idx < taskParameters.size(); ++idx )
      parameterPointers[idx] = static_cast<void*>( &taskParameters[idx] );
    return parameterPointers;
  }

  /// The process-wide pool, created on first use with the thread count configured at that moment and never
  /// resized afterwards.
  static ThreadPoolGCD& GetGlobalThreadPool();

private:
  /// Whether the calling thread is one of this pool's workers.
  bool IsWorkerThread() const;

  size_t m_NumberOfThreads;
  std::vector<std::unique_ptr<SerialQueue>> m_Queues;

  /// Runs in progress; at process exit these decide whether workers can be joined.
  std::atomic<int> m_RunsInProgress;
};

} // namespace plix
