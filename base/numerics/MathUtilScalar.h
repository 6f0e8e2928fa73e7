#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

namespace plix
{

/// Scalar helpers of the numerics layer and the process-wide uniform random numbers.
class MathUtil
{
public:
  template <class T>
  static T Square( const T x )
  {
    return x * x;
  }

  /// Nearest integer, halves rounded toward positive infinity.
  template <class T>
  static int Round( const T x )
  {
    return static_cast<int>( std::floor( x + 0.5 ) );
  }

  /// -1, 0 or 1; negative zero counts as zero.
  template <class T>
  static T Sign( const T x )
  {
    return ( x < 0 ) ? -1 : ( ( x == 0 ) ? 0 : 1 );
  }

  /// Integers are always finite; floating values are unless infinite or not a number.
  template <class T>
  static bool IsFinite( const T x )
  {
    if constexpr ( std::is_floating_point_v<T> )
      return std::isfinite( x );
    else
      return true;
  }

  /// The entropy term x ln x, with 0 ln 0 = 0.
  template <class T>
  static T plogp( const T x )
  {
    return ( x > 0 ) ? x * std::log( x ) : 0;
  }

  /// Length of the overlap of [a0, a1] and [b0, b1]; negative when they are apart.
  template <class T>
  static T Intersect( const T a0, const T a1, const T b0, const T b1 )
  {
    return std::min( a1, b1 ) - std::max( a0, b0 );
  }

  /// Smallest of the first count values (count at least 1).
  template <class T>
  static T Min( const size_t count, const T* const values )
  {
    T result = values[0];
    for ( size_t i = 1; i < count; ++i )
      result = std::min( result, values[i] );
    return result;
  }

  template <class T>
  static T Mean( const size_t count, const T* const values )
  {
    T sum = 0;
    for ( size_t i = 0; i < count; ++i )
      sum += values[i];
    return sum / count;
  }

  /// Variance about a given mean, with the deviations' own mean removed; unbiased (count - 1) on request.
  template <class T>
  static T Variance( const size_t count, const T* const values, const T mean, const bool unbiased = false )
  {
    T sumOfDeviations = 0, sumOfSquares = 0;
    for ( size_t i = 0; i < count; ++i )
      {
      const T deviation = values[i] - mean;
      sumOfDeviations += deviation;
      sumOfSquares += deviation * deviation;
      }

    const T sum = sumOfSquares - sumOfDeviations * sumOfDeviations / count;
    if ( unbiased && ( count > 1 ) )
      return sum / ( count - 1 );
    if ( count > 0 )
      return sum / count;
    return 0;
  }

  /// Next value in [0, 1) of the process-wide generator, seeded once from the time and rand().
  /// Not locked: callers draw their numbers from one thread.
  static double UniformRandom();
};

} // namespace plix
