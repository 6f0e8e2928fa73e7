#pragma once

#include <base/image/LandmarkPairList.h>
#include <base/xform/AffineXform.h>

namespace plix
{

/// The affine transformation that maps the source locations of landmark pairs onto their target locations with the
/// least squared error, about the centroid of the source locations.
class FitAffineToLandmarks
{
public:
  /// Fits at once. Fewer than four pairs, or source locations all in one plane, throw
  /// FixedSquareMatrix::SingularMatrixException.
  explicit FitAffineToLandmarks( const LandmarkPairList& landmarkPairs );

  const AffineXform::SmartPtr& GetAffineXform() const { return m_AffineXform; }

private:
  AffineXform::SmartPtr m_AffineXform;
};

} // namespace plix
