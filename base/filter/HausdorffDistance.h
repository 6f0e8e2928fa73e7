#pragma once

#include <base/image/UniformVolume.h>

#include <system/SmartConstPointer.h>

namespace plix
{

/// The symmetric Hausdorff distance, in world units, between the non-zero voxels of two volumes on the same grid:
/// the largest distance from a non-zero voxel of either volume to the nearest non-zero voxel of the other.
///
/// Distances come from exact Euclidean distance maps (on the global worker pool). When one volume has no non-zero
/// voxel, the distance is the square root of the distance map's marker for unreached voxels (about 46339.29).
class HausdorffDistance
{
public:
  /// Writes "ERROR: the two image grids don't match." to the error console and throws ExitException with code 1
  /// when the grids differ (dims, spacing or offset).
  HausdorffDistance( const UniformVolume::SmartConstPtr& image0, const UniformVolume::SmartConstPtr& image1 );

  /// Throws plix::Exception when either volume has no data.
  double GetBinary() const;

  /// The largest value of the distance map over the voxels where the image is not 0 (padding counts as 0);
  /// 0 when there is none. Throws plix::Exception when either volume has no data.
  static double HalfDistanceBinary( const UniformVolume& image, const UniformVolume& distanceMap );

private:
  UniformVolume::SmartConstPtr m_Image0;
  UniformVolume::SmartConstPtr m_Image1;
};

} // namespace plix
