#pragma once

#include <base/image/UniformVolume.h>

#include <system/SmartPointer.h>

namespace plix
{

/// Sets the voxels of a volume that lie inside a sphere (an axis-aligned ellipsoid where the axes are scaled
/// differently) or an axis-aligned box to one value: synthetic test and phantom images, initial segmentations.
///
/// Shapes are given in physical coordinates of the volume's grid frame, in fractions of its extent, or in grid
/// indices. Values go through the volume's typed array and so are converted (rounded, saturated) to its element
/// type. Shapes are clipped to the grid; one that does not meet the grid, or whose coordinates are not finite
/// numbers, paints nothing.
class UniformVolumePainter
{
public:
  /// How shape coordinates are read; any other value is read as MODE_PHYSICAL.
  typedef enum
  {
    /// Physical coordinates in the frame of the volume's offset.
    MODE_PHYSICAL = 0,
    /// Fractions of the volume's extent: 0 the first grid point, 1 the last, per axis.
    MODE_FRACTION = 1,
    /// Grid indices (voxel units).
    MODE_INDEX = 2
  } CoordinateModeEnum;

  UniformVolumePainter( const UniformVolume::SmartPtr& volume, const CoordinateModeEnum coordinateMode = MODE_PHYSICAL )
      : m_Volume( volume ), m_CoordinateMode( coordinateMode )
  {}

  /// Every voxel whose physical location p has sum (((p - centre) / radius)^2) <= 1 over the three axes,
  /// centre and radius converted per axis from the coordinate mode. A radius of 0 sets nothing.
  void DrawSphere( const UniformVolume::CoordinateVectorType& center, const double radius, const double value );

  /// Every voxel from one corner's grid index to the other's, both included, in any order. In MODE_PHYSICAL the
  /// corners are divided by the spacing without subtracting the volume's offset.
  void DrawBox( const UniformVolume::CoordinateVectorType& boxFrom, const UniformVolume::CoordinateVectorType& boxTo, const double value );

private:
  UniformVolume::SmartPtr m_Volume;
  CoordinateModeEnum m_CoordinateMode;
};

} // namespace plix
