/*
 * Tests two label combinations, one for binary and one for multi-label atlases, on small synthetic
 * volumes whose right answer is known. A typical test builds a noise target, adds atlases as pairs
 * of intensity image and label map on its grid, and compares GetResult() with a label map, padding
 * or single voxels. The intensities decide how much an atlas weighs, through their correlation
 * with the target; the labels supply signed squared distances, negative inside, whose weighted sum
 * decides the voxel. Seeded noise makes the runs repeatable, and a subclass recomputes the
 * multi-label result by brute force as a reference.
 */
#include <segmentation/labelcombination/LabelCombinationLocalBinaryShapeBasedAveraging.h>
#include <segmentation/labelcombination/LabelCombinationLabels.h>
#include <segmentation/labelcombination/LabelCombinationLocalShapeBasedAveraging.h>

#include <system/Exception.h>

#include <tests/common/NonFiniteValues.h>
#include <tests/segmentation/labelcombination/LabelCombinationTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

using plix::LabelCombinationLocalBinaryShapeBasedAveraging;
using plix::LabelCombinationLocalShapeBasedAveraging;
using plix::TypedArray;
using plix::UniformVolume;
using plix::Testing::ArrayValues;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::MakeLabelVolume;
using plix::Testing::V;

// Maps a voxel index (x, y, z) to the intensity stored there.
typedef std::function<double( long long, long long, long long )> LocalSBATestFunction;

// Unit spacing and a zero offset make distances between voxels whole squared numbers, which the
// worked examples in the tests rely on. The values are kept as doubles, so an atlas can repeat the
// target exactly.
UniformVolume::SmartPtr
LocalSBATestImage( const plix::DataGrid::IndexType& dims, const LocalSBATestFunction& f )
{
  return MakeFilledVolume( dims, V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_DOUBLE, f );
}

// Noise uniform in 0 to 100 that ignores the voxel index: a value depends only on the seed and on
// how many values were drawn before it. Two functions made from the same seed therefore give the
// same sequence.
LocalSBATestFunction
LocalSBATestNoise( const unsigned int seed )
{
  // std::function has to be copyable and may be copied on its way to the volume. The shared
  // pointer lets all copies advance one generator; with a generator held by value, each copy would
  // repeat the same numbers.
  auto random = std::make_shared<std::mt19937>( seed );
  return [random]( long long, long long, long long ) { return std::uniform_real_distribution<double>( 0, 100 )( *random ); };
}

/// 1 inside a ball, 0 outside.
UniformVolume::SmartPtr
LocalSBATestBall( const plix::DataGrid::IndexType& dims, const double cx, const double cy, const double cz, const double radius )
{
  // Capturing by value keeps the centre and the radius with the function.
  return MakeLabelVolume( dims, [=]( long long x, long long y, long long z ) {
    // The boundary belongs to the ball: with cx = 5 and radius 3, the voxels x = 2 and x = 8 on
    // the axis are inside (9 <= 9), while x = 1 and x = 9 are outside.
    return ( ( x - cx ) * ( x - cx ) + ( y - cy ) * ( y - cy ) + ( z - cz ) * ( z - cz ) <= radius * radius ) ? 1.0 : 0.0;
  } );
}

