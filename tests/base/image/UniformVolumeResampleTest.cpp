/*
 * Checks resampling of a UniformVolume onto another grid, in which each grid point stands for a
 * box around it and a target value comes from the source boxes that its own box overlaps. Grey
 * data takes the overlap-weighted mean, while label data takes the label with the largest total
 * overlap. Small cases along one axis are worked out by hand, and larger random ones are compared
 * with a direct loop over all source boxes built on Box and BoxOverlap. Further tests cover the
 * choice of target grid, the properties carried over, padding, and equal output for different
 * thread counts.
 */
#include <base/image/UniformVolume.h>
#include <base/image/VolumeGridToGridLookup.h>

#include "ImageTestHelpers.h"

#include <tests/common/ChildProcess.h>
#include <tests/common/ThreadCountProbe.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::MakeData;
using plix::Testing::V;

namespace
{

/// A line of grid points along x of the given spacing and values; y and z have one grid point each.
UniformVolume
Line( const std::vector<double>& values, const double delta, const plix::ScalarDataType type = plix::TYPE_DOUBLE )
{
  const UniformVolume::IndexType dims = Dims( values.size(), 1, 1 );
  // The lambda reads values by reference, which holds because MakeData gets it within this same
  // expression while values is still alive.
  return UniformVolume( dims, delta, 1, 1, MakeData( dims, type, [&]( long long i, long long, long long ) { return values[i]; } ) );
}

/// The resampled values along x, NaN for padding.
std::vector<double>
ValuesOf( const UniformVolume& volume )
{
  std::vector<double> values( volume.GetNumberOfPixels() );
  for ( size_t n = 0; n < values.size(); ++n )
    values[n] = volume.GetDataAt( n, NAN );
  return values;
}

/// The box of grid point t of an axis: [(t - 1/2) d, (t + 1/2) d] clipped to [0, extent].
void
Box( const UniformVolume& volume, const int axis, const long long t, double& lo, double& hi )
{
  // Clipping makes the end boxes half as long. With spacing 2 and extent 4 the boxes are [0, 1],
  // [1, 3] and [3, 4]. An axis with one point has extent 0, and so a box of length 0.
  lo = std::max( 0.0, ( t - 0.5 ) * volume.m_Delta[axis] );
  hi = std::min( volume.m_Size[axis], ( t + 0.5 ) * volume.m_Delta[axis] );
}

/// The volume of the overlap of the boxes of a target and a source grid point, worked out directly.
double
BoxOverlap( const UniformVolume& target, const UniformVolume::IndexType& t, const UniformVolume& source, const UniformVolume::IndexType& s )
{
  // The overlap is the product of the overlaps along the axes, and a single axis without overlap
  // makes it 0. Boxes are measured from the first grid point and the offsets are ignored, so both
  // grids must start at the same place.
  double overlap = 1;
  for ( int axis = 0; axis < 3; ++axis )
    {
      double tLo, tHi, sLo, sHi;
      Box( target, axis, t[axis], tLo, tHi );
      Box( source, axis, s[axis], sLo, sHi );
      overlap *= std::max( 0.0, std::min( tHi, sHi ) - std::max( tLo, sLo ) );
    }
  return overlap;
}

} // namespace

