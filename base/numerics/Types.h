#pragma once

#include <type_traits>

namespace plix
{

namespace Types
{

/// Closed interval from lower to upper value. Nothing enforces lower <= upper; an empty set of values is 0 to 0.
template <class T> class Range
{
public:
  Range( const T lowerValue, const T upperValue ) : m_LowerBound( lowerValue ), m_UpperBound( upperValue ) {}

  /// Any range widens to a range over double.
  template <class S>
  requires( std::is_same_v<T, double> && !std::is_same_v<S, double> ) explicit Range( const Range<S>& other )
      : m_LowerBound( static_cast<double>( other.m_LowerBound ) ), m_UpperBound( static_cast<double>( other.m_UpperBound ) )
  {}

  T Width() const { return m_UpperBound - m_LowerBound; }

  T m_LowerBound;
  T m_UpperBound;
};

} // namespace Types

} // namespace plix
