#pragma once

#include <system/CannotBeCopied.h>
#include <system/MutexLock.h>
#include <system/ThreadPoolGCD.h>
#include <system/ThreadSemaphore.h>

#include <cstddef>
#include <vector>

#include <pthread.h>

namespace plix
{

/// Alternative pool on persistent POSIX threads with the same task interface as ThreadPoolGCD. Tasks are taken
/// by whichever thread is free, so the worker index says which thread ran a task, not which tasks it ran.
class ThreadPoolThreads : private CannotBeCopied
{
public:
  typedef ThreadPoolGCD::TaskFunction TaskFunction;

  /// Argument record of one pooled thread.
  struct ThreadPoolThreadsArg
  {
    ThreadPoolThreads* m_Pool;
    size_t m_Index;
  };

  /// A pool of n threads (0: the configured thread count); no thread starts before the first run.
  explicit ThreadPoolThreads( const size_t numberOfThreads = 0 );
  ~ThreadPoolThreads();

  size_t GetNumberOfThreads() const { return m_NumberOfThreads; }

  void StartThreads();
  void EndThreads();

  /// Run numberOfTasks tasks (0: one per parameter pointer) and wait for them. Called from inside one of this
  /// pool's tasks, the tasks run in that task, in order, on the calling thread.
  void Dispatch( TaskFunction taskFunction, std::vector<void*>& parameterPointers, const size_t numberOfTasks = 0 );

  template <class TParam> void Run( TaskFunction taskFunction, std::vector<TParam>& taskParameters, const size_t numberOfTasks = 0 )
  {
    std::vector<void*> parameterPointers = ThreadPoolGCD::GetParameterPointers( taskParameters );
    this->Dispatch( taskFunction, parameterPointers, numberOfTasks );
  }

  /// Body of each pooled thread.
  void ThreadFunction( const size_t threadIdx );

  static ThreadPoolThreads& GetGlobalThreadPool();

private:
  ThreadSemaphore m_TaskWaitingSemaphore;
  ThreadSemaphore m_ThreadWaitingSemaphore;
  size_t m_NumberOfTasks;
  size_t m_NextTaskIndex;
  MutexLock m_NextTaskIndexLock;
  TaskFunction m_TaskFunction;
  std::vector<void*> m_TaskParameters;
  std::vector<ThreadPoolThreadsArg> m_ThreadArgs;
  size_t m_NumberOfThreads;
  std::vector<pthread_t> m_ThreadID;
  bool m_ThreadsRunning;
  bool m_ContinueThreads;
};

} // namespace plix

extern "C" void* plixThreadPoolThreadFunction( void* arg );
