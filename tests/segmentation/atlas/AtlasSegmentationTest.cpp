#include <segmentation/atlas/AtlasSegmentation.h>

#include <base/xform/SplineWarpXform.h>

#include <tests/registration/voxel/VoxelTestHelpers.h>
#include <tests/segmentation/atlas/AtlasSegmentationRealData.h>
#include <tests/segmentation/labelcombination/LabelCombinationTestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace
{

using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::V;

/// Labels of the phantom: 2 in the bright core, 1 around it, 0 in the background.
double
AtlasSegmentationTestLabel( const plix::Testing::Vec3& location )
{
  const double value = plix::Testing::VoxelTestPhantom( location );
  return ( value > 400 ) ? 2 : ( ( value > 150 ) ? 1 : 0 );
}

/// A 1 mm atlas of the phantom with its labels, and a target of the given size holding the phantom moved by
/// (1.5, -1, 1) mm, with the labels moved alike as its truth.
struct AtlasSegmentationTestCase
{
  explicit AtlasSegmentationTestCase( const plix::DataGrid::IndexType& targetDims )
  {
    const plix::Testing::Vec3 shift = V( 1.5, -1, 1 );
    m_Atlas = plix::Testing::VoxelTestPhantomVolume( Dims( 40, 36, 30 ), V( 1, 1, 1 ) );
    m_AtlasLabels = plix::Testing::MakeLabelVolume(
        Dims( 40, 36, 30 ), []( long long i, long long j, long long k ) { return AtlasSegmentationTestLabel( V( i, j, k ) ); } );
    m_Target = plix::Testing::MakeFilledVolume(
        targetDims, V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_SHORT,
        [&]( long long i, long long j, long long k ) { return std::round( plix::Testing::VoxelTestPhantom( V( i, j, k ) + shift ) ); } );
    m_TargetLabels = plix::Testing::MakeLabelVolume(
        targetDims, [&]( long long i, long long j, long long k ) { return AtlasSegmentationTestLabel( V( i, j, k ) + shift ); } );
  }

  UniformVolume::SmartPtr m_Atlas, m_AtlasLabels, m_Target, m_TargetLabels;
};

TEST( AtlasSegmentation, RefinesTheGridOnceTheSmallestExtentReaches16VoxelSizes )
{
  // The smallest extent is along z: 15 voxel sizes give no refinement, 16 one; the spacing starts at half of it.
  // Fast mode has no level below 16 voxel sizes (its only level, at twice the voxel size, would be coarser than
  // the exploration of an eighth of the extent), so the smaller target keeps the original data.
  struct Case
  {
    long long m_Planes;
    bool m_Fast;
    double m_Spacing;
  };
  for ( const Case& refinement : { Case{ 16, false, 7.5 }, Case{ 17, true, 4 } } )
    {
      SCOPED_TRACE( refinement.m_Planes );
      const AtlasSegmentationTestCase images( Dims( 17, 17, refinement.m_Planes ) );
      plix::AtlasSegmentation segmentation( images.m_Target, images.m_Atlas, images.m_AtlasLabels );
      segmentation.SetFast( refinement.m_Fast );
      const plix::SplineWarpXform::SmartPtr warp = plix::SplineWarpXform::SmartPtr::DynamicCastFrom( segmentation.GetWarpXform() );
      ASSERT_TRUE( warp );
      EXPECT_EQ( refinement.m_Spacing, warp->m_Spacing[2] );
    }
}

/// How often a text occurs in another.
size_t
AtlasSegmentationTestCount( const std::string& text, const std::string& part )
{
  size_t count = 0;
  for ( size_t at = text.find( part ); at != std::string::npos; at = text.find( part, at + 1 ) )
    ++count;
  return count;
}

TEST( AtlasSegmentation, RunsEachStepOnceAndLabelsTheTargetWithAtlasLabels )
{
  const AtlasSegmentationTestCase images( Dims( 32, 28, 24 ) );
  plix::AtlasSegmentation segmentation( images.m_Target, images.m_Atlas, images.m_AtlasLabels );
  segmentation.SetFast( true );

  UniformVolume::SmartPtr labels;
  const std::string first = plix::Testing::LabelCombinationOutputAtLevel( 1, [&] { labels = segmentation.GetLabelMap(); } );
  EXPECT_EQ( 0u, first.find( "Affine registration..." ) ) << first;
  EXPECT_EQ( 1u, AtlasSegmentationTestCount( first, "Affine registration..." ) );
  EXPECT_EQ( 1u, AtlasSegmentationTestCount( first, "Nonrigid registration..." ) );
  const std::string again = plix::Testing::LabelCombinationOutputAtLevel( 1, [&] {
    segmentation.GetWarpXform();
    segmentation.GetAffineXform();
    EXPECT_EQ( labels.GetPtr(), segmentation.GetLabelMap().GetPtr() );
  } );
  EXPECT_EQ( "", again ) << "kept results register nothing";

  ASSERT_TRUE( labels );
  EXPECT_EQ( images.m_Target->GetDims(), labels->GetDims() );
  std::set<double> values;
  for ( size_t offset = 0; offset < labels->GetNumberOfPixels(); ++offset )
    {
      // 0 is the label map's padding value: voxels mapping outside the atlas hold it.
      double value;
      values.insert( labels->GetDataAt( value, offset ) ? value : 0 );
    }
  EXPECT_EQ( std::set<double>( { 0, 1, 2 } ), values );
  EXPECT_GE( plix::Testing::MeanDiceOverLabels( *labels->GetData(), *images.m_TargetLabels->GetData() ), 0.8 );
}

TEST( AtlasSegmentation, SegmentsADeformedRealBrainBetterThanTheAffineRegistration )
{
  const plix::Testing::AtlasSegmentationRealData data( 5 );
  ASSERT_EQ( Dims( 37, 44, 37 ), data.m_Target->GetDims() );
  plix::AtlasSegmentation segmentation( data.m_Target, data.m_AtlasImage, data.m_AtlasLabels );
  // Fast mode registers at 20 and 10 mm only; the level of the 5 mm data as well would take ten times as long.
  segmentation.SetFast( true );

  // The smallest extent, 180 mm along x and z at 5 mm voxels: the grid starts at 90 mm there and is refined
  // int(log2(180 / 5)) - 3 = 2 times (y, 215 mm long, gets a spacing of its own).
  const plix::SplineWarpXform::SmartPtr warp = plix::SplineWarpXform::SmartPtr::DynamicCastFrom( segmentation.GetWarpXform() );
  ASSERT_TRUE( warp );
  EXPECT_EQ( 22.5, warp->m_Spacing[0] );
  EXPECT_EQ( 22.5, warp->m_Spacing[2] );

  const UniformVolume::SmartPtr labels = segmentation.GetLabelMap();
  const UniformVolume::SmartPtr affineLabels = data.ReformatLabelsAffine( segmentation.GetAffineXform() );
  const plix::TypedArray& truth = *data.m_Truth->GetData();
  const double before = plix::Testing::MeanDiceOverLabels( *data.m_AtlasLabels->GetData(), truth );
  const double affine = plix::Testing::MeanDiceOverLabels( *affineLabels->GetData(), truth );
  const double nonrigid = plix::Testing::MeanDiceOverLabels( *labels->GetData(), truth );
  std::printf( "mean Dice over the labels: %.3f unregistered, %.3f affine, %.3f nonrigid\n", before, affine, nonrigid );
  EXPECT_LT( before, 0.6 ) << "the deformation is too small to show anything";
  // Coarse voxels cap the overlap of small labels: at 5 mm the atlas labels moved by the true motion itself (nearest
  // voxel) reach a mean Dice of 0.77, at 2 mm 0.88.
  EXPECT_GE( nonrigid, 0.65 );
  EXPECT_GT( nonrigid, affine + 0.03 );

  // Partial volume never mixes labels: the map holds atlas labels and the padding 0 only.
  std::set<double> atlasValues, values;
  const std::vector<double> atlas = plix::Testing::ArrayValues( *data.m_AtlasLabels->GetData(), 0 );
  atlasValues.insert( atlas.begin(), atlas.end() );
  ASSERT_GT( atlasValues.size(), 100u );
  const std::vector<double> result = plix::Testing::ArrayValues( *labels->GetData(), 0 );
  values.insert( result.begin(), result.end() );
  EXPECT_TRUE( std::includes( atlasValues.begin(), atlasValues.end(), values.begin(), values.end() ) );
  EXPECT_GT( values.size(), 100u );
}

} // namespace
