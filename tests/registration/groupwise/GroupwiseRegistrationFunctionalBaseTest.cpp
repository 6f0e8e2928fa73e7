/*
 * Checks the work of the base functional around a metric: building the template grid, preparing
 * targets, sizing buffers, reading freed images again, and writing reformatted and debug images.
 * Pixels go from the caller's targets to m_ImageVector, which is filled once the template grid
 * exists, while AllocateStorage gives m_Data one buffer per target. Targets and template have to
 * be set before storage is allocated, and transformations before images are reformatted. Targets
 * are shared pointers, so data freed by a functional are gone for the caller as well.
 */
#include <registration/groupwise/GroupwiseRegistrationFunctionalBase.h>

#include <base/image/AnatomicalOrientationBase.h>
#include <io/image/VolumeIO.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/registration/groupwise/GroupwiseTestHelpers.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::GroupwiseRegistrationFunctionalBase;
using plix::TypedArray;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::GroupwiseTestPattern;
using plix::Testing::GroupwiseTestVolume;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;

/// The base functional with the stand-in metric; the base prepares images by copying or smoothing them, without
/// binning.
class GroupwiseBaseStub : public plix::Testing::GroupwiseStubMetric<GroupwiseRegistrationFunctionalBase>
{
public:
  using GroupwiseRegistrationFunctionalBase::m_OriginalTargetImages;
  using GroupwiseRegistrationFunctionalBase::m_UseTemplateData;

  /// Affine transformations, one per target, each translated by the given shift.
  void MakeShiftedXforms( const plix::FixedVector<3, double>& shift = V( 0, 0, 0 ) )
  {
    // Has to match the parameter count of AffineXform, because this method fills the vector itself
    // instead of going through a setter.
    m_ParametersPerXform = 15;
    // Clearing first allows a second call after the targets changed. Before SetTargetImages the
    // loop has nothing to count and makes no transformations.
    m_XformVector.clear();
    for ( size_t i = 0; i < m_OriginalTargetImages.size(); ++i )
      {
        AffineXform::SmartPtr xform( new AffineXform );
        xform->SetTranslation( shift );
        m_XformVector.push_back( xform );
      }
  }
};

/// Targets of 6 x 5 x 4 pixels at 1 mm holding the test pattern plus an offset per target.
GroupwiseRegistrationFunctionalBase::ImageVectorType
GroupwiseBaseTargets( const size_t count )
{
  GroupwiseRegistrationFunctionalBase::ImageVectorType targets;
  // Target n is the pattern plus 10 * n, so a mix-up of two targets shows in the values.
  for ( size_t n = 0; n < count; ++n )
    targets.push_back( GroupwiseTestVolume(
        Dims( 6, 5, 4 ), [n]( long long i, long long j, long long k ) { return GroupwiseTestPattern( i, j, k ) + 10.0 * n; } ) );
  return targets;
}

// On each axis the template takes the larger extent, the smaller spacing and extent / spacing + 1
// pixels. On y the extent of 90 comes from the second target and the spacing of 1 from the first,
// which gives 91 pixels, a number neither target has.
TEST( GroupwiseRegistrationFunctionalBaseTest, TemplateFromTargetsCoversTheLargestExtentAtTheFinestSpacing )
{
  // 100 x 80 x 60 mm at 1 mm, and 90 x 90 x 50 mm at 1.5 mm (1.515 mm on z).
  GroupwiseRegistrationFunctionalBase::ImageVectorType targets;
  targets.push_back( UniformVolume::SmartPtr( new UniformVolume( Dims( 101, 81, 61 ), V( 100, 80, 60 ) ) ) );
  targets.push_back( UniformVolume::SmartPtr( new UniformVolume( Dims( 61, 61, 34 ), V( 90, 90, 50 ) ) ) );
  // The volumes are geometry alone so far. They need data because creating the grid also prepares
  // the targets, as the size of m_ImageVector shows at the end.
  for ( const UniformVolume::SmartPtr& target : targets )
    target->CreateDataArray( plix::TYPE_BYTE, true );

  GroupwiseBaseStub functional;
  functional.SetTargetImages( targets );
  functional.CreateTemplateGridFromTargets( targets );

  const UniformVolume& grid = *functional.GetTemplateGrid();
  EXPECT_EQ( Dims( 101, 91, 61 ), grid.GetDims() );
  for ( int axis = 0; axis < 3; ++axis )
    {
      EXPECT_DOUBLE_EQ( 1.0, grid.Deltas()[axis] );
      EXPECT_DOUBLE_EQ( V( 100, 90, 60 )[axis], grid.m_Size[axis] );
    }
  EXPECT_EQ( 101u * 91 * 61, functional.m_TemplateNumberOfPixels );
  EXPECT_EQ( 2u, functional.m_ImageVector.size() );
}

