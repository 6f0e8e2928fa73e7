#pragma once

#include <system/Exception.h>
#include <system/InternalCheck.h>
#include <system/SmartPointer.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace plix
{

/// Numeric vector whose length is known only at run time: every parameter and gradient vector of the system.
///
/// A vector either owns its elements or is a view on memory owned elsewhere (the parameters of several
/// transformations packed into one optimiser vector). Owned elements come from array new; memory handed over
/// with the free flag set must come from array new as well. Element access is unchecked.
template <class T = double> class Vector
{
public:
  typedef Vector<T> Self;
  typedef SmartPointer<Self> SmartPtr;

  /// dim elements, all set to value; dimension 0 gives no elements at all.
  explicit Vector( const size_t dim = 0, const T value = 0 ) : m_Dim( dim ), m_Elements( nullptr ), m_FreeElements( false )
  {
    if ( m_Dim )
      {
        m_Elements = new T[m_Dim];
        m_FreeElements = true;
        std::fill( begin(), end(), value );
      }
  }

  /// Over existing elements; they are freed by this vector only when freeElements is set.
  Vector( const size_t dim, T* const elements, const bool freeElements )
      : m_Dim( dim ), m_Elements( elements ), m_FreeElements( freeElements )
  {}

  /// Owning copy of the other's elements from offset on: length of them, at most what lies behind the offset;
  /// length 0 means all of them.
  Vector( const Self& other, const size_t length = 0, const size_t offset = 0 ) : m_Dim( 0 ), m_Elements( nullptr ), m_FreeElements( false )
  {
    const size_t behind = ( offset < other.m_Dim ) ? other.m_Dim - offset : 0;
    m_Dim = length ? std::min( length, behind ) : behind;
    if ( m_Dim )
      {
        m_Elements = new T[m_Dim];
        m_FreeElements = true;
        std::copy( other.m_Elements + offset, other.m_Elements + offset + m_Dim, m_Elements );
      }
  }

  SmartPtr Clone( const size_t length = 0, const size_t offset = 0 ) const { return SmartPtr( new Self( *this, length, offset ) ); }

  ~Vector() { this->Release(); }

  /// Takes the other's dimension, reallocating only when it differs; a view of the same dimension is written
  /// through, so assignment into a view updates the memory it looks at.
  Self& operator=( const Self& other )
  {
    if ( this == &other )
      return *this;
    if ( m_Dim != other.m_Dim )
      {
        this->Release();
        m_Dim = other.m_Dim;
      }
    if ( !m_Elements && m_Dim )
      {
        m_Elements = new T[m_Dim];
        m_FreeElements = true;
      }
    std::copy( other.begin(), other.end(), m_Elements );
    return *this;
  }

  T& operator[]( const size_t i ) { return m_Elements[i]; }
  const T& operator[]( const size_t i ) const { return m_Elements[i]; }

  size_t Dim() const { return m_Dim; }
  T* GetElements() { return m_Elements; }
  const T* GetElements() const { return m_Elements; }

  T* begin() { return m_Elements; }
  T* end() { return m_Elements + m_Dim; }
  const T* begin() const { return m_Elements; }
  const T* end() const { return m_Elements + m_Dim; }

  Self& operator+=( const Self& delta )
  {
    this->CheckSameDimension( delta );
    for ( size_t i = 0; i < m_Dim; ++i )
      m_Elements[i] += delta.m_Elements[i];
    return *this;
  }

  Self& operator-=( const Self& delta )
  {
    this->CheckSameDimension( delta );
    for ( size_t i = 0; i < m_Dim; ++i )
      m_Elements[i] -= delta.m_Elements[i];
    return *this;
  }

  Self& operator*=( const T factor )
  {
    for ( size_t i = 0; i < m_Dim; ++i )
      m_Elements[i] *= factor;
    return *this;
  }

  /// A new owned block when the dimension changes (none for 0); old contents are not kept.
  Self& SetDim( const size_t dim, const bool zero = true )
  {
    if ( dim != m_Dim )
      {
        this->Release();
        m_Dim = dim;
        if ( m_Dim )
          {
            m_Elements = new T[m_Dim];
            m_FreeElements = true;
          }
      }
    if ( zero )
      this->Clear();
    return *this;
  }

  /// Like SetDim, but keeps the common prefix; with zero set the added tail is zeroed, else left uninitialised.
  Self& AdjustDimension( const size_t dim, const bool zero = true )
  {
    if ( dim == m_Dim )
      return *this;

    T* const elements = dim ? new T[dim] : nullptr;
    if ( elements )
      {
        const size_t common = std::min( dim, m_Dim );
        std::copy( m_Elements, m_Elements + common, elements );
        if ( zero )
          std::fill( elements + common, elements + dim, T( 0 ) );
      }

    this->Release();
    m_Dim = dim;
    m_Elements = elements;
    m_FreeElements = ( elements != nullptr );
    return *this;
  }

  Self& SetAll( const T value )
  {
    std::fill( begin(), end(), value );
    return *this;
  }

  Self& Clear() { return this->SetAll( T( 0 ) ); }

  /// count values (at most Dim; 0 means Dim) from the given array.
  Self& SetFromArray( const T* const values, const size_t count = 0 )
  {
    const size_t n = count ? std::min( count, m_Dim ) : m_Dim;
    std::copy( values, values + n, m_Elements );
    return *this;
  }

  /// Writes the other's first count elements to this vector from offset on; count 0 means as many as fit.
  Self& CopyToOffset( const Self& other, const size_t offset = 0, const size_t count = 0 )
  {
    const size_t behind = ( offset < m_Dim ) ? m_Dim - offset : 0;
    const size_t n = count ? count : std::min( other.m_Dim, behind );
    PLIX_INTERNAL_CHECK( n <= other.m_Dim && n <= behind );
    std::copy( other.m_Elements, other.m_Elements + n, m_Elements + offset );
    return *this;
  }

  /// Sorts count elements from offset on in ascending order (count 0: all behind the offset).
  void Sort( const size_t offset = 0, const size_t count = 0 )
  {
    const size_t behind = ( offset < m_Dim ) ? m_Dim - offset : 0;
    const size_t n = count ? std::min( count, behind ) : behind;
    if ( n > 1 )
      qsort( m_Elements + offset, n, sizeof( T ), Self::Compare );
  }

  /// Comparison for qsort: 1, 0 or -1. Not-a-number sorts behind all numbers, which keeps the order total; an
  /// inconsistent comparison would leave the C library's sort free to misbehave.
  static int Compare( const void* a, const void* b )
  {
    const T& x = *static_cast<const T*>( a );
    const T& y = *static_cast<const T*>( b );
    if ( x < y )
      return -1;
    if ( y < x )
      return 1;
    const bool xNaN = std::isnan( x ), yNaN = std::isnan( y );
    return ( xNaN == yNaN ) ? 0 : ( xNaN ? 1 : -1 );
  }

  /// Largest absolute element; 0 for an empty vector.
  T MaxNorm() const
  {
    T result = 0;
    for ( size_t i = 0; i < m_Dim; ++i )
      result = std::max<T>( result, std::abs( m_Elements[i] ) );
    return result;
  }

  T EuclidNorm() const
  {
    T sum = 0;
    for ( size_t i = 0; i < m_Dim; ++i )
      sum += m_Elements[i] * m_Elements[i];
    return std::sqrt( sum );
  }

private:
  size_t m_Dim;
  T* m_Elements;
  bool m_FreeElements;

  /// Gives up the elements, freeing them only when owned; the dimension is left to the caller.
  void Release()
  {
    if ( m_FreeElements )
      delete[] m_Elements;
    m_Elements = nullptr;
    m_FreeElements = false;
  }

  void CheckSameDimension( const Self& delta ) const
  {
    if ( m_Dim != delta.m_Dim )
      InternalCheckFailed( "Dim == delta.Dim", __FILE__, __LINE__ );
  }
};

/// Dot product. Vectors of different lengths throw plix::Exception: one of them is not what the caller meant.
template <class T>
T
operator*( const Vector<T>& a, const Vector<T>& b )
{
  if ( a.Dim() != b.Dim() )
    throw Exception( "dot product of vectors of lengths " + std::to_string( a.Dim() ) + " and " + std::to_string( b.Dim() ) );

  T sum = 0;
  for ( size_t i = 0; i < a.Dim(); ++i )
    sum += a[i] * b[i];
  return sum;
}

} // namespace plix
