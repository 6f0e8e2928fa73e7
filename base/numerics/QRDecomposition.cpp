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
      alglib::real_2d_array a;
      AlglibInterop::ToAlglib( m_Compact, m_Rows, m_Columns, a );
      alglib::real_1d_array tau;
      tau.setcontent( m_Tau.size(), m_Tau.data() );
      alglib::real_2d_array q;
      AlglibInterop::Run( Describe( m_Rows, m_Columns ) + ", unpacking Q",
                          [&] { alglib::rmatrixqrunpackq( a, m_Rows, m_Columns, tau, m_Columns, q ); } );

      m_Q = MatrixPtrType( new MatrixType );
      AlglibInterop::FromAlglib( q, m_Rows, m_Columns, *m_Q );
    }
  return *m_Q;
}

template <class T>
typename QRDecomposition<T>::MatrixType&
QRDecomposition<T>::GetR()
{
  if ( !m_R )
    {
      alglib::real_2d_array a;
      AlglibInterop::ToAlglib( m_Compact, m_Rows, m_Columns, a );
      alglib::real_2d_array r;
      AlglibInterop::Run( Describe( m_Rows, m_Columns ) + ", unpacking R", [&] { alglib::rmatrixqrunpackr( a, m_Rows, m_Columns, r ); } );

      m_R = MatrixPtrType( new MatrixType );
      AlglibInterop::FromAlglib( r, m_Rows, m_Columns, *m_R );
    }
  return *m_R;
}

template class QRDecomposition<double>;

} // namespace plix
