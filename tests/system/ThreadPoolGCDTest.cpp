/*
 * These tests check how the pool maps tasks to workers, and how it copes with nested runs,
 * exceptions and process exit. Tasks write what they see into storage owned by the test, which
 * reads it once Run or Dispatch has returned. Cases that end the process run in a child, so the
 * test program survives to check the exit code.
 */
#include <system/ThreadPoolGCD.h>

#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using plix::Testing::RunChild;

namespace
{

struct Record
{
  size_t m_Task;
  size_t m_TaskCount;
  size_t m_Worker;
  size_t m_WorkerCount;
};

// Shared by all tasks of a run. Both vectors are sized by the worker count up front, so a worker
// index is a valid position in them.
struct Log
{
  explicit Log( const size_t workers ) : m_PerWorker( workers ), m_ThreadOfWorker( workers ) {}

  std::mutex m_Mutex;
  std::vector<std::vector<Record>> m_PerWorker;
  std::vector<std::thread::id> m_ThreadOfWorker;
  // A plain int suffices because it changes only under m_Mutex and is read after the run.
  int m_Done = 0;
};

struct TaskParameters
{
  Log* m_Log;
};

void
RecordTask( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t threadCnt )
{
  // Later tasks sleep less, so a pool that did not keep each worker's order would show it.
  std::this_thread::sleep_for( std::chrono::milliseconds( 2 * ( 7 - taskIdx % 7 ) ) );

  Log& log = *static_cast<TaskParameters*>( args )->m_Log;
  std::lock_guard<std::mutex> lock( log.m_Mutex );
  log.m_PerWorker[threadIdx].push_back( Record{ taskIdx, taskCnt, threadIdx, threadCnt } );
  // A default id means no thread has used this worker index yet. The first task claims it, and
  // later tasks with the same index must run on the same thread.
  if ( log.m_ThreadOfWorker[threadIdx] == std::thread::id() )
    log.m_ThreadOfWorker[threadIdx] = std::this_thread::get_id();
  EXPECT_EQ( log.m_ThreadOfWorker[threadIdx], std::this_thread::get_id() ) << "worker index must name one thread";
  ++log.m_Done;
}

} // namespace

TEST( ThreadPoolGCDTest, TaskIRunsOnWorkerIModNInOrderAndAllAreDoneOnReturn )
{
  plix::ThreadPoolGCD pool( 3 );
  ASSERT_EQ( 3u, pool.GetNumberOfThreads() );

  // A fresh log for each round shows that the same pool can be used again and that no task of an
  // earlier run is still pending.
  for ( int repeat = 0; repeat < 3; ++repeat )
    {
      Log log( 3 );
      std::vector<TaskParameters> parameters( 7, TaskParameters{ &log } );

      pool.Run( RecordTask, parameters );

      EXPECT_EQ( 7, log.m_Done );
      // Row w lists the tasks with i mod 3 == w in ascending order: task 5 belongs to worker 2,
      // after task 2.
      const std::vector<std::vector<size_t>> expected = { { 0, 3, 6 }, { 1, 4 }, { 2, 5 } };
      for ( size_t worker = 0; worker < 3; ++worker )
        {
          std::vector<size_t> tasks;
          for ( const auto& record : log.m_PerWorker[worker] )
            {
              tasks.push_back( record.m_Task );
              EXPECT_EQ( 7u, record.m_TaskCount );
              EXPECT_EQ( 3u, record.m_WorkerCount );
            }
          EXPECT_EQ( expected[worker], tasks ) << "worker " << worker;
        }
    }
}

TEST( ThreadPoolGCDTest, TaskCountArgumentLimitsTheRun )
{
  plix::ThreadPoolGCD pool( 2 );
  Log log( 2 );
  std::vector<TaskParameters> parameters( 10, TaskParameters{ &log } );

  pool.Run( RecordTask, parameters, 3 );

  // Ten parameters are supplied but only tasks 0, 1 and 2 run, and they are told a count of 3, not
  // 10.
  EXPECT_EQ( 3, log.m_Done );
  EXPECT_EQ( 3u, log.m_PerWorker[0][0].m_TaskCount );
}

TEST( ThreadPoolGCDTest, ZeroTasksIsAnErrorWithExitCodeOne )
{
  const auto result = RunChild( { PLIX_SYSTEM_PROBE, "pool-zero" } );
  EXPECT_EQ( 1, result.m_ExitCode );
  EXPECT_EQ( "ERROR: trying to run zero tasks on thread pool. Did you forget to resize the parameter vector?\n", result.m_StdErr );
}

