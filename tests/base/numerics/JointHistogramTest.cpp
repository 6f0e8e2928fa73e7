#include <base/numerics/JointHistogram.h>
#include <base/numerics/JointHistogramBase.h>
#include <base/numerics/TypedArray.h>

#include "TypedArrayTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{

// Entropies use the natural logarithm, so two equally likely bins give this value.
const double Ln2 = std::log( 2.0 );

// One sample set with its expected results. The cases are filled by position, so the order of the
// members matters.
struct EntropyCase
{
  const char* m_Name;
  // Pairs of bin indices, x first.
  std::vector<std::pair<size_t, size_t>> m_Samples;
  // The normalised value is ( HX + HY ) / HXY, and 0 where HXY is 0.
  double m_HX, m_HY, m_HXY, m_MutualInformation, m_Normalized;
};

} // namespace

TEST( JointHistogramTest, EntropiesAndMutualInformationOfSmallSamples )
{
  // On the diagonal x determines y, so the mutual information is Ln2 + Ln2 - Ln2 = Ln2 and the
  // ratio is 2. In one column x carries nothing, which leaves 0 and Ln2 / Ln2 = 1. With one filled
  // bin or none, the ratio would be 0 / 0 and is defined as 0.
  const EntropyCase cases[] = {
    { "diagonal", { { 0, 0 }, { 1, 1 } }, Ln2, Ln2, Ln2, Ln2, 2 },
    { "one column", { { 0, 0 }, { 0, 1 } }, 0, Ln2, Ln2, 0, 1 },
    { "one bin", { { 1, 0 }, { 1, 0 }, { 1, 0 } }, 0, 0, 0, 0, 0 },
    { "empty", {}, 0, 0, 0, 0, 0 },
  };

  for ( const EntropyCase& c : cases )
    {
      // Scaling all counts by the same factor must not change a result, since only their shares of
      // the total enter.
      for ( const bool largeCounts : { false, true } )
        {
          plix::JointHistogram<double> histogram( 2, 2 );
          for ( const auto& [x, y] : c.m_Samples )
            histogram.Increment( x, y, largeCounts ? 1e6 : 1.0 );

          double hX, hY;
          histogram.GetMarginalEntropies( hX, hY );
          EXPECT_DOUBLE_EQ( c.m_HX, hX ) << c.m_Name;
          EXPECT_DOUBLE_EQ( c.m_HY, hY ) << c.m_Name;
          EXPECT_DOUBLE_EQ( c.m_HXY, histogram.GetJointEntropy() ) << c.m_Name;
          EXPECT_DOUBLE_EQ( c.m_MutualInformation, histogram.GetMutualInformation( false ) ) << c.m_Name;
          EXPECT_DOUBLE_EQ( c.m_Normalized, histogram.GetMutualInformation( true ) ) << c.m_Name;
        }
    }
}

TEST( JointHistogramTest, EntropiesMatchADirectComputationOnANonSquareHistogram )
{
  // 3 x 2 bins with unequal counts, so that a mix-up of the axes shows.
  plix::JointHistogram<unsigned int> histogram( 3, 2 );
  // The column sums are 5, 2 and 9, the row sums 6 and 10, and the total is 16.
  const unsigned int counts[2][3] = { { 1, 2, 3 }, { 4, 0, 6 } };
  for ( size_t y = 0; y < 2; ++y )
    for ( size_t x = 0; x < 3; ++x )
      histogram.Increment( x, y, counts[y][x] );

  const double n = 16;
  // Zero probabilities are skipped, because 0 * log( 0 ) would turn the sum into not-a-number.
  auto h = []( std::initializer_list<double> ps ) {
    double sum = 0;
    for ( const double p : ps )
      sum -= ( p > 0 ) ? p * std::log( p ) : 0;
    return sum;
  };
  const double hX = h( { 5 / n, 2 / n, 9 / n } );
  const double hY = h( { 6 / n, 10 / n } );
  // Bin ( 1, 1 ) is empty and therefore missing from this list.
  const double hXY = h( { 1 / n, 2 / n, 3 / n, 4 / n, 6 / n } );

  double marginalX, marginalY;
  histogram.GetMarginalEntropies( marginalX, marginalY );
  EXPECT_DOUBLE_EQ( hX, marginalX );
  EXPECT_DOUBLE_EQ( hY, marginalY );
  EXPECT_DOUBLE_EQ( hXY, histogram.GetJointEntropy() );
  EXPECT_DOUBLE_EQ( hX + hY - hXY, histogram.GetMutualInformation() );
  EXPECT_DOUBLE_EQ( ( hX + hY ) / hXY, histogram.GetMutualInformation( true ) );

  // Projecting to x sums over y: 1 + 4 = 5 for column 0. Projecting to y sums a row: 4 + 0 + 6 =
  // 10.
  EXPECT_EQ( 5u, histogram.ProjectToX( 0 ) );
  EXPECT_EQ( 9u, histogram.ProjectToX( 2 ) );
  EXPECT_EQ( 10u, histogram.ProjectToY( 1 ) );
  EXPECT_EQ( 16u, histogram.SampleCount() );
  EXPECT_EQ( 6u, histogram.GetMaximumBinValue() );
  // The argument names the fixed axis: row 0 holds 1, 2, 3 with its maximum at x = 2, and column 0
  // holds 1, 4 with its maximum at y = 1.
  EXPECT_EQ( 2u, histogram.GetMaximumBinIndexOverX( 0 ) );
  EXPECT_EQ( 1u, histogram.GetMaximumBinIndexOverY( 0 ) );
  EXPECT_EQ( 0u, histogram.GetMaximumBinIndexOverY( 1 ) );
  EXPECT_EQ( 4u, histogram.GetBin( 0, 1 ) );
}

