#include <registration/multichannel/MultiChannelHistogramRegistrationFunctional.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <cmath>
#include <limits>
#include <vector>

namespace plix
{

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
void
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::MetricData::Init( const Self* parent )
{
  m_Parent = parent;
  m_JointHistogram.clear();
  m_ReferenceHistogram.clear();
  m_FloatingHistogram.clear();
  m_TotalNumberOfSamples = 0;
  m_JointEntropySum = m_ReferenceEntropySum = m_FloatingEntropySum = 0;
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
void
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::MetricData::GetKeys(
    const double* const sample, HashKeyType& referenceKey, HashKeyType& floatingKey, HashKeyType& jointKey ) const
{
  const Self& parent = *m_Parent;
  const size_t numberOfReferenceChannels = parent.m_ReferenceChannelScaling.size();

  referenceKey = 0;
  for ( size_t c = 0; c < numberOfReferenceChannels; ++c )
    referenceKey |= Quantise( sample[c], parent.m_ReferenceChannelScaling[c], parent.m_ReferenceChannelOffset[c] )
                    << ( NBitsPerChannel * c );

  floatingKey = 0;
  const double* const floatingSample = sample + numberOfReferenceChannels;
  for ( size_t c = 0; c < parent.m_FloatingChannelScaling.size(); ++c )
    floatingKey |= Quantise( floatingSample[c], parent.m_FloatingChannelScaling[c], parent.m_FloatingChannelOffset[c] )
                   << ( NBitsPerChannel * c );

  jointKey = ( floatingKey << parent.m_HashKeyShiftRef ) + referenceKey;
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
void
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::MetricData::Count(
    const double* const sample, const int change )
{
  HashKeyType referenceKey, floatingKey, jointKey;
  this->GetKeys( sample, referenceKey, floatingKey, jointKey );
  ChangeCount( m_ReferenceHistogram, m_ReferenceEntropySum, referenceKey, change );
  ChangeCount( m_FloatingHistogram, m_FloatingEntropySum, floatingKey, change );
  ChangeCount( m_JointHistogram, m_JointEntropySum, jointKey, change );
  m_TotalNumberOfSamples += change;
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
double
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::MetricData::GetMetricWithSamples(
    const double* const samples, const size_t numberOfSamples )
{
  m_AddedReference.clear();
  m_AddedFloating.clear();
  m_AddedJoint.clear();
  const size_t numberOfChannels = m_Parent->m_NumberOfChannels;
  for ( size_t n = 0; n < numberOfSamples; ++n )
    {
      HashKeyType referenceKey, floatingKey, jointKey;
      this->GetKeys( samples + n * numberOfChannels, referenceKey, floatingKey, jointKey );
      ++m_AddedReference[referenceKey];
      ++m_AddedFloating[floatingKey];
      ++m_AddedJoint[jointKey];
    }

  // The sum of terms over all keys, each term a function of the count alone: the same sum as after adding the samples
  // one by one.
  const auto withAdded = []( const HistogramType& counts, const HistogramType& added, EntropySumType sum ) {
    added.ForEach( [&]( const HashKeyType key, const int addedCount ) {
      const int count = counts.Get( key );
      sum += EntropyTerm( count + addedCount ) - EntropyTerm( count );
    } );
    return sum;
  };
  return m_Parent->GetMetricOfSums( m_TotalNumberOfSamples + numberOfSamples,
                                    withAdded( m_ReferenceHistogram, m_AddedReference, m_ReferenceEntropySum ),
                                    withAdded( m_FloatingHistogram, m_AddedFloating, m_FloatingEntropySum ),
                                    withAdded( m_JointHistogram, m_AddedJoint, m_JointEntropySum ) );
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
typename MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::MetricData&
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::MetricData::operator+=(
    const MetricData& other )
{
  other.m_JointHistogram.ForEach(
      [this]( const HashKeyType key, const int count ) { ChangeCount( m_JointHistogram, m_JointEntropySum, key, count ); } );
  other.m_ReferenceHistogram.ForEach(
      [this]( const HashKeyType key, const int count ) { ChangeCount( m_ReferenceHistogram, m_ReferenceEntropySum, key, count ); } );
  other.m_FloatingHistogram.ForEach(
      [this]( const HashKeyType key, const int count ) { ChangeCount( m_FloatingHistogram, m_FloatingEntropySum, key, count ); } );
  m_TotalNumberOfSamples += other.m_TotalNumberOfSamples;
  return *this;
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
void
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::ClearAllChannels()
{
  m_ReferenceChannelScaling.resize( 0 );
  m_ReferenceChannelOffset.resize( 0 );
  m_FloatingChannelScaling.resize( 0 );
  m_FloatingChannelOffset.resize( 0 );
  this->Superclass::ClearAllChannels();
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
void
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::GetQuantisation(
    const UniformVolume& channel, float& scale, float& offset )
{
  const Types::Range<double> range = channel.GetData() ? channel.GetData()->GetRange() : Types::Range<double>( 0, 0 );

  // A constant channel (or one whose range is too narrow to scale) puts every value on level 0.
  scale = static_cast<float>( static_cast<double>( MaximumLevel ) / range.Width() );
  if ( !std::isfinite( scale ) )
    scale = 0;
  offset = static_cast<float>( -range.m_LowerBound * scale );
  if ( !std::isfinite( offset ) )
    scale = offset = 0;
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
void
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::AddReferenceChannel(
    SmartPointer<UniformVolume>& channel )
{
  float scale, offset;
  GetQuantisation( *channel, scale, offset );

  // The factors are appended only once the channel is accepted, so that a rejected channel leaves them in step.
  this->Superclass::AddReferenceChannel( channel );
  m_ReferenceChannelScaling.push_back( scale );
  m_ReferenceChannelOffset.push_back( offset );
  m_HashKeyShiftRef = NBitsPerChannel * this->m_ReferenceChannels.size();
  this->CheckChannelLimit();
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
void
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::AddFloatingChannel(
    SmartPointer<UniformVolume>& channel )
{
  float scale, offset;
  GetQuantisation( *channel, scale, offset );

  this->Superclass::AddFloatingChannel( channel );
  m_FloatingChannelScaling.push_back( scale );
  m_FloatingChannelOffset.push_back( offset );
  this->CheckChannelLimit();
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
void
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::CheckChannelLimit() const
{
  const uint64_t keyBits = 8 * sizeof( HashKeyType );
  if ( NBitsPerChannel * this->m_NumberOfChannels > keyBits )
    {
      StdErr << "ERROR in MultiChannelHistogramRegistrationFunctional:\n"
             << "  Cannot represent total of " << this->m_NumberOfChannels << " channels with " << NBitsPerChannel
             << " bits per channel using hash key type with " << keyBits << "bits.\n";
      throw ExitException( 1 );
    }
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
void
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::ContinueMetric(
    MetricData& data, const size_t referenceIndex, const Vector3D& floatingLocation )
{
  std::vector<double> sample( this->m_NumberOfChannels );
  if ( this->GetSample( sample.data(), referenceIndex, floatingLocation ) )
    data.Add( sample.data() );
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
typename MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::EntropySumType
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::EntropyTerm( const int count )
{
  // Most changes are of small counts: their terms come from a table made once.
  constexpr int tableSize = 4096;
  static const std::vector<EntropySumType> table = [] {
    std::vector<EntropySumType> terms( tableSize, 0 );
    for ( int c = 2; c < tableSize; ++c )
      terms[c] = static_cast<EntropySumType>( std::ldexp( c * std::log( static_cast<double>( c ) ), 44 ) + 0.5 );
    return terms;
  }();

  if ( count < tableSize )
    return ( count > 1 ) ? table[count] : 0;

  // Large counts belong to a few keys (the background above all), which the gradient's trials move up and down by
  // one again and again: a small cache per thread keeps the logarithm out of nearly all of those changes.
  struct CachedTerm
  {
    int m_Count = 0;
    EntropySumType m_Term = 0;
  };
  thread_local CachedTerm cache[256];
  CachedTerm& cached = cache[count & 255];
  if ( cached.m_Count != count )
    {
      cached.m_Count = count;
      cached.m_Term = static_cast<EntropySumType>( std::ldexp( count * std::log( static_cast<double>( count ) ), 44 ) + 0.5 );
    }
  return cached.m_Term;
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
double
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::GetMetric(
    const MetricData& data ) const
{
  return this->GetMetricOfSums( data.m_TotalNumberOfSamples, data.m_ReferenceEntropySum, data.m_FloatingEntropySum,
                                data.m_JointEntropySum );
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
double
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::GetMetricOfSums(
    const uint64_t numberOfSamples, const EntropySumType referenceSum, const EntropySumType floatingSum,
    const EntropySumType jointSum ) const
{
  if ( !numberOfSamples )
    return -std::numeric_limits<float>::max();

  // H = -sum p ln p with p = c / N, which is ln N - ( sum c ln c ) / N.
  const double total = static_cast<double>( numberOfSamples );
  const double logTotal = std::log( total );
  const auto entropy = [&]( const EntropySumType sum ) { return logTotal - std::ldexp( static_cast<double>( sum ), -44 ) / total; };
  const double hReference = entropy( referenceSum );
  const double hFloating = entropy( floatingSum );
  const double hJoint = entropy( jointSum );

  if ( this->m_NormalizedMI )
    return ( hReference + hFloating ) / hJoint;
  return hReference + hFloating - hJoint;
}

} // namespace plix
