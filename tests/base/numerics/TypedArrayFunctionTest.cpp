/*
 * Checks histogram matching, histogram equalisation and a Gaussian noise estimator on typed arrays
 * against results worked out by hand or by sorting. Matching and equalisation build their mapping
 * when constructed, from arrays or from ready histograms. The tests then evaluate it value by
 * value, on a block of doubles, or through ApplyFunctionObject, which rewrites the array itself.
 * An expectation about the original values therefore has to be checked before that call. Where
 * padding matters, the array is filled first and SetPaddingValue then turns the elements equal to
 * that value into padding.
 */
#include <base/numerics/TypedArrayFunctionHistogramEqualization.h>
#include <base/numerics/TypedArrayFunctionHistogramMatching.h>
#include <base/numerics/TypedArrayNoiseEstimatorNaiveGaussian.h>

#include "TypedArrayTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using plix::Testing::MakeArray;
using plix::Testing::Values;

namespace
{

/// Percentile of a sample by sorting, independent of any histogram.
double
SortedPercentile( std::vector<double> values, const double fraction )
{
  // The vector is taken by value, so sorting leaves the caller's order alone. The index is
  // truncated, not interpolated: for 20000 values and fraction 0.05 it is 0.05 * 19999 = 999.95,
  // so element 999. The sample must not be empty, as size() - 1 would wrap around.
  std::sort( values.begin(), values.end() );
  return values[static_cast<size_t>( fraction * ( values.size() - 1 ) )];
}

// Draws right-skewed values above the offset, with mean offset + 3 * scale: about 160 for scale 20
// and offset 100, about -22 for scale 6 and offset -40. The seed makes the sample repeatable with
// a given standard library.
std::vector<double>
Sample( const unsigned int seed, const size_t size, const double scale, const double offset )
{
  std::mt19937 random( seed );
  std::gamma_distribution<double> skewed( 3.0, 1.0 );
  std::vector<double> values( size );
  for ( double& value : values )
    value = offset + scale * skewed( random );
  return values;
}

} // namespace

TEST( TypedArrayFunctionTest, MatchingMakesDifferentContrastsSharePercentiles )
{
  const plix::TypedArray::SmartPtr fixed = MakeArray( plix::TYPE_FLOAT, Sample( 1u, 20000, 20, 100 ) );
  const plix::TypedArray::SmartPtr variable = MakeArray( plix::TYPE_FLOAT, Sample( 2u, 20000, 6, -40 ) );
  const double fractions[] = { 0.05, 0.25, 0.5, 0.75, 0.95 };

  // Half a fixed bin plus the sampling difference between the two samples.
  const double tolerance = 1.0;
  // Guards against a vacuous pass: before matching, each checked percentile pair must lie more
  // than 50 apart, far beyond the tolerance used afterwards.
  for ( const double fraction : fractions )
    ASSERT_GT( std::fabs( SortedPercentile( Values( *fixed ), fraction ) - SortedPercentile( Values( *variable ), fraction ) ), 50 );

  // The first argument is the array to be changed, the second the one whose distribution it takes
  // on. The mapping is complete before the call starts to overwrite the variable array.
  variable->ApplyFunctionObject( plix::TypedArrayFunctionHistogramMatching( *variable, *fixed, 1024 ) );
  for ( const double fraction : fractions )
    EXPECT_NEAR( SortedPercentile( Values( *fixed ), fraction ), SortedPercentile( Values( *variable ), fraction ), tolerance ) << fraction;
}

TEST( TypedArrayFunctionTest, MatchingOntoItselfMapsToBinCentres )
{
  // The cumulative fractions are 1/4 from value 0, 3/4 from value 5 and 1 at value 10, so matching
  // the array to itself returns each occupied bin to its own place.
  const plix::TypedArray::SmartPtr array = MakeArray( plix::TYPE_BYTE, { 0, 5, 5, 10 } );
  const plix::TypedArrayFunctionHistogramMatching self( *array, *array, 11 );
  EXPECT_EQ( 0.0, self( 0 ) );
  EXPECT_EQ( 5.0, self( 5 ) );
  EXPECT_EQ( 10.0, self( 10 ) );
  // Empty bins 1 to 4 share the cumulative fraction of bin 0 and map to its centre.
  EXPECT_EQ( 0.0, self( 3 ) );
  // Empty bins 6 to 9 share the fraction of bin 5.
  EXPECT_EQ( 5.0, self( 8 ) );
}