// Missing orientation keys become RAS while a key that is present stays, so SPACE remains LPS even
// though SPACE_ORIGINAL is filled with RAS.
TEST( GroupwiseRegistrationFunctionalBaseTest, TemplateGetsTheStandardOrientationWhereItHasNone )
{
  const UniformVolume::SmartPtr grid( new UniformVolume( Dims( 4, 4, 4 ), V( 3, 3, 3 ) ) );
  grid->SetMetaInfo( "SPACE", "LPS" );

  GroupwiseBaseStub functional;
  functional.SetTemplateGrid( grid );
  const UniformVolume& copy = *functional.GetTemplateGrid();
  EXPECT_NE( grid.GetPtr(), &copy );
  EXPECT_EQ( "LPS", copy.GetMetaInfo( "SPACE" ) );
  for ( const char* key : { "IMAGE_ORIENTATION", "IMAGE_ORIENTATION_ORIGINAL", "SPACE_ORIGINAL" } )
    EXPECT_EQ( "RAS", copy.GetMetaInfo( key ) ) << key;
  // The caller's grid is not touched.
  EXPECT_FALSE( grid->MetaKeyExists( "IMAGE_ORIENTATION" ) );
}

// The three blocks share the same targets and their order matters: the last one takes the data
// away, so a block after it would have nothing to copy or smooth.
TEST( GroupwiseRegistrationFunctionalBaseTest, PreparedTargetsAreCopiesOrSmoothedOrTakeOverTheDataWhenFreed )
{
  GroupwiseRegistrationFunctionalBase::ImageVectorType targets = GroupwiseBaseTargets( 2 );
  // For comparison only. It owns nothing; the array lives on in the target or, after the
  // hand-over, in m_ImageVector.
  const TypedArray* originalData = targets[0]->GetData().GetPtr();

  {
    GroupwiseBaseStub functional;
    functional.SetTargetImages( targets );
    functional.CreateTemplateGrid( Dims( 3, 3, 3 ), V( 2, 2, 2 ) );
    ASSERT_EQ( 2u, functional.m_ImageVector.size() );
    EXPECT_EQ( originalData, targets[0]->GetData().GetPtr() );
    EXPECT_NE( originalData, functional.m_ImageVector[0]->GetData().GetPtr() );
    EXPECT_EQ( targets[1]->GetDataAt( 3, 2, 1 ), functional.m_ImageVector[1]->GetDataAt( 3, 2, 1 ) );
  }
  {
    GroupwiseBaseStub functional;
    // Has to be set before the grid is created, since the smoothing happens while the targets are
    // prepared.
    functional.SetGaussianSmoothImagesSigma( 1.0 );
    functional.SetTargetImages( targets );
    functional.CreateTemplateGrid( Dims( 3, 3, 3 ), V( 2, 2, 2 ) );
    EXPECT_NE( targets[1]->GetDataAt( 3, 2, 1 ), functional.m_ImageVector[1]->GetDataAt( 3, 2, 1 ) );
    EXPECT_TRUE( targets[1]->GetData() );
  }
  {
    GroupwiseBaseStub functional;
    functional.SetFreeAndRereadImages( true );
    functional.SetTargetImages( targets );
    functional.CreateTemplateGrid( Dims( 3, 3, 3 ), V( 2, 2, 2 ) );
    EXPECT_FALSE( targets[0]->GetData() );
    // The very same array: it is moved and not copied, which avoids holding the pixels twice.
    EXPECT_EQ( originalData, functional.m_ImageVector[0]->GetData().GetPtr() );
  }
}

// Turning matching on clears the freeing flag, but turning it off leaves the flag alone. The later
// of the two calls therefore decides whether targets are freed.
TEST( GroupwiseRegistrationFunctionalBaseTest, RepeatedHistogramMatchingKeepsTheOriginalsButLaterFreeingIsHonoured )
{
  GroupwiseBaseStub functional;
  functional.SetFreeAndRereadImages( true );
  functional.SetRepeatIntensityHistogramMatching( true );
  EXPECT_FALSE( functional.m_FreeAndRereadImages );
  functional.SetFreeAndRereadImages( true );
  functional.SetRepeatIntensityHistogramMatching( false );
  EXPECT_TRUE( functional.m_FreeAndRereadImages );
}

