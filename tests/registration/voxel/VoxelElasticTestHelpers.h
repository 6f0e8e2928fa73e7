#pragma once

#include <base/image/UniformVolume.h>

#include <tests/registration/imagepair/ImagePairTestHelpers.h>

#include <cmath>

namespace plix
{
namespace Testing
{

/// A reference volume and a 16-bit floating volume of another grid that overlap only in part, so that some
/// reference voxels map outside the floating volume. The floating volume holds -1, the default padding sample of
/// 16-bit data, below x = 12 mm: a value that real samples take there.
struct VoxelElasticTestPair
{
  UniformVolume::SmartPtr m_Reference = MakeImage( 14, 12, 10, 2.5, TYPE_FLOAT, SmoothPattern() );
  UniformVolume::SmartPtr m_Floating = MakeImage( 13, 13, 11, 2.6, TYPE_SHORT, []( const double x, const double y, const double z ) {
    return ( x < 12 ) ? -1.0 : std::round( SmoothPattern( V( 1.5, -1, 0.5 ) )( x, y, z ) );
  } );
};

/// A floating volume on a grid that covers the reference volume of VoxelElasticTestPair with a margin: its origin
/// lies at -8 mm on every axis, and it shows the smooth pattern moved by shift.
inline UniformVolume::SmartPtr
VoxelElasticTestCoveringFloating( const Vec3& shift )
{
  const double offset = -8;
  const UniformVolume::SmartPtr floating = MakeImage( 25, 22, 19, 2.0, TYPE_FLOAT, [shift, offset]( double x, double y, double z ) {
    return SmoothPattern( shift )( x + offset, y + offset, z + offset );
  } );
  floating->m_Offset = V( offset, offset, offset );
  return floating;
}

} // namespace Testing
} // namespace plix
