#pragma once

#include <cmath>
#include <numbers>

namespace plix
{

namespace Interpolators
{

/// Sinc interpolation over RADIUS samples on each side of the cell, windowed by cos(pi d / (2 RADIUS)) so that
/// the weights fall to zero at distance RADIUS.
template <int RADIUS> struct CosineSinc
{
  static_assert( RADIUS > 0 );

  static constexpr int Radius = RADIUS;
  static constexpr bool SuitsLabelData = false;

  /// Weight of the sample at the offset (1 - RADIUS to RADIUS) from the cell's lower corner.
  static double GetWeight( const int offset, const double fraction )
  {
    const double d = std::numbers::pi * ( fraction - offset );
    if ( d == 0 )
      return 1.0;
    return std::cos( d / ( 2 * RADIUS ) ) * std::sin( d ) / d;
  }
};

} // namespace Interpolators

} // namespace plix