TEST( LabelCombinationLocalShapeBasedAveragingTest, BinaryAgreementNeedsNoCorrelation )
{
  // Constant intensities give no correlation at all; where the atlases agree none is needed.
  const UniformVolume::SmartPtr constant = LocalSBATestImage( Dims( 12, 10, 10 ), []( long long, long long, long long ) { return 3.0; } );
  const UniformVolume::SmartPtr ball = LocalSBATestBall( constant->GetDims(), 5, 5, 5, 3 );
  // The constant image is target and atlas alike, so no patch has any variance to correlate.
  LabelCombinationLocalBinaryShapeBasedAveraging sba( constant );
  // The end of the region is exclusive: -1 to 2 means the shifts -1, 0 and 1 per axis, 27 in all.
  // The search is switched on to show that it does not disturb voxels on which the atlases agree.
  sba.SetSearchRegion( UniformVolume::RegionType( Dims( -1, -1, -1 ), Dims( 2, 2, 2 ) ) );
  for ( int n = 0; n < 3; ++n )
    sba.AddAtlas( constant, ball );
  const TypedArray::SmartPtr result = sba.GetResult();
  EXPECT_EQ( plix::TYPE_SHORT, result->GetType() );
  EXPECT_EQ( plix::DATACLASS_LABEL, result->GetDataClass() );
  // Every voxel is compared, so the ball must come back without a single changed voxel on its
  // surface.
  EXPECT_EQ( ArrayValues( *ball->GetData() ), ArrayValues( *result ) );
}

TEST( LabelCombinationLocalShapeBasedAveragingTest, WithoutAtlasesTheCropRegionIsPadding )
{
  const UniformVolume::SmartPtr target = LocalSBATestImage( Dims( 4, 3, 2 ), LocalSBATestNoise( 1 ) );
  // ArrayValues() reports padding as NaN here, which is what the loop below looks for.
  const std::vector<double> binary = ArrayValues( *LabelCombinationLocalBinaryShapeBasedAveraging( target ).GetResult() );
  const std::vector<double> multi = ArrayValues( *LabelCombinationLocalShapeBasedAveraging( target ).GetResult() );
  // 4 x 3 x 2 = 24 voxels, the whole grid, since no crop region was set.
  for ( size_t i = 0; i < 24; ++i )
    {
      EXPECT_TRUE( std::isnan( binary[i] ) ) << i;
      EXPECT_TRUE( std::isnan( multi[i] ) ) << i;
    }
}

TEST( LabelCombinationLocalShapeBasedAveragingTest, ASingleShiftComparesTheVoxelItself )
{
  // At p = (4, 2, 2), atlas A (inside for x >= 4) matches the target fairly well everywhere; atlas B (inside for
  // x <= 3) is the target exactly for x >= 4 and noise below, so its patch matches perfectly only one voxel up.
  // Without a search A has weight 1 and B weight 0: inside. Searching x - 1 to x + 1, B's perfect match at x + 1
  // makes it the only atlas of weight 1, and its distance there (2 squared, outside) decides: outside.
  const UniformVolume::SmartPtr target = LocalSBATestImage( Dims( 9, 5, 5 ), LocalSBATestNoise( 2 ) );
  // The added noise is at most 30 against a target range of 100, so the correlation stays high but
  // below 1.
  const UniformVolume::SmartPtr a
      = LocalSBATestImage( target->GetDims(), [&, noise = LocalSBATestNoise( 3 )]( long long x, long long y, long long z ) {
          return target->GetDataAt( x, y, z ) + 0.3 * noise( x, y, z );
        } );
  // Below x = 4 the noise reaches 1000, ten times the target's range, and dominates any patch that
  // touches it. The patch around x = 4 includes x = 3 and is spoilt; the one around x = 5 covers 4
  // to 6 and is exact.
  const UniformVolume::SmartPtr b
      = LocalSBATestImage( target->GetDims(), [&, noise = LocalSBATestNoise( 4 )]( long long x, long long y, long long z ) {
          return ( x >= 4 ) ? target->GetDataAt( x, y, z ) : 10 * noise( x, y, z );
        } );
  // The comparison with the flag flips the half space: true gives 1 for x >= 4, false gives 1 for
  // x <= 3. The two atlases thus disagree at every voxel, and the weights have to decide.
  const auto labels = []( const bool upper ) {
    return MakeLabelVolume( Dims( 9, 5, 5 ), [=]( long long x, long long, long long ) { return ( ( x >= 4 ) == upper ) ? 1.0 : 0.0; } );
  };
  const size_t p = target->GetOffsetFromIndex( 4, 2, 2 );

  LabelCombinationLocalBinaryShapeBasedAveraging sba( target );
  sba.AddAtlas( a, labels( true ) );
  sba.AddAtlas( b, labels( false ) );
  // Atlas A alone counts: its nearest voxel outside is x = 3, so its signed squared distance at p
  // is -1, which is inside.
  EXPECT_EQ( 1, sba.GetResult()->ValueAt( p ) );
  // Only x is searched, as 0 to 1 leaves the single shift 0 in y and z. The same object is used
  // again, so the new region has to take effect at the next GetResult().
  sba.SetSearchRegion( UniformVolume::RegionType( Dims( -1, 0, 0 ), Dims( 2, 1, 1 ) ) );
  EXPECT_EQ( 0, sba.GetResult()->ValueAt( p ) );
}