TEST( UniformVolumeResampleTest, LookupHoldsTheOverlapsOfTheBoxes )
{
  const UniformVolume source = Line( { 1, 2, 3, 4, 5 }, 1 );
  // The second argument is the extent, not the spacing: 3 points over 4 are 2 apart.
  const UniformVolume target( Dims( 3, 1, 1 ), V( 4, 0, 0 ) );
  const plix::VolumeGridToGridLookup lookup( source, target );

  struct Expected
  {
    long long m_From;
    std::vector<double> m_Weights;
    double m_Length;
  };
  // Target point 1 has the box [1, 3]. It takes half of the source box [0.5, 1.5], all of [1.5,
  // 2.5] and half of [2.5, 3.5], hence the first source index 1, the weights 0.5, 1, 0.5 and the
  // length 2.
  const Expected expected[] = { { 0, { 0.5, 0.5 }, 1 }, { 1, { 0.5, 1, 0.5 }, 2 }, { 3, { 0.5, 0.5 }, 1 } };
  for ( int t = 0; t < 3; ++t )
    {
      // Stops the test on a wrong count, because the loop below uses that count to index the
      // expected weights.
      ASSERT_EQ( static_cast<int>( expected[t].m_Weights.size() ), lookup.GetSourceCount( 0, t ) ) << t;
      EXPECT_EQ( expected[t].m_From, lookup.GetFromIndex( 0, t ) );
      EXPECT_EQ( expected[t].m_Length, lookup.GetLength( 0, t ) );
      for ( int k = 0; k < lookup.GetSourceCount( 0, t ); ++k )
        EXPECT_EQ( expected[t].m_Weights[k], lookup.GetWeight( 0, t, k ) ) << t << "," << k;
    }
  // The entry one past the last target point can be read and is empty.
  EXPECT_EQ( 0, lookup.GetSourceCount( 0, 3 ) );
  EXPECT_EQ( 0, lookup.GetLength( 0, 3 ) );
}

TEST( UniformVolumeResampleTest, CoarserGridTakesOverlapWeightedMeans )
{
  // Powers of two keep the means exact, so they can be compared with ==: 1.5, (1 + 4 + 4) / 2 =
  // 4.5 and 12.
  const double a = 1, b = 2, c = 4, d = 8, e = 16;
  const UniformVolume source = Line( { a, b, c, d, e }, 1 );
  const std::unique_ptr<UniformVolume> resampled( source.GetResampled( 2.0 ) );
  ASSERT_TRUE( resampled->GetDims() == Dims( 3, 1, 1 ) );
  EXPECT_EQ( 2.0, resampled->Deltas()[0] );
  EXPECT_EQ( ( std::vector<double>{ ( a + b ) / 2, ( 0.5 * b + c + 0.5 * d ) / 2, ( d + e ) / 2 } ), ValuesOf( *resampled ) );
}

TEST( UniformVolumeResampleTest, SingleSliceImagesKeepTheirData )
{
  // A 2-D image: one grid point and zero extent along z. Its box has length 0 and overlaps nothing, which
  // must not turn every value into 0/0.
  const UniformVolume::IndexType dims = Dims( 5, 3, 1 );
  const UniformVolume image( dims, 1, 1, 2.5,
                             MakeData( dims, plix::TYPE_FLOAT, []( long long i, long long j, long long ) { return 3 * i + j; } ) );

  const std::unique_ptr<UniformVolume> resampled( image.GetResampled( 2.0 ) );
  ASSERT_TRUE( resampled->GetDims() == Dims( 3, 2, 1 ) );
  EXPECT_EQ( 0, resampled->m_Size[2] );
  // Point (1, 0): x boxes 0.5, 1, 0.5 of columns 1 to 3 over length 2; y boxes 0.5 of rows 0 and 1 over 1.
  EXPECT_DOUBLE_EQ( ( 0.5 * 3 + 6 + 0.5 * 9 ) / 2 + 0.5, resampled->GetDataAt( 1, 0, 0 ) );
  // Padding would come back as NAN here, so this rules out missing values as well as a division by
  // zero.
  for ( size_t n = 0; n < resampled->GetNumberOfPixels(); ++n )
    EXPECT_TRUE( std::isfinite( resampled->GetDataAt( n, NAN ) ) ) << n;

  plix::TypedArray::SmartPtr labels = image.GetData()->Convert( plix::TYPE_BYTE );
  labels->SetDataClass( plix::DATACLASS_LABEL );
  UniformVolume labelImage( dims, 1, 1, 2.5, labels );
  const std::unique_ptr<UniformVolume> resampledLabels( labelImage.GetResampled( 2.0 ) );
  // The weights at (1, 0) are 0.5 for labels 6 and 7 and 0.25 for 3, 4, 9 and 10. The tie between
  // 6 and 7 goes to the smaller label.
  EXPECT_EQ( 6, resampledLabels->GetDataAt( 1, 0, 0 ) );
  EXPECT_FALSE( resampledLabels->GetData()->GetPaddingFlag() );
}

