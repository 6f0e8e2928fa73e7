#pragma once

#include <base/numerics/FixedArray.h>

#include <cmath>
#include <cstddef>
#include <istream>
#include <ostream>
#include <type_traits>

namespace plix
{

/// Fixed-length vector with arithmetic: the point, direction, voxel-size and grid-index type of the system.
///
/// Points are row vectors; products with matrices multiply the vector from the left (see FixedSquareMatrix.h).
/// Adds no data to FixedArray, so the default constructor leaves the elements uninitialised too.
template <size_t NDIM, class T = double> class FixedVector : public FixedArray<NDIM, T>
{
public:
  typedef FixedVector<NDIM, T> Self;
  typedef FixedArray<NDIM, T> Superclass;

  FixedVector() {}

  explicit FixedVector( const T& value ) : Superclass( value ) {}

  /// Element-wise conversion from an array or vector of another element type (grid index to coordinate, ...).
  template <class T2> explicit FixedVector( const FixedArray<NDIM, T2>& other ) : Superclass( other ) {}

  explicit FixedVector( const FixedArray<NDIM, T>& other ) : Superclass( other ) {}

  template <class T2> static Self FromPointer( const T2* const values ) { return Self( Superclass::FromPointer( values ) ); }

  Self& operator+=( const Self& other )
  {
    for ( size_t i = 0; i < NDIM; ++i )
      this->m_Data[i] += other.m_Data[i];
    return *this;
  }

  Self& operator-=( const Self& other )
  {
    for ( size_t i = 0; i < NDIM; ++i )
      this->m_Data[i] -= other.m_Data[i];
    return *this;
  }

  /// Element-wise product.
  Self& operator*=( const Self& other )
  {
    for ( size_t i = 0; i < NDIM; ++i )
      this->m_Data[i] *= other.m_Data[i];
    return *this;
  }

  /// Element-wise quotient.
  Self& operator/=( const Self& other )
  {
    for ( size_t i = 0; i < NDIM; ++i )
      this->m_Data[i] /= other.m_Data[i];
    return *this;
  }

  Self& operator*=( const T scalar )
  {
    for ( size_t i = 0; i < NDIM; ++i )
      this->m_Data[i] *= scalar;
    return *this;
  }

  /// Integer division for integer vectors.
  Self& operator/=( const T scalar )
  {
    for ( size_t i = 0; i < NDIM; ++i )
      this->m_Data[i] /= scalar;
    return *this;
  }

  Self& AddScalar( const T value )
  {
    for ( size_t i = 0; i < NDIM; ++i )
      this->m_Data[i] += value;
    return *this;
  }

  T SumOfSquares() const
  {
    T sum = this->m_Data[0] * this->m_Data[0];
    for ( size_t i = 1; i < NDIM; ++i )
      sum += this->m_Data[i] * this->m_Data[i];
    return sum;
  }

  /// The Euclidean length.
  auto RootSumOfSquares() const { return std::sqrt( this->SumOfSquares() ); }

  T MaxAbsValue() const
  {
    T result = std::abs( this->m_Data[0] );
    for ( size_t i = 1; i < NDIM; ++i )
      result = std::max<T>( result, std::abs( this->m_Data[i] ) );
    return result;
  }

  T MinValue() const { return *std::min_element( this->begin(), this->end() ); }
  T MaxValue() const { return *std::max_element( this->begin(), this->end() ); }

  /// Index of the largest element; the first of equal maxima wins.
  size_t MaxIndex() const { return std::max_element( this->begin(), this->end() ) - this->begin(); }

  /// Product of the elements, e.g. the number of grid points from grid dimensions.
  T Product() const
  {
    T product = this->m_Data[0];
    for ( size_t i = 1; i < NDIM; ++i )
      product *= this->m_Data[i];
    return product;
  }
};

template <size_t NDIM, class T>
FixedVector<NDIM, T>
operator+( const FixedVector<NDIM, T>& lhs, const FixedVector<NDIM, T>& rhs )
{
  FixedVector<NDIM, T> result( lhs );
  return result += rhs;
}

template <size_t NDIM, class T>
FixedVector<NDIM, T>
operator-( const FixedVector<NDIM, T>& lhs, const FixedVector<NDIM, T>& rhs )
{
  FixedVector<NDIM, T> result( lhs );
  return result -= rhs;
}

/// Scalar (dot) product, summed in index order.
template <size_t NDIM, class T>
T
operator*( const FixedVector<NDIM, T>& lhs, const FixedVector<NDIM, T>& rhs )
{
  T sum = lhs[0] * rhs[0];
  for ( size_t i = 1; i < NDIM; ++i )
    sum += lhs[i] * rhs[i];
  return sum;
}

/// Each element scaled; the scalar takes the vector's element type (an int scales an index vector).
template <size_t NDIM, class T>
FixedVector<NDIM, T>
operator*( const std::type_identity_t<T> scalar, const FixedVector<NDIM, T>& vector )
{
  FixedVector<NDIM, T> result( vector );
  return result *= scalar;
}

template <size_t NDIM, class T>
FixedVector<NDIM, T>
ComponentMultiply( const FixedVector<NDIM, T>& lhs, const FixedVector<NDIM, T>& rhs )
{
  FixedVector<NDIM, T> result( lhs );
  return result *= rhs;
}

template <size_t NDIM, class T>
FixedVector<NDIM, T>
ComponentDivide( const FixedVector<NDIM, T>& lhs, const FixedVector<NDIM, T>& rhs )
{
  FixedVector<NDIM, T> result( lhs );
  return result /= rhs;
}

template <size_t NDIM, class T>
FixedVector<NDIM, T>
Max( const FixedVector<NDIM, T>& lhs, const FixedVector<NDIM, T>& rhs )
{
  FixedVector<NDIM, T> result;
  for ( size_t i = 0; i < NDIM; ++i )
    result[i] = std::max( lhs[i], rhs[i] );
  return result;
}

template <size_t NDIM, class T>
FixedVector<NDIM, T>
Min( const FixedVector<NDIM, T>& lhs, const FixedVector<NDIM, T>& rhs )
{
  FixedVector<NDIM, T> result;
  for ( size_t i = 0; i < NDIM; ++i )
    result[i] = std::min( lhs[i], rhs[i] );
  return result;
}

/// True only when every element is strictly less: a bound test for indices, not an ordering.
template <size_t NDIM, class T>
bool
operator<( const FixedVector<NDIM, T>& lhs, const FixedVector<NDIM, T>& rhs )
{
  for ( size_t i = 0; i < NDIM; ++i )
    if ( !( lhs[i] < rhs[i] ) )
      return false;
  return true;
}

/// Each element followed by a blank.
template <size_t NDIM, class T>
std::ostream&
operator<<( std::ostream& stream, const FixedVector<NDIM, T>& vector )
{
  for ( size_t i = 0; i < NDIM; ++i )
    stream << vector[i] << " ";
  return stream;
}

/// Whitespace-separated numbers.
template <size_t NDIM, class T>
std::istream&
operator>>( std::istream& stream, FixedVector<NDIM, T>& vector )
{
  for ( size_t i = 0; i < NDIM; ++i )
    stream >> vector[i];
  return stream;
}

} // namespace plix
