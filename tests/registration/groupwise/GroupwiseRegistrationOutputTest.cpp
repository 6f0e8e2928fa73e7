/*
 * Checks what the groupwise output writer puts on disk and leaves in the functional: the average
 * image, one archive of all transformations and a studylist per target. A small affine population
 * is built in memory, handed to the writer, written to a temporary directory and read back through
 * the library's own readers. Averaging has a side effect that the tests rely on: its result
 * becomes the data of the template grid. Once a root directory is set, relative output names are
 * placed below it.
 */
#include <registration/groupwise/GroupwiseRegistrationOutput.h>

#include <registration/groupwise/GroupwiseRegistrationArchive.h>
#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate.h>

#include <io/archive/ClassStreamInput.h>
#include <io/archive/TypedStreamStudylist.h>
#include <io/image/VolumeIO.h>

#include <tests/common/TemporaryDirectory.h>
#include <tests/registration/groupwise/GroupwiseTestHelpers.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::GroupwiseRegistrationOutput;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::TemporaryDirectory;

typedef plix::GroupwiseRegistrationFunctionalXformTemplate<AffineXform> GroupwiseOutputFunctional;

/// One constant-valued target per entry, x extent as given, 4 x 4 in y and z at 1 mm from the origin.
struct GroupwiseOutputTarget
{
  long long m_DimsX;
  double m_Value;
};

/// An affine groupwise functional with identity transformations over the given targets and a template grid of
/// templateDimsX x 4 x 4 pixels of 1 mm, holding templateValue when one is given.
GroupwiseOutputFunctional::SmartPtr
GroupwiseOutputPopulation( const std::vector<GroupwiseOutputTarget>& targets, const long long templateDimsX,
                           const double* templateValue = nullptr )
{
  GroupwiseOutputFunctional::SmartPtr functional( new GroupwiseOutputFunctional );
  // The targets exist in memory alone, so they must not be freed for rereading. The path attached
  // to each one below is a label for the archives to carry.
  functional->SetFreeAndRereadImages( false );
  GroupwiseOutputFunctional::ImageVectorType images;
  for ( size_t n = 0; n < targets.size(); ++n )
    {
      const double value = targets[n].m_Value;
      images.push_back( plix::Testing::GroupwiseTestVolume( Dims( targets[n].m_DimsX, 4, 4 ),
                                                            [value]( long long, long long, long long ) { return value; } ) );
      images.back()->SetMetaInfo( "FILESYSTEM_PATH", "/data/target" + std::to_string( n ) + ".nii" );
    }
  functional->SetTargetImages( images );

  // Without a value the template is a grid with no data at all, which lets a test see whether an
  // average was formed.
  const UniformVolume::SmartPtr templateGrid
      = templateValue
            ? plix::Testing::GroupwiseTestVolume( Dims( templateDimsX, 4, 4 ),
                                                  [templateValue]( long long, long long, long long ) { return *templateValue; } )
            : UniformVolume::SmartPtr( new UniformVolume( Dims( templateDimsX, 4, 4 ), plix::Testing::V( templateDimsX - 1.0, 3, 3 ) ) );
  functional->SetTemplateGrid( templateGrid );
  functional->SetXforms( std::vector<AffineXform::SmartPtr>( targets.size(), AffineXform::SmartPtr( new AffineXform ) ) );
  return functional;
}

/// The average at template pixel (x, 1, 1), or NaN where it is padding.
double
GroupwiseOutputAverageAt( GroupwiseOutputFunctional& functional, const long long x )
{
  // Padding is reported by the result of Get and not through value. Row 1 of slice 1 lies inside
  // the targets, so x alone decides which of them reach the pixel.
  double value;
  if ( !functional.GetTemplateGrid()->GetData()->Get( value, functional.GetTemplateGrid()->GetOffsetFromIndex( x, 1, 1 ) ) )
    return std::numeric_limits<double>::quiet_NaN();
  return value;
}

