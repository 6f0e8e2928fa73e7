#include <base/numerics/LogHistogram.h>
#include <base/numerics/TypedArray.h>

#include "TypedArrayTestHelpers.h"
#include <tests/common/NonFiniteValues.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <algorithm>

using plix::Testing::MakeArray;
using plix::Testing::Values;

namespace
{

using plix::Testing::Inf;
using plix::Testing::NaN;

std::vector<double>
Ramp( const int from, const int to )
{
  std::vector<double> values;
  for ( int v = from; v <= to; ++v )
    values.push_back( v );
  return values;
}

} // namespace

TEST( TypedArrayStatisticsTest, RangeSkipsPaddingAndNonFiniteValues )
{
  const plix::TypedArray::SmartPtr floats = MakeArray( plix::TYPE_FLOAT, { NaN, 3, Inf, -2 } );
  EXPECT_EQ( -2.0, floats->GetRange().m_LowerBound );
  EXPECT_EQ( 3.0, floats->GetRange().m_UpperBound );

  floats->SetPaddingValue( 3 );
  EXPECT_EQ( -2.0, floats->GetRange().m_LowerBound );
  EXPECT_EQ( -2.0, floats->GetRange().m_UpperBound );

  const plix::TypedArray::SmartPtr padding = MakeArray( plix::TYPE_BYTE, { 9, 9 } );
  padding->SetPaddingValue( 9 );
  EXPECT_EQ( 0.0, padding->GetRange().m_LowerBound );
  EXPECT_EQ( 0.0, padding->GetRange().m_UpperBound );

  double mean = -1, variance = -1;
  EXPECT_EQ( 0u, padding->GetStatistics( mean, variance ) );
  EXPECT_EQ( 0.0, mean );
  EXPECT_EQ( 0.0, variance );
  EXPECT_TRUE( std::isnan( padding->GetEntropy( false, 4 ) ) );
  // The centre of the first bin of an empty histogram over the range 0 to 0.
  EXPECT_EQ( 0.0, padding->GetPercentile( 0.5, 11 ) );
}

TEST( TypedArrayStatisticsTest, MeanAndPopulationVarianceOfNonPaddingValues )
{
  const plix::TypedArray::SmartPtr array = MakeArray( plix::TYPE_SHORT, { 1, 2, 3, 4, -7 } );
  array->SetPaddingValue( -7 );
  double mean, variance;
  EXPECT_EQ( 4u, array->GetStatistics( mean, variance ) );
  EXPECT_EQ( 2.5, mean );
  EXPECT_DOUBLE_EQ( 1.25, variance );

  // Non-finite values are not excluded from the statistics.
  const plix::TypedArray::SmartPtr floats = MakeArray( plix::TYPE_FLOAT, { 1, Inf } );
  EXPECT_EQ( 2u, floats->GetStatistics( mean, variance ) );
  EXPECT_TRUE( std::isinf( mean ) );
}

TEST( TypedArrayStatisticsTest, EntropyOfTheValueHistogram )
{
  EXPECT_DOUBLE_EQ( std::log( 2.0 ), MakeArray( plix::TYPE_BYTE, { 0, 0, 10, 10 } )->GetEntropy( false, 2 ) );
  EXPECT_EQ( 0.0, MakeArray( plix::TYPE_BYTE, { 5, 5, 5 } )->GetEntropy( false, 4 ) );

  // Fractional: 0 and 10 at the ends of a 3-bin range; 5 lands exactly on bin 1.
  EXPECT_DOUBLE_EQ( std::log( 3.0 ), MakeArray( plix::TYPE_FLOAT, { 0, 5, 10 } )->GetEntropy( true, 3 ) );
  // 2.5 splits between bins 0 and 1: weights 1.5, 0.5, 1.
  const double p[] = { 1.5 / 3, 0.5 / 3, 1.0 / 3 };
  EXPECT_DOUBLE_EQ( -( p[0] * std::log( p[0] ) + p[1] * std::log( p[1] ) + p[2] * std::log( p[2] ) ),
                    MakeArray( plix::TYPE_FLOAT, { 0, 2.5, 10 } )->GetEntropy( true, 3 ) );
}

TEST( TypedArrayStatisticsTest, EntropyIntoAGivenHistogramUsesItsOwnMapping )
{
  const plix::TypedArray::SmartPtr array = MakeArray( plix::TYPE_DOUBLE, { 1, 2, 9, 100 } );

  plix::Histogram<unsigned int> linear( 101 );
  linear.SetRange( { 0, 100 } );
  linear.Increment( 50 ); // reset by the call
  EXPECT_DOUBLE_EQ( std::log( 4.0 ), array->GetEntropy( linear ) );
  EXPECT_EQ( 4u, linear.SampleCount() );
  EXPECT_EQ( 1u, linear[9] );

  // Logarithmic bins: 1 and 2 (linear bins 1 and 2) land in bins 15 and 23, 9 in bin 49, 100 in bin 100.
  plix::LogHistogram<unsigned int> logarithmic( 101 );
  logarithmic.SetRange( { 0, 100 } );
  array->GetEntropy( logarithmic );
  EXPECT_EQ( 1u, logarithmic[static_cast<size_t>( 100 * std::log( 2.0 ) / std::log( 101.0 ) )] );
  EXPECT_EQ( 1u, logarithmic[49] );
  EXPECT_EQ( 1u, logarithmic[100] );
  EXPECT_EQ( 0u, logarithmic[9] );

  plix::Histogram<double> fractional( 3 );
  fractional.SetRange( { 0, 100 } );
  const plix::TypedArray::SmartPtr two = MakeArray( plix::TYPE_DOUBLE, { 25, 100 } );
  two->GetEntropy( fractional, true );
  EXPECT_EQ( 0.5, fractional[0] );
  EXPECT_EQ( 0.5, fractional[1] );
  EXPECT_EQ( 1.0, fractional[2] );
  two->GetEntropy( fractional, false );
  EXPECT_EQ( 1.0, fractional[0] );
  EXPECT_EQ( 0.0, fractional[1] );

  const double kernel[] = { 1, 0.5 };
  plix::Histogram<double> smoothed( 4 );
  smoothed.SetRange( { 0, 3 } );
  const double entropy = MakeArray( plix::TYPE_DOUBLE, { 0.5 } )->GetEntropy( smoothed, kernel, 2 );
  EXPECT_EQ( 0.5, smoothed[0] );
  EXPECT_EQ( 0.75, smoothed[1] );
  EXPECT_EQ( 0.25, smoothed[2] );
  EXPECT_DOUBLE_EQ( -( 0.5 / 1.5 * std::log( 0.5 / 1.5 ) + 0.75 / 1.5 * std::log( 0.75 / 1.5 ) + 0.25 / 1.5 * std::log( 0.25 / 1.5 ) ),
                    entropy );
}

