#pragma once

#include <base/numerics/FixedVector.h>
#include <base/numerics/Matrix3x3.h>
#include <base/xform/AffineXform.h>
#include <base/xform/WarpXform.h>

#include <system/SmartConstPointer.h>

namespace plix
{

/// The affine transformation that best maps the undeformed positions of a warp's inner control points onto their
/// deformed positions: the affine part of the warp. Control points whose deformed x coordinate is not finite are
/// left out, of the centroids too.
class FitAffineToWarpXform
{
public:
  typedef FixedVector<3, double> SpaceVectorType;

  explicit FitAffineToWarpXform( const WarpXform::SmartConstPtr& warp );

  /// The fitted transformation, about the centroid of the undeformed positions. Fewer than four usable control
  /// points, or all in one plane, throw FixedSquareMatrix::SingularMatrixException.
  AffineXform::SmartPtr Fit();

  /// The least-squares linear part about the given centroids of the undeformed and the deformed positions.
  static Matrix3x3<double> GetMatrix( const WarpXform& warp, const SpaceVectorType& centerFrom, const SpaceVectorType& centerTo );

private:
  WarpXform::SmartConstPtr m_WarpXform;
};

} // namespace plix
