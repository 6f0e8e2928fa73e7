/*
 * Works through the binning rules and bin arithmetic of the linear and the logarithmic histogram
 * on small cases whose results can be computed by hand. HistogramOf fills a histogram from a
 * literal list, the operation under test changes or queries it, and Bins copies the result out so
 * that one vector comparison covers all bins. HistogramOf sets no range, so the tests that map
 * values to bins call SetRange themselves. Within a test the steps often build on the state left
 * by the step before, so their order matters.
 */
#include <base/numerics/Histogram.h>
#include <base/numerics/LogHistogram.h>

#include <tests/common/NonFiniteValues.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using plix::Testing::NaN;

template <class T>
std::vector<T>
Bins( const plix::Histogram<T>& histogram )
{
  std::vector<T> bins( histogram.GetNumberOfBins() );
  for ( size_t i = 0; i < bins.size(); ++i )
    bins[i] = histogram[i];
  return bins;
}

// The histogram takes its size from the list; an unscaled histogram has bin width 1.
template <class T>
plix::Histogram<T>
HistogramOf( const std::vector<T>& bins )
{
  plix::Histogram<T> histogram( bins.size() );
  for ( size_t i = 0; i < bins.size(); ++i )
    histogram[i] = bins[i];
  return histogram;
}

} // namespace

TEST( HistogramTest, RangeSpansOneBinWidthLessThanTheNumberOfBins )
{
  plix::Histogram<unsigned int> histogram( 11 );
  EXPECT_EQ( 1.0, histogram.GetBinWidth() );
  // The width is the range divided by one less than the number of bins, 100 / 10 = 10. The upper
  // bound 100 therefore opens the last bin, number 10.
  histogram.SetRange( { 0, 100 } );
  EXPECT_EQ( 10.0, histogram.GetBinWidth() );

  // The position is truncated, so 99.9 / 10 = 9.99 gives bin 9. Values outside the range go to the
  // outer bins and not-a-number goes to the last one. 1e300 has to be clamped before it becomes an
  // integer, because no integer type could hold its position.
  const std::pair<double, size_t> cases[]
      = { { 100, 10 }, { 99.9, 9 }, { 0, 0 }, { -5, 0 }, { -25, 0 }, { 250, 10 }, { NaN, 10 }, { 1e300, 10 } };
  for ( const auto& [value, bin] : cases )
    EXPECT_EQ( bin, histogram.ValueToBin( value ) ) << value;

  // A bin is represented by its centre: 0 + 0.5 * 10 = 5.
  EXPECT_EQ( 5.0, histogram.BinToValue( 0 ) );
  // The fractional position is clamped to the same ends, 0 and 10, but not truncated: 25 / 10 =
  // 2.5.
  EXPECT_EQ( 0.0, histogram.ValueToBinFractional( -3 ) );
  EXPECT_EQ( 10.0, histogram.ValueToBinFractional( 1000 ) );
  EXPECT_EQ( 2.5, histogram.ValueToBinFractional( 25 ) );
  EXPECT_EQ( 20.0, histogram.GetRangeBin( 2 ).m_LowerBound );
  EXPECT_EQ( 30.0, histogram.GetRangeBin( 2 ).m_UpperBound );
}

TEST( HistogramTest, CentredRangePutsTheEndsIntoTheMiddleOfTheOuterBins )
{
  plix::Histogram<unsigned int> histogram( 11 );
  // Centring keeps the width at 10 and moves the lower bound down by half a bin. Then 4.9 lies at
  // ( 4.9 + 5 ) / 10 = 0.99, still in bin 0, and 5 opens bin 1.
  histogram.SetRangeCentered( { 0, 100 } );
  EXPECT_EQ( 10.0, histogram.GetBinWidth() );
  EXPECT_EQ( -5.0, histogram.GetRange().m_LowerBound );
  EXPECT_EQ( 105.0, histogram.GetRange().m_UpperBound );
  EXPECT_EQ( 0u, histogram.ValueToBin( 4.9 ) );
  EXPECT_EQ( 1u, histogram.ValueToBin( 5 ) );
  EXPECT_EQ( 0.0, histogram.BinToValue( 0 ) );
  EXPECT_EQ( 100.0, histogram.BinToValue( 10 ) );
}

