#pragma once

#include <base/numerics/FixedArray.h>
#include <base/numerics/FixedSquareMatrix.h>
#include <base/numerics/MathUtil.h>
#include <base/numerics/Units.h>

#include <cmath>
#include <limits>
#include <utility>

namespace plix
{

/// 3x3 matrix; also a two-dimensional homogeneous transformation with points as row vectors: rows 0 and 1 hold
/// the linear part for x and y, row 2 the translation, and column 2 is (0, 0, 1).
template <class T = double> class Matrix3x3 : public FixedSquareMatrix<3, T>
{
public:
  typedef Matrix3x3<T> Self;
  typedef FixedSquareMatrix<3, T> Superclass;
  typedef typename Superclass::SingularMatrixException SingularMatrixException;

  Matrix3x3() {}
  Matrix3x3( const Superclass& other ) : Superclass( other ) {}
  explicit Matrix3x3( const T* const values ) : Superclass( values ) {}
  explicit Matrix3x3( const T ( &matrix )[3][3] ) : Superclass( matrix ) {}

  /// Two-dimensional transformation from 8 parameters: translation x, y; rotation angle in degrees; scales x, y;
  /// shear; centre of rotation and scaling x, y. A point maps to (x - centre) * linear part + centre + translation,
  /// with the shear acting after rotation and scaling.
  Self& Compose( const T params[8] )
  {
    const Units::Radians angle = Units::Degrees( params[2] );
    const double c = MathUtil::Cos( angle );
    const double s = MathUtil::Sin( angle );

    Self& m = *this;
    m[0][0] = c * params[3];
    m[0][1] = -s * params[3];
    m[0][2] = 0;
    m[1][0] = s * params[4];
    m[1][1] = c * params[4];
    m[1][2] = 0;
    m[2][0] = 0;
    m[2][1] = 0;
    m[2][2] = 1;

    Self shear = Superclass::Identity();
    shear[0][1] = params[5];
    m *= shear;

    const T q0 = params[6] * m[0][0] + params[7] * m[1][0];
    const T q1 = params[6] * m[0][1] + params[7] * m[1][1];
    m[2][0] = params[0] - q0 + params[6];
    m[2][1] = params[1] - q1 + params[7];
    return *this;
  }

  /// Translation, angle and scales of a matrix made by Compose, about the given centre (none: zero centre).
  /// The shear is not recovered and params[5] is left as it is. Throws SingularMatrixException for a vanishing
  /// scale, after the translation and centre have been written.
  void Decompose( T params[8], const T* const center = nullptr ) const
  {
    const Self& m = *this;
    params[0] = m[2][0];
    params[1] = m[2][1];
    if ( center )
      {
        const T q0 = center[0] * m[0][0] + center[1] * m[1][0];
        const T q1 = center[0] * m[0][1] + center[1] * m[1][1];
        params[0] = q0 - center[0] + params[0];
        params[1] = q1 - center[1] + params[1];
        params[6] = center[0];
        params[7] = center[1];
      }
    else
      {
        params[6] = params[7] = 0;
      }

    for ( int axis = 0; axis < 2; ++axis )
      {
        params[3 + axis] = std::sqrt( m[axis][0] * m[axis][0] + m[axis][1] * m[axis][1] );
        if ( std::abs( params[3 + axis] ) < std::numeric_limits<T>::epsilon() )
          throw SingularMatrixException();
      }

    double cosine = m[0][0] / params[3];
    double sine = -m[0][1] / params[3];
    const double length = std::sqrt( cosine * cosine + sine * sine );
    if ( length < 1e-8 )
      {
        cosine = 1;
        sine = 0;
      }
    else
      {
        cosine /= length;
        sine /= length;
      }
    params[2] = static_cast<T>( Units::Degrees( MathUtil::ArcTan2( sine, cosine ) ).Value() );
  }

  /// Rule of Sarrus.
  T Determinant() const
  {
    const Self& m = *this;
    return m[0][0] * m[1][1] * m[2][2] + m[0][1] * m[1][2] * m[2][0] + m[0][2] * m[1][0] * m[2][1] - m[0][2] * m[1][1] * m[2][0]
           - m[0][0] * m[1][2] * m[2][1] - m[0][1] * m[1][0] * m[2][2];
  }

  /// Eigenvalues of a symmetric matrix (read from the upper triangle), ascending, by the closed-form
  /// trigonometric solution of the characteristic cubic.
  void ComputeEigenvalues( FixedArray<3, T>& lambda ) const
  {
    const Self& m = *this;
    const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][1], e = m[1][2], f = m[2][2];

    const double c2 = -a - d - f;
    const double c1 = a * d + a * f + d * f - b * b - c * c - e * e;
    const double c0 = a * e * e + b * b * f + c * c * d - 2 * b * c * e - a * d * f;

    const double p = c2 / 3;
    const double q = p * p - c1 / 3;
    const double r = c2 * c1 / 6 - p * p * p - 0.5 * c0;

    double roots[3];
    if ( q == 0 && r == 0 )
      {
        roots[0] = roots[1] = roots[2] = -p;
      }
    else
      {
        const double s = -std::sqrt( q );
        if ( r * r >= q * q * q )
          {
            // A repeated root; acos would leave its domain here through rounding.
            if ( r < 0 )
              {
                roots[0] = 2 * s - p;
                roots[1] = roots[2] = -s - p;
              }
            else
              {
                roots[0] = roots[1] = s - p;
                roots[2] = -2 * s - p;
              }
          }
        else
          {
            const double t = std::acos( r / ( s * s * s ) ) / 3;
            const double twoThirdsPi = 2.0943951023931953;
            roots[0] = 2 * s * std::cos( t ) - p;
            roots[1] = 2 * s * std::cos( t + twoThirdsPi ) - p;
            roots[2] = 2 * s * std::cos( t - twoThirdsPi ) - p;
            if ( roots[0] > roots[1] )
              std::swap( roots[0], roots[1] );
            if ( roots[1] > roots[2] )
              {
                std::swap( roots[1], roots[2] );
                if ( roots[0] > roots[1] )
                  std::swap( roots[0], roots[1] );
              }
          }
      }

    for ( int i = 0; i < 3; ++i )
      lambda[i] = static_cast<T>( roots[i] );
  }
};

} // namespace plix
