#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace plix
{

/// Dense row-major matrix whose shape is known only at run time.
///
/// The elements lie in one contiguous block so that the matrix can be filled and copied with single block
/// operations; the base vector holds one pointer per row into that block, so [i][j] is element (i, j). The
/// block is owned through row pointer 0. An empty matrix keeps one null row pointer.
template <class T = double> class Matrix2D : public std::vector<T*>
{
public:
  typedef Matrix2D<T> Self;
  typedef std::vector<T*> Superclass;

  Matrix2D() : Superclass( 1, nullptr ) {}

  /// rows x columns elements, copied in row order from the given values or left uninitialised without them.
  Matrix2D( const size_t rows, const size_t columns, const T* const values = nullptr ) : Superclass()
  {
    this->Allocate( rows, columns );
    if ( values )
      std::copy( values, values + m_NumberOfElements, ( *this )[0] );
  }

  Matrix2D( const Self& other ) : Superclass()
  {
    this->Allocate( other.m_NumberOfRows, other.m_NumberOfColumns );
    std::copy( other[0], other[0] + m_NumberOfElements, ( *this )[0] );
  }

  Self& operator=( const Self& other )
  {
    if ( this != &other )
      {
        this->Resize( other.m_NumberOfRows, other.m_NumberOfColumns );
        std::copy( other[0], other[0] + m_NumberOfElements, ( *this )[0] );
      }
    return *this;
  }

  ~Matrix2D() { delete[]( *this )[0]; }

  size_t NumberOfRows() const { return m_NumberOfRows; }
  size_t NumberOfColumns() const { return m_NumberOfColumns; }

  /// A new uninitialised block when the shape changes; the contents are not kept.
  void Resize( const size_t rows, const size_t columns )
  {
    if ( rows == m_NumberOfRows && columns == m_NumberOfColumns )
      return;
    delete[]( *this )[0];
    this->Allocate( rows, columns );
  }

  void SetAll( const T value ) { std::fill( ( *this )[0], ( *this )[0] + m_NumberOfElements, value ); }
  void SetAllToZero() { this->SetAll( T( 0 ) ); }

private:
  size_t m_NumberOfElements = 0;
  size_t m_NumberOfColumns = 0;
  size_t m_NumberOfRows = 0;

  /// Sets shape, block and row pointers; the previous block must already be released.
  void Allocate( const size_t rows, const size_t columns )
  {
    m_NumberOfRows = rows;
    m_NumberOfColumns = columns;
    m_NumberOfElements = rows * columns;
    T* const block = m_NumberOfElements ? new T[m_NumberOfElements] : nullptr;
    this->Superclass::assign( std::max<size_t>( rows, 1 ), nullptr );
    for ( size_t row = 0; row < rows; ++row )
      ( *this )[row] = block ? block + row * columns : nullptr;
  }
};

} // namespace plix
