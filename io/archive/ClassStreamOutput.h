#pragma once

#include <io/archive/TypedStreamOutput.h>

#include <string>

namespace plix
{

class AffineXform;
class ParametricPlane;
class PolynomialXform;
class WarpXform;
class SplineWarpXform;

/// Typed-stream writer that stores whole transformations as sections at the current level: "affine_xform" for
/// an affine transformation, "polynomial_xform" for a polynomial one, "spline_warp" for a B-spline warp (holding
/// its initial affine transformation as a nested section). Every writer ends the section it began.
class ClassStreamOutput : public TypedStreamOutput
{
public:
  ClassStreamOutput() = default;
  ClassStreamOutput( const std::string& path, const Mode mode ) : TypedStreamOutput( path, mode ) {}
  ClassStreamOutput( const std::string& dir, const std::string& name, const Mode mode ) : TypedStreamOutput( dir, name, mode ) {}
  ~ClassStreamOutput() override = default;

  /// A "spline_warp" section. Other warps have no archive section: nothing is written and the status is
  /// STATUS_ARGUMENT.
  ClassStreamOutput& PutWarp( const WarpXform& warp );
};

/// An "affine_xform" section with the 15 parameters as they are; scales under "log_scale" when kept as
/// logarithms, else under "scale".
ClassStreamOutput& operator<<( ClassStreamOutput& stream, const AffineXform& affineXform );

/// A "polynomial_xform" section: the degree, the centre and all coefficients, monomial by monomial.
ClassStreamOutput& operator<<( ClassStreamOutput& stream, const PolynomialXform& polynomialXform );

/// PutWarp; a null pointer writes nothing.
ClassStreamOutput& operator<<( ClassStreamOutput& stream, const WarpXform* warpXform );
ClassStreamOutput& operator<<( ClassStreamOutput& stream, const SplineWarpXform& splineWarp );

/// A "plane" section: "origin", "rho", "theta" and "phi" (degrees), and "normal", which readers recompute from the
/// angles. The section is left open for the caller to end or for Close; a null pointer writes nothing.
ClassStreamOutput& operator<<( ClassStreamOutput& stream, const ParametricPlane* plane );
ClassStreamOutput& operator<<( ClassStreamOutput& stream, const ParametricPlane& plane );

} // namespace plix
