#include <system/StrUtility.h>

#include <gtest/gtest.h>

#include <array>
#include <list>
#include <string>
#include <vector>

TEST( StrUtilityTest, StrCmpOrdersNullBeforeAnyText )
{
  EXPECT_EQ( 0, plix::StrCmp( nullptr, nullptr ) );
  EXPECT_EQ( -1, plix::StrCmp( nullptr, "" ) );
  EXPECT_EQ( 1, plix::StrCmp( "", nullptr ) );
  EXPECT_EQ( 0, plix::StrCmp( "abc", "abc" ) );
  EXPECT_LT( plix::StrCmp( "abc", "abd" ), 0 );
  EXPECT_GT( plix::StrCmp( "b", "abc" ), 0 );
}

TEST( StrUtilityTest, StrNStrFindsOnlyNeedlesWhollyWithinTheLimit )
{
  // No terminator anywhere in the haystack: reading past n would run off the array (the sanitizer would see it).
  const std::array<char, 8> haystack = { 'x', 'a', 'b', 'c', 'x', 'a', 'b', 'd' };
  struct Case
  {
    size_t m_N;
    const char* m_Needle;
    long m_Expected; // offset into the haystack, -1 for none
  };
  const Case cases[] = {
    { 8, "abc", 1 },  { 4, "abc", 1 }, // ends exactly at position n - 1
    { 3, "abc", -1 },                  // would extend past n
    { 8, "abd", 5 },  { 7, "abd", -1 }, { 8, "", 0 }, { 1, "", 0 }, { 0, "", -1 }, { 0, "x", -1 }, { 8, "abcxabdy", -1 },
  };
  for ( const Case& c : cases )
    {
      const char* found = plix::StrNStr( haystack.data(), c.m_N, c.m_Needle );
      EXPECT_EQ( c.m_Expected, found ? found - haystack.data() : -1 ) << c.m_Needle << " within " << c.m_N;
    }
}

TEST( StrUtilityTest, StrReplaceReplacesEveryOccurrenceLeftToRight )
{
  EXPECT_EQ( "a_b_c", plix::StrReplace( "a b c", " ", "_" ) );
  EXPECT_EQ( "xyxy", plix::StrReplace( "aa", "a", "xy" ) );
  EXPECT_EQ( "ba", plix::StrReplace( "aaa", "aa", "b" ) );
  EXPECT_EQ( "unchanged", plix::StrReplace( "unchanged", "", "x" ) );
  EXPECT_EQ( "", plix::StrReplace( "", "a", "b" ) );
}

TEST( StrUtilityTest, StrReplaceByRulesAppliesRulesInKeyOrder )
{
  const std::map<std::string, std::string> rules = { { "a", "b" }, { "bb", "c" } };
  // Once: the first 'a' becomes 'b', then the first "bb" (made by the first rule) becomes 'c'.
  EXPECT_EQ( "caa", plix::StrReplaceByRules( "baaa", rules, false ) );
  // Repeated: all 'a' become 'b' ("bbbb"), then "bb" is replaced until none is left.
  EXPECT_EQ( "cc", plix::StrReplaceByRules( "baaa", rules, true ) );
}

TEST( StrUtilityTest, StrReplaceByRulesEndsForRulesThatCouldRepeatForever )
{
  // An empty search text matches everywhere, and a replacement holding its own search text matches again.
  const std::map<std::string, std::string> endless = { { "", "x" }, { "a", "aa" } };
  EXPECT_EQ( "abc", plix::StrReplaceByRules( "abc", endless, true ) );
  // Applied once, a self-containing replacement is harmless.
  EXPECT_EQ( "aabc", plix::StrReplaceByRules( "abc", { { "a", "aa" } }, false ) );
  // A rule that moves text along terminates by itself and is carried out completely.
  EXPECT_EQ( "bbbaaa", plix::StrReplaceByRules( "ababab", { { "ab", "ba" } }, true ) );
}

TEST( StrUtilityTest, StrMakeLegalInPathReplacesBlanksAndColons )
{
  EXPECT_EQ( "a_b_c", plix::StrMakeLegalInPath( "a b:c" ) );
  EXPECT_EQ( "__", plix::StrMakeLegalInPath( ": " ) );
}

TEST( StrUtilityTest, StrSplitKeepsEmptyPieces )
{
  struct Case
  {
    std::string m_Text;
    std::string m_Delimiters;
    std::vector<std::string> m_Expected;
  };
  const Case cases[] = {
    { "a,,b,", ",", { "a", "", "b", "" } }, { "", ",", {} }, { ",", ",", { "", "" } }, { "no delimiter", ",", { "no delimiter" } },
    { "a,b;c", ",;", { "a", "b", "c" } },
  };
  for ( const Case& c : cases )
    EXPECT_EQ( c.m_Expected, plix::StrSplit( c.m_Text, c.m_Delimiters ) ) << c.m_Text;
}

TEST( StrUtilityTest, JoinPutsTheSeparatorBetweenNeighboursOnly )
{
  EXPECT_EQ( "256\\256\\0", plix::join( std::vector<std::string>{ "256", "256", "0" }, "\\" ) );
  EXPECT_EQ( "one", plix::join( std::list<std::string>{ "one" }, ", " ) );
  EXPECT_EQ( "", plix::join( std::vector<std::string>{}, "," ) );
  EXPECT_EQ( ",", plix::join( std::vector<const char*>{ "", "" }, "," ) );
}
