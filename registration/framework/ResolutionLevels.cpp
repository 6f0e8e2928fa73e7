/*
 * Derives a doubling series of image spacings, finest first, from the sampling and the two images'
 * smallest voxel sizes.
 */
#include <registration/framework/ResolutionLevels.h>

#include <algorithm>
#include <cmath>

namespace plix
{

double
ResolutionLevels::GetFinestSpacing( const double sampling, const double minDelta1, const double minDelta2 )
{
  return std::max( sampling, 2 * std::min( minDelta1, minDelta2 ) );
}

std::vector<double>
ResolutionLevels::GetResampledSpacings( const double sampling, const double minDelta1, const double minDelta2, const double coarsestLimit )
{
  std::vector<double> spacings;
  double spacing = GetFinestSpacing( sampling, minDelta1, minDelta2 );
  if ( !( spacing > 0 ) || !std::isfinite( spacing ) || !std::isfinite( coarsestLimit ) )
    return spacings;
  // With sampling 1, voxel sizes 1 and 1.5 and limit 10, the series is 2, 4, 8.
  for ( ; spacing <= coarsestLimit; spacing *= 2 )
    spacings.push_back( spacing );
  return spacings;
}

} // namespace plix
