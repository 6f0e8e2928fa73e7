/*
 * Chains affine mappings as matrix products. A factor multiplied on the right acts after what the
 * matrix already does, one on the left before it. The operations change m_Matrix first, then
 * DecomposeOrExit brings the parameters and a cached inverse into line with it.
 */
#include <base/xform/AffineXform.h>

#include <cmath>

namespace plix
{

void
AffineXform::Concat( const AffineXform& other )
{
  m_Matrix *= other.m_Matrix;
  this->DecomposeOrExit( "ERROR: singular matrix in plix::AffineXform::Concat; this should not happen.\n" );
}

void
AffineXform::Insert( const AffineXform& other )
{
  m_Matrix = other.m_Matrix * m_Matrix;
  this->DecomposeOrExit( "ERROR: singular matrix in plix::AffineXform::Insert; this should not happen.\n" );
}

namespace
{

/// The identity with row 3 set to the translation.
AffineXform::MatrixType
TranslationMatrix( const AffineXform::SpaceVectorType& translation )
{
  AffineXform::MatrixType result = AffineXform::MatrixType::Identity();
  for ( int j = 0; j < 3; ++j )
    result[3][j] = translation[j];
  return result;
}

} // namespace

void
AffineXform::RotateWXYZ( const Units::Radians angle, const SpaceVectorType& direction, const double* center, MatrixType* accumulate )
{
  SpaceVectorType c = SpaceVectorType::FromPointer( center ? center : this->RetCenter() );
  SpaceVectorType d = direction;

  if ( accumulate )
    {
      // Mapped as a difference of two points, so the translation cancels; this needs the old c,
      // which the next line overwrites.
      d = ( d + c ) * *accumulate - c * *accumulate;
      c = c * *accumulate;
    }

  const MatrixType toCenter = TranslationMatrix( -1.0 * c );
  const MatrixType fromCenter = TranslationMatrix( c );
  if ( accumulate )
    *accumulate *= toCenter;
  m_Matrix *= toCenter;

  // Rotation from the unit quaternion (w, x, y, z) of the angle about d.
  const double w = std::cos( 0.5 * angle.Value() );
  // Dividing by the length lets the direction have any nonzero length.
  const double f = std::sin( 0.5 * angle.Value() ) / d.RootSumOfSquares();
  const double x = f * d[0], y = f * d[1], z = f * d[2];
  const double t = w * w - x * x - y * y - z * z;

  MatrixType rotation = MatrixType::Identity();
  // A quarter turn about (0, 0, 2) gives w = z = 0.707 and t = 0, so row 0 becomes (0, -1, 0): a
  // positive angle takes +x to -y.
  rotation[0][0] = 2 * x * x + t;
  rotation[0][1] = 2 * ( x * y - w * z );
  rotation[0][2] = 2 * ( x * z + w * y );
  rotation[1][0] = 2 * ( x * y + w * z );
  rotation[1][1] = 2 * y * y + t;
  rotation[1][2] = 2 * ( y * z - w * x );
  rotation[2][0] = 2 * ( x * z - w * y );
  rotation[2][1] = 2 * ( y * z + w * x );
  rotation[2][2] = 2 * z * z + t;

  m_Matrix *= rotation;
  m_Matrix *= fromCenter;
  // Decomposes about the centre in parameters 12-14 even when another centre was passed in; the
  // difference ends up in the translation.
  this->DecomposeOrExit( "ERROR: singular matrix in plix::AffineXform::WXYZ; this should not happen.\n" );

  if ( accumulate )
    {
      *accumulate *= rotation;
      *accumulate *= fromCenter;
    }
}

} // namespace plix
