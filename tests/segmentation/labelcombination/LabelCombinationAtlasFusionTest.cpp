#include <segmentation/labelcombination/LabelCombinationLocalVoting.h>
#include <segmentation/labelcombination/LabelCombinationMultiClassSTAPLE.h>
#include <segmentation/labelcombination/LabelCombinationShapeBasedAveraging.h>
#include <segmentation/labelcombination/LabelCombinationVoting.h>

#include <base/filter/Interpolators.h>
#include <base/filter/UniformVolumeInterpolator.h>

#include <io/image/VolumeIO.h>

#include <tests/io/image/NibabelOracle.h>
#include <tests/segmentation/labelcombination/LabelCombinationTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace
{

using plix::TypedArray;
using plix::UniformVolume;
using plix::Testing::MeanDiceOverLabels;

/// The atlas fusion problem on real data: ch2bet with its aal labels at 2 mm (every second voxel, so that labels are
/// never averaged) is the target and its truth; five atlases are the same pair deformed by different smooth known
/// warps of at most 4 mm, a sixth is shifted by 15 mm. The combinations run on a block of the left hemisphere, which
/// keeps the suite fast and still holds dozens of labels; the atlases are sampled from the block's surroundings.
class LabelCombinationAtlasFusionTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // The block is voxels (22, 32, 30) to (48, 62, 56) of the 2 mm grid. Only its surroundings, 10 voxels of 2 mm
    // beyond it (more than the largest displacement), are subsampled; they start on even 1 mm indices, so that the
    // same voxels are kept as when subsampling the whole brain.
    const UniformVolume::RegionType surroundings( plix::Testing::Dims( 24, 44, 40 ), plix::Testing::Dims( 116, 144, 132 ) );
    const UniformVolume::SmartPtr brain2mm( plix::VolumeIO::ReadOriented( plix::Testing::MricronTemplates + "ch2bet.nii.gz" )
                                                ->GetCroppedVolume( surroundings )
                                                ->GetDownsampled( 2 ) );
    const UniformVolume::SmartPtr labels2mm( plix::VolumeIO::ReadOriented( plix::Testing::MricronTemplates + "aal.nii.gz" )
                                                 ->GetCroppedVolume( surroundings )
                                                 ->GetDownsampled( 2 ) );

    const UniformVolume::RegionType block( plix::Testing::Dims( 10, 10, 10 ), plix::Testing::Dims( 36, 40, 36 ) );
    Target = brain2mm->GetCroppedVolume( block );
    Truth = labels2mm->GetCroppedVolume( block );
    Truth->GetData()->SetDataClass( plix::DATACLASS_LABEL );

    for ( int k = 0; k < 5; ++k )
      AddDeformedAtlas( *brain2mm, *labels2mm, [k]( const UniformVolume::CoordinateVectorType& x ) {
        // Per component a sine of 2.3 mm amplitude (at most 4 mm in all), a different wave for every atlas.
        UniformVolume::CoordinateVectorType u;
        for ( int axis = 0; axis < 3; ++axis )
          {
            const int other = ( axis + 1 + k % 2 ) % 3;
            u[axis] = 2.3 * std::sin( 2 * M_PI * x[other] / ( 60.0 + 9 * k ) + 1.3 * k + axis );
          }
        return u;
      } );
    AddDeformedAtlas( *brain2mm, *labels2mm, []( const UniformVolume::CoordinateVectorType& ) {
      UniformVolume::CoordinateVectorType u( 0.0 );
      u[0] = 15;
      return u;
    } );
  }

  static void TearDownTestSuite()
  {
    Target = UniformVolume::SmartPtr::Null();
    Truth = UniformVolume::SmartPtr::Null();
    AtlasImages.clear();
    AtlasLabels.clear();
  }

  /// On the block: the brain and its labels sampled at x + u(x), linearly for the image, at the nearest voxel for
  /// the labels.
  template <class TWarp> static void AddDeformedAtlas( const UniformVolume& brain, const UniformVolume& labels, const TWarp& warp )
  {
    const plix::UniformVolumeInterpolator<plix::Interpolators::Linear> image( brain );
    const plix::UniformVolumeInterpolator<plix::Interpolators::NearestNeighbor> label( labels );
    UniformVolume::SmartPtr atlasImage = Target->CloneGrid();
    UniformVolume::SmartPtr atlasLabels = Truth->CloneGrid();
    TypedArray& imageData = *atlasImage->CreateDataArray( plix::TYPE_FLOAT );
    TypedArray& labelData = *atlasLabels->CreateDataArray( plix::TYPE_BYTE );
    labelData.SetDataClass( plix::DATACLASS_LABEL );
    for ( size_t offset = 0; offset < Target->GetNumberOfPixels(); ++offset )
      {
        const UniformVolume::CoordinateVectorType x = Target->GetGridLocation( offset );
        const UniformVolume::CoordinateVectorType y = x + warp( x );
        double value;
        imageData.Set( image.GetDataAt( y, value ) ? value : 0, offset );
        labelData.Set( label.GetDataAt( y, value ) ? value : 0, offset );
      }
    AtlasImages.push_back( atlasImage );
    AtlasLabels.push_back( atlasLabels );
  }

  /// The mean Dice of the five well registered atlases; the shifted one would make the bar lower.
  static double MeanSingleAtlasDice()
  {
    double sum = 0;
    for ( size_t k = 0; k < 5; ++k )
      sum += MeanDiceOverLabels( *AtlasLabels[k]->GetData(), *Truth->GetData() );
    return sum / 5;
  }

  /// The same within a region of the block.
  static double MeanSingleAtlasDice( const UniformVolume::RegionType& region )
  {
    double sum = 0;
    for ( size_t k = 0; k < 5; ++k )
      sum += MeanDiceOverLabels( *Cropped( AtlasLabels[k], region )->GetData(), *Cropped( Truth, region )->GetData() );
    return sum / 5;
  }

  static UniformVolume::SmartPtr Cropped( const UniformVolume::SmartPtr& volume, const UniformVolume::RegionType& region )
  {
    UniformVolume::SmartPtr copy = volume->Clone();
    copy->SetCropRegion( region );
    return copy->GetCroppedVolume();
  }

  static std::vector<TypedArray::SmartPtr> LabelArrays()
  {
    std::vector<TypedArray::SmartPtr> arrays;
    for ( const UniformVolume::SmartPtr& labels : AtlasLabels )
      arrays.push_back( labels->GetData() );
    return arrays;
  }

  static UniformVolume::SmartPtr Target;
  static UniformVolume::SmartPtr Truth;
  static std::vector<UniformVolume::SmartPtr> AtlasImages;
  static std::vector<UniformVolume::SmartPtr> AtlasLabels;
};

