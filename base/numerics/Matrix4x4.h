#pragma once

#include <base/numerics/FixedSquareMatrix.h>
#include <base/numerics/FixedVector.h>
#include <base/numerics/MathUtil.h>
#include <base/numerics/Matrix2D.h>
#include <base/numerics/Matrix3x3.h>
#include <base/numerics/QRDecomposition.h>
#include <base/numerics/Units.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace plix
{

/// Homogeneous 4x4 matrix of every affine transformation of the system.
///
/// Points are row vectors: x maps to x * M. The 3x3 block of rows and columns 0-2 is the linear part, row 3 holds
/// the translation and column 3 is (0, 0, 0, 1). Compose and Decompose convert between such a matrix and the 15
/// affine parameters shared by all files, archives and optimisers:
///
///   0-2 translation; 3-5 rotation angles about x, y, z in degrees; 6-8 scales (or their natural logarithms);
///   9-11 shears; 12-14 centre of rotation, scaling and shear.
///
/// A point x maps to (x - centre) * L + centre + translation with L = S * R: the scales and the shears (below the
/// diagonal of S) act on a point before the rotation R, which turns about x first, then y, then z.
template <class T = double> class Matrix4x4 : public FixedSquareMatrix<4, T>
{
public:
  typedef Matrix4x4<T> Self;
  typedef FixedSquareMatrix<4, T> Superclass;
  typedef typename Superclass::SingularMatrixException SingularMatrixException;

  Matrix4x4() {}
  Matrix4x4( const Superclass& other ) : Superclass( other ) {}
  explicit Matrix4x4( const T* const values ) : Superclass( values ) {}
  explicit Matrix4x4( const T ( &matrix )[4][4] ) : Superclass( matrix ) {}

  /// The 3x3 block from the given matrix, zero translation, [3][3] = 1.
  explicit Matrix4x4( const Matrix3x3<T>& other )
  {
    *this = Superclass::Identity();
    for ( int i = 0; i < 3; ++i )
      for ( int j = 0; j < 3; ++j )
        ( *this )[i][j] = other[i][j];
  }

  /// Overwrites this matrix with the transformation of the 15 parameters; scales are exponentiated first when
  /// logScaleFactors is set. Nothing is checked: a zero scale gives a singular matrix.
  Self& Compose( const T params[15], const bool logScaleFactors )
  {
    Superclass scaleShear = Superclass::Identity();
    for ( int i = 0; i < 3; ++i )
      {
        scaleShear[i][i] = logScaleFactors ? std::exp( params[6 + i] ) : params[6 + i];
        scaleShear[i / 2 + i % 2 + 1][i / 2] = params[9 + i];
      }

    *this = scaleShear * RotationFromAngles( params + 3 );
    this->SetTranslationAboutCenter( params );
    return *this;
  }

  /// Recovers the 15 parameters from this matrix, about the given centre (none: zero centre, and the translation
  /// is the plain row 3). center may point into params (at params + 12). A negative determinant is carried by
  /// the x scale and the two shears of the first row. Throws SingularMatrixException when a scale is below the
  /// machine epsilon; translation, centre and the scales and shears found before are written by then.
  bool Decompose( T params[15], const T* const center, const bool logScaleFactors ) const
  {
    const Self& m = *this;
    for ( int j = 0; j < 3; ++j )
      params[j] = m[3][j];
    if ( center )
      {
        for ( int j = 0; j < 3; ++j )
          params[j] += center[0] * m[0][j] + center[1] * m[1][j] + center[2] * m[2][j] - center[j];
        if ( center != params + 12 )
          std::copy( center, center + 3, params + 12 );
      }
    else
      {
        std::fill( params + 12, params + 15, T( 0 ) );
      }

    // L = S * R, so L^T = R^T * S^T is a QR factorisation with Q = R^T and the scales and shears in the upper
    // triangle. Making the diagonal positive selects the unique such factorisation, whatever algorithm found it.
    Matrix2D<double> transposed( 3, 3 );
    for ( int i = 0; i < 3; ++i )
      for ( int j = 0; j < 3; ++j )
        transposed[i][j] = m[j][i];
    QRDecomposition<double> qr( transposed );
    Matrix2D<double> q = qr.GetQ();
    Matrix2D<double> r = qr.GetR();

    for ( int k = 0; k < 3; ++k )
      {
        if ( r[k][k] < 0 )
          {
            for ( int j = 0; j < 3; ++j )
              {
                r[k][j] = -r[k][j];
                q[j][k] = -q[j][k];
              }
          }
        params[6 + k] = static_cast<T>( r[k][k] );
        if ( params[6 + k] < std::numeric_limits<double>::epsilon() )
          throw SingularMatrixException();
        params[9 + k] = static_cast<T>( r[k / 2][k % 2 + k / 2 + 1] );
      }

    if ( this->GetTopLeft3x3().Determinant() < 0 )
      {
        params[6] = -params[6];
        params[9] = -params[9];
        params[10] = -params[10];
      }

    // The angles from Q = R^T; only the sign of a divisor matters here.
    const double a = q[1][0] / params[6];
    const double b = q[2][0] / params[6];
    const double c = q[0][0] / params[6];
    const double d = q[1][2] / params[8];
    const double e = q[2][2] / params[8];
    const double f = q[0][2] / params[8];

    double cosZ = 1, sinZ = 0;
    const double g = std::sqrt( a * a + c * c );
    if ( g >= 1e-8 )
      {
        cosZ = c / g;
        sinZ = a / g;
      }
    params[5] = -DegreesFromRadians( MathUtil::ArcTan2( sinZ, cosZ ) );

    double sinY = 0, cosY = 1;
    const double h = std::sqrt( a * a + b * b + c * c );
    if ( h >= 1e-8 )
      {
        sinY = b / h;
        // At gimbal lock (the x axis maps onto z) g vanishes and the closed form would divide by it.
        cosY = ( g < std::numeric_limits<double>::epsilon() ) ? c / h : ( a * a + c * c ) / ( g * h );
      }
    params[4] = -DegreesFromRadians( MathUtil::ArcTan2( sinY, cosY ) );

    const double dd = d * cosZ - f * sinZ;
    const double ee = -sinY * sinZ * d + cosY * e - sinY * cosZ * f;
    const double k = std::sqrt( dd * dd + ee * ee );
    double cosX = 1, sinX = 0;
    if ( k >= 1e-8 )
      {
        cosX = ee / k;
        sinX = dd / k;
      }
    params[3] = -DegreesFromRadians( MathUtil::ArcTan2( sinX, cosX ) );

    if ( logScaleFactors )
      {
        for ( int i = 6; i < 9; ++i )
          params[i] = std::log( params[i] );
      }
    return true;
  }

  Matrix3x3<T> GetTopLeft3x3() const
  {
    Matrix3x3<T> result;
    for ( int i = 0; i < 3; ++i )
      for ( int j = 0; j < 3; ++j )
        result[i][j] = ( *this )[i][j];
    return result;
  }

  /// Elementary rotations, angle in radians.
  static Self RotateX( const T radians ) { return ElementaryRotation( 1, 2, radians ); }
  static Self RotateY( const T radians ) { return ElementaryRotation( 0, 2, radians ); }
  static Self RotateZ( const T radians ) { return ElementaryRotation( 0, 1, radians ); }

  /// Expresses this transformation in the rotated frame whose x and y axes are the given unit vectors.
  Self& ChangeCoordinateSystem( const FixedVector<3, T>& newX, const FixedVector<3, T>& newY )
  {
    // toNew maps newX onto (1, 0, 0), then newY onto (0, 1, 0).
    Self toNew = RotateX( -std::atan2( newX[1], newX[2] ) ) * RotateY( std::acos( newX[0] ) );
    const FixedVector<3, T> yPrime = newY * toNew;
    toNew *= RotateX( std::atan2( yPrime[2], yPrime[1] ) );

    *this = toNew.GetInverse() * ( *this * toNew );
    return *this;
  }

protected:
  /// The rotation of Compose from the three angles in degrees: RotateX(-rx) * RotateY(ry) * RotateZ(rz).
  static Self RotationFromAngles( const T degrees[3] )
  {
    double c[3], s[3];
    for ( int axis = 0; axis < 3; ++axis )
      {
        const Units::Radians angle = Units::Degrees( degrees[axis] );
        c[axis] = MathUtil::Cos( angle );
        s[axis] = MathUtil::Sin( angle );
      }

    Self rotation = Superclass::Identity();
    rotation[0][0] = c[1] * c[2];
    rotation[0][1] = -c[1] * s[2];
    rotation[0][2] = -s[1];
    rotation[1][0] = s[0] * s[1] * c[2] + c[0] * s[2];
    rotation[1][1] = -s[0] * s[1] * s[2] + c[0] * c[2];
    rotation[1][2] = s[0] * c[1];
    rotation[2][0] = c[0] * s[1] * c[2] - s[0] * s[2];
    rotation[2][1] = -c[0] * s[1] * s[2] - s[0] * c[2];
    rotation[2][2] = c[0] * c[1];
    return rotation;
  }

  /// Row 3 from the translation (params 0-2) and the centre (params 12-14) for the current linear part.
  void SetTranslationAboutCenter( const T params[15] )
  {
    Self& m = *this;
    T q[3];
    for ( int j = 0; j < 3; ++j )
      q[j] = params[12] * m[0][j] + params[13] * m[1][j] + params[14] * m[2][j];
    for ( int j = 0; j < 3; ++j )
      m[3][j] = ( params[j] - q[j] ) + params[12 + j];
  }

private:
  static double DegreesFromRadians( const Units::Radians& angle ) { return Units::Degrees( angle ).Value(); }

  /// Identity with the rotation in the plane of axes a < b: [a][a] = [b][b] = c, [b][a] = s, [a][b] = -s.
  static Self ElementaryRotation( const int a, const int b, const T radians )
  {
    Self result = Superclass::Identity();
    result[a][a] = result[b][b] = std::cos( radians );
    result[b][a] = std::sin( radians );
    result[a][b] = -std::sin( radians );
    return result;
  }
};

} // namespace plix
