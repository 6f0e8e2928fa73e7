#pragma once

#include <registration/multichannel/SplineWarpMultiChannelRegistrationFunctional.h>

#include <cstddef>

namespace plix
{

/// The B-spline multi-channel functional with every floating value multiplied by the local Jacobian determinant of
/// the warp before it enters the metric, so that a floating structure the warp compresses or expands keeps its
/// total signal.
///
/// The determinant is that of the functional's own warp at the reference voxel, also while the gradient samples
/// through a worker's copy of the warp with one parameter moved.
template <class TMetricFunctional>
class SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional
    : public SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional>
{
public:
  typedef SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional<TMetricFunctional> Self;
  typedef SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional> Superclass;
  typedef SmartPointer<Self> SmartPtr;

  ~SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional() override = default;

protected:
  /// The Jacobian determinants of the warp at the voxels.
  void GetFloatingValueFactors( double* const factors, const long long x, const long long y, const long long z,
                                const size_t n ) const override
  {
    this->m_Transformation.GetJacobianDeterminantRow( factors, static_cast<int>( x ), static_cast<int>( y ), static_cast<int>( z ), n );
  }
};

extern template class SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional<MultiChannelHistogramLinearMetric>;
extern template class SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional<MultiChannelHistogramCubicMetric>;
extern template class SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional<MultiChannelRMILinearMetric>;

} // namespace plix
