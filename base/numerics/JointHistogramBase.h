#pragma once

#include <base/numerics/Types.h>

#include <cstddef>

namespace plix
{

/// The rule by which the pairwise similarity measures choose their number of histogram bins.
class JointHistogramBase
{
public:
  /// About the square root of the number of samples, at most one bin per integer value in the range,
  /// and between 8 and 128.
  static size_t CalcNumBins( const size_t numberOfSamples, const Types::Range<double>& valueRange );

  /// The square root of the number of samples (in single precision, truncated), lowered to maxBins and then
  /// raised to minBins: the part of the rule that does not look at values.
  static size_t CalcNumBins( const size_t numberOfSamples, const size_t minBins, const size_t maxBins );

  /// Bins for a volume: the number of grid points in its crop region and the range of its whole data array.
  /// A template so that this layer needs nothing of the volume classes but these members.
  template <class TVolume> static size_t CalcNumBins( const TVolume* volume )
  {
    return CalcNumBins( volume->CropRegion().Size(), volume->GetData()->GetRange() );
  }
};

} // namespace plix