TEST( JointHistogramTest, MutualInformationIsExactlyThatOfTheSeparateEntropies )
{
  // Float bins of random weights, where the order of every sum shows in the last bits.
  std::mt19937 random( 3 );
  std::uniform_real_distribution<float> weight( 0, 1000 );
  plix::JointHistogram<float> histogram( 13, 7 );
  // Every fourth diagonal stays empty, so the sums also meet empty bins.
  for ( size_t y = 0; y < 7; ++y )
    for ( size_t x = 0; x < 13; ++x )
      if ( ( x + y ) % 4 )
        histogram.Increment( x, y, weight( random ) );

  double hX, hY;
  histogram.GetMarginalEntropies( hX, hY );
  const double hXY = histogram.GetJointEntropy();
  // Two entropies of zero would make the exact comparison below trivial.
  ASSERT_GT( hX, 0 );
  ASSERT_GT( hY, 0 );
  // The comparison allows no rounding difference. A faster combined calculation has to add its
  // terms in the same order as the separate functions.
  EXPECT_EQ( hX + hY - hXY, histogram.GetMutualInformation( false ) );
  EXPECT_EQ( ( hX + hY ) / hXY, histogram.GetMutualInformation( true ) );
}

TEST( JointHistogramTest, BinGeometryPerAxis )
{
  plix::JointHistogram<unsigned int> histogram( 256, 11 );
  // 255 / ( 256 - 1 ) gives width 1, so the upper bound opens the last bin. Values outside are
  // clamped, and not-a-number goes to the last bin.
  histogram.SetRangeX( { 0, 255 } );
  EXPECT_EQ( 255u, histogram.ValueToBinX( 255 ) );
  EXPECT_EQ( 0u, histogram.ValueToBinX( -3 ) );
  EXPECT_EQ( 255u, histogram.ValueToBinX( 300 ) );
  EXPECT_EQ( 255u, histogram.ValueToBinX( std::numeric_limits<double>::quiet_NaN() ) );
  EXPECT_EQ( 0.5, histogram.BinToValueX( 0 ) );

  // The width is 10 / 10 = 1 and the lower bound moves to 9.5. The reported upper bound is 9.5 +
  // 10 * 1 = 19.5, one width below the end of the last bin, and 20 still falls into bin 10.
  histogram.SetRangeCenteredY( { 10, 20 } );
  EXPECT_EQ( 0u, histogram.ValueToBinY( 10 ) );
  EXPECT_EQ( 10u, histogram.ValueToBinY( 20 ) );
  EXPECT_EQ( 9.5, histogram.GetRangeY().m_LowerBound );
  EXPECT_EQ( 19.5, histogram.GetRangeY().m_UpperBound );
  EXPECT_EQ( 10.0, histogram.BinToValueY( 0 ) );

  histogram.SetRangeCenteredX( { 0, 255 } );
  EXPECT_EQ( -0.5, histogram.GetRangeX().m_LowerBound );
  // A plain range replaces the centred one, without a trace of the half-bin shift.
  histogram.SetRangeY( { 0, 100 } );
  EXPECT_EQ( 0.0, histogram.GetRangeY().m_LowerBound );
  EXPECT_EQ( 100.0, histogram.GetRangeY().m_UpperBound );
}

