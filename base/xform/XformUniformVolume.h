#pragma once

#include <base/numerics/FixedVector.h>

#include <system/CannotBeCopied.h>
#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <cstddef>

namespace plix
{

/// A transformation bound to the grid of one volume: everything that depends on a single grid index is computed
/// once, so that mapping grid points, and above all whole rows of them, costs only table lookups and short sums.
///
/// Indices are not checked: they must lie inside the bound grid, and a row must not run past its end. A bound
/// object describes the grid and the transformation's structure at binding time; make a new one when either
/// changes.
class XformUniformVolume : private CannotBeCopied
{
public:
  typedef XformUniformVolume Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;
  typedef FixedVector<3, double> SpaceVectorType;

  virtual ~XformUniformVolume() = default;

  /// v receives the image of grid point (idxX, idxY, idxZ).
  virtual void GetTransformedGrid( SpaceVectorType& v, const int idxX, const int idxY, const int idxZ ) const = 0;

  /// v[0 .. numPoints - 1] receive the images of grid points (idxX + n, idxY, idxZ).
  virtual void GetTransformedGridRow( SpaceVectorType* const v, const size_t numPoints, const int idxX, const int idxY,
                                      const int idxZ ) const = 0;
};

} // namespace plix
