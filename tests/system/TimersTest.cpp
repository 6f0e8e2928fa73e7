/*
 * These tests compare clock readings taken before and after known work, checking mainly lower
 * bounds because a busy machine can add time.
 */
#include <system/Timers.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/CpuWork.h>

#include <gtest/gtest.h>

#include <ctime>

TEST( TimersTest, CpuClocksAdvanceWithWork )
{
  const double process = plix::Timers::GetTimeProcess();
  const double thread = plix::Timers::GetTimeThread();
  plix::Testing::SpendCpuSeconds( 0.05 );
  EXPECT_GE( plix::Timers::GetTimeThread() - thread, 0.05 );
  EXPECT_GE( plix::Timers::GetTimeProcess() - process, 0.05 );
}

TEST( TimersTest, ProcessClockIncludesFinishedChildren )
{
  // Subtracting the thread clock removes the CPU time of this thread itself, so the growth
  // measured below comes from the child.
  const double before = plix::Timers::GetTimeProcess() - plix::Timers::GetTimeThread();
  // A child that spends its time in the CPU: generating random bytes is work of the kernel for the child.
  const auto result = plix::Testing::RunChild( { "/usr/bin/dd", "if=/dev/urandom", "bs=1M", "count=128", "status=none", "of=/dev/null" } );
  ASSERT_EQ( 0, result.m_ExitCode );
  const double after = plix::Timers::GetTimeProcess() - plix::Timers::GetTimeThread();
  EXPECT_GE( after - before, 0.05 );
}

TEST( TimersTest, WalltimeIsWholeSecondsSinceTheEpoch )
{
  const double before = static_cast<double>( time( nullptr ) );
  const double walltime = plix::Timers::GetWalltime();
  EXPECT_EQ( std::floor( walltime ), walltime );
  EXPECT_GE( walltime, before );
  // The second may change between the two calls: after a reading of 100, both 100 and 101 are
  // valid.
  EXPECT_LE( walltime, before + 1 );
}
