/*
 * Checks how a Study gets its name, description and display settings, and how a StudyList stores,
 * finds and links studies. The list leads from each study to its own collection of linked studies
 * and transformations, so indexing it with a study gives the links that start there. Most paths
 * serve merely as text to name and find studies by; the description test is the one that writes to
 * disk. Lookups and additions that come to nothing yield a null pointer.
 */
#include <io/image/Study.h>
#include <io/image/StudyList.h>

#include <io/archive/ClassStreamStudyList.h>
#include <io/image/FileFormat.h>

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

using plix::AffineXform;
using plix::Study;
using plix::StudyList;
using plix::WarpXform;

TEST( Study, NamesItselfAfterItsPath )
{
  // An empty Name lets the path supply one, without directory and extension: image.nii.gz gives
  // image. A Suffix of 0 adds nothing, any other listed value follows in angle brackets.
  // StoredPath differs from Path where a trailing slash is dropped.
  const struct
  {
    const char* Path;
    const char* Name;
    int Suffix;
    const char* StoredPath;
    const char* Expected;
  } cases[] = { { "/data/subject01.hdr", "", 0, "/data/subject01.hdr", "subject01" },
                { "/data/subject01.hdr", "", 2, "/data/subject01.hdr", "subject01<2>" },
                { "/data/series/", "", 0, "/data/series", "series" },
                { "image.nii.gz", "", 0, "image.nii.gz", "image" },
                { "/data/subject01.hdr", "atlas", 0, "/data/subject01.hdr", "atlas" },
                { "/data/subject01.hdr", "atlas", 12345678, "/data/subject01.hdr", "atlas<12345678>" } };
  for ( const auto& testCase : cases )
    {
      Study study( testCase.Path );
      EXPECT_EQ( testCase.StoredPath, study.GetFileSystemPath() );
      EXPECT_EQ( testCase.Expected, study.SetMakeName( testCase.Name, testCase.Suffix ) ) << testCase.Path;
      EXPECT_EQ( testCase.Expected, study.GetName() );
    }
}

TEST( Study, IsDescribedByWhatIdentificationFindsAtItsPath )
{
  plix::Testing::TemporaryDirectory directory;
  // Even an empty list leaves enough on disk for the path to be identified as a study list.
  plix::ClassStreamStudyList::Write( directory / "list", StudyList() );
  const Study study( directory / "list/", "" );
  EXPECT_EQ( plix::FileFormat::Describe( plix::FILEFORMAT_STUDYLIST ), study.GetDescription() );
  EXPECT_EQ( "list", study.GetName() );
  EXPECT_TRUE( Study().GetDescription().empty() );
}

TEST( Study, CopiesTheDisplaySettingsOfAnother )
{
  Study source( "/a.nii" ), target( "/b.nii" );
  source.SetMinimumValue( -5 );
  source.SetMaximumValue( 500 );
  source.SetStandardColormap( 3 );
  source.SetReverseColormap( true );
  source.SetBlack( 10 );
  source.SetWhite( 400 );
  source.SetGamma( 0.5 );
  target.CopyColormap( source );
  EXPECT_EQ( -5, target.GetMinimumValue() );
  EXPECT_EQ( 500, target.GetMaximumValue() );
  EXPECT_EQ( 3, target.GetStandardColormap() );
  EXPECT_TRUE( target.GetReverseColormap() );
  EXPECT_EQ( 10, target.GetBlack() );
  EXPECT_EQ( 400, target.GetWhite() );
  EXPECT_EQ( 0.5, target.GetGamma() );
  // Copying the display settings must leave the target's own path alone.
  EXPECT_EQ( "/b.nii", target.GetFileSystemPath() );
}

TEST( StudyList, GivesStudiesOfTheSameFileNameUniqueNames )
{
  StudyList list;
  const Study::SmartPtr first = list.AddStudy( "/a/img.nii" );
  const Study::SmartPtr second = list.AddStudy( "/b/img.nii" );
  // The extension differs, but the name still collides because all three paths reduce to img; the
  // number in brackets counts upwards.
  const Study::SmartPtr third = list.AddStudy( "/c/img.hdr" );
  ASSERT_TRUE( first && second && third );
  EXPECT_EQ( "img", first->GetName() );
  EXPECT_EQ( "img<1>", second->GetName() );
  EXPECT_EQ( "img<2>", third->GetName() );

  // A path already listed and an empty path are both refused, which leaves the size at 3.
  EXPECT_FALSE( list.AddStudy( "/a/img.nii" ) );
  EXPECT_FALSE( list.AddStudy( "" ) );
  EXPECT_EQ( 3u, list.size() );
  EXPECT_EQ( second.GetPtr(), list.FindStudyName( "img<1>" ) );
  EXPECT_EQ( third.GetPtr(), list.FindStudyPath( "/c/img.hdr" ) );
}

