/*
 * These tests cover the counting semaphore and the thread pool. The pool tests count runs per task
 * and do not expect a fixed thread for a given task, only an index below the thread count.
 */
#include <system/ThreadPoolThreads.h>
#include <system/ThreadSemaphore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

TEST( ThreadSemaphoreTest, WaitBlocksUntilPostAndAPostOfThreeReleasesThree )
{
  plix::ThreadSemaphore semaphore( 0 );
  std::atomic<int> passed( 0 );
  std::vector<std::thread> waiters;
  for ( int i = 0; i < 4; ++i )
    waiters.emplace_back( [&] {
      semaphore.Wait();
      ++passed;
    } );

  // Gives the waiters time to reach Wait, so that one getting through without a post would be
  // noticed.
  std::this_thread::sleep_for( std::chrono::milliseconds( 50 ) );
  EXPECT_EQ( 0, passed.load() );

  semaphore.Post( 3 );
  // Polls for about two seconds or more instead of sleeping a fixed time, so a slow machine does
  // not fail the test.
  for ( int spin = 0; spin < 2000 && passed.load() < 3; ++spin )
    std::this_thread::sleep_for( std::chrono::milliseconds( 1 ) );
  // A fourth waiter released by mistake gets time to show up before the count is checked.
  std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
  EXPECT_EQ( 3, passed.load() );

  // Without this post the fourth waiter would stay blocked and its join would never return.
  semaphore.Post( 1 );
  for ( auto& waiter : waiters )
    waiter.join();
  EXPECT_EQ( 4, passed.load() );
}

namespace
{

struct Slot
{
  std::atomic<int> m_Runs{ 0 };
  // Needs no atomic because one task per run writes to a slot, and runs follow one another.
  size_t m_TaskCount = 0;
};

void
CountRun( void* args, const size_t, const size_t taskCnt, const size_t threadIdx, const size_t threadCnt )
{
  Slot& slot = *static_cast<Slot*>( args );
  ++slot.m_Runs;
  slot.m_TaskCount = taskCnt;
  EXPECT_LT( threadIdx, threadCnt );
}

} // namespace

TEST( ThreadPoolThreadsTest, RunsEveryTaskOnceAcrossRepeatedRuns )
{
  plix::ThreadPoolThreads pool( 3 );
  std::vector<Slot> slots( 11 );
  pool.Run( CountRun, slots );
  pool.Run( CountRun, slots, 5 );

  for ( size_t i = 0; i < slots.size(); ++i )
    {
      // Slots 0 to 4 take part in both runs and keep the task count of the second, 5; slots 5 to
      // 10 keep 11.
      EXPECT_EQ( i < 5 ? 2 : 1, slots[i].m_Runs.load() ) << "task " << i;
      EXPECT_EQ( i < 5 ? 5u : 11u, slots[i].m_TaskCount ) << "task " << i;
    }
  pool.EndThreads();
  // Running again after EndThreads must still work, which brings slot 0 to its third run.
  pool.Run( CountRun, slots, 1 );
  EXPECT_EQ( 3, slots[0].m_Runs.load() );
}

namespace
{

struct ThreadsNestedRun
{
  plix::ThreadPoolThreads* m_Pool;
  size_t m_OuterThread = 99;
  std::vector<size_t> m_InnerThreads = std::vector<size_t>( 5, 99 );
};

void
RecordThread( void* args, const size_t taskIdx, const size_t, const size_t threadIdx, const size_t )
{
  ( *static_cast<std::vector<size_t>*>( args ) )[taskIdx] = threadIdx;
}

void
StartInnerThreadsRun( void* args, const size_t, const size_t, const size_t threadIdx, const size_t )
{
  ThreadsNestedRun& nested = *static_cast<ThreadsNestedRun*>( args );
  nested.m_OuterThread = threadIdx;
  std::vector<void*> pointers( nested.m_InnerThreads.size(), &nested.m_InnerThreads );
  nested.m_Pool->Dispatch( RecordThread, pointers );
}

} // namespace

TEST( ThreadPoolThreadsTest, RunStartedInsideATaskRunsThereInsteadOfDeadlocking )
{
  plix::ThreadPoolThreads pool( 2 );
  std::vector<ThreadsNestedRun> outer( 3, ThreadsNestedRun{ &pool } );

  pool.Run( StartInnerThreadsRun, outer );

  for ( const ThreadsNestedRun& nested : outer )
    {
      // Must come first: if nothing ran, the outer and inner values would all still be 99 and the
      // comparison below would pass.
      ASSERT_LT( nested.m_OuterThread, 2u );
      // Every inner task reports the index of the thread that started the inner run.
      EXPECT_EQ( std::vector<size_t>( 5, nested.m_OuterThread ), nested.m_InnerThreads );
    }

  // The outer run is intact afterwards: the pool still runs plain tasks.
  std::vector<Slot> slots( 4 );
  pool.Run( CountRun, slots );
  for ( const Slot& slot : slots )
    EXPECT_EQ( 1, slot.m_Runs.load() );
}
