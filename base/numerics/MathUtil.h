#pragma once

#include <base/numerics/Matrix2D.h>
#include <base/numerics/Units.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace plix
{

/// Static numeric helpers: trigonometry on unit-tagged angles, the dense decompositions, scalar helpers and the
/// process-wide uniform random numbers.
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

  template <class T> static T Square( const T x ) { return x * x; }

  /// Nearest integer, halves rounded toward positive infinity.
  template <class T> static int Round( const T x ) { return static_cast<int>( std::floor( x + 0.5 ) ); }

  /// -1, 0 or 1; negative zero counts as zero.
  template <class T> static T Sign( const T x ) { return ( x < 0 ) ? -1 : ( ( x == 0 ) ? 0 : 1 ); }

  /// Integers are always finite; floating values are unless infinite or not a number.
  template <class T> static bool IsFinite( const T x )
  {
    if constexpr ( std::is_floating_point_v<T> )
      return std::isfinite( x );
    else
      return true;
  }

  /// The entropy term x ln x, with 0 ln 0 = 0.
  template <class T> static T plogp( const T x ) { return ( x > 0 ) ? x * std::log( x ) : 0; }

  /// Length of the overlap of [a0, a1] and [b0, b1]; negative when they are apart.
  template <class T> static T Intersect( const T a0, const T a1, const T b0, const T b1 )
  {
    return std::min( a1, b1 ) - std::max( a0, b0 );
  }

  /// Smallest of the first count values (count at least 1).
  template <class T> static T Min( const size_t count, const T* const values )
  {
    T result = values[0];
    for ( size_t i = 1; i < count; ++i )
      result = std::min( result, values[i] );
    return result;
  }

  template <class T> static T Mean( const size_t count, const T* const values )
  {
    T sum = 0;
    for ( size_t i = 0; i < count; ++i )
      sum += values[i];
    return sum / count;
  }

  /// Variance about a given mean, with the deviations' own mean removed; unbiased (count - 1) on request.
  template <class T> static T Variance( const size_t count, const T* const values, const T mean, const bool unbiased = false )
  {
    T sumOfDeviations = 0, sumOfSquares = 0;
    for ( size_t i = 0; i < count; ++i )
      {
        const T deviation = values[i] - mean;
        sumOfDeviations += deviation;
        sumOfSquares += deviation * deviation;
      }

    const T sum = sumOfSquares - sumOfDeviations * sumOfDeviations / count;
    if ( unbiased && ( count > 1 ) )
      return sum / ( count - 1 );
    if ( count > 0 )
      return sum / count;
    return 0;
  }

  template <class T> static T Mean( const std::vector<T>& values ) { return Mean( values.size(), values.data() ); }

  template <class T> static T Variance( const std::vector<T>& values, const T mean, const bool unbiased = false )
  {
    return Variance( values.size(), values.data(), mean, unbiased );
  }

  /// Pearson correlation of the first min(|x|, |y|) pairs. 1e-20 is added to the denominator, so series without
  /// variance correlate with 0.
  template <class T> static T Correlation( const std::vector<T>& x, const std::vector<T>& y )
  {
    const size_t n = std::min( x.size(), y.size() );
    T meanX = 0, meanY = 0;
    for ( size_t i = 0; i < n; ++i )
      {
        meanX += x[i];
        meanY += y[i];
      }
    meanX /= n;
    meanY /= n;

    T sumXY = 0, sumXX = 0, sumYY = 0;
    for ( size_t i = 0; i < n; ++i )
      {
        sumXY += ( x[i] - meanX ) * ( y[i] - meanY );
        sumXX += ( x[i] - meanX ) * ( x[i] - meanX );
        sumYY += ( y[i] - meanY ) * ( y[i] - meanY );
      }
    return sumXY / ( std::sqrt( sumXX * sumYY ) + 1e-20 );
  }

  /// @name t-tests
  /// Each returns the two-tailed p value and passes the t statistic and the means out. A t statistic that is not
  /// finite (values without variance) gives p = 0 when infinite and not-a-number when not a number. Too few values
  /// for one degree of freedom throw plix::Exception.
  ///@{
  /// Test of the mean against 0 (at least 2 values).
  static double TTest( const std::vector<double>& values, double& t, double& mean );

  /// Pooled-variance test of two independent samples (each at least 1 value, at least 3 in all). Two samples
  /// without variance give p = 1 for equal and 0 for different means.
  static double TTest( const std::vector<double>& x, const std::vector<double>& y, double& t, double& meanX, double& meanY );

  /// Test of paired samples, x[i] with y[i] (equal counts, at least 2 pairs).
  static double PairedTTest( const std::vector<double>& x, const std::vector<double>& y, double& t, double& meanX, double& meanY );
  ///@}

  /// The t statistic of a correlation coefficient with d degrees of freedom: r sqrt(d / (1 - r^2)).
  static double TStatFromCorrelation( const double r, const int d ) { return r * std::sqrt( d / ( 1 - r * r ) ); }

  /// Two-tailed p value of a t statistic with d >= 1 degrees of freedom (fewer throw plix::Exception): 1 at t = 0,
  /// 0 for an infinite t, not-a-number for a t that is not a number.
  static double ProbabilityFromTStat( const double t, const int d );

  /// Next value in [0, 1) of the process-wide generator, seeded once from the time and rand().
  /// Not locked: callers draw their numbers from one thread.
  static double UniformRandom();
};

} // namespace plix
