/*
 * Exercises lists of landmarks and landmark pairs: matching by name, lookup by name, and the text
 * forms written to and read from streams. Each test builds its own lists, mostly through MakeList,
 * so no state passes between tests. Two of the reading tests start from objects that already hold
 * values, which separates what a stream read replaces from what it leaves alone. Order matters
 * throughout, because names may repeat and position then decides which landmark is used.
 */
#include <base/image/LandmarkList.h>
#include <base/image/LandmarkPair.h>
#include <base/image/LandmarkPairList.h>

#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::Testing::V;
using plix::Testing::Vec3;

plix::LandmarkList
MakeList( const std::vector<plix::Landmark>& landmarks )
{
  plix::LandmarkList list;
  list.insert( list.end(), landmarks.begin(), landmarks.end() );
  return list;
}

} // namespace

TEST( LandmarkTest, MatchingPairsSourceLandmarksWithTheFirstTargetOfTheSameNameAfterExistingPairs )
{
  // "a" exists only in the source and "c" only in the target, so neither forms a pair. Both source
  // entries named "b" must take the target at (2, 2, 2) and never the later one at (9, 9, 9),
  // which gives 1 old + 2 new = 3 pairs.
  const plix::LandmarkList source = MakeList( { { "a", V( 0, 0, 0 ) }, { "b", V( 1, 1, 1 ) }, { "b", V( 5, 5, 5 ) } } );
  const plix::LandmarkList target = MakeList( { { "b", V( 2, 2, 2 ) }, { "c", V( 3, 3, 3 ) }, { "b", V( 9, 9, 9 ) } } );

  plix::LandmarkPairList pairs;
  pairs.push_back( plix::LandmarkPair( "old", V( 7, 7, 7 ), V( 8, 8, 8 ), 0.5, false ) );
  pairs.AddLandmarkLists( source, target );

  ASSERT_EQ( 3u, pairs.size() );
  auto it = pairs.begin();
  EXPECT_EQ( "old", it->m_Name );
  // The increment at the top of the body steps past the "old" pair first; the values 1 and 5 then
  // follow the source order.
  for ( const double sourceValue : { 1.0, 5.0 } )
    {
      ++it;
      EXPECT_EQ( "b", it->m_Name );
      EXPECT_EQ( V( sourceValue, sourceValue, sourceValue ), it->m_Location );
      EXPECT_EQ( V( 2, 2, 2 ), it->m_TargetLocation );
      // Matched pairs carry precision -1 and are active, unlike the old pair with 0.5 and false.
      EXPECT_EQ( -1, it->m_Precision );
      EXPECT_TRUE( it->m_Active );
    }
}

TEST( LandmarkTest, NamesAreComparedExactly )
{
  plix::LandmarkList list = MakeList( { { "apex", V( 1, 2, 3 ) }, { "Apex", V( 4, 5, 6 ) } } );

  EXPECT_EQ( V( 4, 5, 6 ), list.FindByName( "Apex" )->m_Location );
  EXPECT_EQ( V( 1, 2, 3 ), list.FindByName( "apex" )->m_Location );
  EXPECT_EQ( list.end(), list.FindByName( "APEX" ) );
  EXPECT_EQ( list.end(), list.FindByName( " apex" ) );

  const plix::LandmarkPairList pairs = [&list] {
    plix::LandmarkPairList result;
    // These names differ from the listed ones only by a leading blank or by case, so no pair may
    // form.
    result.AddLandmarkLists( list, MakeList( { { " apex", V( 0, 0, 0 ) }, { "APEX", V( 0, 0, 0 ) } } ) );
    return result;
  }();
  EXPECT_TRUE( pairs.empty() );
}

TEST( LandmarkTest, WritesTheTextFormsOfLandmarksAndPairs )
{
  std::ostringstream landmarkText;
  landmarkText << plix::Landmark( "apex", V( 1, 2, 3 ) );
  // Two blanks stand before the name: one ends the last coordinate, the other separates the name.
  EXPECT_EQ( "1 2 3  apex\n", landmarkText.str() );

  std::ostringstream pairText;
  pairText << plix::LandmarkPair( "apex", V( 1, 2, 3 ), V( 4, 5, 6 ), 0.25, false );
  // Precision and active flag do not appear in the text, so a written pair cannot restore them.
  EXPECT_EQ( "1 2 3 \t4 5 6 \tapex\n", pairText.str() );
}

TEST( LandmarkTest, ListWrittenAndReadBackKeepsOrderCoordinatesAndNames )
{
  const plix::LandmarkList written
      = MakeList( { { "left eye", V( 1.5, -2, 3 ) }, { "nose", V( 0, 0.25, 1e3 ) }, { "left eye", V( 7, 8, 9 ) } } );
  std::stringstream stream;
  stream << written;

  // Reading appends to what the list holds: 1 kept + 3 read = 4.
  plix::LandmarkList read = MakeList( { { "kept", V( 0, 0, 0 ) } } );
  stream >> read;

  ASSERT_EQ( 4u, read.size() );
  auto from = written.begin();
  auto to = std::next( read.begin() );
  EXPECT_EQ( "kept", read.front().m_Name );
  for ( ; from != written.end(); ++from, ++to )
    {
      EXPECT_EQ( from->m_Name, to->m_Name );
      EXPECT_EQ( from->m_Location, to->m_Location );
    }
}

TEST( LandmarkTest, ReadingAListStopsAtTheFirstLineWithoutThreeNumbers )
{
  struct Case
  {
    const char* text;
    size_t expectedCount;
    const char* lastName;
  };
  // In the second case "x" is no number, so reading ends there and the well-formed line "9 9 9 d"
  // is not reached.
  const Case cases[] = {
    { "", 0, nullptr },
    { "1 2 3 a\n4 5 6 b\nx 7 8 c\n9 9 9 d\n", 2, "b" },
    { "1 2 3 a\n4 5 6 last without line end", 2, "last without line end" },
    { "1 2 a\n", 0, nullptr },
  };
  for ( const Case& c : cases )
    {
      std::istringstream stream( c.text );
      plix::LandmarkList list;
      stream >> list;
      EXPECT_EQ( c.expectedCount, list.size() ) << c.text;
      // A failed count above does not end the test, so the list is checked before back() is used.
      if ( c.lastName && !list.empty() )
        {
          EXPECT_EQ( c.lastName, list.back().m_Name ) << c.text;
        }
    }
}

TEST( LandmarkTest, ReadingAPairTakesOneWordAsNameAndKeepsPrecisionAndFlag )
{
  std::istringstream stream( "1 2 3\t4 5 6\tapex and more\n" );
  plix::LandmarkPair pair( "old", V( 0, 0, 0 ), V( 0, 0, 0 ), 0.75, false );
  stream >> pair;

  EXPECT_EQ( "apex", pair.m_Name );
  EXPECT_EQ( V( 1, 2, 3 ), pair.m_Location );
  EXPECT_EQ( V( 4, 5, 6 ), pair.m_TargetLocation );
  EXPECT_EQ( 0.75, pair.m_Precision );
  EXPECT_FALSE( pair.m_Active );

  // The rest of the line must still be in the stream, since the name ends at the first blank.
  std::string rest;
  std::getline( stream, rest );
  EXPECT_EQ( " and more", rest );
}