TEST( GroupwiseRegistrationOutputTest, AverageCountsEveryTargetThatReachesAPixelAndTheTemplateWhenAsked )
{
  struct Case
  {
    std::vector<GroupwiseOutputTarget> m_Targets;
    bool m_UseTemplateData;
    plix::ScalarDataType m_Type;
    long long m_X;
    double m_Expected;
  };
  const std::vector<GroupwiseOutputTarget> twoTargets = { { 6, 2 }, { 6, 4 } };
  // Target extents 0..7, 0..4 and 0..4 mm: pixel 1 lies in all, pixel 5 only in the first, pixel 9 in none.
  const std::vector<GroupwiseOutputTarget> threeTargets = { { 8, 2 }, { 5, 4 }, { 5, 7 } };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Two targets give ( 2 + 4 ) / 2 = 3, or 12 / 3 = 4 together with the template's 6. Three
  // targets give 13 / 3 at x = 1; at x = 5 the divisor drops to 1, so the average is 2 and not 2 /
  // 3. At x = 9 there is nothing to average, which must become padding and not 0.
  const Case cases[] = {
    { twoTargets, false, plix::TYPE_FLOAT, 1, 3 },
    { twoTargets, true, plix::TYPE_FLOAT, 1, 4 },
    // Sums of any stored type are formed in floats, not in the result's storage.
    { twoTargets, false, plix::TYPE_SHORT, 1, 3 },
    { twoTargets, true, plix::TYPE_BYTE, 1, 4 },
    { threeTargets, false, plix::TYPE_FLOAT, 1, 13.0 / 3 },
    { threeTargets, false, plix::TYPE_FLOAT, 5, 2 },
    { threeTargets, false, plix::TYPE_FLOAT, 9, nan },
    { threeTargets, false, plix::TYPE_SHORT, 9, nan },
  };
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( std::to_string( c.m_Targets.size() ) + " targets, template data " + std::to_string( c.m_UseTemplateData ) + ", type "
                    + std::to_string( c.m_Type ) + ", x " + std::to_string( c.m_X ) );
      TemporaryDirectory directory;
      const double templateValue = 6;
      // The template holds 6 in each case, so the cases without template data also show that this
      // value is left out.
      GroupwiseOutputFunctional::SmartPtr functional = GroupwiseOutputPopulation( c.m_Targets, 10, &templateValue );
      GroupwiseRegistrationOutput output;
      output.SetFunctional( functional );
      EXPECT_TRUE(
          output.WriteAverageImage( ( directory / "average.nii" ).c_str(), plix::Interpolators::LINEAR, c.m_Type, c.m_UseTemplateData ) );

      // The average has replaced the template's own data, in the type asked for, and is read from
      // there next.
      EXPECT_EQ( c.m_Type, functional->GetTemplateGrid()->GetData()->GetType() );
      const double average = GroupwiseOutputAverageAt( *functional, c.m_X );
      if ( std::isnan( c.m_Expected ) )
        EXPECT_TRUE( std::isnan( average ) ) << average;
      else
        EXPECT_NEAR( c.m_Expected, average, 1e-6 );

      // The file keeps the values; NIfTI has no padding, so only pixels with an average are compared.
      const UniformVolume::SmartPtr written = plix::VolumeIO::Read( directory / "average.nii" );
      if ( !std::isnan( c.m_Expected ) )
        {
          EXPECT_NEAR( average, written->GetDataAt( written->GetOffsetFromIndex( c.m_X, 1, 1 ) ), 1e-6 );
        }
    }
}

TEST( GroupwiseRegistrationOutputTest, NullAndEmptyPathsWriteNothing )
{
  TemporaryDirectory directory;
  GroupwiseOutputFunctional::SmartPtr functional = GroupwiseOutputPopulation( { { 4, 1 } }, 4 );
  GroupwiseRegistrationOutput output( functional );
  output.SetOutputRootDirectory( directory.GetPath().c_str() );
  // A null or empty path means that this output is not wanted, which counts as success.
  EXPECT_TRUE( output.WriteGroupwiseArchive( nullptr ) );
  EXPECT_TRUE( output.WriteXformsSeparateArchives( "", "average.nii" ) );
  EXPECT_TRUE( output.WriteAverageImage( nullptr, plix::Interpolators::LINEAR, plix::TYPE_FLOAT, false ) );
  // The average is not even computed, since its result would have landed in the template grid.
  EXPECT_FALSE( functional->GetTemplateGrid()->GetData() );
  EXPECT_TRUE( std::filesystem::is_empty( directory.GetPath() ) );
}

