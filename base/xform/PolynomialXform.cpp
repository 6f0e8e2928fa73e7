/*
 * Evaluates a transformation that adds a polynomial displacement to the point, together with its
 * derivative, its affine part and its inverse. Apply and GetJacobian take the point relative to
 * the centre, evaluate the monomials or their gradients there, and sum them with three
 * coefficients per monomial. ApplyInverse starts the base class iteration from the inverse of the
 * affine part. The degree fixes the monomial count, which in turn fixes the parameter vector's
 * length, so these three have to change together.
 */
#include <base/xform/PolynomialXform.h>

#include <base/xform/Polynomial.h>
#include <base/xform/PolynomialHelper.h>

namespace plix
{

namespace
{

typedef Polynomial<PolynomialHelper::MaxDegree, double> MonomialTable;

/// The degree in its stored type, once it is known to fit: -1, which counts no monomials, is no degree either.
unsigned char
CheckedDegree( const int degree )
{
  // The test needs the full int: narrowed first, 256 would become 0 and pass.
  if ( degree < 0 || degree > PolynomialHelper::MaxDegree )
    throw PolynomialHelper::DegreeUnsupported();
  return static_cast<unsigned char>( degree );
}

} // namespace

// The count reads m_Degree, which is declared earlier and so is initialised first. Degree 2 gives
// 10 monomials and 30 parameters.
PolynomialXform::PolynomialXform( const int degree )
    : m_Degree( CheckedDegree( degree ) ), m_Center( 0.0 ), m_NumberOfMonomials( PolynomialHelper::GetNumberOfMonomials( m_Degree ) )
{
  this->AllocateParameterVector( 3 * m_NumberOfMonomials );
}

PolynomialXform::PolynomialXform( const PolynomialXform& other )
    : Xform( other ), m_Degree( other.m_Degree ), m_Center( other.m_Center ), m_NumberOfMonomials( other.m_NumberOfMonomials )
{
  this->AllocateParameterVector( 3 * m_NumberOfMonomials );
  this->CopyParamVector( &other );
}

PolynomialXform&
PolynomialXform::operator=( const PolynomialXform& other )
{
  Xform::operator=( other );
  // The parameter vector now belongs to the other's degree, so the count that bounds the loops
  // over it has to follow.
  m_Degree = other.m_Degree;
  m_Center = other.m_Center;
  m_NumberOfMonomials = other.m_NumberOfMonomials;
  return *this;
}

double
PolynomialXform::GetMonomialAt( const size_t idx, const SpaceVectorType& v ) const
{
  const SpaceVectorType d = v - m_Center;
  // The index is bounded by the degree 4 table, not by this object's degree: index 20 is evaluated
  // even for degree 2.
  return MonomialTable::EvaluateMonomialAt( idx, d[0], d[1], d[2] );
}

Xform::SpaceVectorType
PolynomialXform::Apply( const SpaceVectorType& v ) const
{
  const SpaceVectorType d = v - m_Center;
  // Sized for the highest degree; lower degrees fill just a prefix, since the numbering is graded
  // by degree.
  double monomials[MonomialTable::NumberOfMonomials];
  MonomialTable::EvaluateMonomials( monomials, m_NumberOfMonomials, d[0], d[1], d[2] );

  // Starts from v because the polynomial is a displacement. With degree 1, centre (10, 0, 0) and
  // only p[3] = 0.5 set, (14, 0, 0) has offset 4 and goes to (16, 0, 0).
  SpaceVectorType u = v;
  for ( size_t j = 0; j < m_NumberOfMonomials; ++j )
    for ( int k = 0; k < 3; ++k )
      u[k] += m_Parameters[3 * j + k] * monomials[j];
  return u;
}

bool
PolynomialXform::ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const
{
  // For degrees 0 and 1 this start is already the solution, up to rounding; higher terms leave
  // work for the iteration.
  const SpaceVectorType initial = v * this->GetGlobalAffineMatrix().GetInverse();
  return this->ApplyInverseWithInitial( v, u, initial, accuracy );
}

Matrix3x3<double>
PolynomialXform::GetJacobian( const SpaceVectorType& v ) const
{
  const SpaceVectorType d = v - m_Center;
  double gradients[MonomialTable::NumberOfMonomials][3];
  MonomialTable::EvaluateMonomialGradients( gradients, m_NumberOfMonomials, d[0], d[1], d[2] );

  // The identity is the derivative of v itself. Rows are output components here, the transpose of
  // the layout in GetLinearMatrix.
  Matrix3x3<double> jacobian = Matrix3x3<double>::Identity();
  for ( size_t j = 0; j < m_NumberOfMonomials; ++j )
    for ( int k = 0; k < 3; ++k )
      for ( int axis = 0; axis < 3; ++axis )
        jacobian[k][axis] += m_Parameters[3 * j + k] * gradients[j][axis];
  return jacobian;
}

Matrix3x3<double>
PolynomialXform::GetLinearMatrix() const
{
  Matrix3x3<double> linear = Matrix3x3<double>::Identity();
  // Degree 0 has only three parameters, so the reads below would run past the end. Otherwise p[4],
  // the x coefficient for output y, goes to element [0][1].
  if ( m_Degree >= 1 )
    {
      for ( int r = 0; r < 3; ++r )
        for ( int k = 0; k < 3; ++k )
          linear[r][k] += m_Parameters[3 * ( r + 1 ) + k];
    }
  return linear;
}

Matrix4x4<double>
PolynomialXform::GetGlobalAffineMatrix() const
{
  const Matrix3x3<double> linear = this->GetLinearMatrix();
  Matrix4x4<double> matrix( linear );
  const SpaceVectorType centerMapped = m_Center * linear;
  // Expands ( x - centre ) * linear + centre + p into x * linear plus a constant. With centre 10,
  // scale 1.5 and p[0] = 0 the constant is 10 - 15 = -5, so 14 goes to 21 - 5 = 16, as in Apply.
  for ( int i = 0; i < 3; ++i )
    matrix[3][i] = m_Parameters[i] + m_Center[i] - centerMapped[i];
  return matrix;
}

} // namespace plix
