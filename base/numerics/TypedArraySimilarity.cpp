/*
 * Computes similarity measures between arrays, mostly in one or two passes over their element
 * pairs. The helpers at the top resolve the element types once and then call a small lambda per
 * index, either skipping padding or reading it as 0; which helper a measure uses decides how
 * padding affects it. The helpers do not compare lengths, so the public methods check dimensions
 * before calling them. The histogram-based measures share one function that builds the joint
 * histogram, while the multi-channel measure works from a covariance matrix instead. No state is
 * kept here between calls, except in a memory object that the caller passes in.
 */
#include <base/numerics/TypedArraySimilarity.h>

#include <base/numerics/Histogram.h>
#include <base/numerics/JointHistogram.h>
#include <base/numerics/JointHistogramBase.h>
#include <base/numerics/MathUtil.h>
#include <base/numerics/Matrix2D.h>
#include <base/numerics/TemplateArray.h>

#include <system/InternalCheck.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace plix
{

namespace
{

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

/// Call f(typed0, typed1) with both arrays as their element classes, resolved once for the whole loop in f.
template <class F>
void
VisitTemplateArrayPair( const TypedArray& array0, const TypedArray& array1, F&& f )
{
  // The nested visits compile f for each combination of element types, so f must be valid for all
  // of them and not just for equal types.
  VisitTemplateArray( array0,
                      [&]( const auto& typed0 ) { VisitTemplateArray( array1, [&]( const auto& typed1 ) { f( typed0, typed1 ); } ); } );
}

/// Call pair(x, y) for every index at which neither element is padding.
template <class F>
void
ForEachValidPair( const TypedArray& array0, const TypedArray& array1, F&& pair )
{
  VisitTemplateArrayPair( array0, array1, [&]( const auto& typed0, const auto& typed1 ) {
    // The bound comes from the first array alone, so callers must have made sure that the second
    // has the same length.
    for ( size_t i = 0; i < typed0.GetDataSize(); ++i )
      {
        if ( !typed0.IsPaddingAt( i ) && !typed1.IsPaddingAt( i ) )
          pair( static_cast<double>( *typed0.GetDataPtrTemplate( i ) ), static_cast<double>( *typed1.GetDataPtrTemplate( i ) ) );
      }
  } );
}

/// Call pair(x, y) for every index, padding read as 0.
template <class F>
void
ForEachPairPaddingAsZero( const TypedArray& array0, const TypedArray& array1, F&& pair )
{
  VisitTemplateArrayPair( array0, array1, [&]( const auto& typed0, const auto& typed1 ) {
    for ( size_t i = 0; i < typed0.GetDataSize(); ++i )
      pair( typed0.ValueAt( i, 0 ), typed1.ValueAt( i, 0 ) );
  } );
}

/// Sum x^2 and sum x y over all indices, padding read as 0: the least-squares scale between two arrays, one way
/// (sum x y / sum x^2) or the other.
void
SumsOfProducts( const TypedArray& array0, const TypedArray& array1, double& sumXX, double& sumXY )
{
  // The outputs are cleared first because the lambda adds straight into the caller's variables.
  sumXX = sumXY = 0;
  ForEachPairPaddingAsZero( array0, array1, [&]( const double x, const double y ) {
    sumXX += x * x;
    sumXY += x * y;
  } );
}

/// The joint histogram of the valid pairs, as the mutual-information measures build it.
JointHistogram<unsigned int>::SmartPtr
CreateFilledJointHistogram( const TypedArray* array0, const TypedArray* array1, TypedArraySimilarityMemory* const memory )
{
  JointHistogram<unsigned int>::SmartPtr histogram;
  if ( memory )
    {
      // The memory supplies ranges and bin counts that may come from earlier arrays, so results of
      // successive calls can be compared.
      histogram = memory->CreateHistogram( array0, array1 );
    }
  else
    {
      // Without a memory, both axes get the same bin count, taken from the number of elements, and
      // each axis spans the current range of its own array.
      const size_t numberOfBins = JointHistogramBase::CalcNumBins( array0->GetDataSize(), 8, 128 );
      histogram = JointHistogram<unsigned int>::SmartPtr( new JointHistogram<unsigned int>( numberOfBins, numberOfBins, true ) );
      histogram->SetRangeX( array0->GetRange() );
      histogram->SetRangeY( array1->GetRange() );
    }

  JointHistogram<unsigned int>& bins = *histogram;
  // Only valid pairs are counted, so both marginal distributions rest on the same set of indices
  // as the joint one.
  ForEachValidPair( *array0, *array1,
                    [&bins]( const double x, const double y ) { bins.Increment( bins.ValueToBinX( x ), bins.ValueToBinY( y ) ); } );
  return histogram;
}

} // namespace

bool
TypedArraySimilarity::CheckArrayDimensions( const TypedArray* array0, const TypedArray* array1 )
{
  // The null tests come first, so that neither pointer is dereferenced unless both are set.
  return array0 && array1 && ( array0->GetDataSize() == array1->GetDataSize() );
}

double
TypedArraySimilarity::GetMutualInformation( const TypedArray* array0, const TypedArray* array1, TypedArraySimilarityMemory* const memory )
{
  if ( !CheckArrayDimensions( array0, array1 ) )
    return NaN;
  return CreateFilledJointHistogram( array0, array1, memory )->GetMutualInformation( false );
}

double
TypedArraySimilarity::GetNormalizedMutualInformation( const TypedArray* array0, const TypedArray* array1,
                                                      TypedArraySimilarityMemory* const memory )
{
  if ( !CheckArrayDimensions( array0, array1 ) )
    return NaN;
  return CreateFilledJointHistogram( array0, array1, memory )->GetMutualInformation( true );
}

double
TypedArraySimilarity::GetCorrelationRatio( const TypedArray* array0, const TypedArray* array1 )
{
  if ( !CheckArrayDimensions( array0, array1 ) )
    return NaN;

  const Types::Range<double> range = array0->GetRange();
  size_t numberOfBins = JointHistogramBase::CalcNumBins( array0->GetDataSize(), 8, 128 );
  if ( ( array0->GetType() != TYPE_FLOAT ) && ( array0->GetType() != TYPE_DOUBLE ) )
    {
      // Integer data with few distinct values gets no more bins than values, even fewer than 8 (unlike the joint
      // histograms' rule, which raises the count to 8 again).
      const double byValues = std::floor( range.Width() + 1 );
      // Integer values from 0 to 3 have width 3 and so at most 4 distinct values, which gives 4
      // bins. The lower limit of 1 keeps the histogram from having no bins.
      if ( byValues < static_cast<double>( numberOfBins ) )
        numberOfBins = static_cast<size_t>( std::max( 1.0, byValues ) );
    }

  Histogram<unsigned int> histogram( numberOfBins );
  histogram.SetRange( range );

  // Count, sum and sum of squares per X bin are enough to get each bin's variance of Y after a
  // single pass, without storing the pairs.
  std::vector<double> sumY( numberOfBins, 0.0 ), sumOfSquaresY( numberOfBins, 0.0 );
  ForEachValidPair( *array0, *array1, [&]( const double x, const double y ) {
    const size_t bin = histogram.Histogram<unsigned int>::ValueToBin( x );
    histogram.Increment( bin );
    sumY[bin] += y;
    sumOfSquaresY[bin] += y * y;
  } );

  const double sampleCount = histogram.SampleCount();
  double weightedVariance = 0;
  for ( size_t bin = 0; bin < numberOfBins; ++bin )
    {
      const double count = histogram[bin];
      // Empty bins are skipped, as their mean would be 0 / 0 and turn the whole sum into NaN.
      if ( count > 0 )
        {
          const double mu = sumY[bin] / count;
          // This is the sum of (y - mu)^2 multiplied out, divided by the count. For y values 1 and
          // 3, mu is 2 and the result is (8 - 16 + 10) / 2 = 1.
          const double sigmaSq = ( mu * mu * count - 2 * mu * sumY[bin] + sumOfSquaresY[bin] ) / count;
          // Each bin weighs in by its share of the valid pairs, so the weights add up to 1.
          weightedVariance += count / sampleCount * sigmaSq;
        }
    }

  double mean, variance;
  array1->GetStatistics( mean, variance );
  return 1.0 - weightedVariance / variance;
}

double
TypedArraySimilarity::GetMinusMeanSquaredDifference( const TypedArray* array0, const TypedArray* array1 )
{
  if ( !CheckArrayDimensions( array0, array1 ) )
    return NaN;

  size_t count = 0;
  double sumOfSquares = 0;
  ForEachValidPair( *array0, *array1, [&]( const double x, const double y ) {
    ++count;
    sumOfSquares += ( x - y ) * ( x - y );
  } );

  // Arrays of equal length can still have no index where both values are valid; there is then no
  // mean to report.
  if ( !count )
    return NaN;
  return -( sumOfSquares / static_cast<float>( count ) );
}

double
TypedArraySimilarity::GetPeakSignalToNoiseRatio( const TypedArray* data, const TypedArray* signal )
{
  const double meanSquaredDifference = -GetMinusMeanSquaredDifference( data, signal );
  // This has to come before signal is dereferenced: a null pointer, differing lengths and a lack
  // of valid pairs all arrive here as NaN.
  if ( std::isnan( meanSquaredDifference ) )
    return NaN;
  return -10.0 * std::log( meanSquaredDifference / signal->GetRange().Width() ) / std::log( 10.0 );
}

double
TypedArraySimilarity::GetCrossCorrelation( const TypedArray* array0, const TypedArray* array1 )
{
  if ( !CheckArrayDimensions( array0, array1 ) )
    return NaN;

  size_t count = 0;
  double sumX = 0, sumY = 0;
  // The means must be known before deviations can be summed, hence two passes. Both use the same
  // valid pairs, so a value whose partner is padding does not shift its array's mean.
  ForEachValidPair( *array0, *array1, [&]( const double x, const double y ) {
    ++count;
    sumX += x;
    sumY += y;
  } );

  const double meanX = count ? sumX / count : 0;
  const double meanY = count ? sumY / count : 0;

  double sXY = 0, sXX = 0, sYY = 0;
  ForEachValidPair( *array0, *array1, [&]( const double x, const double y ) {
    sXY += ( x - meanX ) * ( y - meanY );
    sXX += ( x - meanX ) * ( x - meanX );
    sYY += ( y - meanY ) * ( y - meanY );
  } );

  // Taking the roots before multiplying keeps the denominator finite where sXX * sYY could
  // overflow. Without valid pairs all sums are 0, and 0 / 0 gives NaN.
  return sXY / ( std::sqrt( sXX ) * std::sqrt( sYY ) );
}

TypedArray::SmartPtr
TypedArraySimilarity::GetDifferenceArray( const TypedArray* array0, const TypedArray* array1, double& scaleFactor )
{
  // Arrays of different length would be read beyond the end of the shorter one.
  if ( !CheckArrayDimensions( array0, array1 ) )
    {
      // The scale is set on failure too, so the caller does not go on with an old value.
      scaleFactor = NaN;
      return TypedArray::SmartPtr::Null();
    }

  const size_t size = array0->GetDataSize();
  // Differences can be negative, so an unsigned element type is replaced by its signed
  // counterpart.
  TypedArray::SmartPtr differenceArray = TypedArray::Create( GetSignedDataType( array0->GetType() ), size );
  PLIX_INTERNAL_CHECK( differenceArray );

  double sumXX, sumXY;
  SumsOfProducts( *array0, *array1, sumXX, sumXY );
  // For X = 2, 4 and Y = 1, 2 the sums are 20 and 10, so the scale is 2 and every difference
  // becomes 0. This factor applies to Y, whereas GetOptimalScale returns one for X.
  scaleFactor = sumXX / sumXY;
  const double scale = scaleFactor;

  VisitTemplateArrayPair( *array0, *array1, [&]( const auto& typed0, const auto& typed1 ) {
    // The difference array holds the signed counterpart of X's element type.
    typedef typename std::remove_cvref_t<decltype( typed0 )>::ValueType TypeX;
    // This mapping must agree with GetSignedDataType, which chose the type of the array created
    // above. Types other than the two unsigned ones listed stay as they are.
    typedef std::conditional_t<std::is_same_v<TypeX, unsigned char>, signed char,
                               std::conditional_t<std::is_same_v<TypeX, unsigned short>, short, TypeX>>
        TypeDifference;
    // The static_cast below does no checking of its own, so a mismatch between the two type
    // mappings has to be caught here.
    PLIX_INTERNAL_CHECK( differenceArray->GetType() == DataTypeTraits<TypeDifference>::DataTypeID );
    TemplateArray<TypeDifference>& difference = static_cast<TemplateArray<TypeDifference>&>( *differenceArray );

    for ( size_t i = 0; i < size; ++i )
      {
        // Indices without a valid pair get 0 rather than whatever the new buffer held.
        if ( typed0.IsPaddingAt( i ) || typed1.IsPaddingAt( i ) )
          difference.Set( 0, i );
        else
          difference.Set( *typed0.GetDataPtrTemplate( i ) - scale * *typed1.GetDataPtrTemplate( i ), i );
      }
  } );

  return differenceArray;
}

double
TypedArraySimilarity::GetDifferenceArrayEntropy( const TypedArray* array0, const TypedArray* array1, double& scaleFactor )
{
  const TypedArray::SmartPtr differenceArray = GetDifferenceArray( array0, array1, scaleFactor );
  // A null difference array stands for failed dimensions and becomes NaN; scaleFactor has been set
  // in either case.
  return differenceArray ? differenceArray->GetEntropy( false, 128 ) : NaN;
}

double
TypedArraySimilarity::GetOptimalScale( const TypedArray* array0, const TypedArray* array1 )
{
  if ( !CheckArrayDimensions( array0, array1 ) )
    return NaN;

  double sumXX, sumXY;
  SumsOfProducts( *array0, *array1, sumXX, sumXY );
  // For X = 2, 4 and Y = 1, 2 this is 10 / 20 = 0.5. If X holds only zeros or padding, the result
  // is 0 / 0, which is NaN.
  return sumXY / sumXX;
}

double
TypedArraySimilarity::GetMutualInformation( const std::vector<const TypedArray*>& data0, const std::vector<const TypedArray*>& data1,
                                            const bool normalized )
{
  // Unlike the pair-wise measures, this one treats bad input as an internal error instead of
  // returning NaN. Both sets need at least one channel, and every channel must be as long as the
  // first.
  PLIX_INTERNAL_CHECK( !data0.empty() && !data1.empty() );

  const size_t numberOfSamples = data0[0]->GetDataSize();
  const size_t dimX = data0.size();
  const size_t dimY = data1.size();
  const size_t dim = dimX + dimY;

  // Channels centred on their means, X channels first; padding reads as 0.
  std::vector<std::vector<double>> channels( dim, std::vector<double>( numberOfSamples ) );
  for ( size_t c = 0; c < dim; ++c )
    {
      const TypedArray* array = ( c < dimX ) ? data0[c] : data1[c - dimX];
      PLIX_INTERNAL_CHECK( array->GetDataSize() == numberOfSamples );
      array->GetSubArray( channels[c].data(), 0, numberOfSamples, 0 );

      // The mean includes the zeros that replace padding, in line with the covariance below, which
      // also divides by the full number of samples.
      double mean = 0;
      for ( const double value : channels[c] )
        mean += value;
      mean /= numberOfSamples;
      for ( double& value : channels[c] )
        value -= mean;
    }

  Matrix2D<double> covariance( dim, dim );
  for ( size_t a = 0; a < dim; ++a )
    {
      // Covariance is symmetric, so only the lower triangle is computed and each value is
      // mirrored.
      for ( size_t b = 0; b <= a; ++b )
        {
          double sum = 0;
          for ( size_t n = 0; n < numberOfSamples; ++n )
            sum += channels[a][n] * channels[b][n];
          covariance[a][b] = covariance[b][a] = sum / numberOfSamples;
        }
    }

  // The Y block is the trailing one; the determinant works on a leading block, so it gets a copy of its own.
  Matrix2D<double> covarianceY( dimY, dimY );
  for ( size_t a = 0; a < dimY; ++a )
    for ( size_t b = 0; b < dimY; ++b )
      covarianceY[a][b] = covariance[dimX + a][dimX + b];

  // Entropy of a normal distribution per dimension: (1 + ln 2 pi) / 2. A singular covariance has determinant 0.
  constexpr double entropyPerDimension = 1.41893853320467;
  // The X channels come first, so the leading dimX block of the full matrix is their covariance.
  // The same matrix is used again for hXY and must still be intact then.
  const double hX = dimX * entropyPerDimension + 0.5 * std::log( MathUtil::CholeskyDeterminant( covariance, static_cast<int>( dimX ) ) );
  const double hY = dimY * entropyPerDimension + 0.5 * std::log( MathUtil::CholeskyDeterminant( covarianceY, static_cast<int>( dimY ) ) );
  const double hXY = dim * entropyPerDimension + 0.5 * std::log( MathUtil::CholeskyDeterminant( covariance, static_cast<int>( dim ) ) );

  // In the difference the constant terms cancel, since dim = dimX + dimY. Two single channels of
  // variance 1 with covariance 0.6 have a joint determinant of 0.64, which gives -0.5 ln 0.64,
  // about 0.223. In the ratio the constants remain.
  return normalized ? ( hX + hY ) / hXY : ( hX + hY - hXY );
}

} // namespace plix