TEST( UniformVolumeResampleTest, MatchesABruteForceIntegrationOverAllSourceBoxes )
{
  // Tolerance of sums of a few dozen products of values up to 100.
  const double Tolerance = 1e-11;

  std::mt19937 random( 11 );
  std::uniform_real_distribution<double> value( 0, 100 );
  const UniformVolume::IndexType dims = Dims( 11, 7, 9 );
  UniformVolume source( dims, 0.7, 1.3, 0.9,
                        MakeData( dims, plix::TYPE_DOUBLE, [&]( long long, long long, long long ) { return value( random ); } ) );
  // The padding value lies outside the range of the random values, so the three points set below
  // are the only padding.
  source.GetData()->SetPaddingValue( -1 );
  for ( const size_t offset : { 17, 200, 444 } )
    source.GetData()->SetPaddingAt( offset );

  const std::unique_ptr<UniformVolume> target( source.GetResampled( 1.6 ) );
  // Makes sure that the target is much coarser, so that its boxes cover several source boxes.
  ASSERT_LT( target->GetNumberOfPixels(), source.GetNumberOfPixels() / 4 );

  size_t missing = 0, compared = 0;
  for ( size_t n = 0; n < target->GetNumberOfPixels(); ++n )
    {
      const UniformVolume::IndexType t = target->GetIndexFromOffset( n );
      double sum = 0, volume = 1;
      bool hasPadding = false;
      for ( size_t m = 0; m < source.GetNumberOfPixels(); ++m )
        {
          const double overlap = BoxOverlap( *target, t, source, source.GetIndexFromOffset( m ) );
          double v;
          if ( overlap > 0 )
            {
              // This form of GetDataAt returns false for padding. A single padding point with any
              // overlap makes the whole target point padding, however small its share.
              if ( source.GetDataAt( v, m ) )
                sum += overlap * v;
              else
                hasPadding = true;
            }
        }
      // The mean is divided by the volume of the target box. The source covers the same extent, so
      // this equals the sum of the overlaps when nothing is padding.
      for ( int axis = 0; axis < 3; ++axis )
        {
          double lo, hi;
          Box( *target, axis, t[axis], lo, hi );
          volume *= hi - lo;
        }

      double resampled;
      if ( hasPadding )
        {
          ++missing;
          EXPECT_FALSE( target->GetDataAt( resampled, n ) ) << t;
        }
      else
        {
          ASSERT_TRUE( target->GetDataAt( resampled, n ) ) << t;
          EXPECT_NEAR( sum / volume, resampled, Tolerance ) << t;
          ++compared;
        }
    }
  // Both outcomes must have occurred often enough, or the loop could pass without having tested
  // one of them.
  EXPECT_GE( missing, 3u );
  EXPECT_GT( compared, 100u );
}

TEST( UniformVolumeResampleTest, ResamplingOntoTheSameGridReproducesTheValues )
{
  std::mt19937 random( 7 );
  std::uniform_real_distribution<double> value( -100, 100 );
  const UniformVolume::IndexType dims = Dims( 7, 5, 6 );
  UniformVolume volume( dims, 0.7, 1.3, 2.1,
                        MakeData( dims, plix::TYPE_DOUBLE, [&]( long long, long long, long long ) { return value( random ); } ) );

  // The grid called is the target and the argument is the source. With equal grids each box
  // coincides with its own source box and merely touches its neighbours, so the mean is the source
  // value up to rounding.
  const plix::TypedArray::SmartPtr same = volume.CloneGrid()->Resample( volume );
  // A wide range of values shows that the comparison is not between constant arrays.
  ASSERT_GT( volume.GetData()->GetRange().Width(), 100 );
  for ( size_t n = 0; n < volume.GetNumberOfPixels(); ++n )
    EXPECT_NEAR( volume.GetDataAt( n ), same->ValueAt( n ), 1e-12 * 100 ) << n;
}

