#pragma once

#include <base/image/UniformVolume.h>

#include <base/numerics/TypedArray.h>

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/base/xform/SplineWarpTestHelpers.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>

namespace plix
{
namespace Testing
{

/// Grid dimensions; the control-point helpers' Dims takes int arguments and gives control-point dimensions.
inline UniformVolume::IndexType
GridDims( const long long x, const long long y, const long long z )
{
  return Dims( x, y, z );
}

/// A volume of the given element type with value f(i, j, k) at grid point (i, j, k), and the given spacing and
/// offset. With a padding value the array carries it, and where f returns NaN the voxel is padding.
inline UniformVolume::SmartPtr
MakeFilledVolume( const UniformVolume::IndexType& dims, const Vec3& deltas, const Vec3& offset, const ScalarDataType type,
                  const std::function<double( long long, long long, long long )>& f,
                  const std::optional<double> paddingValue = std::nullopt )
{
  UniformVolume::SmartPtr volume( new UniformVolume( dims, deltas[0], deltas[1], deltas[2] ) );
  volume->m_Offset = offset;
  TypedArray& data = *volume->CreateDataArray( type );
  if ( paddingValue )
    data.SetPaddingValue( *paddingValue );
  size_t n = 0;
  for ( long long k = 0; k < dims[2]; ++k )
    for ( long long j = 0; j < dims[1]; ++j )
      for ( long long i = 0; i < dims[0]; ++i, ++n )
        {
          const double value = f( i, j, k );
          if ( std::isnan( value ) )
            data.SetPaddingAt( n );
          else
            data.Set( value, n );
        }
  return volume;
}

/// A smoothly deformed B-spline warp on top of an affine transformation, with control points every spacing
/// millimetres over the box from the origin to the far corner of the reference volume (whose offset lies in it).
inline SplineWarpXform::SmartPtr
MakeDeformedWarp( const UniformVolume& reference, const AffineXform& initial, const double spacing, const unsigned int seed,
                  const double amplitude )
{
  SplineWarpXform::SmartPtr warp( new SplineWarpXform( reference.m_Offset + reference.m_Size, spacing, &initial ) );
  Perturb( *warp, seed, amplitude );
  return warp;
}

} // namespace Testing
} // namespace plix