TEST( LabelCombinationLocalShapeBasedAveragingTest, SearchesOnlyShiftsInsideTheCropRegion )
{
  // Disagreeing atlases everywhere on the border of the crop region, with a search region reaching well beyond
  // it: under the address sanitizer any shifted patch or distance read outside the grid would show.
  UniformVolume::SmartPtr target = LocalSBATestImage( Dims( 7, 6, 5 ), LocalSBATestNoise( 5 ) );
  const UniformVolume::SmartPtr other = LocalSBATestImage( target->GetDims(), LocalSBATestNoise( 6 ) );
  // The checkerboard and its inverse differ at every voxel, so no voxel can be settled by
  // agreement and the shift search has to run everywhere, also in the corners.
  const UniformVolume::SmartPtr checker
      = MakeLabelVolume( target->GetDims(), []( long long x, long long y, long long z ) { return ( x + y + z ) % 2; } );
  const UniformVolume::SmartPtr inverse
      = MakeLabelVolume( target->GetDims(), []( long long x, long long y, long long z ) { return 1 - ( x + y + z ) % 2; } );

  // The order matters: the crop region is set on the shared target and stays there, so the
  // uncropped pass has to come first.
  for ( const bool cropped : { false, true } )
    {
      if ( cropped )
        target->SetCropRegion( UniformVolume::RegionType( Dims( 1, 1, 1 ), Dims( 6, 4, 4 ) ) );
      // Both combinations are built after the crop region is set, so they meet the target in its
      // final state for this pass.
      LabelCombinationLocalBinaryShapeBasedAveraging binary( target );
      LabelCombinationLocalShapeBasedAveraging multi( target );
      for ( auto* sba : std::vector<plix::LabelCombinationLocalWeighting*>{ &binary, &multi } )
        {
          // Shifts of -3 to 3 exceed the crop region's three voxels in y and z, so even from its
          // middle some shifts lead outside.
          sba->SetSearchRegion( UniformVolume::RegionType( Dims( -3, -3, -3 ), Dims( 4, 4, 4 ) ) );
          // A different radius in y would reveal axes that are mixed up when the patch is clipped.
          sba->SetPatchRadius( Dims( 1, 2, 1 ) );
        }
      binary.AddAtlas( target, checker );
      binary.AddAtlas( other, inverse );
      multi.AddAtlas( target, checker );
      multi.AddAtlas( other, inverse );
      for ( const TypedArray::SmartPtr& result : { binary.GetResult(), multi.GetResult() } )
        for ( long long z = 0; z < 5; ++z )
          for ( long long y = 0; y < 6; ++y )
            for ( long long x = 0; x < 7; ++x )
              {
                // The end index of the crop region is exclusive: (1, 1, 1) to (6, 4, 4) keeps x
                // from 1 to 5 and y and z from 1 to 3.
                const bool inCrop = !cropped || ( x >= 1 && x < 6 && y >= 1 && y < 4 && z >= 1 && z < 4 );
                double value;
                // Get() returns false for padding, so its return value is compared with the
                // expected membership; the label itself does not matter here.
                EXPECT_EQ( inCrop, result->Get( value, target->GetOffsetFromIndex( x, y, z ) ) ) << x << " " << y << " " << z;
              }
    }
}

