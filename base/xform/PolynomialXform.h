#pragma once

#include <base/numerics/Matrix3x3.h>
#include <base/numerics/Matrix4x4.h>
#include <base/xform/Xform.h>

#include <cstddef>

namespace plix
{

/// The identity plus a vector polynomial of degree 0 to 4 in the point's offset from a centre.
///
/// With d = v - centre, v maps to v + sum over monomials j of ( p[3j], p[3j + 1], p[3j + 2] ) * monomial j at d,
/// in the monomial numbering of Polynomial. All coefficients 0 give the identity; monomial 0's coefficients are a
/// translation and those of monomials 1 to 3 (x, y, z) the linear part minus the identity.
class PolynomialXform : public Xform
{
public:
  typedef PolynomialXform Self;
  typedef Xform Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;

  /// All coefficients 0 and the centre at the origin. The degree is checked before it is narrowed to its
  /// stored type: outside 0 to 4 throws PolynomialHelper::DegreeUnsupported.
  explicit PolynomialXform( const int degree );

  /// Coefficients are copied, not shared, so that a clone is independent.
  PolynomialXform( const PolynomialXform& other );

  /// As the base, the parameter vector is shared; degree, centre and monomial count are copied.
  PolynomialXform& operator=( const PolynomialXform& other );

  ~PolynomialXform() override = default;

  SmartPtr Clone() const { return SmartPtr( this->CloneVirtual() ); }
  Self* CloneVirtual() const override { return new PolynomialXform( *this ); }

  unsigned char Degree() const { return m_Degree; }
  const SpaceVectorType& Center() const { return m_Center; }
  void SetCenter( const SpaceVectorType& center ) { m_Center = center; }

  /// Monomials up to the degree; the transformation has three coefficients for each.
  size_t GetNumberOfMonomials() const { return m_NumberOfMonomials; }

  /// Monomial idx at v minus the centre; 0 for an index beyond the table.
  double GetMonomialAt( const size_t idx, const SpaceVectorType& v ) const;

  SpaceVectorType Apply( const SpaceVectorType& v ) const override;

  /// Newton iteration of the base, started from the inverse of the affine part. A singular affine part throws
  /// FixedSquareMatrix::SingularMatrixException.
  bool ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const override;

  /// Entry (i, j) is the derivative of output coordinate i by input coordinate j.
  Matrix3x3<double> GetJacobian( const SpaceVectorType& v ) const override;
  double GetJacobianDeterminant( const SpaceVectorType& v ) const override { return this->GetJacobian( v ).Determinant(); }

  /// The determinant of the linear part.
  double GetGlobalScaling() const override { return this->GetLinearMatrix().Determinant(); }

  /// The identity plus the coefficients of x, y and z, in the row-vector layout: element [r][k] belongs to input
  /// axis r and output component k.
  Matrix3x3<double> GetLinearMatrix() const;

  /// The terms of degree 0 and 1 as an affine matrix (row-vector layout, translation in the fourth row): x maps
  /// to ( x - centre ) * linear part + centre + the coefficients of monomial 0.
  Matrix4x4<double> GetGlobalAffineMatrix() const;

private:
  unsigned char m_Degree;
  SpaceVectorType m_Center;
  size_t m_NumberOfMonomials;
};

} // namespace plix
