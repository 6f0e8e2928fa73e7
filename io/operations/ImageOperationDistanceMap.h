#pragma once

#include <io/operations/ImageOperation.h>

namespace plix
{

/// Replace the volume by its Euclidean distance map: every voxel's distance, in the units of the spacing, to the
/// nearest voxel with a value other than 0. Signed, the voxels of the object instead get minus their distance
/// to the nearest zero voxel.
class ImageOperationDistanceMap : public ImageOperation
{
public:
  explicit ImageOperationDistanceMap( const bool signedDistance ) : m_SignedDistance( signedDistance ) {}

  ~ImageOperationDistanceMap() override = default;

  /// A new volume of 64-bit floating-point distances.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// Creators of the unsigned and of the signed map.
  static void New() { Append( new ImageOperationDistanceMap( false ) ); }
  static void NewSigned() { Append( new ImageOperationDistanceMap( true ) ); }

private:
  bool m_SignedDistance;
};

} // namespace plix