TEST( LabelCombinationLocalShapeBasedAveragingTest, OutlierDetectionIgnoresAMisplacedAtlas )
{
  // Four atlases agree on a ball; a fifth holds a larger ball shifted by three voxels. All intensities are the
  // target, so every atlas weighs the same.
  const UniformVolume::SmartPtr target = LocalSBATestImage( Dims( 20, 14, 14 ), LocalSBATestNoise( 7 ) );
  // On the axis y = z = 7 the agreed ball covers x = 5 to 11, the misplaced one x = 6 to 16.
  const UniformVolume::SmartPtr agreed = LocalSBATestBall( target->GetDims(), 8, 7, 7, 3 );
  const UniformVolume::SmartPtr misplaced = LocalSBATestBall( target->GetDims(), 11, 7, 7, 5 );

  // Both settings run on the same data, so that the first pass proves the misplaced atlas does
  // harm when it is kept. At (12, 7, 7) the four agreeing atlases give +1 each, the misplaced one
  // -17 (its nearest voxel outside is (16, 8, 7)): 4 - 17 = -13 is inside, although four of five
  // atlases say outside.
  for ( const bool detectOutliers : { false, true } )
    {
      LabelCombinationLocalBinaryShapeBasedAveraging binary( target );
      LabelCombinationLocalShapeBasedAveraging multi( target );
      binary.SetDetectOutliers( detectOutliers );
      multi.SetDetectOutliers( detectOutliers );
      for ( int n = 0; n < 4; ++n )
        {
          binary.AddAtlas( target, agreed );
          multi.AddAtlas( target, agreed );
        }
      binary.AddAtlas( target, misplaced );
      multi.AddAtlas( target, misplaced );

      // The same expectation holds for both classes, since labels 0 and 1 make the multi-label
      // problem a binary one.
      for ( const TypedArray::SmartPtr& result : { binary.GetResult(), multi.GetResult() } )
        if ( detectOutliers )
          EXPECT_EQ( ArrayValues( *agreed->GetData() ), ArrayValues( *result ) );
        else
          EXPECT_NE( ArrayValues( *agreed->GetData() ), ArrayValues( *result ) );
    }
}

TEST( LabelCombinationLocalShapeBasedAveragingTest, ASingleAtlasGivesItsOwnLabels )
{
  // All best correlations are equal with one atlas, so its weight is 1 rather than 0 / 0. (With a search region
  // the atlas would be read at its best shift, which for an atlas equal to the target is decided by rounding.)
  const UniformVolume::SmartPtr target = LocalSBATestImage( Dims( 10, 9, 8 ), LocalSBATestNoise( 8 ) );
  // Integer divisions build blocks of 3 x 4 x 5 voxels, and the remainder keeps the labels in 0 to
  // 4. At (9, 8, 5) this is 3 + 4 + 1 = 8, hence label 3.
  const UniformVolume::SmartPtr labels
      = MakeLabelVolume( target->GetDims(), []( long long x, long long y, long long z ) { return ( x / 3 + 2 * ( y / 4 ) + z / 5 ) % 5; } );
  LabelCombinationLocalShapeBasedAveraging multi( target );
  multi.AddAtlas( target, labels );
  EXPECT_EQ( ArrayValues( *labels->GetData() ), ArrayValues( *multi.GetResult() ) );

  const UniformVolume::SmartPtr binaryLabels = LocalSBATestBall( target->GetDims(), 4, 4, 4, 3 );
  LabelCombinationLocalBinaryShapeBasedAveraging binary( target );
  // The binary combination may have a search region here: a single atlas agrees with itself at
  // every voxel, so no shift is ever needed.
  binary.SetSearchRegion( UniformVolume::RegionType( Dims( -1, -1, -1 ), Dims( 2, 2, 2 ) ) );
  binary.AddAtlas( target, binaryLabels );
  EXPECT_EQ( ArrayValues( *binaryLabels->GetData() ), ArrayValues( *binary.GetResult() ) );
}

