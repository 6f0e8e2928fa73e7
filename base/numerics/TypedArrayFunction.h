#pragma once

#include <cstddef>

namespace plix
{

/// Value-to-value function that a typed array applies to each of its values.
class TypedArrayFunction
{
public:
  virtual double operator()( const double x ) const = 0;

  virtual ~TypedArrayFunction() = default;

  /// Apply the function to a block of values in place. Arrays call this once per block rather than the virtual
  /// operator() once per value; implementations override it with a loop over their own inline evaluation.
  virtual void ApplyToBlock( double* const values, const size_t count ) const
  {
    for ( size_t i = 0; i < count; ++i )
      values[i] = ( *this )( values[i] );
  }
};

} // namespace plix
