#pragma once

#include <base/filter/DataGridFilter.h>

#include <base/image/UniformVolume.h>

#include <base/numerics/TypedArray.h>
#include <base/numerics/Units.h>

#include <system/SmartConstPointer.h>

namespace plix
{

/// Gaussian smoothing of a volume's data with a width in world units (the millimetres of its spacing), by
/// separable passes of sampled Gaussian kernels (GaussianKernel) with normalisation, so that the border keeps the
/// data's level. Each axis gets sigma / spacing samples as its width; an axis whose kernel has a single tap is left
/// alone. Results have the data's element type; the volume is not changed.
class UniformVolumeGaussianFilter : public DataGridFilter
{
public:
  explicit UniformVolumeGaussianFilter( const UniformVolume::SmartConstPtr& volume ) : DataGridFilter( volume ), m_UniformVolume( volume )
  {}

  /// The data smoothed along x, y and z; null for a volume without data. maxError bounds the truncated kernel
  /// weights (callers use 0.01). A negative sigma or a maxError that is not positive throws plix::Exception.
  TypedArray::SmartPtr GetFiltered3D( const Units::GaussianSigma& sigma, const double maxError ) const;

  /// The data smoothed along one axis only: direction 1 is y, 2 is z, any other value x.
  TypedArray::SmartPtr GetFiltered1D( const int direction, const Units::GaussianSigma& sigma, const double maxError ) const;

private:
  /// The volume again, for its spacing.
  UniformVolume::SmartConstPtr m_UniformVolume;

  /// The half kernel of an axis for a world-unit sigma, no longer than that axis needs.
  std::vector<double> GetAxisKernel( const int axis, const Units::GaussianSigma& sigma, const double maxError ) const;
};

} // namespace plix