TEST( HistogramTest, SingleBinHistogramTakesEveryValue )
{
  plix::Histogram<unsigned int> histogram( 1 );
  histogram.SetRange( { 0, 10 } );
  // With one bin the width is divided by zero: 10 / 0 is infinite and 0 / 0 is not a number. The
  // bin lookup must still give 0 for either width.
  EXPECT_TRUE( std::isinf( histogram.GetBinWidth() ) );
  histogram.SetRange( { 3, 3 } );
  EXPECT_TRUE( std::isnan( histogram.GetBinWidth() ) );
  for ( const double value : { -1.0, 3.0, 100.0, NaN } )
    EXPECT_EQ( 0u, histogram.ValueToBin( value ) ) << value;
}

TEST( HistogramTest, FractionalIncrementsSplitTheUnitWeight )
{
  plix::Histogram<double> doubles( 5 );
  // The two neighbouring bins share the weight by distance: bin 2 gets 1 - 0.25 and bin 3 gets
  // 0.25.
  doubles.IncrementFractional( 2.25 );
  EXPECT_EQ( ( std::vector<double>{ 0, 0, 0.75, 0.25, 0 } ), Bins( doubles ) );
  // A whole position in the last bin has nothing to pass on, so its full weight stays there and no
  // bin 5 is touched.
  doubles.IncrementFractional( 4.0 );
  EXPECT_EQ( ( std::vector<double>{ 0, 0, 0.75, 0.25, 1 } ), Bins( doubles ) );
  doubles.DecrementFractional( 2.25 );
  EXPECT_EQ( ( std::vector<double>{ 0, 0, 0, 0, 1 } ), Bins( doubles ) );

  plix::Histogram<int> ints( 5 );
  // Integer bins can't hold the shares 0.25 and 0.75. The whole unit goes to the lower bin,
  // although 2.75 lies closer to bin 3, and so the total still grows by one.
  ints.IncrementFractional( 2.75 );
  EXPECT_EQ( ( std::vector<int>{ 0, 0, 1, 0, 0 } ), Bins( ints ) );
  // The weight is converted to the bin type, so 2.9 counts as 2.
  ints.Increment( 1, 2.9 );
  ints.Decrement( 2 );
  EXPECT_EQ( ( std::vector<int>{ 0, 2, 0, 0, 0 } ), Bins( ints ) );
}

TEST( HistogramTest, KernelsDropContributionsBeyondTheEnds )
{
  const double kernel[] = { 1, 0.5 };

  plix::Histogram<double> atStart( 4 );
  // Each kernel entry is split over a pair of adjacent bins. The centre gives 0.5 to bins 0 and 1,
  // and the upward pair gives 0.25 to bins 1 and 2. The downward pair would need bin -1 and is
  // dropped whole, including the 0.25 meant for bin 0.
  atStart.AddWeightedSymmetricKernelFractional( 0.5, 2, kernel, 1 );
  EXPECT_EQ( ( std::vector<double>{ 0.5, 0.75, 0.25, 0 } ), Bins( atStart ) );

  plix::Histogram<double> atEnd( 4 );
  atEnd.AddWeightedSymmetricKernelFractional( 3.0, 2, kernel, 1 );
  // The centre pair would reach bin 4; only the downward pair (bins 2 and 3) remains.
  EXPECT_EQ( ( std::vector<double>{ 0, 0, 0.5, 0 } ), Bins( atEnd ) );

  plix::Histogram<double> inside( 4 );
  // Both side pairs fit here. With the factor 2 the centre adds 1 to bins 1 and 2, and the sides
  // add 0.5 to bins 0 and 1 and to bins 2 and 3.
  inside.AddWeightedSymmetricKernelFractional( 1.5, 2, kernel, 2 );
  EXPECT_EQ( ( std::vector<double>{ 0.5, 1.5, 1.5, 0.5 } ), Bins( inside ) );

  const double wide[] = { 4, 2, 1 };
  plix::Histogram<double> whole( 4 );
  // Without splitting, each entry hits single bins: 4 at bin 1, 2 at bins 0 and 2, 1 at bin 3. Bin
  // -1 is dropped.
  whole.AddWeightedSymmetricKernel( 1, 3, wide, 1 );
  EXPECT_EQ( ( std::vector<double>{ 2, 4, 2, 1 } ), Bins( whole ) );
}

