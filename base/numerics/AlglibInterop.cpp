/*
 * Moves matrices element by element into and out of ALGLIB arrays and turns ALGLIB's error type
 * into the library's Exception. SymmetricEigenDecomposition follows the whole path: it fills an
 * array, makes the ALGLIB call through Run, then copies back what the call returned. Callers see
 * one error type, while a decomposition that fails to converge is handled apart, as a warning.
 */
#include <base/numerics/AlglibInterop.h>

#include <system/Console.h>
#include <system/Exception.h>

#include <libalglib/linalg.h>

namespace plix
{

namespace AlglibInterop
{

void
Run( const std::string& operation, const std::function<void()>& call )
{
  try
    {
      call();
    }
  catch ( const alglib::ap_error& error )
    {
      // Only ap_error is translated; any other exception thrown by the call passes through
      // unchanged.
      throw Exception( operation + ": " + error.msg );
    }
}

template <class T>
void
ToAlglib( const Matrix2D<T>& from, const size_t rows, const size_t columns, alglib::real_2d_array& to )
{
  to.setlength( rows, columns );
  for ( size_t i = 0; i < rows; ++i )
    for ( size_t j = 0; j < columns; ++j )
      to( i, j ) = from[i][j];
}

// The template body is visible only in this source file, so each element type used elsewhere needs
// its own instantiation here.
template void ToAlglib( const Matrix2D<double>&, const size_t, const size_t, alglib::real_2d_array& );
template void ToAlglib( const Matrix2D<float>&, const size_t, const size_t, alglib::real_2d_array& );

void
FromAlglib( const alglib::real_2d_array& from, const size_t rows, const size_t columns, Matrix2D<double>& to )
{
  to.Resize( rows, columns );
  for ( size_t i = 0; i < rows; ++i )
    for ( size_t j = 0; j < columns; ++j )
      to[i][j] = from( i, j );
}

template <class T>
void
SymmetricEigenDecomposition( const SymmetricMatrix<T>& matrix, const bool readUpperTriangle, std::vector<T>& eigenvalues,
                             Matrix2D<double>& eigenvectors )
{
  const size_t n = matrix.Dim();
  alglib::real_2d_array a;
  a.setlength( n, n );
  for ( size_t i = 0; i < n; ++i )
    for ( size_t j = 0; j < n; ++j )
      a( i, j ) = matrix( i, j );

  alglib::real_1d_array d;
  alglib::real_2d_array z;
  // An ALGLIB error leaves through Run as an exception, so a false value after the call means
  // non-convergence only.
  bool converged = false;
  Run( "symmetric eigen-decomposition of order " + std::to_string( n ),
       [&] { converged = alglib::smatrixevd( a, n, 1 /*eigenvectors needed*/, readUpperTriangle, d, z ); } );
  if ( !converged )
    StdErr << "WARNING: smatrixevd did not converge\n";

  // Without convergence ALGLIB may leave its outputs unsized; only what it returned is copied.
  eigenvalues.assign( n, T( 0 ) );
  // With n = 3 and an unsized d the bound is 0, so the three zeros assigned above remain.
  for ( size_t k = 0; k < std::min<size_t>( n, d.length() ); ++k )
    eigenvalues[k] = static_cast<T>( d( k ) );
  eigenvectors.Resize( n, n );
  eigenvectors.SetAllToZero();
  // Rows and columns are bounded separately, so elements that z does not supply stay zero.
  for ( size_t i = 0; i < std::min<size_t>( n, z.rows() ); ++i )
    for ( size_t j = 0; j < std::min<size_t>( n, z.cols() ); ++j )
      eigenvectors[i][j] = z( i, j );
}

template void SymmetricEigenDecomposition( const SymmetricMatrix<double>&, const bool, std::vector<double>&, Matrix2D<double>& );
template void SymmetricEigenDecomposition( const SymmetricMatrix<float>&, const bool, std::vector<float>&, Matrix2D<double>& );

} // namespace AlglibInterop

} // namespace plix
