#pragma once

#include <system/ThreadParameters.h>
#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace plix
{

/// A loop over independent work items (planes, rows, lines) shared out over the global worker pool.
///
/// With T workers the items go to min(4T - 3, n) tasks, task k taking items k, k + tasks, k + 2 tasks, ...; the
/// surplus of tasks over workers evens out items of unequal cost. The body receives the item and the index of the
/// worker that runs it, so it can use scratch buffers kept per worker: a worker runs its tasks one after another.
/// Each item must write only its own part of any result; then the result does not depend on the worker count.
class ThreadPoolLoop
{
public:
  /// Number of workers of the global pool: the size of per-worker scratch tables.
  static size_t GetNumberOfWorkers() { return ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads(); }

  /// Call body(item, workerIndex) for every item in [0, numberOfItems) and return when all calls are done.
  template <class TBody> static void ForEach( const size_t numberOfItems, const TBody& body )
  {
    if ( !numberOfItems )
      return;

    ThreadPoolGCD& pool = ThreadPoolGCD::GetGlobalThreadPool();
    const size_t numberOfTasks = std::min<size_t>( 4 * pool.GetNumberOfThreads() - 3, numberOfItems );
    std::vector<TaskParameters<TBody>> tasks( numberOfTasks );
    for ( TaskParameters<TBody>& task : tasks )
      {
        task.m_ThisObject = &body;
        task.m_NumberOfItems = numberOfItems;
      }
    pool.Run( RunItems<TBody>, tasks );
  }

private:
  template <class TBody> class TaskParameters : public ThreadParameters<const TBody>
  {
  public:
    size_t m_NumberOfItems = 0;
  };

  template <class TBody>
  static void RunItems( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t )
  {
    const TaskParameters<TBody>& task = *static_cast<const TaskParameters<TBody>*>( args );
    for ( size_t item = taskIdx; item < task.m_NumberOfItems; item += taskCnt )
      ( *task.m_ThisObject )( item, threadIdx );
  }
};

} // namespace plix