TEST( LabelCombinationLocalShapeBasedAveragingTest, EqualWeightsSumTheDistances )
{
  // Two atlases with the target's intensities weigh the same, so a voxel is inside where their two signed squared
  // distances sum to 0 or less.
  const UniformVolume::SmartPtr target = LocalSBATestImage( Dims( 16, 12, 12 ), LocalSBATestNoise( 9 ) );
  // On the axis y = z = 6 the big ball covers x = 2 to 10 and the small one x = 7 to 11; the
  // voxels checked below lie where just one of them is inside.
  const UniformVolume::SmartPtr big = LocalSBATestBall( target->GetDims(), 6, 6, 6, 4 );
  const UniformVolume::SmartPtr small = LocalSBATestBall( target->GetDims(), 9, 6, 6, 2 );
  LabelCombinationLocalBinaryShapeBasedAveraging binary( target );
  binary.AddAtlas( target, big );
  binary.AddAtlas( target, small );
  const TypedArray::SmartPtr result = binary.GetResult();
  // (6, 6, 6): 5 from the nearest voxel outside the big ball, 1 from the nearest inside the small one: -25 + 1.
  EXPECT_EQ( 1, result->ValueAt( target->GetOffsetFromIndex( 6, 6, 6 ) ) );
  // (2, 6, 6): -1 + 25.
  EXPECT_EQ( 0, result->ValueAt( target->GetOffsetFromIndex( 2, 6, 6 ) ) );
  // (11, 6, 6): 1 + -1 = 0 counts as inside.
  EXPECT_EQ( 1, result->ValueAt( target->GetOffsetFromIndex( 11, 6, 6 ) ) );
}

TEST( LabelCombinationLocalShapeBasedAveragingTest, ProcessesOnlyTheLabelsPresentUpToTheMaximum )
{
  const UniformVolume::SmartPtr target = LocalSBATestImage( Dims( 12, 4, 4 ), LocalSBATestNoise( 10 ) );
  // Slabs of two voxels along x hold the labels 0, 1, 3, 5, 4, 5. Label 2 is absent, 5 occurs
  // twice and comes before 4, so the expected output shows that gaps are skipped, repeats are
  // processed once and the order is ascending.
  const UniformVolume::SmartPtr labels = MakeLabelVolume( target->GetDims(), []( long long x, long long, long long ) {
    const double values[6] = { 0, 1, 3, 5, 4, 5 };
    return values[x / 2];
  } );
  LabelCombinationLocalShapeBasedAveraging sba( target );
  sba.AddAtlas( target, labels );
  EXPECT_EQ( "Processing label 0\nProcessing label 1\nProcessing label 3\nProcessing label 4\nProcessing label 5\n",
             plix::Testing::LabelCombinationOutputAtLevel( 2, [&] { sba.GetResult(); } ) );
  // At level 5 two indented progress lines follow each label; at level 1 nothing is written.
  std::string perLabel;
  for ( const char* label : { "0", "1", "3", "4", "5" } )
    perLabel += std::string( "Processing label " ) + label + "\n  Creating distance maps\n  Combining distance maps\n";
  EXPECT_EQ( perLabel, plix::Testing::LabelCombinationOutputAtLevel( 5, [&] { sba.GetResult(); } ) );
  EXPECT_EQ( "", plix::Testing::LabelCombinationOutputAtLevel( 1, [&] { sba.GetResult(); } ) );

  // Labels above the maximum are ignored: their voxels are claimed by no label.
  sba.SetMaxLabelValue( 3 );
  // Labels 0, 1 and 3 remain, which fill x = 0 to 5. At x = 6 label 3 is one voxel away, a squared
  // distance of 1, and that is not low enough to claim the voxel.
  const std::vector<double> result = ArrayValues( *sba.GetResult() );
  for ( long long x = 0; x < 12; ++x )
    {
      const double expected = ( x < 6 ) ? labels->GetDataAt( x, 0, 0 ) : plix::Testing::NaN;
      const double value = result[target->GetOffsetFromIndex( x, 1, 2 )];
      // NaN equals nothing, not even itself, so expected padding needs the second condition.
      EXPECT_TRUE( value == expected || ( std::isnan( value ) && std::isnan( expected ) ) ) << x << ": " << value;
    }
}

