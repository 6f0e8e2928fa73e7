/*
 * Each test writes a study list directory, either through ClassStreamStudyList::Write or as
 * hand-made archive text, and reads it back through TypedStreamStudylist or the raw archive
 * reader. Such a directory holds two archives: "studylist" names the images, and "registration"
 * holds the image pair with its transformations. The tests of written lists share the TwoStudies
 * sample, while those of unusual or broken input derive from StudylistDirectory and supply the
 * archive bodies themselves. A StreamCapture has to exist before the call whose console messages a
 * test checks.
 */
#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamStudyList.h>
#include <io/archive/TypedStreamStudylist.h>
#include <io/image/StudyList.h>

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/ArchiveTestFiles.h>
#include <tests/io/archive/GzipTestFile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <set>
#include <string>

#include <unistd.h>

namespace
{

using plix::AffineXform;
using plix::ClassStreamInput;
using plix::ClassStreamStudyList;
using plix::SplineWarpXform;
using plix::StudyList;
using plix::TypedStreamStudylist;
using plix::WarpXform;
using plix::Testing::ArchiveDataDir;
using plix::Testing::ControlPointDims;
using plix::Testing::ReadGzipFile;
using plix::Testing::StreamCapture;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;
using plix::Testing::WriteFile;

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". The tests use it to prove that a section was written once and not merely that it
// is there.
size_t
Occurrences( const std::string& text, const std::string& what )
{
  size_t count = 0;
  for ( size_t at = text.find( what ); at != std::string::npos; at = text.find( what, at + 1 ) )
    ++count;
  return count;
}

/// A study list of two studies, the first linked to the second by an affine transformation and a warp.
struct TwoStudies
{
  // The members are initialized before this body runs, although they are declared below it, so
  // both transformations exist when they are modified and linked.
  TwoStudies()
  {
    affine->SetXlate( 4, -3, 2 );
    // Moving one parameter off its initial value lets the reading test tell a restored warp from a
    // freshly made grid.
    warp->SetParameter( 7, warp->GetParameter( 7 ) + 1.5 );
    // The affine is passed before the warp, and the writing test expects the two sections in this
    // order.
    list.AddXform( "/data/reference.nii", "/data/floating.nii", affine, warp );
  }

