#pragma once

#include <vector>

namespace plix
{

/// The one rule by which every registration driver builds its resampled resolution levels.
class ResolutionLevels
{
public:
  /// The spacing of the finest resampled level: the larger of the sampling and twice the smallest voxel size of
  /// either image.
  static double GetFinestSpacing( const double sampling, const double minDelta1, const double minDelta2 );

  /// The image spacings of the resampled levels, finest first: the finest is the larger of the sampling and
  /// twice the smallest voxel size of either image; each further level doubles the one before while it stays at
  /// or below the coarsest limit. Empty when even the finest exceeds the limit, or when a value is not a positive
  /// finite number (which would never end the doubling).
  static std::vector<double> GetResampledSpacings( const double sampling, const double minDelta1, const double minDelta2,
                                                   const double coarsestLimit );
};

} // namespace plix
