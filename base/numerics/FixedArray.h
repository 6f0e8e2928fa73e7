#pragma once

#include <algorithm>
#include <cstddef>

namespace plix
{

/// N elements of T stored contiguously in index order, copied by value.
///
/// The default constructor leaves the elements uninitialised so that large arrays of these (transformed grid rows,
/// gradient images) cost nothing to create. Element access is unchecked.
template <size_t NDIM, class T = double> class FixedArray
{
public:
  typedef FixedArray<NDIM, T> Self;
  typedef T ValueType;
  static constexpr size_t Dimension = NDIM;

  FixedArray() {}

  /// Every element set to the same value.
  explicit FixedArray( const T& value ) { std::fill( begin(), end(), value ); }

  /// Element-wise conversion from another element type.
  template <class T2> explicit FixedArray( const FixedArray<NDIM, T2>& other )
  {
    for ( size_t i = 0; i < NDIM; ++i )
      m_Data[i] = static_cast<T>( other[i] );
  }

  /// The first N values behind a pointer, each converted to T.
  template <class T2> static Self FromPointer( const T2* const values )
  {
    Self result;
    for ( size_t i = 0; i < NDIM; ++i )
      result[i] = static_cast<T>( values[i] );
    return result;
  }

  T& operator[]( const size_t i ) { return m_Data[i]; }
  const T& operator[]( const size_t i ) const { return m_Data[i]; }

  T* begin() { return m_Data; }
  T* end() { return m_Data + NDIM; }
  const T* begin() const { return m_Data; }
  const T* end() const { return m_Data + NDIM; }

  static constexpr size_t Size() { return NDIM; }

protected:
  T m_Data[NDIM];
};

template <size_t NDIM, class T>
bool
operator==( const FixedArray<NDIM, T>& lhs, const FixedArray<NDIM, T>& rhs )
{
  return std::equal( lhs.begin(), lhs.end(), rhs.begin() );
}

} // namespace plix
