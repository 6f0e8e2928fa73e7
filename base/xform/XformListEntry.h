#pragma once

#include <base/xform/AffineXform.h>
#include <base/xform/PolynomialXform.h>
#include <base/xform/WarpXform.h>
#include <base/xform/Xform.h>

#include <system/CannotBeCopied.h>
#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <memory>

namespace plix
{

/// One link of a transformation list: a shared transformation, applied forward or inverted, with the volume
/// scale factor that Jacobians may divide out.
///
/// An affine transformation keeps its inverse, made once when the entry is made: changing the transformation
/// afterwards leaves the entry's inverse stale. An entry without a transformation (the affine part of a warp that
/// has none) maps every point to itself.
class XformListEntry : private CannotBeCopied
{
public:
  typedef XformListEntry Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;

  /// A singular affine transformation throws FixedSquareMatrix::SingularMatrixException, whatever the inverse
  /// flag says.
  explicit XformListEntry( const Xform::SmartConstPtr& xform = Xform::SmartConstPtr(), const bool inverse = false,
                           const double globalScale = 1.0 );

  /// Null for an entry without a transformation.
  const Xform* GetXform() const { return m_Xform.GetConstPtr(); }
  const Xform::SmartConstPtr& GetXformPointer() const { return m_Xform; }

  /// The inverse of an affine transformation, else null.
  const AffineXform* GetInverseAffineXform() const { return m_InverseAffineXform.get(); }

  /// The transformation as a polynomial transformation or as a warp, else null.
  const PolynomialXform* GetPolynomialXform() const { return m_PolynomialXform; }
  const WarpXform* GetWarpXform() const { return m_WarpXform; }

  bool GetInverse() const { return m_Inverse; }
  double GetGlobalScale() const { return m_GlobalScale; }

  /// Neither a warp nor a polynomial transformation.
  bool IsAffine() const { return !m_WarpXform && !m_PolynomialXform; }

  /// An entry with the same flag and scale holding the affine part: a warp's initial affine transformation, a
  /// polynomial transformation's terms of degree 0 and 1, or the transformation itself. A singular affine part
  /// ends the program with exit code 1 after an error message.
  SmartConstPtr CopyAsAffine() const;

private:
  Xform::SmartConstPtr m_Xform;
  std::unique_ptr<AffineXform> m_InverseAffineXform;
  const PolynomialXform* m_PolynomialXform;
  const WarpXform* m_WarpXform;
  bool m_Inverse;
  double m_GlobalScale;
};

} // namespace plix
