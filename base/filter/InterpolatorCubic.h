#pragma once

namespace plix
{

namespace Interpolators
{

/// Cubic convolution with the parameter a = -0.5, over the samples at offsets -1 to 2 from the cell's lower
/// corner.
struct Cubic
{
  static constexpr int Radius = 2;
  static constexpr bool SuitsLabelData = false;

  /// Any offset outside -1 to 2 is an internal error: it reports and ends the program with exit code 1.
  static double GetWeight( const int offset, const double fraction )
  {
    const double f = fraction;
    const double f2 = f * f;
    const double f3 = f2 * f;
    switch ( offset )
      {
      case -1:
        return -0.5 * f3 + f2 - 0.5 * f;
      case 0:
        return 1.5 * f3 - 2.5 * f2 + 1;
      case 1:
        return -1.5 * f3 + 2 * f2 + 0.5 * f;
      case 2:
        return 0.5 * f3 - 0.5 * f2;
      default:
        OffsetOutOfRange( offset );
      }
  }

private:
  [[noreturn]] static void OffsetOutOfRange( const int offset );
};

} // namespace Interpolators

} // namespace plix