TEST( JointHistogramTest, NormalisationLeavesEmptyRowsAlone )
{
  plix::JointHistogram<double> histogram( 2, 2 );
  histogram.Increment( 0, 0, 1 );
  histogram.Increment( 1, 0, 3 );
  // Each row is scaled to the sum 1 by itself: 1 and 3 become 0.25 and 0.75. The empty row stays 0
  // instead of becoming 0 / 0.
  histogram.NormalizeOverX( 1 );
  EXPECT_EQ( 0.25, histogram.GetBin( 0, 0 ) );
  EXPECT_EQ( 0.75, histogram.GetBin( 1, 0 ) );
  EXPECT_EQ( 0.0, histogram.GetBin( 0, 1 ) );
  EXPECT_EQ( 0.0, histogram.GetBin( 1, 1 ) );

  plix::JointHistogram<int> ints( 2, 3 );
  ints.Increment( 1, 0, 1 );
  ints.Increment( 1, 1, 2 );
  // Column 1 holds 1, 2, 0. Scaled to 10 these are 3.33 and 6.67, truncated to 3 and 6, so the
  // integer sum may fall short of 10.
  ints.NormalizeOverY( 10 );
  EXPECT_EQ( 3, ints.GetBin( 1, 0 ) );
  EXPECT_EQ( 6, ints.GetBin( 1, 1 ) );
  EXPECT_EQ( 0, ints.GetBin( 0, 0 ) );
}

TEST( JointHistogramTest, MarginalsCoincideWithTheAxes )
{
  plix::JointHistogram<unsigned int> histogram( 10, 3 );
  histogram.SetRangeX( { 0, 9 } );
  histogram.SetRangeY( { -1, 1 } );
  // Column x holds the count x in row x % 3, so each marginal bin has a value that can be checked.
  for ( size_t x = 0; x < 10; ++x )
    histogram.Increment( x, x % 3, static_cast<unsigned int>( x ) );

  // The caller owns the returned marginals.
  const std::unique_ptr<plix::Histogram<unsigned int>> marginalX( histogram.GetMarginalX() );
  const std::unique_ptr<plix::Histogram<unsigned int>> marginalY( histogram.GetMarginalY() );
  EXPECT_EQ( 1.0, marginalX->GetBinWidth() );
  EXPECT_EQ( 0.0, marginalX->GetRange().m_LowerBound );
  EXPECT_EQ( 1.0, marginalY->GetBinWidth() );
  EXPECT_EQ( histogram.SampleCount(), marginalX->SampleCount() );
  EXPECT_EQ( histogram.SampleCount(), marginalY->SampleCount() );
  EXPECT_EQ( 7u, ( *marginalX )[7] );
  // Row 0 collects the columns 0, 3, 6 and 9.
  EXPECT_EQ( 0u + 3 + 6 + 9, ( *marginalY )[0] );
}