TEST( UniformVolumeResampleTest, TargetGridFollowsResolutionAndUpsamplingRule )
{
  const UniformVolume volume( Dims( 2, 5, 1 ), V( 10, 4, 0 ), MakeData( Dims( 2, 5, 1 ), plix::TYPE_FLOAT, plix::Testing::IndexCode ) );

  // Without upsampling an axis that is already coarser than 3 is left alone, so x keeps its
  // spacing of 10. Along y the extent 4 holds one whole step of 3, giving 2 points, which are
  // stretched to spacing 4 to keep the extent. The single z point reports spacing 1.
  const std::unique_ptr<UniformVolume> kept( volume.GetResampled( 3.0 ) );
  EXPECT_TRUE( kept->GetDims() == Dims( 2, 2, 1 ) );
  EXPECT_TRUE( kept->Deltas() == V( 10, 4, 1 ) );

  // With upsampling x is divided too: 10 holds three whole steps of 3, so 4 points span it at
  // spacing 10 / 3.
  const std::unique_ptr<UniformVolume> upsampled( volume.GetResampled( 3.0, true ) );
  EXPECT_TRUE( upsampled->GetDims() == Dims( 4, 2, 1 ) );
  EXPECT_DOUBLE_EQ( 10.0 / 3, upsampled->Deltas()[0] );

  // The exact variant keeps the spacing at 3 and lets the extent shrink instead, from 10 to 9 and
  // from 4 to 3.
  const std::unique_ptr<UniformVolume> exact( volume.GetResampledExact( 3.0 ) );
  EXPECT_TRUE( exact->GetDims() == Dims( 4, 2, 1 ) );
  EXPECT_TRUE( exact->m_Size == V( 9, 3, 0 ) );
  EXPECT_TRUE( exact->Deltas() == V( 3, 3, 1 ) );
}

TEST( UniformVolumeResampleTest, ResampledVolumeKeepsOriginDirectionsCropAndMetaInformation )
{
  const UniformVolume::IndexType dims = Dims( 9, 9, 5 );
  UniformVolume volume( dims, 1, 1, 2, MakeData( dims, plix::TYPE_FLOAT, plix::Testing::IndexCode ) );
  volume.SetOffset( V( 5, 6, 7 ) );
  volume.SetMetaInfo( "SPACE", "LPS" );
  // Changed entries make the matrix differ from one built from the grid alone, so the comparison
  // below shows that it was carried over.
  volume.m_IndexToPhysicalMatrix[0][1] = 0.5;
  volume.m_IndexToPhysicalMatrix[3][2] = -4;
  volume.m_AlternativeIndexToPhysicalMatrices[1] = volume.m_IndexToPhysicalMatrix;
  volume.SetHighResCropRegion( UniformVolume::CoordinateRegionType( V( 7, 6, 7 ), V( 11, 14, 15 ) ) );

  const std::unique_ptr<UniformVolume> resampled( volume.GetResampled( 2.0 ) );
  EXPECT_TRUE( resampled->m_Offset == volume.m_Offset );
  EXPECT_EQ( "LPS", resampled->GetMetaInfo( "SPACE" ) );
  EXPECT_TRUE( plix::Testing::MatricesEqual( resampled->GetImageToPhysicalMatrix(), volume.GetImageToPhysicalMatrix() ) );
  // The alternative matrices are dropped, not copied or adapted to the new grid.
  EXPECT_TRUE( resampled->m_AlternativeIndexToPhysicalMatrices.empty() );
  EXPECT_TRUE( resampled->GetHighResCropRegion().From() == V( 7, 6, 7 ) );
  // The crop region is kept in physical coordinates and its indices follow from the new grid. Less
  // the offset it runs from (2, 0, 0) to (6, 8, 8); at spacing 2 that is index (1, 0, 0) to (3, 4,
  // 4), and To is one past the last index.
  EXPECT_TRUE( resampled->CropRegion().From() == Dims( 1, 0, 0 ) );
  EXPECT_TRUE( resampled->CropRegion().To() == Dims( 4, 5, 5 ) );
}

