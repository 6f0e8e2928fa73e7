#pragma once

#include <base/numerics/FixedVector.h>
#include <base/numerics/FixedVectorStaticInitializer.h>

namespace plix
{
namespace Testing
{

/// A point or vector of 3-D space, or continuous grid coordinates.
typedef FixedVector<3, double> Vec3;

/// The 3-vector (x, y, z).
inline Vec3
V( const double x, const double y, const double z )
{
  return FixedVectorStaticInitializer<3, double>::Init( x, y, z );
}

/// The Euclidean distance of two points.
inline double
Distance( const Vec3& a, const Vec3& b )
{
  return ( a - b ).RootSumOfSquares();
}

} // namespace Testing
} // namespace plix
