/*
 * Dense decompositions built on ALGLIB, and the process-wide random numbers. SVD and
 * CholeskyDeterminant copy their input into ALGLIB arrays and run the solver inside
 * AlglibInterop::Run, with a text naming the operation. SVDLinearRegression is plain loops over
 * the factors that SVD leaves behind, so SVD must run first and its u, w and v be passed on
 * unchanged. The only state kept between calls is the generator in UniformRandom.
 */
#include <base/numerics/MathUtil.h>

#include <base/numerics/AlglibInterop.h>
#include <base/numerics/CRandomMersenne.h>

#include <system/Exception.h>
#include <system/InternalCheck.h>

#include <libalglib/linalg.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace plix
{

void
MathUtil::SVD( Matrix2D<double>& matrix, std::vector<double>& w, Matrix2D<double>& v )
{
  const size_t m = matrix.NumberOfRows();
  const size_t n = matrix.NumberOfColumns();
  const std::string operation = "singular value decomposition of a " + std::to_string( m ) + " x " + std::to_string( n ) + " matrix";
  if ( m < n )
    throw Exception( operation + ": needs at least as many rows as columns" );

  alglib::real_2d_array a;
  AlglibInterop::ToAlglib( matrix, m, n, a );
  w.resize( n );
  v.Resize( n, n );

  alglib::real_1d_array singularValues;
  alglib::real_2d_array u, vt;
  AlglibInterop::Run( operation, [&] {
    alglib::rmatrixsvd( a, m, n, 1 /*left vectors as m x min(m, n)*/, 1 /*V transposed*/, 2 /*additional memory*/, singularValues, u, vt );
  } );

  // With m >= n, u is m x n, so it fits the input matrix without a resize.
  for ( size_t l = 0; l < m; ++l )
    for ( size_t k = 0; k < n; ++k )
      matrix[l][k] = u( l, k );
  for ( size_t k = 0; k < n; ++k )
    {
      w[k] = singularValues( k );
      // ALGLIB returns V transposed; swapping the indices puts the right singular vectors into the
      // columns of v.
      for ( size_t l = 0; l < n; ++l )
        v[l][k] = vt( k, l );
    }
}

void
MathUtil::SVDLinearRegression( const Matrix2D<double>& u, const std::vector<double>& w, const Matrix2D<double>& v,
                               const std::vector<double>& b, std::vector<double>& x )
{
  const size_t m = u.NumberOfRows();
  const size_t n = u.NumberOfColumns();
  PLIX_INTERNAL_CHECK( w.size() == n && v.NumberOfRows() == n && v.NumberOfColumns() == n && b.size() == m );

  // Zeroed because the loop below accumulates into x; without columns the early return also keeps
  // w[0] from being read.
  x.assign( n, 0.0 );
  if ( !n )
    return;

  // Directions whose singular value is negligible against the largest carry no information about the solution;
  // dropping them keeps a rank-deficient design finite instead of dividing by (almost) zero.
  const double cutoff = 1000 * 5e-16 * w[0];
  for ( size_t j = 0; j < n; ++j )
    {
      // Relies on w[0] being the largest value. For w = (4, 1e-12) the cutoff is 2e-12, so the
      // second direction adds nothing. If all values are 0, the strict comparison drops every
      // direction and x stays 0.
      const double inverse = ( w[j] > cutoff ) ? 1.0 / w[j] : 0.0;
      double projection = 0;
      for ( size_t k = 0; k < m; ++k )
        projection += u[k][j] * b[k];
      const double s = inverse * projection;
      for ( size_t l = 0; l < n; ++l )
        x[l] += s * v[l][j];
    }
}

template <class T>
T
MathUtil::CholeskyDeterminant( const Matrix2D<T>& matrix, const int n )
{
  PLIX_INTERNAL_CHECK( n >= 0 && static_cast<size_t>( n ) <= matrix.NumberOfRows()
                       && static_cast<size_t>( n ) <= matrix.NumberOfColumns() );

  alglib::real_2d_array a;
  AlglibInterop::ToAlglib( matrix, n, n, a );
  // Checked before factorising, so that bad input gives not-a-number rather than the 0 that stands
  // for a matrix that is not positive definite.
  for ( int i = 0; i < n; ++i )
    for ( int j = 0; j < n; ++j )
      if ( !std::isfinite( a( i, j ) ) )
        return std::numeric_limits<T>::quiet_NaN();

  bool positiveDefinite = false;
  double determinant = 0;
  AlglibInterop::Run( "Cholesky determinant of order " + std::to_string( n ), [&] {
    // Overwrites a with its Cholesky factor, from which the determinant is then taken; on failure
    // the determinant keeps its initial 0.
    positiveDefinite = alglib::spdmatrixcholesky( a, n, false /*lower triangle*/ );
    if ( positiveDefinite )
      determinant = alglib::spdmatrixcholeskydet( a, n );
  } );
  return static_cast<T>( determinant );
}

// The template body is visible only here, so each element type used elsewhere needs its
// instantiation.
template double MathUtil::CholeskyDeterminant( const Matrix2D<double>&, const int );
template float MathUtil::CholeskyDeterminant( const Matrix2D<float>&, const int );

double
MathUtil::UniformRandom()
{
  // Unsigned arithmetic: the sum wraps instead of overflowing a signed int.
  static const int seed = static_cast<int>( static_cast<unsigned int>( time( nullptr ) ) + 1000u * static_cast<unsigned int>( rand() ) );
  static CRandomMersenne generator( seed );
  return generator.Random();
}

} // namespace plix
