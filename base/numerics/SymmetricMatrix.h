#pragma once

#include <cstddef>
#include <vector>

namespace plix
{

/// Symmetric N x N matrix stored as its lower triangle: (i, j) and (j, i) are one storage cell.
template <class T = double> class SymmetricMatrix
{
public:
  typedef SymmetricMatrix<T> Self;

  /// All elements zero.
  explicit SymmetricMatrix( const size_t dim = 0 ) : m_Dim( dim ), m_Elements( NumberOfElements( dim ), T( 0 ) ) {}

  size_t Dim() const { return m_Dim; }

  /// Storage for the new dimension; cells are kept by storage position and new cells are zero.
  void Resize( const size_t dim )
  {
    m_Dim = dim;
    m_Elements.resize( NumberOfElements( dim ), T( 0 ) );
  }

  T& operator()( const size_t i, const size_t j ) { return m_Elements[Index( i, j )]; }
  const T& operator()( const size_t i, const size_t j ) const { return m_Elements[Index( i, j )]; }

  static size_t NumberOfElements( const size_t dim ) { return ( dim * ( dim + 1 ) ) >> 1; }

private:
  size_t m_Dim;
  std::vector<T> m_Elements;

  static size_t Index( const size_t i, const size_t j )
  {
    return ( j <= i ) ? j + ( ( i * ( i + 1 ) ) >> 1 ) : i + ( ( j * ( j + 1 ) ) >> 1 );
  }
};

} // namespace plix
