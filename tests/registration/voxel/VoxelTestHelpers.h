#pragma once

#include <base/image/UniformVolume.h>
#include <base/numerics/Vector.h>
#include <base/xform/AffineXform.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/TestVectors.h>

#include <cmath>
#include <random>

namespace plix
{
namespace Testing
{

/// A smooth, asymmetric test object in grid-frame millimetres: two overlapping blobs of different brightness
/// on a dim background, so that every transformation parameter changes the similarity of two copies.
inline double
VoxelTestPhantom( const Vec3& location )
{
  const Vec3 a = location - V( 18, 16, 14 );
  const Vec3 b = location - V( 26, 22, 17 );
  const double blobA = std::exp( -( a[0] * a[0] / 60 + a[1] * a[1] / 35 + a[2] * a[2] / 25 ) );
  const double blobB = std::exp( -( b[0] * b[0] / 20 + b[1] * b[1] / 30 + b[2] * b[2] / 15 ) );
  return 20 + 600 * blobA + 350 * blobB + 2 * location[0];
}

/// A grey short volume of the phantom sampled at the grid points of the given geometry.
inline UniformVolume::SmartPtr
VoxelTestPhantomVolume( const DataGrid::IndexType& dims, const Vec3& deltas, const Vec3& offset = V( 0, 0, 0 ) )
{
  return MakeFilledVolume( dims, deltas, offset, TYPE_SHORT, [&]( long long i, long long j, long long k ) {
    return std::round( VoxelTestPhantom( offset + V( i * deltas[0], j * deltas[1], k * deltas[2] ) ) );
  } );
}

/// A random affine transformation near the identity: rotations up to maxAngle degrees, translations up to
/// maxShift millimetres, scales within 10 % and small shears about the given centre.
inline AffineXform::SmartPtr
VoxelTestRandomAffine( std::mt19937& random, const double maxAngle, const double maxShift, const Vec3& center )
{
  std::uniform_real_distribution<double> unit( -1.0, 1.0 );
  AffineXform::SmartPtr xform( new AffineXform );
  Vector<double> v( 15, 0.0 );
  for ( int i = 0; i < 3; ++i )
    {
      v[i] = maxShift * unit( random );
      v[3 + i] = maxAngle * unit( random );
      v[6 + i] = 1 + 0.1 * unit( random );
      v[9 + i] = 0.05 * unit( random );
      v[12 + i] = center[i];
    }
  xform->SetParamVector( v );
  return xform;
}

} // namespace Testing
} // namespace plix