TEST( GroupwiseRegistrationOutputTest, ArchiveGoesBelowTheRootDirectoryCompressedAndReadsBack )
{
  TemporaryDirectory directory;
  GroupwiseOutputFunctional::SmartPtr functional = GroupwiseOutputPopulation( { { 4, 1 }, { 5, 2 } }, 6 );
  functional->GetXformByIndex( 1 )->SetXlate( 1.5, -2, 3 );

  GroupwiseRegistrationOutput output;
  output.SetFunctional( functional );
  output.SetOutputRootDirectory( ( directory / "out" ).c_str() );
  // The directory "out" has not been made beforehand, so writing has to create it.
  ASSERT_TRUE( output.WriteGroupwiseArchive( "g.xforms" ) );
  ASSERT_TRUE( std::filesystem::exists( directory / "out/g.xforms.gz" ) );

  // Opened by the name without .gz; the stream finds the compressed file itself.
  plix::ClassStreamInput stream( directory / "out/g.xforms" );
  ASSERT_TRUE( stream.IsValid() );
  ASSERT_TRUE( stream.Seek( "template" ) );
  // Leaves the template section again, because the target entries are read from the level above
  // it.
  stream.End();
  std::vector<std::string> targets;
  // Later reads pass true to go on from the current position; a search from the start would find
  // the first target again and the loop would not end. The registration of a target follows its
  // name, so it is read before the next name is sought.
  for ( auto target = stream.ReadString( "target" ); target; target = stream.ReadString( "target", std::nullopt, true ) )
    {
      targets.push_back( *target );
      AffineXform::SmartPtr xform;
      stream.Get( xform, plix::ClassStreamInput::SCOPE_WITH_REGISTRATION );
      ASSERT_TRUE( xform );
      EXPECT_NEAR( targets.size() == 2 ? 1.5 : 0.0, xform->RetXlate()[0], 1e-9 );
    }
  EXPECT_EQ( ( std::vector<std::string>{ "/data/target0.nii", "/data/target1.nii" } ), targets );
}

TEST( GroupwiseRegistrationOutputTest, StudylistPerTargetLinksTheTemplateBelowTheRootToTheTarget )
{
  TemporaryDirectory directory;
  // Targets share one tiny volume.
  const size_t count = 5;
  GroupwiseOutputFunctional::SmartPtr functional = GroupwiseOutputPopulation( { { 2, 1 } }, 2 );
  // The same image is listed five times, so each studylist below names the path of target 0.
  GroupwiseOutputFunctional::ImageVectorType images( count, functional->GetOriginalTargetImage( 0 ) );
  functional->SetTargetImages( images );
  functional->SetTemplateGrid( functional->GetTemplateGrid() );
  std::vector<AffineXform::SmartPtr> xforms;
  for ( size_t n = 0; n < count; ++n )
    {
      // One object per target, with x translations of 0, 0.5, 1, 1.5 and 2, so that a studylist
      // holding the wrong transformation would be noticed.
      xforms.push_back( AffineXform::SmartPtr( new AffineXform ) );
      xforms.back()->SetXlate( 0.5 * n, 1, -1 );
    }
  functional->SetXforms( xforms );

  const std::string root = directory / "out";
  GroupwiseRegistrationOutput output;
  output.SetFunctional( functional );
  output.SetOutputRootDirectory( root.c_str() );
  // The image name is stored as a path below the root; the average itself is not written in this
  // test.
  EXPECT_TRUE( output.WriteXformsSeparateArchives( "pairs", "average.nii" ) );

  for ( const size_t idx : { size_t( 0 ), size_t( 3 ), size_t( 4 ) } )
    {
      const std::string name = GroupwiseRegistrationOutput::GetStudyListName( idx );
      SCOPED_TRACE( name );
      const plix::TypedStreamStudylist studylist( root + "/pairs/" + name );
      // A pair has the studies 0 and 1, so 1 - reference is the other one, whichever order they
      // are stored in.
      const int reference = studylist.GetReferenceStudyIndex();
      EXPECT_EQ( root + "/average.nii", studylist.GetStudyName( reference ) );
      EXPECT_EQ( "/data/target0.nii", studylist.GetStudyName( 1 - reference ) );
      ASSERT_TRUE( studylist.GetAffineXform() );
      EXPECT_NEAR( 0.5 * idx, studylist.GetAffineXform()->RetXlate()[0], 1e-9 );
    }
  // A studylist is a directory with a file named studylist inside. Five targets end at index 4, so
  // 005 must be absent.
  EXPECT_TRUE( std::filesystem::exists( root + "/pairs/target-003.list/studylist" ) );
  EXPECT_FALSE( std::filesystem::exists( root + "/pairs/target-005.list" ) );
}

TEST( GroupwiseRegistrationOutputTest, StudylistNamesPadTheIndexToThreeDigits )
{
  EXPECT_EQ( "target-000.list", GroupwiseRegistrationOutput::GetStudyListName( 0 ) );
  EXPECT_EQ( "target-007.list", GroupwiseRegistrationOutput::GetStudyListName( 7 ) );
  EXPECT_EQ( "target-254.list", GroupwiseRegistrationOutput::GetStudyListName( 254 ) );
  // Three digits are a minimum: a longer index is kept whole.
  EXPECT_EQ( "target-1234.list", GroupwiseRegistrationOutput::GetStudyListName( 1234 ) );
}

} // namespace
