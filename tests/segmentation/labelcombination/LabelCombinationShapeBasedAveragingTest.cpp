#include <segmentation/labelcombination/LabelCombinationLabels.h>
#include <segmentation/labelcombination/LabelCombinationShapeBasedAveraging.h>
#include <segmentation/labelcombination/LabelCombinationShapeBasedAveragingInterpolation.h>
#include <segmentation/labelcombination/LabelCombinationVoting.h>

#include <base/xform/AffineXform.h>
#include <base/xform/AffineXformUniformVolume.h>

#include <system/Exception.h>
#include <system/ExitException.h>

#include <tests/common/NonFiniteValues.h>
#include <tests/segmentation/labelcombination/LabelCombinationTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace
{

using plix::LabelCombinationShapeBasedAveraging;
using plix::LabelCombinationShapeBasedAveragingInterpolation;
using plix::TypedArray;
using plix::UniformVolume;
using plix::Testing::ArrayValues;
using plix::Testing::Dims;
using plix::Testing::MakeLabelVolume;

typedef LabelCombinationShapeBasedAveraging::LabelImageList SBATestList;

/// Label 1 inside a ball, label 2 inside a second one, 0 elsewhere, in a 20 x 18 x 16 volume.
UniformVolume::SmartPtr
SBATestTwoBalls( const double x1, const double x2 )
{
  return MakeLabelVolume( Dims( 20, 18, 16 ), [=]( long long x, long long y, long long z ) {
    if ( ( x - x1 ) * ( x - x1 ) + ( y - 8 ) * ( y - 8 ) + ( z - 8 ) * ( z - 8 ) <= 20 )
      return 1.0;
    if ( ( x - x2 ) * ( x - x2 ) + ( y - 9 ) * ( y - 9 ) + ( z - 7 ) * ( z - 7 ) <= 12 )
      return 2.0;
    return 0.0;
  } );
}

TEST( LabelCombinationShapeBasedAveragingTest, IdenticalMapsComeBackUnchanged )
{
  const UniformVolume::SmartPtr map = SBATestTwoBalls( 6, 14 );
  LabelCombinationShapeBasedAveraging sba( { map, map } );
  for ( const bool detectOutliers : { false, true } )
    {
      const TypedArray::SmartPtr result = sba.GetResult( detectOutliers );
      EXPECT_EQ( plix::TYPE_USHORT, result->GetType() );
      EXPECT_EQ( plix::DATACLASS_LABEL, result->GetDataClass() );
      EXPECT_EQ( ArrayValues( *map->GetData() ), ArrayValues( *result ) ) << detectOutliers;
    }
}

TEST( LabelCombinationShapeBasedAveragingTest, EqualSmallestSumsGiveTheLabelCount )
{
  // Map A holds 1 on the left and 2 on the right of x = 10, map B the reverse; both hold 0 in a ball. Each label's
  // sum is then the sum of the same two distance maps, so labels 1 and 2 tie exactly wherever they beat label 0.
  const auto half = []( const bool leftIsOne ) {
    return MakeLabelVolume( Dims( 20, 10, 10 ), [=]( long long x, long long y, long long z ) {
      if ( ( x - 3 ) * ( x - 3 ) + ( y - 5 ) * ( y - 5 ) + ( z - 5 ) * ( z - 5 ) <= 4 )
        return 0.0;
      return ( ( x < 10 ) == leftIsOne ) ? 1.0 : 2.0;
    } );
  };
  const UniformVolume::SmartPtr a = half( true ), b = half( false );
  const TypedArray::SmartPtr result = LabelCombinationShapeBasedAveraging( { a, b } ).GetResult();
  const std::vector<double> values = ArrayValues( *result );
  size_t ties = 0;
  for ( size_t i = 0; i < values.size(); ++i )
    {
      EXPECT_TRUE( values[i] == 0 || values[i] == 3 ) << i << ": " << values[i];
      ties += ( values[i] == 3 );
    }
  // At the interface, far from the ball of 0, every voxel is a tie.
  for ( long long z = 0; z < 10; ++z )
    for ( long long y = 0; y < 10; ++y )
      for ( const long long x : { 9LL, 10LL } )
        EXPECT_EQ( 3, values[a->GetOffsetFromIndex( x, y, z )] );
  EXPECT_GT( ties, 200u );
}

TEST( LabelCombinationShapeBasedAveragingTest, WithoutLabelZeroTheRunningMinimumStartsAtZero )
{
  // The two maps' label sets are each other's complement, so both sums are exactly 0 everywhere.
  const auto half = []( const bool leftIsOne ) {
    return MakeLabelVolume( Dims( 12, 4, 4 ), [=]( long long x, long long, long long ) { return ( ( x < 6 ) == leftIsOne ) ? 1.0 : 2.0; } );
  };
  const TypedArray::SmartPtr result = LabelCombinationShapeBasedAveraging( { half( true ), half( false ) } ).GetResult();
  EXPECT_EQ( std::vector<double>( 12 * 4 * 4, 3 ), ArrayValues( *result ) );

  // A single map: every voxel has a negative sum for its own label.
  const UniformVolume::SmartPtr single = half( true );
  EXPECT_EQ( ArrayValues( *single->GetData() ), ArrayValues( *LabelCombinationShapeBasedAveraging( { single } ).GetResult() ) );
}

TEST( LabelCombinationShapeBasedAveragingTest, LabelsAbsentFromAllMapsAreNeverStored )
{
  const UniformVolume::SmartPtr a = SBATestTwoBalls( 6, 14 ), b = SBATestTwoBalls( 8, 13 );
  const TypedArray::SmartPtr result = LabelCombinationShapeBasedAveraging( { a, b }, 6 ).GetResult();
  for ( const double value : ArrayValues( *result ) )
    EXPECT_TRUE( value == 0 || value == 1 || value == 2 || value == 6 ) << value;

  // A given count bounds the labels: with 2, label 2 is not processed.
  for ( const double value : ArrayValues( *LabelCombinationShapeBasedAveraging( { a, b }, 2 ).GetResult() ) )
    EXPECT_TRUE( value == 0 || value == 1 || value == 2 ) << value;
}

TEST( LabelCombinationShapeBasedAveragingTest, ReportsTheLabelCountItDetermines )
{
  const UniformVolume::SmartPtr map = MakeLabelVolume( Dims( 8, 2, 2 ), []( long long x, long long, long long ) { return x / 2; } );
  EXPECT_EQ( "Determined number of labels to be 4\n",
             plix::Testing::LabelCombinationOutputAtLevel( 9, [&] { LabelCombinationShapeBasedAveraging sba( { map } ); } ) );
  EXPECT_EQ( "", plix::Testing::LabelCombinationOutputAtLevel( 8, [&] { LabelCombinationShapeBasedAveraging sba( { map } ); } ) );
  EXPECT_EQ( "", plix::Testing::LabelCombinationOutputAtLevel( 9, [&] { LabelCombinationShapeBasedAveraging sba( { map }, 4 ); } ) );
  EXPECT_EQ( "Processing label #0\rProcessing label #1\rProcessing label #2\rProcessing label #3\r",
             plix::Testing::LabelCombinationOutputAtLevel( 1, [&] { LabelCombinationShapeBasedAveraging( { map }, 4 ).GetResult(); } ) );
}

TEST( LabelCombinationShapeBasedAveragingTest, AveragesShiftedBallsOfDifferentSizesLikeTheirSignedDistances )
{
  // Balls of radii 5, 6 and 13 about centres 3 apart along x. The average shape is where the summed signed
  // distances to the three spheres are negative; the discrete distance of each map is within one voxel of the
  // continuous one, so voxels farther than 1.5 from that boundary (in summed distance) are certain.
  const double centres[3] = { 21, 24, 27 };
  const double radii[3] = { 5, 6, 13 };
  SBATestList maps;
  for ( size_t k = 0; k < 3; ++k )
    maps.push_back( MakeLabelVolume( Dims( 48, 40, 40 ), [&]( long long x, long long y, long long z ) {
      return ( std::sqrt( ( x - centres[k] ) * ( x - centres[k] ) + ( y - 20.0 ) * ( y - 20.0 ) + ( z - 20.0 ) * ( z - 20.0 ) )
               <= radii[k] )
                 ? 1.0
                 : 0.0;
    } ) );

  const std::vector<double> result = ArrayValues( *LabelCombinationShapeBasedAveraging( maps ).GetResult() );
  std::vector<TypedArray::SmartPtr> arrays;
  for ( const UniformVolume::SmartConstPtr& map : maps )
    arrays.push_back( map->GetData()->Clone() );
  const std::vector<double> vote = ArrayValues( *plix::LabelCombinationVoting( arrays ).GetResult() );

  size_t certain = 0, unlikeTheVote = 0;
  for ( long long z = 0; z < 40; ++z )
    for ( long long y = 0; y < 40; ++y )
      for ( long long x = 0; x < 48; ++x )
        {
          double sum = 0;
          for ( size_t k = 0; k < 3; ++k )
            sum += std::sqrt( ( x - centres[k] ) * ( x - centres[k] ) + ( y - 20.0 ) * ( y - 20.0 ) + ( z - 20.0 ) * ( z - 20.0 ) )
                   - radii[k];
          if ( std::fabs( sum ) <= 1.5 )
            continue;
          const size_t offset = maps[0]->GetOffsetFromIndex( x, y, z );
          const double expected = ( sum < 0 ) ? 1 : 0;
          ++certain;
          unlikeTheVote += ( vote[offset] != expected );
          ASSERT_EQ( expected, result[offset] ) << x << " " << y << " " << z << " summed distance " << sum;
        }
  EXPECT_GT( certain, 70000u );
  // The average shape is not the majority's: the test would catch a vote in disguise.
  EXPECT_GT( unlikeTheVote, 400u );
}

TEST( LabelCombinationShapeBasedAveragingTest, QuartileFencesComeFromTheSortedPositions )
{
  struct Case
  {
    std::vector<double> m_Values;
    double m_Lower, m_Upper;
  };
  const double inf = plix::Testing::Inf;
  const std::vector<Case> cases = {
    { { 7 }, 7, 7 },
    // R = 4: Q1 and Q3 are the second and the fourth smallest.
    { { 10, 3, 1, 2 }, 2 - 12, 10 + 12 },
    { { 5, 1, 4, 2, 3 }, 2 - 3, 4 + 3 },
    { { 1, 1, 1, 1, 50 }, 1, 1 },
    // Values that are not finite are left out; none left excludes nothing.
    { { plix::Testing::NaN, 4, 6, inf }, 4 - 3, 6 + 3 },
    { { plix::Testing::NaN }, -inf, inf },
    { {}, -inf, inf },
  };
  for ( const Case& c : cases )
    {
      std::vector<double> values = c.m_Values;
      double lower, upper;
      plix::LabelCombinationLabels::GetQuartileFences( values.data(), values.size(), lower, upper );
      EXPECT_EQ( c.m_Lower, lower ) << c.m_Values.size();
      EXPECT_EQ( c.m_Upper, upper ) << c.m_Values.size();
    }
}

TEST( LabelCombinationShapeBasedAveragingTest, OutlierDetectionIgnoresAFarOffMap )
{
  // Four maps agree on a ball; a fifth has labelled the wrong region.
  const auto ball = []( const double cx ) {
    return MakeLabelVolume( Dims( 30, 14, 14 ), [=]( long long x, long long y, long long z ) {
      return ( ( x - cx ) * ( x - cx ) + ( y - 7 ) * ( y - 7 ) + ( z - 7 ) * ( z - 7 ) <= 16 ) ? 1.0 : 0.0;
    } );
  };
  const UniformVolume::SmartPtr agreed = ball( 8 );
  const SBATestList maps = { agreed, agreed, agreed, agreed, ball( 22 ) };
  LabelCombinationShapeBasedAveraging sba( maps );
  EXPECT_EQ( ArrayValues( *agreed->GetData() ), ArrayValues( *sba.GetResult( true ) ) );
  EXPECT_NE( ArrayValues( *agreed->GetData() ), ArrayValues( *sba.GetResult( false ) ) );

  // With a single map the fences keep its distance.
  LabelCombinationShapeBasedAveraging single( { agreed } );
  EXPECT_EQ( ArrayValues( *agreed->GetData() ), ArrayValues( *single.GetResult( true ) ) );
}

TEST( LabelCombinationShapeBasedAveragingTest, RejectsMapsItCannotCombine )
{
  const UniformVolume::SmartPtr map = SBATestTwoBalls( 6, 14 );
  EXPECT_THROW( LabelCombinationShapeBasedAveraging{ SBATestList{} }, plix::Exception );
  EXPECT_THROW( LabelCombinationShapeBasedAveraging( { map, UniformVolume::SmartPtr::Null() } ), plix::Exception );
  EXPECT_THROW( LabelCombinationShapeBasedAveraging( { map, map->CloneGrid() } ), plix::Exception );

  UniformVolume::SmartPtr moved = map->Clone();
  moved->m_Offset[1] = 0.5;
  EXPECT_THROW( LabelCombinationShapeBasedAveraging( { map, moved } ), plix::Exception );
  EXPECT_THROW( LabelCombinationShapeBasedAveraging(
                    { map, MakeLabelVolume( Dims( 20, 18, 15 ), []( long long, long long, long long ) { return 1; } ) } ),
                plix::Exception );

  LabelCombinationShapeBasedAveraging sba( { map } );
  std::vector<float> sums( 10 );
  EXPECT_THROW( sba.ProcessLabelIncludeOutliers( 1, sums ), plix::Exception );
}

TEST( LabelCombinationShapeBasedAveragingTest, HostileValuesBelongToNoLabel )
{
  const UniformVolume::SmartPtr map = SBATestTwoBalls( 6, 14 );
  UniformVolume::SmartPtr hostile = map->Clone();
  hostile->SetData( map->GetData()->Convert( plix::TYPE_DOUBLE ) );
  hostile->GetData()->Set( plix::Testing::NaN, 0 );
  hostile->GetData()->Set( -7, 1 );
  hostile->GetData()->Set( 1e12, 2 );
  hostile->GetData()->Set( 40000, 3 );
  UniformVolume::SmartPtr padded = map->Clone();
  padded->GetData()->SetPaddingValue( 99 );
  for ( size_t i = 0; i < 4; ++i )
    padded->GetData()->SetPaddingAt( i );

  // The count is capped at the largest label a signed 16-bit result holds, plus one.
  LabelCombinationShapeBasedAveraging sba( { map, hostile } );
  std::vector<double> expected = ArrayValues( *LabelCombinationShapeBasedAveraging( { map, padded }, 32768 ).GetResult() );
  EXPECT_EQ( expected, ArrayValues( *sba.GetResult() ) );
}

/// Identity or translation, bound to a grid.
plix::XformUniformVolume::SmartConstPtr
SBATestTranslation( const UniformVolume& grid, const double dx )
{
  plix::AffineXform xform;
  xform.SetXlate( dx, 0, 0 );
  return plix::XformUniformVolume::SmartConstPtr( new plix::AffineXformUniformVolume( grid, xform ) );
}

TEST( LabelCombinationShapeBasedAveragingTest, InterpolatingVariantFollowsItsTransformations )
{
  const UniformVolume::SmartPtr a = SBATestTwoBalls( 6, 14 ), b = SBATestTwoBalls( 8, 13 ), c = SBATestTwoBalls( 7, 15 );
  const SBATestList maps = { a, b, c };
  const std::vector<double> plain = ArrayValues( *LabelCombinationShapeBasedAveraging( maps ).GetResult() );

  // Identity: equal off the last grid plane of each axis, where the interpolation stops.
  const std::vector<double> identity
      = ArrayValues( *LabelCombinationShapeBasedAveragingInterpolation(
                          maps, { SBATestTranslation( *a, 0 ), SBATestTranslation( *a, 0 ), SBATestTranslation( *a, 0 ) }, a )
                          .GetResult() );
  // A shift by two voxels: the target point x takes the combination at x + 2.
  const std::vector<double> shifted
      = ArrayValues( *LabelCombinationShapeBasedAveragingInterpolation(
                          maps, { SBATestTranslation( *a, 2 ), SBATestTranslation( *a, 2 ), SBATestTranslation( *a, 2 ) }, a )
                          .GetResult() );

  size_t compared = 0;
  for ( long long z = 0; z + 1 < 16; ++z )
    for ( long long y = 0; y + 1 < 18; ++y )
      for ( long long x = 0; x + 1 < 20; ++x )
        {
          const size_t offset = a->GetOffsetFromIndex( x, y, z );
          ASSERT_EQ( plain[offset], identity[offset] ) << x << " " << y << " " << z;
          if ( x + 3 < 20 )
            {
              ASSERT_EQ( plain[offset + 2], shifted[offset] ) << x << " " << y << " " << z;
              ++compared;
            }
        }
  EXPECT_GT( compared, 4000u );
}

TEST( LabelCombinationShapeBasedAveragingTest, InterpolatingVariantGivesTheLabelCountOutsideAllMaps )
{
  const UniformVolume::SmartPtr a = SBATestTwoBalls( 6, 14 );
  LabelCombinationShapeBasedAveragingInterpolation sba( { a }, { SBATestTranslation( *a, 1000 ) }, a );
  EXPECT_EQ( std::vector<double>( a->GetNumberOfPixels(), 3 ), ArrayValues( *sba.GetResult() ) );
}

TEST( LabelCombinationShapeBasedAveragingTest, InterpolatingVariantNeedsOneTransformationPerMap )
{
  const UniformVolume::SmartPtr a = SBATestTwoBalls( 6, 14 );
  plix::Testing::StreamCapture errors( std::cerr );
  try
    {
      LabelCombinationShapeBasedAveragingInterpolation( { a, a, a }, { SBATestTranslation( *a, 0 ), SBATestTranslation( *a, 0 ) }, a );
      ADD_FAILURE() << "no exit";
    }
  catch ( const plix::ExitException& e )
    {
      EXPECT_EQ( 1, e.ExitCode() );
    }
  EXPECT_EQ( "ERROR: number of transformations does not match number of input images\n", errors.GetText() );

  EXPECT_THROW( LabelCombinationShapeBasedAveragingInterpolation( { a }, { SBATestTranslation( *a, 0 ) }, UniformVolume::SmartPtr::Null() ),
                plix::Exception );
}

} // namespace
