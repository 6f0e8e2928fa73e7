#pragma once

#include <cmath>
#include <numbers>

namespace plix
{

/// The weights Interpolators::CosineSinc<2>::GetWeight( i, t ) of the samples at i = -2, -1, 0 and +1 from a cell's
/// lower corner, all four from one sine and one sine-cosine pair: with d = pi (t - i), sin d = (-1)^i sin(pi t) and
/// cos(d / 4) follows from cos(pi t / 4), sin(pi t / 4) and the constants of pi i / 4. The unwarping interpolates
/// every pixel of two images three times per evaluation, where the eight separate sines and cosines would cost
/// more than all the rest.
///
/// At t = 0 the weights of the samples other than the cell's own are exactly 0.
inline void
UnwarpInterpolationWeights( const double t, double weights[4] )
{
  const double pi = std::numbers::pi;
  const double sinPiT = std::sin( pi * t );
  const double cosQuarter = std::cos( 0.25 * pi * t ), sinQuarter = std::sin( 0.25 * pi * t );
  const double halfSqrt2 = 0.5 * std::numbers::sqrt2;
  // cos((pi t - pi i) / 4) for i = -2, -1, 0, +1.
  const double windows[4] = { -sinQuarter, halfSqrt2 * ( cosQuarter - sinQuarter ), cosQuarter, halfSqrt2 * ( cosQuarter + sinQuarter ) };
  for ( int k = 0; k < 4; ++k )
    {
      const int i = k - 2;
      const double d = pi * ( t - i );
      weights[k] = ( d == 0 ) ? 1.0 : windows[k] * ( ( i % 2 ) ? -sinPiT : sinPiT ) / d;
    }
}

} // namespace plix