TEST( UniformVolumeResampleTest, PaddingUnderAGreyPointMakesItPaddingAndBeyondTheSourceGivesZero )
{
  UniformVolume source = Line( { 10, 20, 30, 40, 50 }, 1, plix::TYPE_SHORT );
  source.GetData()->SetPaddingValue( 40 );
  const std::unique_ptr<UniformVolume> resampled( source.GetResampled( 2.0 ) );
  EXPECT_TRUE( resampled->GetData()->GetPaddingFlag() );
  EXPECT_EQ( 40, resampled->GetData()->GetPaddingValue() );
  const std::vector<double> values = ValuesOf( *resampled );
  // Point 0 overlaps just 10 and 20. The boxes of points 1 and 2 both touch the source value 40,
  // which is padding.
  EXPECT_EQ( 15, values[0] );
  EXPECT_TRUE( std::isnan( values[1] ) );
  EXPECT_TRUE( std::isnan( values[2] ) );

  // A target reaching beyond the source: partly covered boxes are scaled down, uncovered ones are 0.
  const UniformVolume small = Line( { 8, 8, 8 }, 1 );
  const UniformVolume large( Dims( 6, 1, 1 ), 1, 1, 1 );
  const plix::TypedArray::SmartPtr beyond = large.Resample( small );
  EXPECT_EQ( 8, beyond->ValueAt( 1 ) );
  // The box [1.5, 2.5] is covered from 1.5 to 2 alone, and the sum 8 * 0.5 is still divided by the
  // full length 1.
  EXPECT_EQ( 4, beyond->ValueAt( 2 ) );
  EXPECT_EQ( 0, beyond->ValueAt( 3 ) );
  EXPECT_EQ( 0, beyond->ValueAt( 5 ) );
}

TEST( UniformVolumeResampleTest, LabelsVoteByOverlapWithTheSmallestLabelWinningTies )
{
  for ( const bool labels : { true, false } )
    {
      // The same values run once as labels and once as grey data, so the two rules can be compared
      // directly.
      UniformVolume source = Line( { 7, 3, 300, -1, -1 }, 1, plix::TYPE_INT );
      source.GetData()->SetPaddingValue( -1 );
      if ( labels )
        source.GetData()->SetDataClass( plix::DATACLASS_LABEL );

      const std::unique_ptr<UniformVolume> resampled( source.GetResampled( 2.0 ) );
      EXPECT_EQ( source.GetData()->GetDataClass(), resampled->GetData()->GetDataClass() );
      const std::vector<double> values = ValuesOf( *resampled );
      if ( labels )
        {
          // Labels 7 and 3 each have overlap 0.5, and the smaller one wins.
          EXPECT_EQ( 3, values[0] );
          // Padding has no vote, so 300 wins with overlap 1. Labels are reduced to their low byte,
          // and 300 - 256 = 44.
          EXPECT_EQ( 44, values[1] );
        }
      else
        {
          // As grey data the same two points average to (0.5 * 7 + 0.5 * 3) / 1 = 5, and padding
          // under point 1 makes it missing.
          EXPECT_EQ( 5, values[0] );
          EXPECT_TRUE( std::isnan( values[1] ) );
        }
      // Only padding under the last point: no value in either mode.
      EXPECT_TRUE( std::isnan( values[2] ) ) << labels;
    }
}

