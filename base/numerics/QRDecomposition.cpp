/*
 * Factorises a matrix once with ALGLIB and hands out the factors Q and R on demand. Both
 * constructors copy their input into m_Compact and call Factorize, which overwrites that copy with
 * the compact factorisation and fills m_Tau. GetQ and GetR each expand it through Unpack at their
 * first call and keep the result, so they return a reference to the kept matrix, and a change made
 * through it is seen by later callers.
 */
#include <base/numerics/QRDecomposition.h>

#include <base/numerics/AlglibInterop.h>

#include <libalglib/linalg.h>

#include <string>

namespace plix
{

namespace
{

std::string
Describe( const size_t rows, const size_t columns )
{
  return "QR factorisation of a " + std::to_string( rows ) + " x " + std::to_string( columns ) + " matrix";
}

} // namespace

template <class T>
QRDecomposition<T>::QRDecomposition( const MatrixType& matrix )
    : m_Rows( matrix.NumberOfRows() ), m_Columns( matrix.NumberOfColumns() ), m_Compact( matrix )
{
  this->Factorize();
}

template <class T>
QRDecomposition<T>::QRDecomposition( const FixedSquareMatrix<3, T>& matrix ) : m_Rows( 3 ), m_Columns( 3 ), m_Compact( 3, 3, matrix[0] )
{
  this->Factorize();
}

template <class T>
void
QRDecomposition<T>::Factorize()
{
  alglib::real_2d_array a;
  AlglibInterop::ToAlglib( m_Compact, m_Rows, m_Columns, a );
  alglib::real_1d_array tau;
  AlglibInterop::Run( Describe( m_Rows, m_Columns ), [&] { alglib::rmatrixqr( a, m_Rows, m_Columns, tau ); } );

  for ( size_t i = 0; i < m_Rows; ++i )
    for ( size_t j = 0; j < m_Columns; ++j )
      m_Compact[i][j] = static_cast<T>( a( i, j ) );
  // There is one coefficient per reflector, and rmatrixqr makes min(rows, columns) of them: a 5 x
  // 3 matrix gives 3.
  m_Tau.resize( tau.length() );
  for ( size_t k = 0; k < m_Tau.size(); ++k )
    m_Tau[k] = static_cast<T>( tau( k ) );
}

template <class T>
typename QRDecomposition<T>::MatrixType&
QRDecomposition<T>::GetQ()
{
  if ( !m_Q )
    {
      alglib::real_1d_array tau;
      tau.setcontent( m_Tau.size(), m_Tau.data() );
      m_Q = this->Unpack( "Q", [&]( const alglib::real_2d_array& compact, alglib::real_2d_array& q ) {
        // Only the first m_Columns columns of Q are requested. For a 5 x 3 matrix both Q and R
        // come out 5 x 3, and A is Q times the top three rows of R, the other two being zero.
        alglib::rmatrixqrunpackq( compact, m_Rows, m_Columns, tau, m_Columns, q );
      } );
    }
  return *m_Q;
}

template <class T>
typename QRDecomposition<T>::MatrixType&
QRDecomposition<T>::GetR()
{
  if ( !m_R )
    {
      // R needs no tau, because it stands ready on and above the diagonal of the compact form.
      m_R = this->Unpack( "R", [&]( const alglib::real_2d_array& compact, alglib::real_2d_array& r ) {
        alglib::rmatrixqrunpackr( compact, m_Rows, m_Columns, r );
      } );
    }
  return *m_R;
}

template <class T>
typename QRDecomposition<T>::MatrixPtrType
QRDecomposition<T>::Unpack( const char* factor,
                            const std::function<void( const alglib::real_2d_array&, alglib::real_2d_array& )>& unpack ) const
{
  alglib::real_2d_array compact;
  AlglibInterop::ToAlglib( m_Compact, m_Rows, m_Columns, compact );
  alglib::real_2d_array result;
  AlglibInterop::Run( Describe( m_Rows, m_Columns ) + ", unpacking " + factor, [&] { unpack( compact, result ); } );

  MatrixPtrType matrix( new MatrixType );
  AlglibInterop::FromAlglib( result, m_Rows, m_Columns, *matrix );
  return matrix;
}

// GetQ passes m_Tau.data() straight to ALGLIB's array of double, so another element type would
// need a conversion there first.
template class QRDecomposition<double>;

} // namespace plix
