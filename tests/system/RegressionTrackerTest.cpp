/*
 * Tests a tracker that records checksums in the file named by an environment variable on a first
 * run and compares against them, in call order, on a later one. Each test closes the recording
 * tracker's scope before the file is read or a second tracker is constructed.
 */
#include <system/RegressionTracker.h>

#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

/// Counts divergences instead of printing them.
class CountingTracker : public plix::RegressionTracker
{
public:
  void Trap() override { ++m_Traps; }
  int m_Traps = 0;
};

class RegressionTrackerTest : public ::testing::Test
{
protected:
  void SetUp() override { setenv( "PLIX_RTRACKER", m_File.c_str(), 1 ); }
  void TearDown() override { unsetenv( "PLIX_RTRACKER" ); }

  // Declared before m_File, whose initializer uses it; members are initialized in declaration
  // order.
  plix::Testing::TemporaryDirectory m_Directory;
  const std::string m_File = m_Directory / "checksums";
};

const std::vector<unsigned char> BlockA = { 0x12 };
const std::vector<unsigned char> BlockB = { 0x01, 0x02 };
const std::vector<unsigned char> BlockC = { 0xAB, 0xCD, 0xEF, 0x01, 0x23 };

} // namespace

TEST_F( RegressionTrackerTest, RecordsRotatingXorChecksums )
{
  {
    CountingTracker tracker;
    tracker.CompareChecksum( BlockA.data(), BlockA.size() );
    tracker.CompareChecksum( BlockB.data(), BlockB.size() );
    // An empty block still takes up a line in the file, with checksum 0.
    tracker.CompareChecksum( BlockC.data(), 0 );
    EXPECT_EQ( 0, tracker.m_Traps );
  }
  // One byte gives itself; two bytes give the first shifted left by 24 bits, XOR the second.
  EXPECT_EQ( "18\n" + std::to_string( ( 0x01u << 24 ) ^ 0x02u ) + "\n0\n", plix::Testing::ReadFile( m_File ) );
}

TEST_F( RegressionTrackerTest, LaterRunTrapsOnEveryDivergenceAndOnMissingValues )
{
  {
    CountingTracker recorder;
    recorder.CompareChecksum( BlockA.data(), BlockA.size() );
    // The file now holds two checksums, for A and then C.
    recorder.CompareChecksum( BlockC.data(), BlockC.size() );
  }

  CountingTracker comparer;
  comparer.CompareChecksum( BlockA.data(), BlockA.size() );
  EXPECT_EQ( 0, comparer.m_Traps );
  // The second call is matched with the second stored value, that of C, whatever block was
  // recorded elsewhere.
  comparer.CompareChecksum( BlockB.data(), BlockB.size() );
  EXPECT_EQ( 1, comparer.m_Traps ) << "differs from the stored checksum";
  comparer.CompareChecksum( BlockA.data(), BlockA.size() );
  EXPECT_EQ( 2, comparer.m_Traps ) << "no stored value left";
}

TEST( RegressionTrackerWithoutFileTest, DoesNothingWhenTheVariableIsUnset )
{
  // This test has no fixture, so it clears the variable itself.
  unsetenv( "PLIX_RTRACKER" );
  CountingTracker tracker;
  tracker.CompareChecksum( BlockA.data(), BlockA.size() );
  EXPECT_EQ( 0, tracker.m_Traps );
}