TEST( UniformVolumeResampleTest, LabelsMatchABruteForceVoteOverAllSourceBoxes )
{
  // Spacings 1 and 2 make every overlap a sum of halves, exact in floating point, so that ties are exact and the
  // tie rule decides them.
  std::mt19937 random( 5 );
  std::uniform_int_distribution<int> label( 0, 4 );
  const UniformVolume::IndexType dims = Dims( 9, 7, 5 );
  UniformVolume source( dims, 1, 1, 1, MakeData( dims, plix::TYPE_SHORT, [&]( long long, long long, long long ) {
                          const int l = label( random );
                          // Label 4 is stored as 264, which the low byte turns into 8, so the
                          // reduction to 8 bits is exercised too.
                          return ( l == 4 ) ? 260 + l : l;
                        } ) );
  source.GetData()->SetDataClass( plix::DATACLASS_LABEL );
  source.GetData()->SetPaddingValue( 1 );

  const std::unique_ptr<UniformVolume> target( source.GetResampled( 2.0 ) );
  ASSERT_TRUE( target->GetDims() == Dims( 5, 4, 3 ) );

  size_t ties = 0, missing = 0;
  for ( size_t n = 0; n < target->GetNumberOfPixels(); ++n )
    {
      const UniformVolume::IndexType t = target->GetIndexFromOffset( n );
      // One total for each value of the low byte, indexed by label.
      std::vector<double> totals( 256, 0.0 );
      for ( size_t m = 0; m < source.GetNumberOfPixels(); ++m )
        {
          const double overlap = BoxOverlap( *target, t, source, source.GetIndexFromOffset( m ) );
          double v;
          if ( ( overlap > 0 ) && source.GetDataAt( v, m ) )
            totals[static_cast<int>( v ) & 0xff] += overlap;
        }

      // max_element returns the first of equal maxima, which is the smallest label, and so follows
      // the tie rule.
      const auto winner = std::max_element( totals.begin(), totals.end() );
      ties += std::count( totals.begin(), totals.end(), *winner ) > 1;
      double resampled;
      if ( *winner > 0 )
        {
          ASSERT_TRUE( target->GetDataAt( resampled, n ) ) << t;
          EXPECT_EQ( winner - totals.begin(), resampled ) << t;
        }
      else
        {
          ++missing;
          EXPECT_FALSE( target->GetDataAt( resampled, n ) ) << t;
        }
    }
  // Enough ties must occur for the tie rule to be tested at all, and no target point may lack a
  // label.
  EXPECT_GT( ties, 5u );
  EXPECT_EQ( 0u, missing );
}

TEST( UniformVolumeResampleTest, LabelPointsWithoutALabelAreMarkedMissingInArraysWithoutPadding )
{
  UniformVolume source = Line( { 1, 2 }, 1, plix::TYPE_BYTE );
  source.GetData()->SetDataClass( plix::DATACLASS_LABEL );
  const UniformVolume large( Dims( 5, 1, 1 ), 1, 1, 1 );
  const plix::TypedArray::SmartPtr result = large.Resample( source );
  EXPECT_EQ( 1, result->ValueAt( 0 ) );
  // The box [0.5, 1.5] is covered by the source up to 1, yet the label comes out whole: votes are
  // compared, not scaled as grey values are.
  EXPECT_EQ( 2, result->ValueAt( 1 ) );
  // Where no source box reaches, a label point becomes padding, unlike the 0 that grey data gets,
  // even though the source had no padding value set.
  EXPECT_TRUE( result->PaddingDataAt( 3 ) );
  EXPECT_FALSE( result->PaddingDataAt( 1 ) );
}

TEST( UniformVolumeResampleTest, ResultsAreIdenticalWithOneAndSeveralThreads )
{
  // Each run is a process of its own, and its output starts with the pool size it worked with.
  const plix::Testing::ChildResult one = plix::Testing::RunChild( { PLIX_IMAGE_PROBE, "1" } );
  const plix::Testing::ChildResult several = plix::Testing::RunChild( { PLIX_IMAGE_PROBE, "3" } );
  ASSERT_EQ( 0, one.m_ExitCode ) << one.m_StdErr;
  ASSERT_EQ( 0, several.m_ExitCode ) << several.m_StdErr;

  // The runs differ in pool and task counts, and the output holds real values as well as padding.
  EXPECT_EQ( 0u, one.m_StdOut.find( "pool=1\ndims=6,8,6\ntasks=1\n" ) ) << one.m_StdOut.substr( 0, 80 );
  EXPECT_EQ( 0u, several.m_StdOut.find( "pool=3\ndims=6,8,6\ntasks=6\n" ) ) << several.m_StdOut.substr( 0, 80 );
  EXPECT_NE( std::string::npos, one.m_StdOut.find( "\npadding\n" ) );
  // Hexadecimal notation shows a floating point value without decimal rounding, here 1.25 * 4 = 5,
  // so comparing the text compares the values closely.
  EXPECT_NE( std::string::npos, one.m_StdOut.find( "\n0x1.4p+2\n" ) );
  EXPECT_GT( one.m_StdOut.size(), 2000u );

  // The thread counts differ by design and are taken out before the comparison; everything else
  // must match character for character.
  EXPECT_EQ( plix::Testing::WithoutThreadCounts( one.m_StdOut ), plix::Testing::WithoutThreadCounts( several.m_StdOut ) );
}
