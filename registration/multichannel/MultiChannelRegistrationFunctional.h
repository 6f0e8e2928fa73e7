#pragma once

#include <registration/multichannel/MultiChannelRegistrationFunctionalBase.h>

#include <base/filter/Interpolators.h>
#include <base/filter/UniformVolumeInterpolator.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace plix
{

/// The channel lists of MultiChannelRegistrationFunctionalBase with one interpolator per floating channel, and the
/// sampling rule both multi-channel metrics share.
///
/// A sample is the vector of all channel values at one reference voxel: the reference channels' values at the
/// voxel, then the floating channels' values interpolated at the voxel's transformed location. It is dropped as a
/// whole when one reference value is missing (padding, or not a finite number) or one floating location cannot be
/// interpolated (outside the grid, no data, not finite).
///
/// The reference values are copied once per channel, as single precision with NaN for missing values, as the
/// interpolators copy the floating data: the per-voxel loops then read plain arrays, with no type dispatch, and
/// the metrics, which quantise to 64 levels or sum in single precision, lose nothing by it.
template <class TInterpolator> class MultiChannelRegistrationFunctional : public MultiChannelRegistrationFunctionalBase
{
public:
  typedef MultiChannelRegistrationFunctional<TInterpolator> Self;
  typedef MultiChannelRegistrationFunctionalBase Superclass;
  typedef TInterpolator InterpolatorType;

  ~MultiChannelRegistrationFunctional() override { this->Self::ClearAllChannels(); }

  void ClearAllChannels() override
  {
    m_FloatingInterpolators.resize( 0 );
    m_ReferenceValues.resize( 0 );
    this->Superclass::ClearAllChannels();
  }

  void AddReferenceChannel( SmartPointer<UniformVolume>& channel ) override
  {
    this->Superclass::AddReferenceChannel( channel );

    std::vector<float> values( channel->GetNumberOfPixels(), std::numeric_limits<float>::quiet_NaN() );
    if ( channel->GetData() )
      {
        for ( size_t offset = 0; offset < values.size(); ++offset )
          {
            double value;
            if ( channel->GetDataAt( value, offset ) && std::isfinite( value ) )
              values[offset] = static_cast<float>( value );
          }
      }
    m_ReferenceValues.push_back( std::move( values ) );
  }

  void AddFloatingChannel( SmartPointer<UniformVolume>& channel ) override
  {
    this->Superclass::AddFloatingChannel( channel );
    m_FloatingInterpolators.push_back( SmartPointer<TInterpolator>( new TInterpolator( *channel ) ) );
  }

protected:
  /// One interpolator per floating channel, index equal to the channel's.
  std::vector<SmartPointer<TInterpolator>> m_FloatingInterpolators;

  /// Per reference channel, the value at every voxel; NaN where it has none.
  std::vector<std::vector<float>> m_ReferenceValues;

  /// The reference values at a voxel into sample[0 .. references - 1]; false when one is missing.
  bool GetReferenceSample( double* const sample, const size_t referenceIndex ) const
  {
    for ( size_t c = 0; c < m_ReferenceValues.size(); ++c )
      {
        const float value = m_ReferenceValues[c][referenceIndex];
        if ( std::isnan( value ) )
          return false;
        sample[c] = value;
      }
    return true;
  }

  /// The floating values at a location into values[0 .. floating channels - 1]; false when one is missing.
  bool GetFloatingSample( double* const values, const Vector3D& floatingLocation ) const
  {
    for ( size_t c = 0; c < m_FloatingInterpolators.size(); ++c )
      {
        // Qualified, so that the per-voxel call is not dispatched through the virtual table.
        if ( !m_FloatingInterpolators[c]->TInterpolator::GetDataAt( floatingLocation, values[c] ) || !std::isfinite( values[c] ) )
          return false;
      }
    return true;
  }

  /// The whole sample at a reference voxel and a floating location; false when it is dropped.
  bool GetSample( double* const sample, const size_t referenceIndex, const Vector3D& floatingLocation ) const
  {
    return this->GetReferenceSample( sample, referenceIndex )
           && this->GetFloatingSample( sample + m_ReferenceValues.size(), floatingLocation );
  }
};

/// The interpolators of the registration program's metrics.
typedef UniformVolumeInterpolator<Interpolators::Linear> MultiChannelLinearInterpolator;
typedef UniformVolumeInterpolator<Interpolators::Cubic> MultiChannelCubicInterpolator;

} // namespace plix