/// The multi-label combination with the shift search run at every voxel for every label: the reference for the
/// voxels that the class settles without it.
class LocalSBATestExhaustive : public LabelCombinationLocalShapeBasedAveraging
{
public:
  // The flag is passed to the base class and also kept here, so that GetResult() and
  // GetExhaustiveResult() treat outliers alike.
  LocalSBATestExhaustive( const UniformVolume::SmartConstPtr& target, const bool detectOutliers )
      : LabelCombinationLocalShapeBasedAveraging( target ), m_Outliers( detectOutliers )
  {
    this->SetDetectOutliers( detectOutliers );
  }

  // For each label in ascending order, computes the weighted distance sum at every voxel and keeps
  // the label with the lowest sum so far. It uses the protected steps of the base class, so it
  // checks where the search may be skipped, not the sums themselves. The atlases must have been
  // added before.
  std::vector<double> GetExhaustiveResult() const
  {
    TypedArray::SmartPtr result = this->CreateResult();
    // The lowest sum so far starts at 1, the squared distance of a direct neighbour, so a label
    // needs a sum below 1 to claim a voxel. A voxel that no label claims keeps the padding of
    // CreateResult().
    std::vector<float> best( m_TargetImage->GetNumberOfPixels(), 1.0f );
    const int maxLabel = this->ComputeMaximumLabelValue();
    std::vector<Scratch> scratch = this->CreateScratch( 0 );
    // The loops run serially, so one scratch object serves all voxels.
    Scratch& s = scratch[0];
    for ( int label = 0; label <= maxLabel; ++label )
      {
        // The maps own the distances behind the raw pointers taken below and have to live until
        // the voxel loop of this label ends.
        std::vector<UniformVolume::SmartConstPtr> maps;
        for ( const UniformVolume::SmartConstPtr& labels : m_AtlasLabels )
          maps.push_back( GetSignedSquaredDistanceMap( *plix::LabelCombinationLabels::GetLabelMask( *labels, label ) ) );
        const std::vector<const float*> distances = this->GetDistanceValues( maps );
        for ( size_t offset = 0; offset < best.size(); ++offset )
          {
            // The flags are reused from voxel to voxel. Without the reset, an atlas dropped as an
            // outlier at one voxel would stay dropped at the next.
            std::fill( s.m_Valid.begin(), s.m_Valid.end(), 1 );
            if ( m_Outliers )
              this->RemoveOutliers( offset, distances, s );
            const double sum = this->GetWeightedDistanceSum( m_TargetImage->GetIndexFromOffset( offset ), offset, distances, s );
            // The strict comparison leaves ties with the smaller label, as the labels are visited
            // in ascending order.
            if ( sum < best[offset] )
              {
                result->Set( label, offset );
                // Rounding to float matches the float sums that ComputeResultForRegion() takes.
                // Keeping doubles here could decide near ties differently.
                best[offset] = static_cast<float>( sum );
              }
          }
      }
    // Padding becomes -1 because the results are compared as whole vectors, where a NaN would
    // never match.
    return ArrayValues( *result, -1 );
  }

private:
  bool m_Outliers;
};