TEST( TypedArrayStatisticsTest, HistogramOverTheValueRange )
{
  const plix::TypedArray::SmartPtr array = MakeArray( plix::TYPE_BYTE, Ramp( 0, 10 ) );
  const plix::Histogram<unsigned int>::SmartPtr histogram = array->GetHistogram( 11, false );
  EXPECT_EQ( 1.0, histogram->GetBinWidth() );
  for ( size_t bin = 0; bin < 11; ++bin )
    EXPECT_EQ( 1u, ( *histogram )[bin] ) << bin;
  EXPECT_EQ( 0.5, histogram->BinToValue( 0 ) );

  const plix::Histogram<unsigned int>::SmartPtr centred = array->GetHistogram( 11, true );
  EXPECT_EQ( 0.0, centred->BinToValue( 0 ) );
  EXPECT_EQ( 10.0, centred->BinToValue( 10 ) );
  for ( size_t bin = 0; bin < 11; ++bin )
    EXPECT_EQ( 1u, ( *centred )[bin] ) << bin;

  // Padding is not counted; non-finite values fall into the outer bins.
  const plix::TypedArray::SmartPtr floats = MakeArray( plix::TYPE_FLOAT, { 0, 1, -Inf, Inf, NaN, 7 } );
  floats->SetPaddingValue( 7 );
  const plix::Histogram<unsigned int>::SmartPtr withInfinities = floats->GetHistogram( 2, false );
  EXPECT_EQ( 2u, ( *withInfinities )[0] );
  EXPECT_EQ( 3u, ( *withInfinities )[1] );
}

TEST( TypedArrayStatisticsTest, PercentilesFromTheHistogram )
{
  const plix::TypedArray::SmartPtr array = MakeArray( plix::TYPE_BYTE, Ramp( 0, 10 ) );
  EXPECT_EQ( 5.5, array->GetPercentile( 0.5, 11 ) );
  EXPECT_EQ( 0.5, array->GetPercentile( 0, 11 ) );

  const std::vector<double> list = array->GetPercentileList( { 0, 0.5, 1.0 }, 11 );
  EXPECT_EQ( ( std::vector<double>{ 0.5, 5.5, 10.5 } ), list );
}

TEST( TypedArrayStatisticsTest, PruningClampsRareExtremesToBinBoundaries )
{
  // 10000 values spread over 0 to 99.99 and one outlier at 1000.
  std::vector<double> values;
  for ( int i = 0; i < 9999; ++i )
    values.push_back( i / 100.0 );
  values.push_back( 1000 );
  const plix::TypedArray::SmartPtr array = MakeArray( plix::TYPE_DOUBLE, values );

  // Share 10000 / 100 = 100. The histogram of 1000 bins has width 1000 / 999; the top 100 ordinary values (98.98 to
  // 99.98) lie in bins 98 and 99, and the running sum from the top first exceeds 100 in bin 98 (the outlier plus
  // values from 97.9 on). The new upper end uses 1000 / 1000 per bin: 98.
  size_t k = 999;
  size_t sum = 0;
  const double binWidth = 1000.0 / 999;
  while ( true )
    {
      for ( const double v : values )
        sum += ( static_cast<size_t>( v / binWidth ) == k ) ? 1 : 0;
      if ( sum > 100 )
        break;
      --k;
    }
  ASSERT_EQ( 98u, k );

  array->PruneHistogram( true, false, 100, 1000 );
  const std::vector<double> pruned = Values( *array );
  EXPECT_EQ( 98.0, pruned.back() );
  EXPECT_EQ( 98.0, *std::max_element( pruned.begin(), pruned.end() ) );
  EXPECT_EQ( 0.0, pruned.front() );
  EXPECT_EQ( 97.99, pruned[9799] );

  // Pruning low moves the lower end instead.
  const plix::TypedArray::SmartPtr negated = MakeArray( plix::TYPE_DOUBLE, values );
  negated->Rescale( -1, 0 );
  negated->PruneHistogram( false, true, 100, 1000 );
  const std::vector<double> prunedLow = Values( *negated );
  // From the bottom: the outlier (bin 0), 88 values in bin 899 (-99.98 to -99.11) and 100 in bin 900 exceed the
  // share in bin 900, so the lower end becomes -1000 + 1000 / 1000 * 900.
  EXPECT_EQ( -100.0, prunedLow.back() );
  EXPECT_EQ( -100.0, *std::min_element( prunedLow.begin(), prunedLow.end() ) );
  EXPECT_EQ( 0.0, prunedLow.front() );
}