  StudyList list;
  AffineXform::SmartPtr affine{ new AffineXform( plix::Testing::GeneralAffine() ) };
  // No parameter vector is handed in. The constructor body above reads parameter 7 at once, so the
  // warp has to come with parameters of its own.
  SplineWarpXform::SmartPtr warp{ new SplineWarpXform( V( 40, 40, 40 ), ControlPointDims( 4, 4, 4 ),
                                                       plix::Xform::ParameterVectorType::SmartPtr::Null() ) };
};

TEST( ClassStreamStudyList, WritesTwoSourcesAndOneCompressedRegistrationSection )
{
  TwoStudies studies;
  TemporaryDirectory directory;
  // Neither "result" nor "list" exists in the new temporary directory, so writing has to create
  // both levels.
  const std::string path = directory / "result/list";
  ASSERT_TRUE( ClassStreamStudyList::Write( path, studies.list ) );

  // access() returns 0 for a file that exists: the registration must be there in compressed form
  // and must not have a plain twin beside it.
  EXPECT_EQ( 0, access( ( path + "/registration.gz" ).c_str(), F_OK ) );
  EXPECT_NE( 0, access( ( path + "/registration" ).c_str(), F_OK ) );

  ClassStreamInput sources( path, "studylist" );
  ASSERT_TRUE( sources.IsValid() );
  // A set makes the check independent of the order in which the two sources were written.
  std::set<std::string> names;
  for ( int i = 0; i < 2; ++i )
    {
      ASSERT_TRUE( sources.Seek( "source" ) );
      names.insert( sources.ReadStdString( "studyname" ) );
    }
  // Two seeks have used up both sections, so a third one that succeeded would mean a surplus or
  // repeated source.
  EXPECT_FALSE( sources.Seek( "source" ) );
  EXPECT_EQ( ( std::set<std::string>{ "/data/floating.nii", "/data/reference.nii" } ), names );

  // One pair: one section, the affine transformation first as it was linked first.
  const std::string registration = ReadGzipFile( path + "/registration.gz" );
  EXPECT_EQ( 1u, Occurrences( registration, "registration {" ) );
  EXPECT_EQ( 1u, Occurrences( registration, "affine_xform {" ) );
  EXPECT_EQ( 1u, Occurrences( registration, "spline_warp {" ) );
  // The leading tab ties both sections to one level of nesting, inside the registration.
  EXPECT_LT( registration.find( "\taffine_xform {" ), registration.find( "\tspline_warp {" ) );
  EXPECT_NE( std::string::npos,
             registration.find( "\treference_study \"/data/reference.nii\"\n\tfloating_study \"/data/floating.nii\"\n" ) );
}

TEST( TypedStreamStudylist, ReadsBackTheTransformationsOfAWrittenStudylistWithTheirImages )
{
  TwoStudies studies;
  TemporaryDirectory directory;
  ASSERT_TRUE( ClassStreamStudyList::Write( directory / "list", studies.list ) );

  const TypedStreamStudylist studylist( directory / "list" );
  // With two studies the indices are 0 and 1, so 1 - reference is the other study whichever one
  // comes first.
  const int reference = studylist.GetReferenceStudyIndex();
  EXPECT_EQ( "/data/reference.nii", studylist.GetStudyName( reference ) );
  EXPECT_EQ( "/data/floating.nii", studylist.GetStudyName( 1 - reference ) );

  // ASSERT ends the test on a null pointer, which the comparisons below would otherwise
  // dereference.
  ASSERT_TRUE( studylist.GetAffineXform() );
  for ( int i = 0; i < 3; ++i )
    EXPECT_NEAR( studies.affine->RetXlate()[i], studylist.GetAffineXform()->RetXlate()[i], 1e-9 );
  ASSERT_TRUE( studylist.GetWarpXform() );
  EXPECT_NEAR( studies.warp->GetParameter( 7 ), studylist.GetWarpXform()->GetParameter( 7 ), 1e-9 );
  EXPECT_EQ( studies.warp->ParamVectorDim(), studylist.GetWarpXform()->ParamVectorDim() );

  // The casts give both list elements one type; without them the element type of the braced list
  // could not be deduced from two different pointer types. The raw pointers own nothing and rely
  // on the study list staying alive.
  for ( const plix::Xform* xform : { static_cast<const plix::Xform*>( studylist.GetAffineXform().GetPtr() ),
                                     static_cast<const plix::Xform*>( studylist.GetWarpXform().GetPtr() ) } )
    {
      EXPECT_EQ( "/data/reference.nii", xform->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
      EXPECT_EQ( "/data/floating.nii", xform->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );
    }
}

// For a registration with a model study, the reader hands out the inverse of the affine in the
// file. The test reads the same file a second time as a bare AffineXform, which is not inverted,
// and checks that one undoes the other.
TEST( TypedStreamStudylist, InvertsTheAffineOfALegacyModelStudy )
{
  const std::string path = ArchiveDataDir + "studylist-model-study";
  const TypedStreamStudylist studylist( path );
  ASSERT_TRUE( studylist.GetAffineXform() );
  EXPECT_FALSE( studylist.GetWarpXform() );
  EXPECT_EQ( 0, studylist.GetReferenceStudyIndex() );

  ClassStreamInput stream( path + "/registration" );
  AffineXform stored;
  stream >> stored;
  // A point sent through the stored affine and then through the one from the study list must come
  // back to where it started, on each axis.
  for ( const auto& point : { V( 0, 0, 0 ), V( 10, -20, 30 ), V( -7, 3, 12 ) } )
    {
      const auto back = studylist.GetAffineXform()->Apply( stored.Apply( point ) );
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_NEAR( point[axis], back[axis], 1e-9 );
    }
  // An identity is its own inverse, so with one in the file the loop above would pass even if
  // nothing were inverted.
  EXPECT_GT( std::fabs( stored.RetXlate()[0] ), 1 ) << "the fixture must not be the identity";
  EXPECT_EQ( "/data/reference.nii", studylist.GetAffineXform()->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
  EXPECT_EQ( "/data/model.nii", studylist.GetAffineXform()->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );
  EXPECT_EQ( "RAS", studylist.GetAffineXform()->GetMetaInfo( "SPACE" ) );
}

// Supplies a directory with hand-written "studylist" and "registration" archives, for content that
// the writer in these tests does not produce. GoogleTest builds a new fixture object for each
// test, so no files carry over from one test to the next.
class StudylistDirectory : public ::testing::Test
{
protected:
  // Puts the identification line in front of both bodies, so callers pass only sections. A test
  // may call it again to replace both archives, as the table of cases below does.
  void Write( const std::string& sources, const std::string& registration )
  {
    WriteFile( m_Directory / "studylist", "! TYPEDSTREAM 2.4\n\n" + sources );
    WriteFile( m_Directory / "registration", "! TYPEDSTREAM 2.4\n\n" + registration );
  }

  TemporaryDirectory m_Directory;
};

TEST_F( StudylistDirectory, NamesTheReferenceStudyByItsPath )
{
  // The first two cases differ only in the reference path, which moves the index from 0 to 1. A
  // single source answers for both names, and with no source both names are "<unknown>" and the
  // index is 1.
  const struct
  {
    const char* Sources;
    const char* Reference;
    const char* FirstName;
    const char* SecondName;
    int ReferenceIndex;
  } cases[] = {
    { "source {\n\tstudyname \"a\"\n}\nsource {\n\tstudyname \"b\"\n}\n", "a", "a", "b", 0 },
    { "source {\n\tstudyname \"a\"\n}\nsource {\n\tstudyname \"b\"\n}\n", "b", "a", "b", 1 },
    { "source {\n\tstudyname \"only\"\n}\n", "only", "only", "only", 0 },
    { "", "x", "<unknown>", "<unknown>", 1 },
  };
  for ( const auto& testCase : cases )
    {
      Write( testCase.Sources,
             std::string( "registration {\n\treference_study \"" ) + testCase.Reference + "\"\n\tfloating_study \"f\"\n}\n" );
      const TypedStreamStudylist studylist( m_Directory.GetPath() );
      EXPECT_EQ( testCase.FirstName, studylist.GetStudyName( 0 ) ) << testCase.Sources;
      EXPECT_EQ( testCase.SecondName, studylist.GetStudyName( 1 ) ) << testCase.Sources;
      EXPECT_EQ( testCase.ReferenceIndex, studylist.GetReferenceStudyIndex() ) << testCase.Sources;
      // The registration has a pair but no transformation sections, which leaves both pointers
      // null without making the study list unreadable.
      EXPECT_FALSE( studylist.GetAffineXform() );
      EXPECT_FALSE( studylist.GetWarpXform() );
    }
}

TEST_F( StudylistDirectory, TakesNoTransformationOfTheNextPair )
{
  // The first pair has no transformations while the second has both kinds. A search that ran past
  // the end of the first registration section would pick up the affine with translation 1 2 3 and
  // the warp.
  Write( "source {\n\tstudyname \"a\"\n}\n",
         "registration {\n\treference_study \"a\"\n\tfloating_study \"b\"\n}\n"
         "registration {\n\treference_study \"a\"\n\tfloating_study \"c\"\n\taffine_xform {\n\t\txlate 1 2 3 \n\t}\n"
         "\tspline_warp {\n\t\tdims 4 4 4 \n\t\tdomain 10 10 10 \n\t}\n}\n" );
  TypedStreamStudylist studylist;
  EXPECT_TRUE( studylist.Read( m_Directory.GetPath() ) );
  EXPECT_FALSE( studylist.GetAffineXform() );
  EXPECT_FALSE( studylist.GetWarpXform() );
}

TEST_F( StudylistDirectory, WarnsAboutAMissingFloatingStudyAndReadsTheTransformationsAllTheSame )
{
  // The translation components 1, 2 and 3 differ, so the check of component 1 against 2 below also
  // shows that the order is kept.
  Write( "source {\n\tstudyname \"a\"\n}\n", "registration {\n\treference_study \"a\"\n\taffine_xform {\n\t\txlate 1 2 3 \n\t}\n}\n" );
  StreamCapture errors( std::cerr );
  const TypedStreamStudylist studylist( m_Directory.GetPath() );
  EXPECT_NE( std::string::npos,
             errors.GetText().find( "WARNING: Studylist " + m_Directory.GetPath()
                                    + "/registration apparently has neither new 'floating_study' nor old 'model_study' entry\n" ) );
  ASSERT_TRUE( studylist.GetAffineXform() );
  EXPECT_EQ( 2, studylist.GetAffineXform()->RetXlate()[1] );
  // The key must be absent altogether and not present with an empty path.
  EXPECT_FALSE( studylist.GetAffineXform()->MetaKeyExists( "XFORM_MOVING_IMAGE_PATH" ) );
}

TEST_F( StudylistDirectory, ReportsASingularLegacyAffineInsteadOfThrowing )
{
  // A scale of 0 along the first axis gives a matrix without an inverse, and the model_study entry
  // is what makes the reader ask for one.
  Write( "source {\n\tstudyname \"a\"\n}\n",
         "registration {\n\treference_study \"a\"\n\tmodel_study \"b\"\n\taffine_xform {\n\t\tscale 0 1 1 \n\t}\n}\n" );
  StreamCapture errors( std::cerr );
  const TypedStreamStudylist studylist( m_Directory.GetPath() );
  EXPECT_FALSE( studylist.GetAffineXform() );
  EXPECT_NE( std::string::npos, errors.GetText().find( "ERROR: " ) );
}

TEST_F( StudylistDirectory, ReportsMissingArchivesByTheirPaths )
{
  StreamCapture errors( std::cerr );
  TypedStreamStudylist studylist;
  // With both files missing, the first one to be reported is "studylist".
  EXPECT_FALSE( studylist.Read( m_Directory.GetPath() ) );
  EXPECT_NE( std::string::npos, errors.GetText().find( "Could not open studylist archive " + m_Directory.GetPath() + "/studylist.\n" ) );

  // Now only the registration is missing, so reading gets one step further. The same capture goes
  // on collecting, and each search looks for its own complete message.
  WriteFile( m_Directory / "studylist", "! TYPEDSTREAM 2.4\n\nsource {\n\tstudyname \"a\"\n}\n" );
  EXPECT_FALSE( studylist.Read( m_Directory.GetPath() ) );
  EXPECT_NE( std::string::npos, errors.GetText().find( "Could not open studylist archive " + m_Directory.GetPath() + "/registration.\n" ) );
  EXPECT_EQ( "a", studylist.GetStudyName( 0 ) ) << "names read before the failure stay";
}

TEST( ClassStreamStudyList, ReportsADirectoryThatCannotBeCreated )
{
  TemporaryDirectory directory;
  // A regular file stands where a directory is needed, so "file/list" cannot be created below it.
  WriteFile( directory / "file", "" );
  StreamCapture errors( std::cerr );
  // The temporary TwoStudies lives until the end of the full expression, so its list outlasts the
  // call to Write.
  EXPECT_FALSE( ClassStreamStudyList::Write( directory / "file/list", TwoStudies().list ) );
  // Both archives have to be named, which shows that the registration is attempted even after the
  // study list archive could not be opened.
  EXPECT_NE( std::string::npos, errors.GetText().find( "ERROR: could not open archive " + ( directory / "file/list" ) + "/studylist\n" ) );
  EXPECT_NE( std::string::npos,
             errors.GetText().find( "ERROR: could not open archive " + ( directory / "file/list" ) + "/registration\n" ) );
}

} // namespace
