#include <registration/multichannel/MultiChannelHistogramRegistrationFunctional.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <cmath>
#include <limits>

namespace plix
{

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
void
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::MetricData::Init( const Self* parent )
{
  // Fresh maps rather than cleared ones: a map's order of iteration, and with it the rounding of the entropy sums,
  // depends on the buckets it has grown, so that only fresh maps give the same value for the same samples.
  m_Parent = parent;
  m_JointHistogram = HistogramType();
  m_ReferenceHistogram = HistogramType();
  m_FloatingHistogram = HistogramType();
  m_TotalNumberOfSamples = 0;
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
void
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::MetricData::Count(
    const double* const sample, const int change )
{
  const Self& parent = *m_Parent;
  const size_t numberOfReferenceChannels = parent.m_ReferenceChannelScaling.size();

  HashKeyType referenceKey = 0;
  for ( size_t c = 0; c < numberOfReferenceChannels; ++c )
    referenceKey |= Quantise( sample[c], parent.m_ReferenceChannelScaling[c], parent.m_ReferenceChannelOffset[c] )
                    << ( NBitsPerChannel * c );

  HashKeyType floatingKey = 0;
  const double* const floatingSample = sample + numberOfReferenceChannels;
  for ( size_t c = 0; c < parent.m_FloatingChannelScaling.size(); ++c )
    floatingKey |= Quantise( floatingSample[c], parent.m_FloatingChannelScaling[c], parent.m_FloatingChannelOffset[c] )
                   << ( NBitsPerChannel * c );

  m_ReferenceHistogram[referenceKey] += change;
  m_FloatingHistogram[floatingKey] += change;
  m_JointHistogram[( floatingKey << parent.m_HashKeyShiftRef ) + referenceKey] += change;
  m_TotalNumberOfSamples += change;
}

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
typename MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::MetricData&
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::MetricData::operator+=(
    const MetricData& other )
{
  for ( const auto& entry : other.m_JointHistogram )
    m_JointHistogram[entry.first] += entry.second;
  for ( const auto& entry : other.m_ReferenceHistogram )
    m_ReferenceHistogram[entry.first] += entry.second;
  for ( const auto& entry : other.m_FloatingHistogram )
    m_FloatingHistogram[entry.first] += entry.second;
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

namespace
{

/// -sum p ln p over the keys with a count, p = count / total.
template <class THistogram>
double
MultiChannelHistogramEntropy( const THistogram& histogram, const double total )
{
  double entropy = 0;
  for ( const auto& entry : histogram )
    {
      if ( entry.second )
        {
          const double p = entry.second / total;
          entropy -= p * std::log( p );
        }
    }
  return entropy;
}

} // namespace

template <class TDataType, class TInterpolator, class THashKeyType, int NBitsPerChannel>
double
MultiChannelHistogramRegistrationFunctional<TDataType, TInterpolator, THashKeyType, NBitsPerChannel>::GetMetric(
    const MetricData& data ) const
{
  if ( !data.m_TotalNumberOfSamples )
    return -std::numeric_limits<float>::max();

  const double total = static_cast<double>( data.m_TotalNumberOfSamples );
  const double hReference = MultiChannelHistogramEntropy( data.m_ReferenceHistogram, total );
  const double hFloating = MultiChannelHistogramEntropy( data.m_FloatingHistogram, total );
  const double hJoint = MultiChannelHistogramEntropy( data.m_JointHistogram, total );

  if ( this->m_NormalizedMI )
    return ( hReference + hFloating ) / hJoint;
  return hReference + hFloating - hJoint;
}

} // namespace plix