TEST( GroupwiseRegistrationFunctionalBaseTest, FreedTargetsAreReadAgainFromTheirFilesByWiggle )
{
  TemporaryDirectory directory;
  GroupwiseRegistrationFunctionalBase::ImageVectorType targets;
  for ( int n = 0; n < 2; ++n )
    {
      const std::string path = directory / ( "target" + std::to_string( n ) + ".nii" );
      plix::VolumeIO::Write( *GroupwiseBaseTargets( 2 )[n], path );
      // Reading from disk gives the target its FILESYSTEM_PATH entry, which tells where to find
      // the pixels once they are freed.
      targets.push_back( plix::VolumeIO::ReadOriented( path ) );
    }
  // A separate volume holds the expected values, because targets[0] loses its own data below.
  const UniformVolume::SmartPtr fromFile = plix::VolumeIO::ReadOriented( targets[0]->GetMetaInfo( "FILESYSTEM_PATH" ) );

  GroupwiseBaseStub functional;
  // The order matters: matching clears the freeing flag, so freeing has to be requested second, or
  // the targets would keep their data.
  functional.SetRepeatIntensityHistogramMatching( true );
  functional.SetFreeAndRereadImages( true );
  functional.SetTargetImages( targets );
  functional.SetTemplateGrid( UniformVolume::SmartPtr( new UniformVolume( Dims( 6, 5, 4 ), V( 5, 4, 3 ) ) ) );
  functional.MakeShiftedXforms();
  functional.AllocateStorage();
  ASSERT_FALSE( targets[0]->GetData() );
  // With the prepared image gone as well, the file is the only source left for the pixels of the
  // first target.
  functional.m_ImageVector[0] = UniformVolume::SmartPtr::Null();

  EXPECT_TRUE( functional.Wiggle() );
  // The first target is the reference of the matching and keeps its intensities.
  ASSERT_TRUE( functional.m_ImageVector[0] && functional.m_ImageVector[0]->GetData() );
  for ( size_t n = 0; n < fromFile->GetNumberOfPixels(); ++n )
    ASSERT_EQ( fromFile->GetDataAt( n ), functional.m_ImageVector[0]->GetDataAt( n ) ) << n;
  // The data read again are not left in the target, so it is as empty after Wiggle as before.
  EXPECT_FALSE( targets[0]->GetData() );
  EXPECT_TRUE( functional.m_ImageVector[1]->GetData() );
}

