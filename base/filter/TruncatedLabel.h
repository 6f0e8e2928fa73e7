#pragma once

#include <climits>
#include <cmath>

namespace plix
{

/// The label of a voxel value: the value truncated toward zero to an int.
///
/// Values beyond the int range saturate and a NaN gives 0, where a plain conversion would be undefined.
class TruncatedLabel
{
public:
  static int FromValue( const double value )
  {
    if ( std::isnan( value ) )
      return 0;
    if ( value <= static_cast<double>( INT_MIN ) )
      return INT_MIN;
    if ( value >= static_cast<double>( INT_MAX ) )
      return INT_MAX;
    return static_cast<int>( value );
  }
};

} // namespace plix
