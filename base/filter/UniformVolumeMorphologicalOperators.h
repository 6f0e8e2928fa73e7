#pragma once

#include <base/image/UniformVolume.h>

#include <base/numerics/TypedArray.h>

#include <system/CannotBeCopied.h>
#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

namespace plix
{

/// Erosion and dilation of a volume's masks by a radius in world units instead of a number of voxel steps, by
/// thresholding exact Euclidean distance maps (which honour anisotropic spacing).
///
/// The foreground of a mask is every voxel whose value is not 0 (padding is background). A voxel stays in an
/// eroded mask when its distance to the background exceeds radius + 0.5, and joins a dilated mask when its
/// distance to the foreground is at most radius + 0.5; the half is in world units too.
///
/// Results are new label arrays on the volume's grid, or a null pointer when the volume has no data; the volume is
/// not changed. The distance maps run on the global worker pool and do not depend on the number of workers.
class UniformVolumeMorphologicalOperators : private CannotBeCopied
{
public:
  typedef UniformVolumeMorphologicalOperators Self;

  explicit UniformVolumeMorphologicalOperators( const UniformVolume::SmartConstPtr& uniformVolume ) : m_UniformVolume( uniformVolume ) {}

  /// Unsigned 8-bit mask (0 and 1) of the eroded foreground.
  TypedArray::SmartPtr GetErodedByDistance( const double erodeBy ) const;

  /// Unsigned 8-bit mask (0 and 1) of the dilated foreground.
  TypedArray::SmartPtr GetDilatedByDistance( const double dilateBy ) const;

  /// Every positive label (the value truncated toward zero) eroded on its own: a voxel of label L keeps L when
  /// its distance to the nearest voxel of any other value exceeds radius + 0.5, else becomes 0. Unsigned 8-bit
  /// for largest labels up to 255, unsigned 16-bit up to 65535, 32-bit integers above. Negative labels, which no
  /// unsigned result could hold, become 0.
  TypedArray::SmartPtr GetErodedByDistanceMultiLabels( const double erodeBy ) const;

private:
  UniformVolume::SmartConstPtr m_UniformVolume;
};

} // namespace plix
