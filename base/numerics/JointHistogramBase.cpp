#include <base/numerics/JointHistogramBase.h>

#include <algorithm>
#include <cmath>

namespace plix
{

size_t
JointHistogramBase::CalcNumBins( const size_t numberOfSamples, const Types::Range<double>& valueRange )
{
  const double bySamples = std::floor( std::sqrt( static_cast<float>( numberOfSamples ) ) );
  const double byValues = std::floor( valueRange.Width() + 1 );

  // Comparisons in double, so that ranges too wide for an integer (or not a number) are capped, not converted.
  double numBins = 128;
  if ( byValues < numBins )
    numBins = byValues;
  if ( bySamples < numBins )
    numBins = bySamples;
  return static_cast<size_t>( std::max( 8.0, numBins ) );
}

} // namespace plix
