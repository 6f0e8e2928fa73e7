#pragma once

#include <base/numerics/Matrix2D.h>
#include <base/numerics/Units.h>

#include <cmath>
#include <vector>

namespace plix
{

/// Static numeric helpers: trigonometry on unit-tagged angles and the dense decompositions.
class MathUtil
{
public:
  static double Sin( const Units::Radians& angle ) { return std::sin( angle.Value() ); }
  static double Cos( const Units::Radians& angle ) { return std::cos( angle.Value() ); }
  static Units::Radians ArcTan2( const double y, const double x ) { return Units::Radians( std::atan2( y, x ) ); }
  static Units::Radians ArcCos( const double x ) { return Units::Radians( std::acos( x ) ); }
  static Units::Radians ArcSin( const double x ) { return Units::Radians( std::asin( x ) ); }

  /// Singular value decomposition A = U diag(W) V^T of an m x n matrix with m >= n. A is overwritten by the first
  /// n columns of U, W receives the n singular values in descending order, and V (n x n, not its transpose) the
  /// right singular vectors in its columns. Throws plix::Exception when m < n.
  static void SVD( Matrix2D<double>& matrix, std::vector<double>& w, Matrix2D<double>& v );

  /// Least-squares solution x = V diag(1/w) U^T b from the factors of SVD. Singular values at or below 5e-13
  /// times the largest are treated as zero, so a rank-deficient design still gives finite coefficients.
  static void SVDLinearRegression( const Matrix2D<double>& u, const std::vector<double>& w, const Matrix2D<double>& v,
                                   const std::vector<double>& b, std::vector<double>& x );

  /// Determinant of the leading n x n block of a symmetric positive definite matrix, through its Cholesky
  /// factorisation. A matrix that is not positive definite gives 0 (a singular covariance matrix has determinant
  /// 0); one holding a value that is not finite gives not-a-number.
  template <class T> static T CholeskyDeterminant( const Matrix2D<T>& matrix, const int n );
};

} // namespace plix
