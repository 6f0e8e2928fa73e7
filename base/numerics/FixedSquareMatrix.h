#pragma once

#include <base/numerics/FixedVector.h>

#include <system/Exception.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace plix
{

/// Square matrix of compile-time order N, row-major: element [i][j] is row i, column j.
///
/// Points are row vectors multiplied from the left (see the vector-matrix products below). The default
/// constructor leaves the elements uninitialised; Identity() and Zero() give the two constant matrices.
template <size_t NDIM, class T = double> class FixedSquareMatrix
{
public:
  typedef FixedSquareMatrix<NDIM, T> Self;
  typedef T ScalarType;
  static constexpr size_t Dimension = NDIM;

  /// Thrown when a matrix cannot be inverted or decomposed. It carries no text: catchers tell it by its type
  /// and print their own message.
  class SingularMatrixException : public Exception
  {
  public:
    SingularMatrixException() : Exception( "", nullptr ) {}
  };

  FixedSquareMatrix() {}

  /// N*N values in row order; a null pointer leaves the elements uninitialised.
  explicit FixedSquareMatrix( const T* const values )
  {
    if ( values )
      this->Set( values );
  }

  explicit FixedSquareMatrix( const T ( &matrix )[NDIM][NDIM] )
  {
    std::copy( &matrix[0][0], &matrix[0][0] + NDIM * NDIM, &m_Matrix[0][0] );
  }

  /// The block of a larger matrix whose element (0, 0) is (rowOffset, columnOffset); the block must fit.
  template <size_t NDIM2>
  requires( NDIM2 > NDIM ) FixedSquareMatrix( const FixedSquareMatrix<NDIM2, T>& other, const size_t rowOffset, const size_t columnOffset )
  {
    for ( size_t i = 0; i < NDIM; ++i )
      for ( size_t j = 0; j < NDIM; ++j )
        m_Matrix[i][j] = other[i + rowOffset][j + columnOffset];
  }

  /// N*N values in row order.
  Self& Set( const T* const values )
  {
    std::copy( values, values + NDIM * NDIM, &m_Matrix[0][0] );
    return *this;
  }

  /// Row i, so that [i][j] reads element (i, j); unchecked.
  T* operator[]( const size_t i ) { return m_Matrix[i]; }
  const T* operator[]( const size_t i ) const { return m_Matrix[i]; }

  static const Self& Identity()
  {
    static const Self identity = MakeDiagonal( T( 1 ) );
    return identity;
  }

  static const Self& Zero()
  {
    static const Self zero = MakeDiagonal( T( 0 ) );
    return zero;
  }

  /// Product this * other.
  Self operator*( const Self& other ) const
  {
    Self result;
    for ( size_t i = 0; i < NDIM; ++i )
      for ( size_t j = 0; j < NDIM; ++j )
        {
          T sum = m_Matrix[i][0] * other[0][j];
          for ( size_t k = 1; k < NDIM; ++k )
            sum += m_Matrix[i][k] * other[k][j];
          result[i][j] = sum;
        }
    return result;
  }

  Self& operator*=( const Self& other ) { return *this = *this * other; }

  Self GetTranspose() const
  {
    Self result;
    for ( size_t i = 0; i < NDIM; ++i )
      for ( size_t j = 0; j < NDIM; ++j )
        result[i][j] = m_Matrix[j][i];
    return result;
  }

  /// Gauss-Jordan elimination with partial pivoting. Only an exactly zero pivot counts as singular, so nearly
  /// singular matrices give large but finite inverses; callers that care test the result.
  Self GetInverse() const
  {
    Self work( *this );
    Self inverse = Identity();
    for ( size_t col = 0; col < NDIM; ++col )
      {
        size_t pivotRow = col;
        T pivotAbs = std::abs( work[col][col] );
        for ( size_t row = col + 1; row < NDIM; ++row )
          {
            const T candidate = std::abs( work[row][col] );
            if ( candidate > pivotAbs )
              {
                pivotRow = row;
                pivotAbs = candidate;
              }
          }

        if ( pivotAbs == 0 )
          throw SingularMatrixException();

        if ( pivotRow != col )
          {
            std::swap_ranges( work[col], work[col] + NDIM, work[pivotRow] );
            std::swap_ranges( inverse[col], inverse[col] + NDIM, inverse[pivotRow] );
          }

        const T pivot = work[col][col];
        for ( size_t j = col + 1; j < NDIM; ++j )
          work[col][j] /= pivot;
        for ( size_t j = 0; j < NDIM; ++j )
          inverse[col][j] /= pivot;
        work[col][col] = 1;

        for ( size_t row = 0; row < NDIM; ++row )
          {
            if ( row == col )
              continue;
            const T factor = work[row][col];
            for ( size_t j = col + 1; j < NDIM; ++j )
              work[row][j] -= factor * work[col][j];
            for ( size_t j = 0; j < NDIM; ++j )
              inverse[row][j] -= factor * inverse[col][j];
            work[row][col] = 0;
          }
      }
    return inverse;
  }

protected:
  T m_Matrix[NDIM][NDIM];

private:
  static Self MakeDiagonal( const T diagonal )
  {
    Self result;
    for ( size_t i = 0; i < NDIM; ++i )
      for ( size_t j = 0; j < NDIM; ++j )
        result[i][j] = ( i == j ) ? diagonal : T( 0 );
    return result;
  }
};

/// Row vector times 3x3 matrix: w[i] = sum over j of v[j] * M[j][i].
template <class T, class T2>
FixedVector<3, T>
operator*( const FixedVector<3, T>& v, const FixedSquareMatrix<3, T2>& m )
{
  FixedVector<3, T> result;
  for ( size_t i = 0; i < 3; ++i )
    result[i] = v[0] * m[0][i] + v[1] * m[1][i] + v[2] * m[2][i];
  return result;
}

template <class T, class T2>
FixedVector<3, T>&
operator*=( FixedVector<3, T>& v, const FixedSquareMatrix<3, T2>& m )
{
  return v = v * m;
}

/// Homogeneous point transformation by a 4x4 matrix: the point is (v, 1), so row 3 adds the translation;
/// column 3 is ignored.
template <class T, class T2>
FixedVector<3, T>
operator*( const FixedVector<3, T>& v, const FixedSquareMatrix<4, T2>& m )
{
  FixedVector<3, T> result;
  for ( size_t i = 0; i < 3; ++i )
    result[i] = v[0] * m[0][i] + v[1] * m[1][i] + v[2] * m[2][i] + m[3][i];
  return result;
}

template <class T, class T2>
FixedVector<3, T>&
operator*=( FixedVector<3, T>& v, const FixedSquareMatrix<4, T2>& m )
{
  return v = v * m;
}

} // namespace plix
