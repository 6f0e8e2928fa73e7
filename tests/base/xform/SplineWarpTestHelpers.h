#pragma once

#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include "tests/common/CentralDifference.h"
#include "tests/common/TestVectors.h"

#include <gtest/gtest.h>

#include <random>

namespace plix
{
namespace Testing
{

/// Control-point grid dimensions of a warp.
inline FixedVector<3, int>
ControlPointDims( const int x, const int y, const int z )
{
  return FixedVectorStaticInitializer<3, int>::Init( x, y, z );
}

/// The region of grid points from ( x0, y0, z0 ) up to, not including, ( x1, y1, z1 ).
inline WarpXform::VolumeRegionType
GridRegion( const long long x0, const long long y0, const long long z0, const long long x1, const long long y1, const long long z1 )
{
  const long long from[3] = { x0, y0, z0 }, to[3] = { x1, y1, z1 };
  return WarpXform::VolumeRegionType( WarpXform::VolumeRegionType::IndexType::FromPointer( from ),
                                      WarpXform::VolumeRegionType::IndexType::FromPointer( to ) );
}

/// Rounding tolerance of spline sums of control points of magnitude up to a few hundred mm.
inline constexpr double SplineTolerance = 1e-9;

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

/// A smoothly deformed warp with anisotropic control-point spacing on top of GeneralAffine(), with a grid of
/// 23 x 13 x 11 points registered over its domain: 143 rows, a number that no task count of a small pool divides.
inline SplineWarpXform::SmartPtr
RegisteredDeformedWarp()
{
  const AffineXform affine = GeneralAffine();
  SplineWarpXform::SmartPtr warp( new SplineWarpXform( V( 60, 50, 40 ), 8.0, &affine ) );
  Perturb( *warp, 77, 1.5 );
  SplineWarpGridTables::GridDimsType dims;
  dims[0] = 23;
  dims[1] = 13;
  dims[2] = 11;
  warp->RegisterVolumePoints( dims, V( 60.0 / 22, 50.0 / 12, 40.0 / 10 ), V( 0, 0, 0 ) );
  return warp;
}

/// Checks a finite-difference derivative routine of a warp: derivative( lower, upper ) must restore the parameter
/// exactly and give the changes of an independently computed evaluate() for the parameter lowered and raised by
/// step, whose central difference follows. Returns upper - lower, so that callers can check the change is real.
template <class TDerivative, class TEvaluate>
double
ExpectParameterChanges( SplineWarpXform& warp, const int param, const double step, const double tolerance, TDerivative&& derivative,
                        TEvaluate&& evaluate )
{
  const double value = warp.GetParameter( param );
  double lower, upper;
  derivative( lower, upper );
  EXPECT_EQ( value, warp.GetParameter( param ) );

  const auto set = [&warp, param]( const double x ) { warp.SetParameter( param, x ); };
  const double ground = evaluate();
  set( value + step );
  EXPECT_NEAR( evaluate() - ground, upper, tolerance );
  set( value - step );
  EXPECT_NEAR( evaluate() - ground, lower, tolerance );
  set( value );
  EXPECT_NEAR( CentralDifferenceOfParameter( set, evaluate, value, step ), ( upper - lower ) / ( 2 * step ), tolerance );
  return upper - lower;
}

} // namespace Testing
} // namespace plix
