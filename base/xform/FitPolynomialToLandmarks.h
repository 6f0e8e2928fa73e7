#pragma once

#include <base/image/LandmarkPairList.h>
#include <base/xform/PolynomialXform.h>

namespace plix
{

/// A polynomial transformation of degree 0 to 4, about the centroid of the source locations, that maps the source
/// locations of landmark pairs onto their target locations.
///
/// The fit goes degree by degree: each degree's own monomials are fitted by least squares to what the lower
/// degrees left, so the result is not the joint least-squares fit of all degrees. Directions of a degree's design
/// that the pairs hardly determine (singular values below 5e-13 of the largest) are dropped rather than amplified.
class FitPolynomialToLandmarks
{
public:
  /// Fits at once. A degree above 4 throws PolynomialHelper::DegreeUnsupported; fewer pairs than the requested
  /// degree has monomials of its own (1, 3, 6, 10, 15 for degrees 0 to 4) throw plix::Exception.
  FitPolynomialToLandmarks( const LandmarkPairList& landmarkPairs, const unsigned char degree );

  const PolynomialXform::SmartPtr& GetPolynomialXform() const { return m_PolynomialXform; }

private:
  PolynomialXform::SmartPtr m_PolynomialXform;
};

} // namespace plix
