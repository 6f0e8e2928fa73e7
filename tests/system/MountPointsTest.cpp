#include <system/MountPoints.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{

/// Sets or removes both rule variables for one test and removes them afterwards.
class MountPointsTest : public ::testing::Test
{
protected:
  void SetRules( const std::optional<std::string>& plix, const std::optional<std::string>& zev )
  {
    Apply( "PLIX_MOUNTPOINTS", plix );
    Apply( "ZEV_MOUNTPOINTS", zev );
  }

  void TearDown() override { SetRules( std::nullopt, std::nullopt ); }

private:
  static void Apply( const char* name, const std::optional<std::string>& value )
  {
    if ( value )
      setenv( name, value->c_str(), 1 );
    else
      unsetenv( name );
  }
};

} // namespace

TEST_F( MountPointsTest, PathIsUnchangedWithoutRules )
{
  SetRules( std::nullopt, std::nullopt );
  EXPECT_EQ( "/Volumes/data/old/x", plix::MountPoints::Translate( "/Volumes/data/old/x" ) );
}

TEST_F( MountPointsTest, FirstVariableTakesPrecedenceOverTheSecond )
{
  SetRules( std::nullopt, "old=new" );
  EXPECT_EQ( "/data/new/x", plix::MountPoints::Translate( "/data/old/x" ) );
  SetRules( "data=DATA", "old=new" );
  EXPECT_EQ( "/DATA/old/x", plix::MountPoints::Translate( "/data/old/x" ) );
}

TEST_F( MountPointsTest, RulesRewritePathsAsDocumented )
{
  struct Case
  {
    const char* m_Rules;
    const char* m_Path;
    const char* m_Expected;
  };
  const Case cases[] = {
    { "^/Volumes/data=/mnt/data,old=new", "/Volumes/data/old/x", "/mnt/data/new/x" },
    { "^/Volumes/data=/mnt/data", "/home/Volumes/data/x", "/home/Volumes/data/x" }, // anchored: start only
    { "old=new", "/old/old/xold", "/new/new/xnew" },                                // unanchored: every one
    { "/scratch=", "/scratch/a/scratch/b", "/a/b" },                                // empty replacement deletes
    { "a=aa", "/a/b", "/aa/b" },                // a replacement holding its search text is not searched again
    { "x=a=b", "/x/y", "/a=b/y" },              // the replacement runs from the first '=' to the ','
    { "norule,=empty,^=root,a=b", "/a", "/b" }, // rules without '=' or search text are skipped
    { ",,", "/a", "/a" },
    // The anchored rule looks at the path as given; a start already rewritten by an earlier rule is kept.
    { "data=DATA,^/data=/mnt", "/data/x", "/DATA/x" },
  };
  for ( const Case& c : cases )
    {
      SetRules( c.m_Rules, std::nullopt );
      EXPECT_EQ( c.m_Expected, plix::MountPoints::Translate( c.m_Path ) ) << c.m_Rules << " on " << c.m_Path;
    }
}