TEST( HistogramTest, EntropyDivergenceAndPercentiles )
{
  // The empty bin adds nothing to the sum, while a histogram without samples has no probabilities
  // at all.
  EXPECT_DOUBLE_EQ( std::log( 2.0 ), HistogramOf<unsigned int>( { 5, 5, 0 } ).GetEntropy() );
  EXPECT_TRUE( std::isnan( HistogramOf<unsigned int>( { 0, 0, 0 } ).GetEntropy() ) );
  // A bin that is not a number does not vanish from the sum: the entropy is not a number either.
  EXPECT_TRUE( std::isnan( HistogramOf<double>( { 5, NaN, 5 } ).GetEntropy() ) );

  // Counts are turned into probabilities first, here by dividing by 4, so the totals of two
  // histograms need not agree.
  const plix::Histogram<double> p = HistogramOf<double>( { 1, 3, 0 } );
  const plix::Histogram<double> q = HistogramOf<double>( { 2, 1, 1 } );
  EXPECT_EQ( 0.0, p.GetKullbackLeiblerDivergence( p ) );
  EXPECT_DOUBLE_EQ( 0.25 * std::log( 0.25 / 0.5 ) + 0.75 * std::log( 0.75 / 0.25 ), p.GetKullbackLeiblerDivergence( q ) );
  // Bin 2 holds samples in q but none in p, which makes the divergence infinite; in the other
  // direction that bin adds nothing.
  EXPECT_TRUE( std::isinf( q.GetKullbackLeiblerDivergence( p ) ) );

  plix::Histogram<unsigned int> flat = HistogramOf<unsigned int>( { 1, 1, 1, 1 } );
  flat.SetRange( { 0, 3 } );
  // Half of 4 samples is 2, reached in bin 1 with centre 1.5. No running count reaches the
  // fraction 2, and the result is then the upper bound of the range, not the last centre 3.5.
  EXPECT_EQ( 1.5, flat.GetPercentile( 0.5 ) );
  EXPECT_EQ( 0.5, flat.GetPercentile( 0 ) );
  EXPECT_EQ( 3.0, flat.GetPercentile( 2 ) );

  // The first bin's centre for fraction 0 even when that bin is empty.
  plix::Histogram<unsigned int> sparse = HistogramOf<unsigned int>( { 0, 0, 4 } );
  sparse.SetRange( { 0, 2 } );
  EXPECT_EQ( 0.5, sparse.GetPercentile( 0 ) );
  EXPECT_EQ( 2.5, sparse.GetPercentile( 0.01 ) );
}

TEST( HistogramTest, MaximumNormalisationCumulationAndArithmetic )
{
  // Of equal maxima the first one is reported.
  EXPECT_EQ( 1u, HistogramOf<unsigned int>( { 3, 7, 7 } ).GetMaximumBinIndex() );
  EXPECT_EQ( 7u, HistogramOf<unsigned int>( { 3, 7, 7 } ).GetMaximumBinValue() );

  plix::Histogram<int> ints = HistogramOf<int>( { 1, 1, 1 } );
  // Each integer bin is truncated by itself, 100 / 3 to 33, so the sum is 99 and not 100.
  ints.Normalize( 100 );
  EXPECT_EQ( ( std::vector<int>{ 33, 33, 33 } ), Bins( ints ) );

  plix::Histogram<double> doubles = HistogramOf<double>( { 1, 1, 1 } );
  doubles.Normalize( 100 );
  for ( const double bin : Bins( doubles ) )
    EXPECT_DOUBLE_EQ( 100.0 / 3, bin );

  plix::Histogram<long> longs = HistogramOf<long>( { 2, 8, 4 } );
  longs.NormalizeMaximum( 100 );
  EXPECT_EQ( ( std::vector<long>{ 25, 100, 50 } ), Bins( longs ) );

  // Nothing to distribute: an empty histogram stays empty instead of dividing by zero.
  plix::Histogram<int> empty( 3 );
  empty.Normalize( 100 );
  empty.NormalizeMaximum( 100 );
  EXPECT_EQ( ( std::vector<int>{ 0, 0, 0 } ), Bins( empty ) );

  plix::Histogram<unsigned int> cumulative = HistogramOf<unsigned int>( { 1, 2, 3 } );
  cumulative.ConvertToCumulative();
  EXPECT_EQ( ( std::vector<unsigned int>{ 1, 3, 6 } ), Bins( cumulative ) );

  cumulative.AddHistogram( HistogramOf<unsigned int>( { 1, 1, 1 } ) );
  EXPECT_EQ( ( std::vector<unsigned int>{ 2, 4, 7 } ), Bins( cumulative ) );
  cumulative.RemoveHistogram( HistogramOf<unsigned int>( { 2, 0, 1 } ) );
  EXPECT_EQ( ( std::vector<unsigned int>{ 0, 4, 6 } ), Bins( cumulative ) );
  EXPECT_EQ( 10u, cumulative.SampleCount() );
}

