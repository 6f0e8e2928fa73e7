#pragma once

#include <base/filter/UniformVolumeInterpolatorBase.h>

namespace plix
{

/// Partial-volume voting: of the values at the eight corners of the cell, the one whose corners carry the
/// largest total trilinear weight wins, so the result is always a value that some voxel holds. Ties go to the
/// value met first in corner order (x fastest). Suits label data.
class UniformVolumeInterpolatorPartialVolume : public UniformVolumeInterpolatorBase
{
public:
  typedef UniformVolumeInterpolatorPartialVolume Self;
  typedef UniformVolumeInterpolatorBase Superclass;
  typedef SmartPointer<Self> SmartPtr;

  explicit UniformVolumeInterpolatorPartialVolume( const UniformVolume& volume ) : Superclass( volume ) {}
  ~UniformVolumeInterpolatorPartialVolume() override = default;

  /// The value is set to 0 first; false outside the interpolable range or when no corner with data has a
  /// weight above 0.
  bool GetDataAt( const UniformVolume::CoordinateVectorType& location, double& value ) const override;

  /// 0 when no corner with data has a weight above 0. Corners beyond the grid count as without data.
  double GetDataDirect( const long long* gridIndex, const double* cellFraction ) const override;

private:
  bool Vote( const long long* gridIndex, const double* cellFraction, double& value ) const;
};

} // namespace plix
