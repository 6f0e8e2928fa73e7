#pragma once

namespace plix
{

namespace Interpolators
{

/// The value of the nearer of the cell's two samples per axis; at the midpoint the lower one.
struct NearestNeighbor
{
  static constexpr int Radius = 1;
  static constexpr bool SuitsLabelData = true;

  static double GetWeight( const int offset, const double fraction )
  {
    switch ( offset )
      {
      case 0:
        return ( fraction <= 0.5 ) ? 1.0 : 0.0;
      case 1:
        return ( fraction > 0.5 ) ? 1.0 : 0.0;
      default:
        return 0.0;
      }
  }
};

} // namespace Interpolators

} // namespace plix