TEST( HistogramTest, ResizeKeepsGeometryAndCloneIsIndependent )
{
  plix::Histogram<unsigned int> histogram = HistogramOf<unsigned int>( { 4, 5 } );
  histogram.SetRange( { 0, 10 } );
  // The second argument false keeps the counts. The width stays 10 and is not derived again from
  // the new number of bins.
  histogram.Resize( 3, false );
  EXPECT_EQ( ( std::vector<unsigned int>{ 4, 5, 0 } ), Bins( histogram ) );
  EXPECT_EQ( 10.0, histogram.GetBinWidth() );
  histogram.Resize( 1, false );
  EXPECT_EQ( ( std::vector<unsigned int>{ 4 } ), Bins( histogram ) );
  // By default the counts are cleared.
  histogram.Resize( 2 );
  EXPECT_EQ( ( std::vector<unsigned int>{ 0, 0 } ), Bins( histogram ) );

  histogram.Increment( 1 );
  const plix::Histogram<unsigned int>::SmartPtr clone = histogram.Clone();
  // Clearing the source first shows that the clone has bins of its own.
  histogram.Reset();
  EXPECT_EQ( 1u, ( *clone )[1] );
  EXPECT_EQ( 10.0, clone->GetBinWidth() );
}

TEST( HistogramTest, LogarithmicBinsSpreadLowValues )
{
  plix::LogHistogram<unsigned int> histogram( 101 );
  // The linear width is 1. A linear position v maps to 100 * log( 1 + v ) / log( 101 ), so 9 lands
  // at about 49.89, near the middle of the bins.
  histogram.SetRange( { 0, 100 } );
  EXPECT_EQ( 0.0, histogram.ValueToBinFractional( 0 ) );
  EXPECT_DOUBLE_EQ( 100.0, histogram.ValueToBinFractional( 100 ) );
  EXPECT_NEAR( 49.9, histogram.ValueToBinFractional( 9 ), 0.01 );
  EXPECT_DOUBLE_EQ( 100 * std::log( 10.0 ) / std::log( 101.0 ), histogram.ValueToBinFractional( 9 ) );
  EXPECT_EQ( 49u, histogram.ValueToBin( 9 ) );
  EXPECT_EQ( 0.0, histogram.ValueToBinFractional( -50 ) );
  EXPECT_DOUBLE_EQ( 100.0, histogram.ValueToBinFractional( 500 ) );

  // Bin 50 starts at linear bin trunc(101^0.5 - 1) = 9, whose centre is 9.5.
  EXPECT_EQ( 9.5, histogram.BinToValue( 50 ) );
  EXPECT_EQ( 0.5, histogram.BinToValue( 0 ) );
  EXPECT_EQ( 100.5, histogram.BinToValue( 100 ) );
  // Unlike in the linear histogram, a bin's bounds are its own representative value and that of
  // the next bin.
  EXPECT_EQ( 9.5, histogram.GetRangeBin( 50 ).m_LowerBound );
  EXPECT_EQ( histogram.BinToValue( 51 ), histogram.GetRangeBin( 50 ).m_UpperBound );

  // Resize and cloning keep the logarithmic mapping consistent with the bin count.
  histogram.Resize( 11 );
  histogram.SetRange( { 0, 10 } );
  const plix::Histogram<unsigned int>::SmartPtr clone = histogram.Clone();
  EXPECT_DOUBLE_EQ( 10.0, clone->ValueToBinFractional( 10 ) );
  EXPECT_DOUBLE_EQ( 10 * std::log( 4.0 ) / std::log( 11.0 ), clone->ValueToBinFractional( 3 ) );
}
