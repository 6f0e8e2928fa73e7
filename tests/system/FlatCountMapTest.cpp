#include <system/FlatCountMap.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace
{

std::map<uint64_t, int>
FlatCountMapTestContents( const plix::FlatCountMap<uint64_t>& map )
{
  std::map<uint64_t, int> contents;
  map.ForEach( [&contents]( const uint64_t key, const int count ) { EXPECT_TRUE( contents.emplace( key, count ).second ) << key; } );
  return contents;
}

} // namespace

// Keys packed from 6-bit levels, as the multi-channel histograms make them: many share their low bits, which an
// identity hash would pile onto few entries. Thousands of keys make the map grow several times.
TEST( FlatCountMapTest, CountsLikeAnOrderedMapThroughGrowthCopiesAndClearing )
{
  std::mt19937_64 random( 20261217 );
  std::uniform_int_distribution<int> level( 0, 63 );
  std::bernoulli_distribution removal( 0.3 );

  plix::FlatCountMap<uint64_t> map;
  std::map<uint64_t, int> expected;
  for ( int n = 0; n < 20000; ++n )
    {
      const uint64_t key = ( static_cast<uint64_t>( level( random ) ) << 18 ) | ( static_cast<uint64_t>( level( random ) ) << 6 ) | 5;
      const int change = removal( random ) ? -1 : 1;
      map[key] += change;
      expected[key] += change;
    }
  ASSERT_GT( expected.size(), 2000u );
  EXPECT_EQ( expected.size(), map.size() );
  EXPECT_EQ( expected, FlatCountMapTestContents( map ) );
  for ( const auto& entry : expected )
    EXPECT_EQ( entry.second, map.Get( entry.first ) );
  EXPECT_EQ( 0, map.Get( 4 ) );

  // A copy is independent of its source; a cleared map forgets every key but counts again.
  plix::FlatCountMap<uint64_t> copy = map;
  map.clear();
  EXPECT_EQ( 0u, map.size() );
  EXPECT_TRUE( FlatCountMapTestContents( map ).empty() );
  EXPECT_EQ( expected, FlatCountMapTestContents( copy ) );
  map[7] += 3;
  EXPECT_EQ( ( std::map<uint64_t, int>{ { 7, 3 } } ), FlatCountMapTestContents( map ) );
  map = copy;
  EXPECT_EQ( expected, FlatCountMapTestContents( map ) );
}

TEST( FlatCountMapTest, KeyWhoseCountReturnsToZeroStays )
{
  plix::FlatCountMap<uint64_t> map;
  map[0] += 1;
  map[0] -= 1;
  EXPECT_EQ( 1u, map.size() );
  EXPECT_EQ( ( std::map<uint64_t, int>{ { 0, 0 } } ), FlatCountMapTestContents( map ) );
}