TEST( StudyList, FindsNothingForEmptyNamesPathsOrIndicesPastTheEnd )
{
  StudyList list;
  // A study without name and path is accepted, while the null pointer is ignored, hence a size of
  // 1. The searches for empty text below must not match this study, although its name is empty
  // too.
  list.AddStudy( Study::SmartPtr( new Study ) );
  list.AddStudy( Study::SmartPtr::Null() );
  ASSERT_EQ( 1u, list.size() );
  EXPECT_EQ( "", list.GetStudy( 0 )->GetName() );
  EXPECT_FALSE( list.FindStudyName( "" ) );
  EXPECT_FALSE( list.FindStudyPath( "" ) );
  EXPECT_FALSE( list.FindStudyPath( "", true ) );
  EXPECT_FALSE( list.GetStudy( 1 ) );
  // The cast selects the const overload, which must treat an index past the end the same way.
  EXPECT_FALSE( static_cast<const StudyList&>( list ).GetStudy( 1 ) );
}

TEST( StudyList, KeepsStudiesInTheOrderOfTheirObjects )
{
  StudyList list;
  for ( const char* path : { "/z.nii", "/a.nii", "/m.nii", "/b.nii" } )
    list.AddStudy( path );
  // The order follows the pointers, not the paths or the sequence of additions, so an index does
  // not tell which study was added first.
  for ( size_t i = 1; i < list.size(); ++i )
    EXPECT_LT( list.GetStudy( i - 1 ), list.GetStudy( i ) );
}

TEST( StudyList, LinksAffineBeforeWarpAndAddsOnlyTheStudiesItIsToldTo )
{
  StudyList list;
  const AffineXform::SmartPtr affine( new AffineXform );
  const WarpXform::SmartPtr warp( new plix::SplineWarpXform );
  list.AddXform( "/ref.nii", "/flo.nii", affine, warp );
  ASSERT_EQ( 2u, list.size() );

  const Study::SmartPtr reference = list.FindStudyPath( "/ref.nii", false );
  const Study::SmartPtr floating = list.FindStudyPath( "/flo.nii", false );
  ASSERT_TRUE( reference && floating );
  EXPECT_EQ( "", reference->GetName() ) << "studies made by a link are bare";

  const plix::StudyToXform& links = list[reference];
  // One pair of studies can carry several transformations, so both links sit under the same key
  // and their order matters: affine first, then warp.
  ASSERT_EQ( 2u, links.count( floating ) );
  EXPECT_EQ( affine.GetPtr(), links.begin()->second.GetPtr() );
  EXPECT_EQ( warp.GetPtr(), std::next( links.begin() )->second.GetPtr() );
  EXPECT_TRUE( list[floating].empty() ) << "no inverse links";

  const Study::SmartPtr outside( new Study( "/other.nii" ) );
  // A null transformation still brings the linking study into the list.
  list.AddXform( outside, reference, AffineXform::SmartPtr::Null() );
  EXPECT_EQ( 3u, list.size() ) << "the linking study gets an entry";
  list.AddXform( reference, Study::SmartPtr( new Study( "/unlisted.nii" ) ), affine );
  EXPECT_EQ( 3u, list.size() ) << "the linked study is not added";
  list.AddXform( reference, Study::SmartPtr::Null(), affine );
  // The affine and the warp of the first call and the affine to the unlisted study make three; the
  // null study added none.
  EXPECT_EQ( 3u, list[reference].size() );

  // The local smart pointer still holds the study, but its entry is gone, leaving the floating and
  // the outside study.
  list.DeleteStudy( reference.GetPtr() );
  EXPECT_FALSE( list.FindStudyPath( "/ref.nii" ) );
  EXPECT_EQ( 2u, list.size() );
}

} // namespace