TEST( TypedArrayFunctionTest, MatchingFromAConstantArrayGoesWhereTheFixedFractionReachesOne )
{
  // The only occupied variable bin already has cumulative fraction 1. The fixed fractions rise in
  // steps of 1/7 and reach 1 at the last bin, so 9 maps to 6.
  const plix::TypedArray::SmartPtr fixed = MakeArray( plix::TYPE_SHORT, { 0, 1, 2, 3, 4, 5, 6 } );
  const plix::TypedArray::SmartPtr constant = MakeArray( plix::TYPE_SHORT, { 9, 9, 9 } );
  constant->ApplyFunctionObject( plix::TypedArrayFunctionHistogramMatching( *constant, *fixed, 7 ) );
  EXPECT_EQ( ( std::vector<double>{ 6, 6, 6 } ), Values( *constant ) );
}

TEST( TypedArrayFunctionTest, MatchingFromHistogramsLeavesThemUnchanged )
{
  plix::Histogram<unsigned int> variable( 3 ), fixed( 3 );
  variable.SetRange( { 0, 2 } );
  fixed.SetRange( { 0, 20 } );
  variable[0] = 1;
  variable[1] = 1;
  variable[2] = 2;
  fixed[0] = 2;
  fixed[1] = 1;
  fixed[2] = 1;

  const plix::TypedArrayFunctionHistogramMatching matching( variable, fixed );
  // A running sum formed in the caller's histogram would have turned this 1 into 2.
  EXPECT_EQ( 1u, variable[1] );
  EXPECT_EQ( 2u, fixed[0] );
  // Variable fractions 1/4, 1/2, 1; fixed 1/2, 3/4, 1: bin 1 maps to fixed bin 0, bin 2 to fixed bin 2.
  EXPECT_EQ( 5.0, matching( 0 ) );
  // On a tie the lower bin wins: the fraction 1/2 is already reached in fixed bin 0, whose centre
  // is 5.
  EXPECT_EQ( 5.0, matching( 1 ) );
  EXPECT_EQ( 25.0, matching( 2 ) );

  // The value -7 lies below the variable range and is treated as belonging to the first bin, so it
  // maps to 5 as 0 does.
  double block[] = { 0, 1, 2, -7 };
  matching.ApplyToBlock( block, 4 );
  EXPECT_EQ( ( std::vector<double>{ 5, 5, 25, 5 } ), std::vector<double>( block, block + 4 ) );
}

TEST( TypedArrayFunctionTest, EqualisationSpreadsValuesOverTheirRange )
{
  std::vector<double> ramp;
  for ( int v = 0; v < 100; ++v )
    ramp.push_back( v );
  // One value per bin, with bin 0 left out, gives cumulative counts 0 to 99 and a scale of 99 / 99
  // = 1, so the ramp must come back exactly.
  const plix::TypedArray::SmartPtr uniform = MakeArray( plix::TYPE_SHORT, ramp );
  uniform->ApplyFunctionObject( plix::TypedArrayFunctionHistogramEqualization( *uniform, 100 ) );
  EXPECT_EQ( ramp, Values( *uniform ) );

  // Counts 1, 3, 1 over three bins of width 10; bin 0 is left out: cumulative 0, 3, 4 and scale 20 / 4.
  const plix::TypedArray::SmartPtr peaked = MakeArray( plix::TYPE_DOUBLE, { 0, 10, 10, 10, 20 } );
  const plix::TypedArrayFunctionHistogramEqualization equalization( *peaked, 3 );
  EXPECT_EQ( 0.0, equalization( 0 ) );
  // The minimum 0 plus cumulative count 3 times scale 5.
  EXPECT_EQ( 15.0, equalization( 10 ) );
  EXPECT_EQ( 20.0, equalization( 20 ) );
  peaked->ApplyFunctionObject( equalization );
  EXPECT_EQ( ( std::vector<double>{ 0, 15, 15, 15, 20 } ), Values( *peaked ) );
}