// Template values are cut to whole numbers, not rounded or spread over bins: 10.75 becomes 10 and
// 2 * 10.75 + 100 = 121.5 becomes 121. x runs fastest, so the missing pixel (1, 1) is the fifth
// byte.
TEST( GroupwiseRegistrationFunctionalBaseTest, TemplateDataBecomeBytesWithNoValueAs255 )
{
  const UniformVolume::SmartPtr grid = plix::Testing::MakeFilledVolume(
      Dims( 3, 2, 1 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_FLOAT,
      []( long long i, long long j, long long ) { return ( i == 1 && j == 1 ) ? plix::Testing::Missing : 10.75 * i + 100 * j; }, -1.0 );

  GroupwiseBaseStub functional;
  functional.SetTemplateGrid( grid, 1, true );
  EXPECT_TRUE( functional.m_UseTemplateData );
  EXPECT_EQ( ( std::vector<unsigned char>{ 0, 10, 21, 100, 255, 121 } ), functional.m_TemplateData );
}

// At 0, at 1 and beyond them, all 5 * 4 * 3 = 60 pixels are used. In between the count is cut, not
// rounded: 0.25 * 60 = 15, and 0.999 * 60 = 59.94 gives 59.
TEST( GroupwiseRegistrationFunctionalBaseTest, SampleCountFollowsTheDensityOnlyStrictlyBetweenZeroAndOne )
{
  struct SampleCase
  {
    float Density;
    size_t Samples;
  };
  for ( const SampleCase& testCase :
        { SampleCase{ -1, 60 }, SampleCase{ 0, 60 }, SampleCase{ 1, 60 }, SampleCase{ 0.25f, 15 }, SampleCase{ 0.999f, 59 } } )
    {
      GroupwiseBaseStub functional;
      functional.SetTargetImages( GroupwiseBaseTargets( 2 ) );
      functional.CreateTemplateGrid( Dims( 5, 4, 3 ), V( 4, 3, 2 ) );
      functional.SetProbabilisticSampleDensity( testCase.Density );
      functional.AllocateStorage();
      EXPECT_EQ( testCase.Samples, functional.m_TemplateNumberOfSamples ) << testCase.Density;
      // Stops the test when a buffer is absent, since the next check reads the second one.
      ASSERT_EQ( 2u, functional.m_Data.size() );
      EXPECT_EQ( testCase.Samples, functional.m_Data[1].size() );
    }
}

// The buffers have to shrink as well as grow, here from 3 to 1 to 4. The template grid survives a
// change of targets, so only AllocateStorage is repeated.
TEST( GroupwiseRegistrationFunctionalBaseTest, StorageFollowsAChangedNumberOfTargets )
{
  GroupwiseBaseStub functional;
  functional.SetTargetImages( GroupwiseBaseTargets( 3 ) );
  functional.CreateTemplateGrid( Dims( 5, 4, 3 ), V( 4, 3, 2 ) );
  functional.AllocateStorage();
  functional.SetTargetImages( GroupwiseBaseTargets( 1 ) );
  functional.AllocateStorage();
  EXPECT_EQ( 1u, functional.m_Data.size() );
  functional.SetTargetImages( GroupwiseBaseTargets( 4 ) );
  functional.AllocateStorage();
  EXPECT_EQ( 4u, functional.m_Data.size() );
}

TEST( GroupwiseRegistrationFunctionalBaseTest, AllocatingStorageWithoutTemplateEndsTheProcess )
{
  // The failure ends the process with exit code 1 and throws nothing, so it runs in a child; here
  // it would stop the whole test program.
  const plix::Testing::ChildResult result = plix::Testing::RunChild( { PLIX_GROUPWISE_PROBE, "allocate-without-template" } );
  EXPECT_EQ( 1, result.m_ExitCode );
  EXPECT_EQ( "FATAL: must set template grid for groupwise registration before allocating storage\n", result.m_StdErr );
  EXPECT_EQ( "", result.m_StdOut );
}

TEST( GroupwiseRegistrationFunctionalBaseTest, ReformattedTargetIsPaddedOutsideOrTakesTheBackgroundValue )
{
  GroupwiseBaseStub functional;
  functional.SetTargetImages( GroupwiseBaseTargets( 1 ) );
  // The size of the template does not affect the result, because GetReformattedImage samples on
  // the grid passed to it.
  functional.CreateTemplateGrid( Dims( 3, 3, 3 ), V( 2, 2, 2 ) );
  // Shifted by 3 mm on x, the last three columns of the 6-pixel grid map outside the target.
  functional.MakeShiftedXforms( V( 3, 0, 0 ) );
  const UniformVolume::SmartPtr grid = GroupwiseBaseTargets( 1 )[0];

  const UniformVolume::SmartPtr padded = functional.GetReformattedImage( grid, 0 );
  double value;
  // Column 1 maps to x = 1 + 3 = 4, inside the target. Column 4 maps to x = 7, past the last
  // column at 5, and GetDataAt returns false for it.
  EXPECT_TRUE( padded->GetDataAt( value, 1, 2, 1 ) );
  EXPECT_FLOAT_EQ( GroupwiseTestPattern( 4, 2, 1 ), value );
  EXPECT_FALSE( padded->GetDataAt( value, 4, 2, 1 ) );

  // A background value replaces padding, so outside pixels become ordinary ones that hold 7. It
  // takes effect at the next reformatting, without a new template grid.
  functional.SetUserBackgroundValue( 7 );
  const UniformVolume::SmartPtr filled = functional.GetReformattedImage( grid, 0 );
  EXPECT_FALSE( filled->GetData()->GetPaddingFlag() );
  EXPECT_TRUE( filled->GetDataAt( value, 4, 2, 1 ) );
  EXPECT_EQ( 7, value );
  EXPECT_FLOAT_EQ( GroupwiseTestPattern( 4, 2, 1 ), filled->GetDataAt( 1, 2, 1 ) );
}

TEST( GroupwiseRegistrationFunctionalBaseTest, DebugImagesAreWrittenOnlyWithTemplateData )
{
  TemporaryDirectory directory;
  const std::filesystem::path saved = std::filesystem::current_path();
  // DebugWriteImages writes into the working directory under fixed names, so the test moves to a
  // temporary one.
  std::filesystem::current_path( directory.GetPath() );

  GroupwiseBaseStub functional;
  functional.SetTargetImages( GroupwiseBaseTargets( 1 ) );
  functional.CreateTemplateGrid( Dims( 3, 3, 3 ), V( 2, 2, 2 ) );
  functional.AllocateStorage();
  functional.DebugWriteImages();
  // Recorded now, because the second half of the test writes into the same directory.
  const bool wroteWithoutTemplateData = !std::filesystem::is_empty( directory.GetPath() );

  // The values 0, 50 and 100 are whole and fit in a byte, so they come back from template.nii
  // unchanged.
  functional.SetTemplateGrid( GroupwiseTestVolume( Dims( 3, 3, 3 ), []( long long i, long long, long long ) { return 50.0 * i; } ), 1,
                              true );
  // Needed now that the target is written too; the first call got by without transformations
  // because it wrote nothing.
  functional.MakeShiftedXforms();
  functional.AllocateStorage();
  functional.DebugWriteImages();
  // Goes back before the temporary directory is removed at the end of the test, so the files below
  // are opened through the directory's path.
  std::filesystem::current_path( saved );

  EXPECT_FALSE( wroteWithoutTemplateData );
  const UniformVolume::SmartPtr templateImage = plix::VolumeIO::Read( directory / "template.nii" );
  EXPECT_EQ( 100, templateImage->GetDataAt( 2, 1, 1 ) );
  EXPECT_TRUE( plix::VolumeIO::Read( directory / "target00.nii" )->GetData() );
}

} // namespace
