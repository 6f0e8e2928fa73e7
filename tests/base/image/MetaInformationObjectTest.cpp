/*
 * Checks the string map of meta information: lookup with a default, an absent key against an empty
 * value, and copying of one key or the whole map.
 */
#include <base/image/MetaInformationObject.h>

#include <gtest/gtest.h>

TEST( MetaInformationObjectTest, AbsentKeyGivesTheDefaultAndEmptyValueStillExists )
{
  plix::MetaInformationObject meta;
  EXPECT_EQ( "fallback", meta.GetMetaInfo( "SPACE", "fallback" ) );
  EXPECT_FALSE( meta.MetaKeyExists( "SPACE" ) );

  meta.SetMetaInfo( "SPACE", "" );
  EXPECT_TRUE( meta.MetaKeyExists( "SPACE" ) );
  EXPECT_EQ( "", meta.GetMetaInfo( "SPACE", "fallback" ) );
}

TEST( MetaInformationObjectTest, CopyAllReplacesTheMapAndCopyOneKeyKeepsWhatTheSourceLacks )
{
  plix::MetaInformationObject source, target;
  source.SetMetaInfo( "SPACE", "LPS" );
  target.SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );

  plix::MetaInformationObject one = target;
  one.CopyMetaInfo( source, "SPACE" );
  // The source lacks this key, so the copy must leave "RAS" in place instead of erasing or
  // emptying it.
  one.CopyMetaInfo( source, "IMAGE_ORIENTATION" );
  EXPECT_EQ( "LPS", one.GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( "RAS", one.GetMetaInfo( "IMAGE_ORIENTATION" ) );

  target.CopyMetaInfo( source );
  EXPECT_EQ( "LPS", target.GetMetaInfo( "SPACE" ) );
  EXPECT_FALSE( target.MetaKeyExists( "IMAGE_ORIENTATION" ) );
}