TEST( TypedArrayFunctionTest, EqualisationWithNothingOutsideTheFirstBinLeavesValuesUnchanged )
{
  // With a single bin everything falls into the bin that equalisation leaves out. The remaining
  // count is 0 and gives no scale, so values are expected to pass through unchanged.
  const plix::TypedArray::SmartPtr array = MakeArray( plix::TYPE_FLOAT, { 1, 2.5, 4 } );
  const plix::TypedArrayFunctionHistogramEqualization singleBin( *array, 1 );
  EXPECT_EQ( 2.5, singleBin( 2.5 ) );
  array->ApplyFunctionObject( singleBin );
  EXPECT_EQ( ( std::vector<double>{ 1, 2.5, 4 } ), Values( *array ) );

  const plix::TypedArray::SmartPtr padding = MakeArray( plix::TYPE_BYTE, { 3, 3 } );
  // Both elements become padding here, which leaves the histogram empty; even a value that never
  // occurred in the array must then come back as it is.
  padding->SetPaddingValue( 3 );
  const plix::TypedArrayFunctionHistogramEqualization empty( *padding, 16 );
  EXPECT_EQ( 7.0, empty( 7 ) );
}

TEST( TypedArrayFunctionTest, NoiseEstimateUsesValuesUpToTheFirstMinimumAfterThePeak )
{
  // Counts over the values 0 to 9 (ten bins of width 1): 2, 5, 3, 1, 2, 0, 0, 0, 0, 1. The peak is bin 1
  // (centre 1.5), the following minimum bin 3 (centre 3.5); values 0 to 3 count.
  const std::vector<double> values = { 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 3, 4, 4, 9 };
  const plix::TypedArray::SmartPtr array = MakeArray( plix::TYPE_BYTE, values );
  // Raw values are measured from the peak's bin centre 1.5, not from their mean, and divided by
  // the 2 + 5 + 3 + 1 = 11 values that count: sqrt(8.75 / 11), about 0.892.
  const double expected = std::sqrt( ( 2 * 1.5 * 1.5 + 5 * 0.5 * 0.5 + 3 * 0.5 * 0.5 + 1 * 1.5 * 1.5 ) / 11 );
  EXPECT_DOUBLE_EQ( expected, plix::TypedArrayNoiseEstimatorNaiveGaussian( *array, 10 ).GetNoiseLevelSigma() );

  // Padding elements change neither the histogram nor the sum.
  std::vector<double> padded = values;
  padded.insert( padded.begin() + 3, { 250, 250, 250 } );
  const plix::TypedArray::SmartPtr withPadding = MakeArray( plix::TYPE_BYTE, padded );
  // Counted as data, 250 would stretch the ten bins to a width of about 28 and move both peak and
  // minimum.
  withPadding->SetPaddingValue( 250 );
  EXPECT_DOUBLE_EQ( expected, plix::TypedArrayNoiseEstimatorNaiveGaussian( *withPadding, 10 ).GetNoiseLevelSigma() );
}

TEST( TypedArrayFunctionTest, NoiseEstimateOfARisingHistogramOrOfPaddingOnly )
{
  // Counts 1, 2, 3: peak and threshold both in the last bin (centre 2.5); every value counts.
  const plix::TypedArray::SmartPtr rising = MakeArray( plix::TYPE_SHORT, { 0, 1, 1, 2, 2, 2 } );
  // The squared deviations from 2.5 add up to 6.25 + 4.5 + 0.75 = 11.5 over six values.
  EXPECT_DOUBLE_EQ( std::sqrt( ( 2.5 * 2.5 + 2 * 1.5 * 1.5 + 3 * 0.5 * 0.5 ) / 6 ),
                    plix::TypedArrayNoiseEstimatorNaiveGaussian( *rising, 3 ).GetNoiseLevelSigma() );

  const plix::TypedArray::SmartPtr padding = MakeArray( plix::TYPE_SHORT, { -1, -1 } );
  padding->SetPaddingValue( -1 );
  // With no values to average, the estimate is exactly 0 and not the not-a-number of 0 / 0.
  EXPECT_EQ( 0.0, plix::TypedArrayNoiseEstimatorNaiveGaussian( *padding, 8 ).GetNoiseLevelSigma() );
}
