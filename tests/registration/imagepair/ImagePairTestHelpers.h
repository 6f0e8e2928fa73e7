#pragma once

#include <registration/imagepair/ImagePairNonrigidRegistrationFunctional.h>

#include <base/image/UniformVolume.h>
#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/numerics/TypedArray.h>
#include <base/xform/SplineWarpXform.h>

#include <tests/common/TestVectors.h>

#include <cmath>
#include <functional>
#include <random>

namespace plix
{
namespace Testing
{

/// A volume of the given size and spacing whose value at grid location (x, y, z) mm is f( x, y, z ); NaN makes
/// the voxel padding.
inline UniformVolume::SmartPtr
MakeImage( const long long nx, const long long ny, const long long nz, const double delta, const ScalarDataType type,
           const std::function<double( double, double, double )>& f, const DataClass dataClass = DATACLASS_GREY )
{
  UniformVolume::IndexType dims;
  dims[0] = nx;
  dims[1] = ny;
  dims[2] = nz;
  UniformVolume::SmartPtr volume( new UniformVolume( dims, delta, delta, delta ) );
  TypedArray& data = *volume->CreateDataArray( type );
  data.SetDataClass( dataClass );
  size_t n = 0;
  for ( long long k = 0; k < nz; ++k )
    for ( long long j = 0; j < ny; ++j )
      for ( long long i = 0; i < nx; ++i, ++n )
        {
          const double value = f( i * delta, j * delta, k * delta );
          if ( std::isnan( value ) )
            data.SetPaddingAt( n );
          else
            data.Set( value, n );
        }
  return volume;
}

/// A smooth blob pattern with structure on every axis, shifted by the given offset (mm): the floating image of a
/// known translation.
inline std::function<double( double, double, double )>
SmoothPattern( const Vec3& shift = V( 0, 0, 0 ) )
{
  return [shift]( const double x, const double y, const double z ) {
    const double u = x - shift[0], v = y - shift[1], w = z - shift[2];
    return 100 + 40 * std::sin( 0.21 * u + 0.3 ) * std::cos( 0.17 * v ) + 30 * std::sin( 0.13 * w + 0.11 * u )
           + 20 * std::exp( -( ( u - 20 ) * ( u - 20 ) + ( v - 17 ) * ( v - 17 ) + ( w - 14 ) * ( w - 14 ) ) / 60.0 );
  };
}

/// A warp over the volume with the given control-point spacing, every control point moved at random by up to
/// amplitude millimetres per coordinate.
inline SplineWarpXform::SmartPtr
MakeRandomWarp( const UniformVolume& volume, const double spacing, const double amplitude, const unsigned int seed )
{
  SplineWarpXform::SmartPtr warp( new SplineWarpXform( volume.m_Size, spacing ) );
  std::mt19937 random( seed );
  std::uniform_real_distribution<double> uniform( -amplitude, amplitude );
  for ( size_t i = 0; i < warp->ParamVectorDim(); ++i )
    warp->SetParameter( i, warp->GetParameter( i ) + uniform( random ) );
  return warp;
}

} // namespace Testing
} // namespace plix