UniformVolume::SmartPtr LabelCombinationAtlasFusionTest::Target;
UniformVolume::SmartPtr LabelCombinationAtlasFusionTest::Truth;
std::vector<UniformVolume::SmartPtr> LabelCombinationAtlasFusionTest::AtlasImages;
std::vector<UniformVolume::SmartPtr> LabelCombinationAtlasFusionTest::AtlasLabels;

TEST_F( LabelCombinationAtlasFusionTest, FixtureIsARealMultiLabelProblem )
{
  ASSERT_TRUE( Target->GridMatches( *Truth ) );
  const std::vector<double> truth = plix::Testing::ArrayValues( *Truth->GetData() );
  EXPECT_GT( std::set<double>( truth.begin(), truth.end() ).size(), 30u );
  EXPECT_EQ( 1.0, MeanDiceOverLabels( *Truth->GetData(), *Truth->GetData() ) );
  for ( size_t k = 0; k < AtlasLabels.size(); ++k )
    EXPECT_LT( MeanDiceOverLabels( *AtlasLabels[k]->GetData(), *Truth->GetData() ), ( k < 5 ) ? 0.8 : 0.3 ) << k;
}

TEST_F( LabelCombinationAtlasFusionTest, VotingBeatsTheSingleAtlases )
{
  plix::LabelCombinationVoting voting( LabelArrays() );
  EXPECT_GT( MeanDiceOverLabels( *voting.GetResult(), *Truth->GetData() ), MeanSingleAtlasDice() + 0.04 );
}

TEST_F( LabelCombinationAtlasFusionTest, MultiClassSTAPLEBeatsTheSingleAtlases )
{
  plix::LabelCombinationMultiClassSTAPLE staple( LabelArrays(), 5, true );
  EXPECT_GT( MeanDiceOverLabels( *staple.GetResult(), *Truth->GetData() ), MeanSingleAtlasDice() + 0.04 );
}

TEST_F( LabelCombinationAtlasFusionTest, ShapeBasedAveragingBeatsTheSingleAtlases )
{
  // Two distance maps per label and atlas make this the slowest combination: it runs on the inner part of the
  // block, which still holds some twenty labels.
  const UniformVolume::RegionType inner( plix::Testing::Dims( 0, 4, 2 ), plix::Testing::Dims( 20, 26, 20 ) );
  std::vector<UniformVolume::SmartConstPtr> maps;
  for ( const UniformVolume::SmartPtr& labels : AtlasLabels )
    maps.push_back( Cropped( labels, inner ) );
  const TypedArray::SmartPtr truth = Cropped( Truth, inner )->GetData();
  const std::vector<double> truthValues = plix::Testing::ArrayValues( *truth );
  ASSERT_GT( std::set<double>( truthValues.begin(), truthValues.end() ).size(), 15u );

  // The shifted atlas moves every averaged distance, and it also lacks labels that the others hold, which are then
  // infinitely far for it: with all six atlases outlier detection is needed; the five good ones alone do without.
  EXPECT_GT( MeanDiceOverLabels( *plix::LabelCombinationShapeBasedAveraging( maps ).GetResult( true ), *truth ),
             MeanSingleAtlasDice( inner ) + 0.04 );
  maps.pop_back();
  EXPECT_GT( MeanDiceOverLabels( *plix::LabelCombinationShapeBasedAveraging( maps ).GetResult(), *truth ),
             MeanSingleAtlasDice( inner ) + 0.04 );
}

TEST_F( LabelCombinationAtlasFusionTest, LocalVotingExcludesTheShiftedAtlasAndBeatsTheSingleAtlases )
{
  plix::LabelCombinationLocalVoting voting( Target );
  for ( size_t k = 0; k < AtlasImages.size(); ++k )
    voting.AddAtlas( AtlasImages[k], AtlasLabels[k] );
  const std::string text = plix::Testing::LabelCombinationOutputAtLevel( 2, [&] { voting.ExcludeGlobalOutliers(); } );
  EXPECT_EQ( 0u, text.find( "INFO: atlas #5 excluded as outlier based on low NCC with target image (" ) ) << text;
  EXPECT_EQ( 5u, voting.GetNumberOfAtlases() );
  EXPECT_GT( MeanDiceOverLabels( *voting.GetResult(), *Truth->GetData() ), MeanSingleAtlasDice() + 0.04 );
}

} // namespace
