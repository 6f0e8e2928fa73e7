#pragma once

#include <base/image/ImageTemplate.h>
#include <base/image/UniformVolume.h>

#include <base/numerics/FixedVector.h>

#include <system/SmartPointer.h>

namespace plix
{

/// The gradient of a scalar volume as one 3-vector per voxel, by finite differences along the grid axes.
///
/// Component a at a voxel is (forward - backward) / k, where forward and backward are the neighbours along axis a
/// that exist (the voxel's own value stands in for one that does not) and k the number that exist: the central
/// difference inside, the one-sided difference on the first and last plane, and 0 along an axis of a single
/// voxel. Differences are per index step, not divided by the spacing. Voxels without a value (padding) read as 0.
class ScalarImageGradientField
{
public:
  typedef FixedVector<3, double> GradientType;
  typedef ImageTemplate<GradientType> GradientFieldType;

  /// Computes the field: the volume's dims and physical size (not its offset, matrices or meta information).
  /// Throws plix::Exception for a volume without data.
  explicit ScalarImageGradientField( const UniformVolume& volume );

  GradientFieldType::SmartPtr Get() const { return m_GradientField; }

private:
  GradientFieldType::SmartPtr m_GradientField;
};

} // namespace plix
