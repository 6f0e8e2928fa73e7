/*
 * These tests run up to ten tasks through a parameter array and check which ran, when and in which
 * thread. Each task finds the shared Owner through its parameter block and stamps its start and
 * finish from one counter. The tests read these stamps after RunInParallelFIFO has returned, so
 * they need no lock there.
 */
#include <system/ThreadParameterArray.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

struct Owner
{
  std::mutex m_Mutex;
  std::atomic<int> m_Running{ 0 };
  int m_MaxRunning = 0;
  // Counts starts and finishes together under m_Mutex, so any two events have distinct, ordered
  // stamps.
  int m_Clock = 0;
  // -1 marks a task that never ran; with ten places, task indices must stay below 10.
  std::vector<int> m_Started = std::vector<int>( 10, -1 );
  std::vector<int> m_Finished = std::vector<int>( 10, -1 );
  std::vector<std::thread::id> m_Thread = std::vector<std::thread::id>( 10 );
};

struct Parameters : public plix::ThreadParameters<Owner>
{
  std::vector<int> m_Label{ 7 };
};

void*
Task( void* arg )
{
  Parameters& parameters = *static_cast<Parameters*>( arg );
  Owner& owner = *parameters.m_ThisObject;
  // During a run this field holds the task index, which can exceed the number of threads: 0 to 9
  // with four threads.
  const unsigned k = parameters.m_ThisThreadIndex;
  {
    std::lock_guard<std::mutex> lock( owner.m_Mutex );
    owner.m_Started[k] = owner.m_Clock++;
    owner.m_Thread[k] = std::this_thread::get_id();
    owner.m_MaxRunning = std::max( owner.m_MaxRunning, ++owner.m_Running );
  }
  // Tasks 0 to 4 sleep 1, 3, 5, 2 and 4 ms, so neighbours finish out of order.
  std::this_thread::sleep_for( std::chrono::milliseconds( 1 + ( k * 7 ) % 5 ) );
  {
    std::lock_guard<std::mutex> lock( owner.m_Mutex );
    owner.m_Finished[k] = owner.m_Clock++;
    --owner.m_Running;
  }
  return nullptr;
}

} // namespace

TEST( ThreadParameterArrayTest, BlocksAreConstructedAndNumbered )
{
  Owner owner;
  plix::ThreadParameterArray<Owner, Parameters> array( &owner, 3 );
  for ( unsigned i = 0; i < 3; ++i )
    {
      EXPECT_EQ( &owner, array[i].m_ThisObject );
      EXPECT_EQ( i, array[i].m_ThisThreadIndex );
      EXPECT_EQ( 3u, array[i].m_NumberOfThreads );
      // A member with a constructor of its own must have been built.
      EXPECT_EQ( std::vector<int>{ 7 }, array[i].m_Label );
    }
}

TEST( ThreadParameterArrayTest, OneThreadRunsAllTasksInTheCallerInOrder )
{
  Owner owner;
  plix::ThreadParameterArray<Owner, Parameters> array( &owner, 1 );
  array.RunInParallelFIFO( Task, 10 );
  for ( int k = 0; k < 10; ++k )
    {
      // Without overlap, each task takes two stamps: task 3 starts at 6 and finishes at 7.
      EXPECT_EQ( 2 * k, owner.m_Started[k] );
      EXPECT_EQ( std::this_thread::get_id(), owner.m_Thread[k] );
    }
}

TEST( ThreadParameterArrayTest, FourThreadsRunAtMostFourTasksEachAfterTheOneFourPlacesEarlier )
{
  Owner owner;
  plix::ThreadParameterArray<Owner, Parameters> array( &owner, 4 );
  array.RunInParallelFIFO( Task, 10 );

  EXPECT_LE( owner.m_MaxRunning, 4 );
  for ( int k = 0; k < 10; ++k )
    {
      ASSERT_GE( owner.m_Finished[k], 0 ) << "task " << k << " did not run";
      if ( k >= 4 )
        {
          EXPECT_GT( owner.m_Started[k], owner.m_Finished[k - 4] ) << "task " << k;
        }
    }
}

TEST( ThreadParameterArrayTest, OffsetShiftsTheTaskIndices )
{
  Owner owner;
  plix::ThreadParameterArray<Owner, Parameters> array( &owner, 2 );
  array.RunInParallelFIFO( Task, 3, 5 );
  for ( int k = 0; k < 10; ++k )
    EXPECT_EQ( k >= 5 && k < 8, owner.m_Finished[k] >= 0 ) << "task " << k;
}
