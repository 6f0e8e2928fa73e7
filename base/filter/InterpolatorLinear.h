#pragma once

namespace plix
{

namespace Interpolators
{

/// Trilinear interpolation, one axis at a time.
struct Linear
{
  /// Samples used on each side of the cell.
  static constexpr int Radius = 1;

  /// Interpolated label values would be labels that no voxel carries.
  static constexpr bool SuitsLabelData = false;

  /// Weight of the sample at the offset (0 or 1) from the cell's lower corner, for the fraction in [0, 1).
  static double GetWeight( const int offset, const double fraction )
  {
    switch ( offset )
      {
      case 0:
        return 1.0 - fraction;
      case 1:
        return fraction;
      default:
        return 0.0;
      }
  }
};

} // namespace Interpolators

} // namespace plix
