/*
 * These tests check how the worker count is chosen from the environment and through the setters,
 * and that RunThreads handles each block. The environment cases start a probe program in a child
 * process and compare its output and messages exactly. The setter test works on the count of this
 * process and therefore puts it back at the end.
 */
#include <system/Threads.h>

#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

using plix::Testing::EnvironmentChanges;
using plix::Testing::RunChild;

namespace
{

const std::string InfoLine = "INFO: number of threads set to %s according to environment variable PLIX_NUM_THREADS\n";
const std::string WarningLine
    = "WARNING: environment variable PLIX_NUM_THREADS is set but does not seem to contain a number larger than 0.\n";

std::string
Info( const std::string& value )
{
  // Works on a copy, in which the two characters of the placeholder give way to the value.
  std::string line = InfoLine;
  return line.replace( line.find( "%s" ), 2, value );
}

int
Processors()
{
  return plix::Threads::GetNumberOfProcessors();
}

// The probe prints the thread count twice, as threads and as pool, so both must agree.
std::string
ProbeLine( const int threads )
{
  return "threads=" + std::to_string( threads ) + " processors=" + std::to_string( Processors() ) + " pool=" + std::to_string( threads )
         + "\n";
}

struct EnvironmentCase
{
  const char* m_Name;
  EnvironmentChanges m_Environment;
  std::string m_ExpectedStdErr;
  int m_ExpectedThreads;
};

} // namespace

TEST( ThreadsTest, EnvironmentSetsTheWorkerCountWithItsMessages )
{
  const int processors = Processors();
  // The default is capped at 64: 8 processors give 8, 128 give 64.
  const int defaultCount = std::min( processors, 64 );
  // With 8 processors this is 16: the message must report 16 while the count used is 8.
  const std::string moreThanProcessors = std::to_string( 2 * processors );

  const std::vector<EnvironmentCase> cases = {
    { "neither set", { { "PLIX_NUM_THREADS", std::nullopt }, { "ZEV_NUM_THREADS", std::nullopt } }, "", defaultCount },
    { "one thread", { { "PLIX_NUM_THREADS", "1" }, { "ZEV_NUM_THREADS", std::nullopt } }, Info( "1" ), 1 },
    { "above the processors is limited but reported as read",
      { { "PLIX_NUM_THREADS", moreThanProcessors }, { "ZEV_NUM_THREADS", std::nullopt } },
      Info( moreThanProcessors ),
      processors },
    { "older name used when the new one is unset", { { "PLIX_NUM_THREADS", std::nullopt }, { "ZEV_NUM_THREADS", "1" } }, Info( "1" ), 1 },
    { "new name wins over the older one", { { "PLIX_NUM_THREADS", "1" }, { "ZEV_NUM_THREADS", "junk" } }, Info( "1" ), 1 },
    { "a word", { { "PLIX_NUM_THREADS", "many" }, { "ZEV_NUM_THREADS", std::nullopt } }, WarningLine, defaultCount },
    { "zero", { { "PLIX_NUM_THREADS", "0" }, { "ZEV_NUM_THREADS", std::nullopt } }, WarningLine, defaultCount },
    { "negative", { { "PLIX_NUM_THREADS", "-3" }, { "ZEV_NUM_THREADS", std::nullopt } }, WarningLine, defaultCount },
  };

  for ( const auto& c : cases )
    {
      const auto result = RunChild( { PLIX_SYSTEM_PROBE, "threads" }, c.m_Environment );
      EXPECT_EQ( 0, result.m_ExitCode ) << c.m_Name;
      EXPECT_EQ( c.m_ExpectedStdErr, result.m_StdErr ) << c.m_Name;
      EXPECT_EQ( ProbeLine( c.m_ExpectedThreads ), result.m_StdOut ) << c.m_Name;
    }
}

TEST( ThreadsTest, SettersLimitTheCount )
{
  // The count is static state shared by the whole test program, so it is saved here and restored
  // below.
  const int saved = plix::Threads::NumberOfThreads;
  const int processors = Processors();

  plix::Threads::SetNumberOfThreads( 100L );
  // The processor count does not limit this setter: 100 becomes 64 even on a machine with 8
  // processors.
  EXPECT_EQ( 64, plix::Threads::GetNumberOfThreads() );
  plix::Threads::SetNumberOfThreads( 0L );
  // Zero selects the default, whereas a negative number gives a single thread.
  EXPECT_EQ( std::min( processors, 64 ), plix::Threads::GetNumberOfThreads() );
  plix::Threads::SetNumberOfThreads( -5L );
  EXPECT_EQ( 1, plix::Threads::GetNumberOfThreads() );

  // With true the request may exceed the processors; with false it is cut to their number, so 48
  // becomes 8 on 8 processors.
  EXPECT_EQ( 48, plix::Threads::SetNumberOfThreads( 48, true ) );
  EXPECT_EQ( std::min( 48, processors ), plix::Threads::SetNumberOfThreads( 48, false ) );
  EXPECT_EQ( 1, plix::Threads::SetNumberOfThreads( -2, true ) );

  plix::Threads::NumberOfThreads = saved;
}

namespace
{

struct Block
{
  int m_Index;
  // A pointer lets all blocks share one counter and keeps Block copyable, which an atomic member
  // would not.
  std::atomic<int>* m_Calls;
  int m_Seen = -1;
};

void*
RecordCall( void* arg )
{
  Block& block = *static_cast<Block*>( arg );
  block.m_Seen = block.m_Index;
  ++*block.m_Calls;
  return nullptr;
}

} // namespace

TEST( ThreadsTest, RunThreadsCallsOncePerBlock )
{
  std::atomic<int> calls( 0 );
  std::vector<Block> blocks;
  for ( int i = 0; i < 37; ++i )
    blocks.push_back( Block{ i, &calls } );

  plix::Threads::RunThreads( RecordCall, static_cast<unsigned>( blocks.size() ), blocks.data() );

  EXPECT_EQ( 37, calls.load() );
  // The total alone could hide one block called twice and another skipped; the skipped one would
  // still hold -1 here.
  for ( const auto& block : blocks )
    EXPECT_EQ( block.m_Index, block.m_Seen );
}
