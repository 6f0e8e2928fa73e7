#include <base/numerics/JointHistogramBase.h>

#include <algorithm>
#include <cmath>

namespace plix
{

size_t
JointHistogramBase::CalcNumBins( const size_t numberOfSamples, const Types::Range<double>& valueRange )
{
  // Comparisons in double, so that ranges too wide for an integer (or not a number) are capped, not converted.
  double numBins = static_cast<double>( CalcNumBins( numberOfSamples, 0, 128 ) );
  const double byValues = std::floor( valueRange.Width() + 1 );
  if ( byValues < numBins )
    numBins = byValues;
  return static_cast<size_t>( std::max( 8.0, numBins ) );
}

size_t
JointHistogramBase::CalcNumBins( const size_t numberOfSamples, const size_t minBins, const size_t maxBins )
{
  const size_t bySamples = static_cast<size_t>( std::sqrt( static_cast<float>( numberOfSamples ) ) );
  return std::max( minBins, std::min( maxBins, bySamples ) );
}

} // namespace plix
