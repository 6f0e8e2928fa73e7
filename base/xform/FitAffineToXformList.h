#pragma once

#include <base/image/UniformVolume.h>
#include <base/numerics/Matrix3x3.h>
#include <base/xform/AffineXform.h>
#include <base/xform/FitToXformListBase.h>
#include <base/xform/XformList.h>

namespace plix
{

/// The affine or rigid transformation that best maps the grid locations of a reference volume onto their images
/// under a chain of transformations, over the grid points at which the chain could be evaluated.
class FitAffineToXformList : public FitToXformListBase
{
public:
  /// Samples the chain on the volume's grid as absolute positions.
  FitAffineToXformList( const UniformVolume& volume, const XformList& xformList );

  /// The fitted transformation about the centroid of the valid grid locations: the full affine fit, or with rigid
  /// a rotation and translation. Throws plix::Exception when no grid point is valid; in the affine fit, valid grid
  /// points all in one plane throw FixedSquareMatrix::SingularMatrixException.
  AffineXform::SmartPtr Fit( const bool rigid = false );

  /// The rotation that best maps the valid grid locations, centred on centerFrom, onto their images centred on
  /// centerTo.
  Matrix3x3<double> GetMatrixRigidSVD( const SpaceVectorType& centerFrom, const SpaceVectorType& centerTo ) const;

  /// The least-squares linear part of the same.
  Matrix3x3<double> GetMatrixAffinePseudoinverse( const SpaceVectorType& centerFrom, const SpaceVectorType& centerTo ) const;

private:
  /// Visits every valid grid point, x fastest, with its grid location and its image.
  class ValidPairs;
};

} // namespace plix
