#pragma once

#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <random>

namespace plix
{
namespace Testing
{

typedef FixedVector<3, double> Vec3;

inline Vec3
V( const double x, const double y, const double z )
{
  return FixedVectorStaticInitializer<3, double>::Init( x, y, z );
}

inline FixedVector<3, int>
Dims( const int x, const int y, const int z )
{
  return FixedVectorStaticInitializer<3, int>::Init( x, y, z );
}

/// An affine transformation with rotation, anisotropic scale, shear and translation about a centre.
inline AffineXform
GeneralAffine()
{
  const double p[15] = { 3, -2, 5, 10, -15, 20, 1.1, 0.95, 1.05, 0.05, -0.03, 0.02, 40, 50, 30 };
  AffineXform xform;
  Vector<double> v( 15 );
  v.SetFromArray( p );
  xform.SetParamVector( v );
  return xform;
}

/// Moves every control point by a uniform random offset of at most amplitude per coordinate.
inline void
Perturb( SplineWarpXform& warp, const unsigned int seed, const double amplitude )
{
  std::mt19937 random( seed );
  std::uniform_real_distribution<double> uniform( -amplitude, amplitude );
  for ( size_t i = 0; i < warp.ParamVectorDim(); ++i )
    warp.SetParameter( i, warp.GetParameter( i ) + uniform( random ) );
}

/// A point uniformly distributed in the box from lower to upper.
inline Vec3
RandomPointIn( std::mt19937& random, const Vec3& lower, const Vec3& upper )
{
  Vec3 p;
  for ( int axis = 0; axis < 3; ++axis )
    p[axis] = std::uniform_real_distribution<double>( lower[axis], upper[axis] )( random );
  return p;
}

inline double
Distance( const Vec3& a, const Vec3& b )
{
  return ( a - b ).RootSumOfSquares();
}

} // namespace Testing
} // namespace plix