TEST( ThreadPoolGCDTest, ProcessExitDoesNotHang )
{
  // exit from inside a task, while the caller waits for the run
  const auto fromTask = RunChild( { PLIX_SYSTEM_PROBE, "pool-exit" }, { { "PLIX_NUM_THREADS", "2" } }, 30 );
  // A hang shows up here as a timeout instead of blocking the whole test program.
  EXPECT_FALSE( fromTask.m_TimedOut );
  EXPECT_EQ( 5, fromTask.m_ExitCode );

  // normal return from main after the pool has run
  const auto afterRun = RunChild( { PLIX_SYSTEM_PROBE, "pool-idle" }, {}, 30 );
  EXPECT_FALSE( afterRun.m_TimedOut );
  EXPECT_EQ( 0, afterRun.m_ExitCode );
}

namespace
{

struct GCDNestedRun
{
  plix::ThreadPoolGCD* m_Pool;
  // Outer tasks run concurrently but each writes only the element of its own task index, so no
  // lock is used.
  std::vector<std::vector<size_t>>* m_WorkersSeen;
};

void
RecordWorker( void* args, const size_t taskIdx, const size_t, const size_t threadIdx, const size_t )
{
  ( *static_cast<std::vector<size_t>*>( args ) )[taskIdx] = threadIdx;
}

void
StartInnerGCDRun( void* args, const size_t taskIdx, const size_t, const size_t, const size_t )
{
  GCDNestedRun& nested = *static_cast<GCDNestedRun*>( args );
  // 99 cannot be a worker index in a pool of two, so an inner task that was skipped leaves a
  // visible mark.
  std::vector<size_t> inner( 5, 99 );
  std::vector<void*> pointers( 5, &inner );
  // The inner tasks write into a local vector, so Dispatch must not return before they are all
  // done.
  nested.m_Pool->Dispatch( RecordWorker, pointers );
  ( *nested.m_WorkersSeen )[taskIdx] = inner;
}

} // namespace

// Three outer tasks occupy both workers, so an inner run that waited for a free worker could wait
// forever. The inner tasks still receive index i mod 2, as in a normal run, which gives 0, 1, 0,
// 1, 0.
TEST( ThreadPoolGCDTest, RunStartedInsideATaskRunsThereInsteadOfDeadlocking )
{
  plix::ThreadPoolGCD pool( 2 );
  std::vector<std::vector<size_t>> workersSeen( 3 );
  std::vector<GCDNestedRun> outer( 3, GCDNestedRun{ &pool, &workersSeen } );

  pool.Run( StartInnerGCDRun, outer );

  for ( const auto& inner : workersSeen )
    EXPECT_EQ( ( std::vector<size_t>{ 0, 1, 0, 1, 0 } ), inner );
}

namespace
{

/// Throws from task 2 of a run, as a task that runs out of memory would; counts the tasks that ran.
void
ThrowFromTaskTwo( void* args, const size_t taskIdx, const size_t, const size_t, const size_t )
{
  // Counting comes before the throw, so task 2 is also recorded as having run.
  ++*static_cast<std::atomic<int>*>( args );
  if ( taskIdx == 2 )
    throw std::runtime_error( "task 2 failed" );
}

} // namespace

TEST( ThreadPoolGCDTest, AnExceptionOfATaskReachesTheCallerAndThePoolRunsOn )
{
  plix::ThreadPoolGCD pool( 2 );
  // One counter per task. Task i runs on worker i mod 2, in order: worker 0 runs tasks 0 and 2 for certain and,
  // once task 2 has thrown, none of its later tasks. How many of worker 1's tasks begin first is a matter of timing.
  std::vector<std::atomic<int>> ran( 40 );
  std::vector<void*> pointers;
  for ( std::atomic<int>& counter : ran )
    pointers.push_back( &counter );
  try
    {
      pool.Dispatch( ThrowFromTaskTwo, pointers );
      ADD_FAILURE() << "the exception of task 2 was lost";
    }
  catch ( const std::runtime_error& error )
    {
      EXPECT_STREQ( "task 2 failed", error.what() );
    }
  EXPECT_EQ( 1, ran[0].load() );
  EXPECT_EQ( 1, ran[2].load() );
  // Steps through worker 0's remaining tasks, 4 to 38. The odd ones belong to worker 1 and are
  // left unchecked.
  for ( size_t task = 4; task < ran.size(); task += 2 )
    EXPECT_EQ( 0, ran[task].load() ) << "task " << task << " began after task 2 had thrown";

  // A new run after the failure must complete all four tasks and must not throw the old exception
  // again.
  Log log( 2 );
  std::vector<TaskParameters> parameters( 4, TaskParameters{ &log } );
  pool.Run( RecordTask, parameters );
  EXPECT_EQ( 4, log.m_Done );
}
