#pragma once

#include <registration/multichannel/SplineWarpMultiChannelRegistrationFunctional.h>

#include <cstddef>

namespace plix
{

/// The B-spline multi-channel functional with every floating value multiplied by the local Jacobian determinant of
/// the warp before it enters the metric, so that a floating structure the warp compresses or expands keeps its
/// total signal.
///
/// The determinant is that of the warp that samples the voxel: while the gradient samples through a worker's copy
/// of the warp with one parameter moved, that copy's, so that the gradient is the difference of two values of the
/// same function the optimiser evaluates.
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
  /// The Jacobian determinants of the sampling warp at the voxels.
  void GetFloatingValueFactors( const SplineWarpXform& warp, double* const factors, const long long x, const long long y, const long long z,
                                const size_t n ) const override
  {
    warp.GetJacobianDeterminantRow( factors, static_cast<int>( x ), static_cast<int>( y ), static_cast<int>( z ), n );
  }
};

extern template class SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional<MultiChannelHistogramLinearMetric>;
extern template class SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional<MultiChannelHistogramCubicMetric>;
extern template class SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional<MultiChannelRMILinearMetric>;

} // namespace plix
