#include <base/numerics/ParametricPlane.h>

#include <base/numerics/MathUtil.h>
#include <base/xform/AffineXform.h>

#include <system/InternalCheck.h>

#include <algorithm>
#include <cmath>

namespace plix
{

ParametricPlane::ParametricPlane() : m_Origin( 0.0 ), m_Rho( 0 ), m_Theta( 0.0 ), m_Phi( 0.0 ), m_Normal( 0.0 ), m_SquareNormal( 0 )
{
  this->Update();
}

void
ParametricPlane::Update()
{
  const double theta = Units::Radians( m_Theta ).Value();
  const double phi = Units::Radians( m_Phi ).Value();
  m_Normal[0] = std::cos( theta ) * std::sin( phi );
  m_Normal[1] = std::sin( theta ) * std::sin( phi );
  m_Normal[2] = std::cos( phi );
  m_SquareNormal = m_Normal * m_Normal;
}

void
ParametricPlane::SetNormal( const CoordinateVectorType& normal )
{
  m_Normal = ( 1.0 / normal.RootSumOfSquares() ) * normal;

  // The arguments are clamped because rounding can carry them just past 1: sin(acos(0.8)) is a little below 0.6,
  // so the normal (0, 0.6, 0.8) would otherwise give theta NaN, and the next Update a normal of NaN.
  m_Phi = Units::Degrees( Units::Radians( std::acos( std::clamp( m_Normal[2], -1.0, 1.0 ) ) ) );
  const double sinPhi = std::sin( Units::Radians( m_Phi ).Value() );
  m_Theta = ( sinPhi != 0 ) ? Units::Degrees( Units::Radians( std::asin( std::clamp( m_Normal[1] / sinPhi, -1.0, 1.0 ) ) ) )
                            : Units::Degrees( 0.0 );

  // Not Update(): the angles may not reproduce this normal, and the caller asked for this one.
  m_SquareNormal = m_Normal * m_Normal;
}

void
ParametricPlane::SetParameters( const Vector<double>& v )
{
  m_Rho = v[0];
  m_Theta = Units::Degrees( v[1] );
  m_Phi = Units::Degrees( v[2] );
  for ( int axis = 0; axis < 3; ++axis )
    m_Origin[axis] = v[3 + axis];
  this->Update();
}

void
ParametricPlane::GetParameters( Vector<double>& v ) const
{
  v.SetDim( 6 );
  v[0] = m_Rho;
  v[1] = m_Theta.Value();
  v[2] = m_Phi.Value();
  for ( int axis = 0; axis < 3; ++axis )
    v[3 + axis] = m_Origin[axis];
}

void
ParametricPlane::MirrorInPlace( CoordinateVectorType& v ) const
{
  v -= m_Origin;
  const double distance = ( v * m_Normal - m_Rho ) / m_SquareNormal;
  for ( int axis = 0; axis < 3; ++axis )
    v[axis] -= 2 * distance * m_Normal[axis];
  v += m_Origin;
}

signed char
ParametricPlane::GetWhichSide( const CoordinateVectorType& v ) const
{
  const double side = m_Normal * ( v - m_Origin ) - m_Rho;
  return ( side < 0 ) ? -1 : ( ( side > 0 ) ? 1 : 0 );
}

Matrix4x4<double>
ParametricPlane::GetMirrorXformMatrix() const
{
  Matrix4x4<double> matrix = Matrix4x4<double>::Identity();
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      matrix[i][j] -= 2 * m_Normal[i] * m_Normal[j] / m_SquareNormal;

  // With the linear part in place and no translation yet, the origin's image tells how far the reflection about
  // the plane through (0, 0, 0) misses the real plane.
  const CoordinateVectorType reflectedOrigin = m_Origin * matrix;
  for ( int k = 0; k < 3; ++k )
    matrix[3][k] = ( m_Origin[k] - reflectedOrigin[k] ) + 2 * m_Rho * m_Normal[k] / m_SquareNormal;

  return matrix;
}

AffineXform*
ParametricPlane::GetAlignmentXform( const unsigned char axis ) const
{
  PLIX_INTERNAL_CHECK( axis < 3 );

  // The axis is turned onto the normal or its opposite, whichever lies on the axis's side, so that a plane near
  // the coordinate plane gives a rotation near the identity rather than a half turn.
  const double side = ( m_Normal[axis] < 0 ) ? -1.0 : 1.0;
  const CoordinateVectorType m = side * m_Normal;
  const auto degrees = []( const double y, const double x ) { return Units::Degrees( MathUtil::ArcTan2( y, x ) ).Value(); };
  // Clamped at zero so that a normal a rounding error longer than 1 cannot turn the root into NaN.
  const auto cathetus = []( const double c ) { return std::sqrt( std::max( 0.0, 1 - c * c ) ); };

  // Row `axis` of the rotation (Matrix4x4::Compose: x first, then y, then z) is the image of that axis; one angle
  // is left at zero and the other two are solved so that the row equals m.
  double angles[3] = { 0, 0, 0 };
  switch ( axis )
    {
    case 0:
      angles[1] = -degrees( m[2], cathetus( m[2] ) );
      angles[2] = -degrees( m[1], m[0] );
      break;
    case 1:
      angles[0] = degrees( m[2], cathetus( m[2] ) );
      angles[2] = degrees( m[0], m[1] );
      break;
    default:
      angles[0] = -degrees( m[1], cathetus( m[1] ) );
      angles[1] = degrees( m[0], m[2] );
      break;
    }

  AffineXform* xform = new AffineXform;
  xform->ChangeCenter( m_Origin );
  xform->SetAngles( angles );

  // Along the normal, so that the coordinate plane through the origin lands in the plane however it is tilted;
  // for a plane normal to the axis this is rho along the axis.
  const CoordinateVectorType translation = ( m_Rho / m_SquareNormal ) * m_Normal;
  xform->SetXlate( translation[0], translation[1], translation[2] );
  return xform;
}

} // namespace plix
