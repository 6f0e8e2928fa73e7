/*
 * Implements the bin operations of a histogram: counting, information measures, kernel smearing,
 * bin-wise arithmetic, rescaling and percentile lookup. All of them work directly on the one
 * vector of bins, and the derived quantities are recomputed from it at each call, so no cached
 * total can go stale when bins change. Normalisation takes its divisor from SampleCount or the
 * largest bin and hands it to a shared scaling helper. Only the percentile lookup also needs the
 * value geometry of the base class, so the range must be set before it is used.
 */
#include <base/numerics/Histogram.h>

#include <base/numerics/MathUtil.h>

#include <system/InternalCheck.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace plix
{

template <class T>
void
Histogram<T>::Resize( const size_t numberOfBins, const bool reset )
{
  // Without a reset the counts of the surviving bins stay and only added bins start at 0.
  m_Bins.resize( numberOfBins, static_cast<T>( 0 ) );
  if ( reset )
    this->Reset();
}

template <class T>
typename Histogram<T>::SmartPtr
Histogram<T>::Clone() const
{
  // CloneVirtual returns a new object by raw pointer; the smart pointer takes it over here.
  return SmartPtr( this->CloneVirtual() );
}

template <class T>
void
Histogram<T>::Reset()
{
  std::fill( m_Bins.begin(), m_Bins.end(), static_cast<T>( 0 ) );
}

template <class T>
T
Histogram<T>::SampleCount() const
{
  // The sum is formed in T, so for integer bins the total has to fit that type.
  T count = 0;
  for ( const T bin : m_Bins )
    count += bin;
  return count;
}

template <class T>
size_t
Histogram<T>::GetMaximumBinIndex() const
{
  size_t maxIndex = 0;
  for ( size_t i = 1; i < m_Bins.size(); ++i )
    {
      // The strict comparison keeps the first of equal bins: 2, 5, 5 gives index 1. Without bins
      // the result is 0.
      if ( m_Bins[i] > m_Bins[maxIndex] )
        maxIndex = i;
    }
  return maxIndex;
}

template <class T>
double
Histogram<T>::GetEntropy() const
{
  const double sampleCount = static_cast<double>( this->SampleCount() );
  // EntropyOfCounts skips zero bins and would return 0 here, so this test is what gives NaN for an
  // empty histogram.
  if ( sampleCount == 0 )
    return std::numeric_limits<double>::quiet_NaN();
  return EntropyOfCounts( m_Bins.data(), m_Bins.size(), sampleCount );
}

template <class T>
double
Histogram<T>::GetKullbackLeiblerDivergence( const Self& other ) const
{
  PLIX_INTERNAL_CHECK( other.m_Bins.size() == m_Bins.size() );

  const double sampleCount = static_cast<double>( this->SampleCount() );
  const double otherCount = static_cast<double>( other.SampleCount() );

  double divergence = 0;
  for ( size_t i = 0; i < m_Bins.size(); ++i )
    {
      // Zero bins contribute nothing in the limit, but evaluating 0 * log(0) would give NaN. For
      // shares 0.5, 0.5 against 0.25, 0.75 the sum is about 0.144.
      if ( m_Bins[i] )
        {
          const double p = static_cast<double>( m_Bins[i] ) / sampleCount;
          const double q = static_cast<double>( other.m_Bins[i] ) / otherCount;
          divergence += p * std::log( p / q );
        }
    }
  return divergence;
}

template <class T>
void
Histogram<T>::AddWeightedSymmetricKernel( const size_t bin, const size_t kernelRadius, const T* kernel, const T factor )
{
  // The centre is added once, outside the loop, as both sides would otherwise count it. The bin
  // itself must be valid.
  m_Bins[bin] += factor * kernel[0];
  for ( size_t i = 1; i < kernelRadius; ++i )
    {
      const T increment = factor * kernel[i];
      if ( bin + i < m_Bins.size() )
        m_Bins[bin + i] += increment;
      // Tested before subtracting because the unsigned index would wrap below 0.
      if ( i <= bin )
        m_Bins[bin - i] += increment;
    }
}

template <class T>
void
Histogram<T>::AddWeightedSymmetricKernelFractional( const double bin, const size_t kernelRadius, const T* kernel, const T factor )
{
  const size_t index = static_cast<size_t>( bin );
  // Position 3.25 gives index 3 with shares 0.75 and 0.25.
  const T upperShare = static_cast<T>( bin - std::floor( bin ) );
  const T lowerShare = static_cast<T>( 1 ) - upperShare;
  const size_t numberOfBins = m_Bins.size();

  const T centre = factor * kernel[0];
  if ( index + 1 < numberOfBins )
    {
      m_Bins[index] += lowerShare * centre;
      m_Bins[index + 1] += upperShare * centre;
    }

  for ( size_t j = 1; j < kernelRadius; ++j )
    {
      const T increment = factor * kernel[j];
      if ( index + j + 1 < numberOfBins )
        {
          m_Bins[index + j] += lowerShare * increment;
          m_Bins[index + j + 1] += upperShare * increment;
        }
      // The upper bin of this pair is at most index, so only the lower end needs a test.
      if ( j <= index )
        {
          m_Bins[index - j] += lowerShare * increment;
          m_Bins[index - j + 1] += upperShare * increment;
        }
    }
}

template <class T>
void
Histogram<T>::AddHistogram( const Self& other )
{
  PLIX_INTERNAL_CHECK( other.m_Bins.size() == m_Bins.size() );
  for ( size_t i = 0; i < m_Bins.size(); ++i )
    m_Bins[i] += other.m_Bins[i];
}

template <class T>
void
Histogram<T>::RemoveHistogram( const Self& other )
{
  PLIX_INTERNAL_CHECK( other.m_Bins.size() == m_Bins.size() );
  for ( size_t i = 0; i < m_Bins.size(); ++i )
    m_Bins[i] -= other.m_Bins[i];
}

template <class T>
void
Histogram<T>::ConvertToCumulative()
{
  // Ascending order matters, as each bin adds a predecessor that is already cumulative: 1, 2, 3
  // becomes 1, 3, 6.
  for ( size_t i = 1; i < m_Bins.size(); ++i )
    m_Bins[i] += m_Bins[i - 1];
}

namespace
{

/// bin * target / total; integer bins form the product first and divide truncating.
template <class T>
void
ScaleBins( std::vector<T>& bins, const T target, const T total )
{
  // Integer bins 1, 1, 2 scaled from 4 to 10 become 2, 2, 5, which sum to 9 because of truncation.
  for ( T& bin : bins )
    bin = static_cast<T>( target * bin / total );
}

} // namespace

template <class T>
void
Histogram<T>::Normalize( const T normalizeTo )
{
  // An empty histogram has nothing to distribute; dividing would fault for integer bins and give NaN otherwise.
  const T sampleCount = this->SampleCount();
  if ( sampleCount != 0 )
    ScaleBins( m_Bins, normalizeTo, sampleCount );
}

template <class T>
void
Histogram<T>::NormalizeMaximum( const T normalizeTo )
{
  // The maximum is read through index 0 at least, which does not exist without bins.
  if ( m_Bins.empty() )
    return;
  const T maximum = this->GetMaximumBinValue();
  if ( maximum != 0 )
    ScaleBins( m_Bins, normalizeTo, maximum );
}

template <class T>
double
Histogram<T>::GetPercentile( const double percentile ) const
{
  // For bins 1, 2, 1 and fraction 0.5 the threshold is 2; the running sum reaches 3 in bin 1,
  // whose centre is returned.
  const double threshold = percentile * static_cast<double>( this->SampleCount() );

  double cumulative = 0;
  for ( size_t bin = 0; bin < m_Bins.size(); ++bin )
    {
      cumulative += static_cast<double>( m_Bins[bin] );
      if ( cumulative >= threshold )
        return this->BinToValue( bin );
    }

  return m_LowerBound + m_BinWidth * ( m_Bins.size() - 1 );
}

// The member definitions are visible only here, so another bin type needs a line here and a
// matching extern declaration in the header.
template class Histogram<int>;
template class Histogram<unsigned int>;
template class Histogram<long>;
template class Histogram<long long>;
template class Histogram<float>;
template class Histogram<double>;

} // namespace plix
