/*
 * Checks that integer keys hash to their own value and that a copied map stays intact when its
 * source is cleared.
 */
#include <system/HashFunctionInteger.h>
#include <system/HashMapSTL.h>

#include <gtest/gtest.h>

#include <string>

TEST( HashMapSTLTest, IntegerKeysHashToThemselves )
{
  EXPECT_EQ( 12345u, plix::HashFunctionInteger<int>()( 12345 ) );
  EXPECT_EQ( 7u, plix::HashFunctionInteger<unsigned short>()( 7 ) );
}

TEST( HashMapSTLTest, MapCopiesAndLooksUpLikeTheStandardMap )
{
  plix::HashMapSTL<int, std::string, plix::HashFunctionInteger<int>> map;
  for ( int key = -50; key < 50; ++key )
    map[key] = std::to_string( key );

  const auto copy = map;
  map.clear();
  // Keys run from -50 to 49, hence 100 entries, with 50 absent.
  ASSERT_EQ( 100u, copy.size() );
  EXPECT_EQ( "-7", copy.at( -7 ) );
  EXPECT_EQ( copy.end(), copy.find( 50 ) );

  map = copy;
  EXPECT_EQ( "49", map[49] );
}
