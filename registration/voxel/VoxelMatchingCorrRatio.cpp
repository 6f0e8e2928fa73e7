/*
 * Computes the correlation ratio in both directions from running sums. For each bin of one image
 * it keeps the count, sum and sum of squares of the other image's values, and Get turns these into
 * the share of variance that the bins explain. The constructor fixes bins, ranges and overall
 * variances; Reset clears only the accumulators, so one object serves many evaluations.
 */
#include <registration/voxel/VoxelMatchingCorrRatio.h>

#include <algorithm>

namespace plix
{

namespace
{

// A non-zero request is taken as it is. Otherwise the voxel count is held between 8 and 128: 5
// voxels give 8 bins, 50 give 50 and 1000 give 128.
size_t
VoxelMatchingCorrRatioBins( const size_t numBins, const size_t numberOfVoxels )
{
  return numBins ? numBins : std::max<size_t>( 8, std::min<size_t>( 128, numberOfVoxels ) );
}

/// Sum over the bins of (count / total) times the variance of the values in the bin.
double
VoxelMatchingCorrRatioWithinBins( const Histogram<long long>& histogram, const std::vector<double>& sums,
                                  const std::vector<double>& squares, const double total )
{
  double term = 0;
  for ( size_t bin = 0; bin < histogram.GetNumberOfBins(); ++bin )
    {
      const double count = static_cast<double>( histogram[bin] );
      // Empty bins have no mean; skipping them also avoids dividing by a total of zero.
      if ( count > 0 )
        {
          const double mu = sums[bin] / count;
          // Expanded mean of the squared deviations, so no second pass over the values is needed.
          // Values 2 and 4 have sum 6, squares 20 and mu 3, giving (18 - 36 + 20) / 2 = 1.
          const double variance = ( mu * mu * count - 2 * mu * sums[bin] + squares[bin] ) / count;
          term += count * variance / total;
        }
    }
  return term;
}

} // namespace

template <Interpolators::InterpolationEnum I>
VoxelMatchingCorrRatio<I>::VoxelMatchingCorrRatio( const UniformVolume::SmartConstPtr& refVolume,
                                                   const UniformVolume::SmartConstPtr& fltVolume, const size_t numBins )
    : Superclass( refVolume, fltVolume, true )
{
  NumBinsX = VoxelMatchingCorrRatioBins( numBins, refVolume->GetNumberOfPixels() );
  HistogramI.Resize( NumBinsX );
  HistogramI.SetRange( refVolume->GetData()->GetRange() );
  SumJ.assign( NumBinsX, 0.0 );
  SumJ2.assign( NumBinsX, 0.0 );
  fltVolume->GetData()->GetStatistics( MuJ, SigmaSqJ );

  NumBinsY = VoxelMatchingCorrRatioBins( numBins, fltVolume->GetNumberOfPixels() );
  HistogramJ.Resize( NumBinsY );
  HistogramJ.SetRange( fltVolume->GetData()->GetRange() );
  SumI.assign( NumBinsY, 0.0 );
  SumI2.assign( NumBinsY, 0.0 );
  refVolume->GetData()->GetStatistics( MuI, SigmaSqI );
}

template <Interpolators::InterpolationEnum I>
void
VoxelMatchingCorrRatio<I>::Reset()
{
  HistogramI.Reset();
  std::fill( SumJ.begin(), SumJ.end(), 0.0 );
  std::fill( SumJ2.begin(), SumJ2.end(), 0.0 );
  HistogramJ.Reset();
  std::fill( SumI.begin(), SumI.end(), 0.0 );
  std::fill( SumI2.begin(), SumI2.end(), 0.0 );
}

// Both objects must have the same bin counts, because this object's counts also index the other's
// sums.
template <Interpolators::InterpolationEnum I>
void
VoxelMatchingCorrRatio<I>::AddMetric( const VoxelMatchingCorrRatio& other )
{
  HistogramI.AddHistogram( other.HistogramI );
  HistogramJ.AddHistogram( other.HistogramJ );
  for ( size_t bin = 0; bin < NumBinsX; ++bin )
    {
      SumJ[bin] += other.SumJ[bin];
      SumJ2[bin] += other.SumJ2[bin];
    }
  for ( size_t bin = 0; bin < NumBinsY; ++bin )
    {
      SumI[bin] += other.SumI[bin];
      SumI2[bin] += other.SumI2[bin];
    }
}

// Undoes AddMetric for samples already included here; the floating-point sums may keep a small
// rounding residue.
template <Interpolators::InterpolationEnum I>
void
VoxelMatchingCorrRatio<I>::RemoveMetric( const VoxelMatchingCorrRatio& other )
{
  HistogramI.RemoveHistogram( other.HistogramI );
  HistogramJ.RemoveHistogram( other.HistogramJ );
  for ( size_t bin = 0; bin < NumBinsX; ++bin )
    {
      SumJ[bin] -= other.SumJ[bin];
      SumJ2[bin] -= other.SumJ2[bin];
    }
  for ( size_t bin = 0; bin < NumBinsY; ++bin )
    {
      SumI[bin] -= other.SumI[bin];
      SumI2[bin] -= other.SumI2[bin];
    }
}

template <Interpolators::InterpolationEnum I>
double
VoxelMatchingCorrRatio<I>::Get() const
{
  // One total serves both directions, so the two histograms must hold equally many samples.
  const double total = static_cast<double>( HistogramI.SampleCount() );
  const double term1 = VoxelMatchingCorrRatioWithinBins( HistogramI, SumJ, SumJ2, total );
  const double term2 = VoxelMatchingCorrRatioWithinBins( HistogramJ, SumI, SumI2, total );
  // Each direction adds at most about 1, reached when no bin has any spread; term1 = 0.5 with
  // SigmaSqJ = 2 adds 0.75.
  return ( 1.0 - term1 / SigmaSqJ ) + ( 1.0 - term2 / SigmaSqI );
}

// The member templates are defined in this source, so any further interpolator needs its own line
// here to link.
template class VoxelMatchingCorrRatio<Interpolators::NEAREST_NEIGHBOR>;
template class VoxelMatchingCorrRatio<Interpolators::LINEAR>;

} // namespace plix