TEST( JointHistogramTest, CombiningHistogramsAndRows )
{
  plix::JointHistogram<unsigned int> total( 3, 2 ), part( 3, 2 );
  total.Increment( 0, 0 );
  total.Increment( 2, 1 );
  part.Increment( 2, 1 );
  part.Increment( 1, 1 );

  total.AddJointHistogram( part );
  EXPECT_EQ( 2u, total.GetBin( 2, 1 ) );
  EXPECT_EQ( 4u, total.SampleCount() );
  // Removing what was added restores the two original samples.
  total.RemoveJointHistogram( part );
  EXPECT_EQ( 1u, total.GetBin( 2, 1 ) );
  EXPECT_EQ( 0u, total.GetBin( 1, 1 ) );
  total.Decrement( 2, 1 );
  // The weight 1.9 is truncated to 1 and empties the bin exactly; rounding up to 2 would wrap the
  // unsigned count.
  total.Decrement( 0, 0, 1.9 );
  EXPECT_EQ( 0u, total.SampleCount() );

  plix::Histogram<unsigned int> row( 3 );
  row[0] = 3;
  row[2] = 5;
  // Each product is truncated before it is added: 1.5 gives 1 and 2.5 gives 2.
  total.AddHistogramRow( row, 1, 0.5f );
  EXPECT_EQ( 1u, total.GetBin( 0, 1 ) );
  EXPECT_EQ( 2u, total.GetBin( 2, 1 ) );

  plix::Histogram<unsigned int> column( 2 );
  column[1] = 4;
  // The column index comes first here, while the row version takes the histogram first.
  total.AddHistogramColumn( 1, column );
  EXPECT_EQ( 4u, total.GetBin( 1, 1 ) );

  const std::unique_ptr<plix::JointHistogram<unsigned int>> clone( total.Clone() );
  total.Reset();
  // The clone keeps 1 + 2 + 4 = 7 after the source is cleared.
  EXPECT_EQ( 7u, clone->SampleCount() );
  EXPECT_EQ( 0u, total.SampleCount() );

  // The bins were already cleared by Reset, so the count is 0 at the new size as well.
  total.Resize( 4, 4, false );
  EXPECT_EQ( 4u, total.GetNumBinsX() );
  EXPECT_EQ( 4u, total.GetNumBinsY() );
  EXPECT_EQ( 0u, total.SampleCount() );
}

TEST( JointHistogramTest, BinCountFollowsSamplesAndValueRange )
{
  struct Case
  {
    size_t m_Samples;
    double m_Lower, m_Upper;
    size_t m_Expected;
  };
  // The count is the square root of the samples, limited to 128 and to the value range plus one,
  // and at least 8. For 1048576 samples up to 70.2 the root is 1024, the range allows 71.2, and 71
  // remains. A range of 3 would allow 4 and is raised to 8.
  const Case cases[] = {
    { 100, 0, 255, 10 },     { 1000000, 0, 255, 128 },  { 1000000, 0, 3, 8 },       { 10, 0, 1000, 8 },
    { 10000, 0, 99.5, 100 }, { 1u << 20, 0, 70.2, 71 }, { 1000000, 0, 1e300, 128 }, { 0, 0, 0, 8 },
  };
  for ( const Case& c : cases )
    EXPECT_EQ( c.m_Expected, plix::JointHistogramBase::CalcNumBins( c.m_Samples, { c.m_Lower, c.m_Upper } ) )
        << c.m_Samples << " " << c.m_Upper;

  // Without values: the square root of the samples, lowered to the largest and then raised to the smallest count.
  struct BoundsCase
  {
    size_t m_Samples, m_Min, m_Max, m_Expected;
  };
  // Roots are truncated, so 99 samples give 9. If the bounds cross, the minimum wins: 100 is
  // lowered to 50 and then raised to 200.
  const BoundsCase boundsCases[] = {
    { 100, 8, 128, 10 }, { 99, 8, 128, 9 }, { 1000000, 8, 128, 128 }, { 10, 8, 128, 8 }, { 10000, 200, 50, 200 }, { 0, 0, 128, 0 },
  };
  for ( const BoundsCase& c : boundsCases )
    EXPECT_EQ( c.m_Expected, plix::JointHistogramBase::CalcNumBins( c.m_Samples, c.m_Min, c.m_Max ) ) << c.m_Samples << " " << c.m_Min;
}

namespace
{

/// The members a volume offers to the bin-count rule: a crop region with a size and a data array.
struct FakeVolume
{
  struct Region
  {
    // The root of this size is 1000, far above the limit of 128, so the data range decides the
    // result.
    size_t Size() const { return 1000000; }
  };

  Region CropRegion() const { return Region(); }
  plix::TypedArray::SmartConstPtr GetData() const { return m_Data; }

  // As the only data member it is set by the braces in the test below.
  plix::TypedArray::SmartConstPtr m_Data;
};

} // namespace

TEST( JointHistogramTest, BinCountOfAVolumeUsesItsCropRegionAndDataRange )
{
  // The values span 30 - ( -10 ) = 40, which gives 40 + 1 = 41 bins.
  const FakeVolume volume{ plix::Testing::MakeArray( plix::TYPE_SHORT, { -10, 30, 5 } ) };
  EXPECT_EQ( 41u, plix::JointHistogramBase::CalcNumBins( &volume ) );
}