TEST( LabelCombinationLocalShapeBasedAveragingTest, SettlesFarVoxelsAsTheFullSearchWould )
{
  const UniformVolume::SmartPtr target = LocalSBATestImage( Dims( 8, 7, 6 ), LocalSBATestNoise( 12 ) );
  // The generator lives outside the loop, so the pass with outlier detection gets other label
  // shifts than the first, while its atlas images repeat the seeds 20 to 23.
  std::mt19937 random( 13 );
  for ( const bool detectOutliers : { false, true } )
    {
      LocalSBATestExhaustive sba( target, detectOutliers );
      sba.SetSearchRegion( UniformVolume::RegionType( Dims( -1, -1, -1 ), Dims( 2, 2, 2 ) ) );
      for ( int n = 0; n < 4; ++n )
        {
          // One shift per atlas moves two of the three label boundaries, so the atlases disagree
          // near them and agree further away; both kinds of voxel are needed. With a shift of 1.2
          // the first term starts at x = 3, with -1.2 at x = 6.
          const double shift = std::uniform_real_distribution<double>( -1.5, 1.5 )( random );
          // The sum of three conditions gives the labels 0 to 3.
          const UniformVolume::SmartPtr labels = MakeLabelVolume( target->GetDims(), [=]( long long x, long long y, long long z ) {
            return ( ( x + shift ) > 4 ) + ( ( y + z + shift ) > 7 ) + ( x * y > 24 );
          } );
          sba.AddAtlas( LocalSBATestImage( target->GetDims(), LocalSBATestNoise( 20 + n ) ), labels );
        }
      // Both results come from the same object, hence from the same atlases, search region and
      // outlier setting.
      const std::vector<double> exhaustive = sba.GetExhaustiveResult();
      EXPECT_EQ( exhaustive, ArrayValues( *sba.GetResult(), -1 ) ) << detectOutliers;
      // At least four different values have to occur, so that equality is not reached by a nearly
      // uniform result.
      EXPECT_GT( std::set<double>( exhaustive.begin(), exhaustive.end() ).size(), 3u );
    }
}

TEST( LabelCombinationLocalShapeBasedAveragingTest, RejectsInputsItCannotUse )
{
  const UniformVolume::SmartPtr target = LocalSBATestImage( Dims( 4, 4, 4 ), LocalSBATestNoise( 11 ) );
  LabelCombinationLocalShapeBasedAveraging sba( target );
  // One atlas is registered, so a call has to bring one distance map.
  sba.AddAtlas( target, LocalSBATestBall( target->GetDims(), 2, 2, 2, 1 ) );
  TypedArray::SmartPtr result = TypedArray::Create( plix::TYPE_SHORT, 64 );
  // One running sum per voxel, 4 x 4 x 4 = 64, starting at 1 as in the exhaustive reference.
  std::vector<float> sums( 64, 1.0f );
  const UniformVolume::RegionType whole = target->GetWholeImageRegion();
  // No map at all for one atlas.
  EXPECT_THROW( sba.ComputeResultForRegion( *result, sums, 1, whole, {} ), plix::Exception );
  EXPECT_THROW( sba.ComputeResultForRegion( *result, sums, 1, whole, { target } ), plix::Exception );
  // Ten sums for a grid of 64 voxels.
  std::vector<float> shortSums( 10 );
  EXPECT_THROW( sba.ComputeResultForRegion( *result, shortSums, 1, whole, { target } ), plix::Exception );
  EXPECT_THROW( sba.ComputeResultForRegion( *TypedArray::Create( plix::TYPE_FLOAT, 64 ), sums, 1, whole, { target } ), plix::Exception );
  // The region ends at x = 5, one beyond the grid of four voxels.
  EXPECT_THROW( sba.ComputeResultForRegion( *result, sums, 1, UniformVolume::RegionType( Dims( 0, 0, 0 ), Dims( 5, 4, 4 ) ), { target } ),
                plix::Exception );
  EXPECT_THROW( sba.SetPatchRadius( Dims( 1, -1, 1 ) ), plix::Exception );
}

} // namespace
