#pragma once

#include <registration/voxel/VoxelMatchingMetric.h>

#include <base/numerics/Histogram.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// Symmetric correlation ratio of the 16-bit samples: eta(Y | X) + eta(X | Y), each 1 minus the weighted
/// within-bin variance over the total variance of the whole volume. No sample is treated as padding.
template <Interpolators::InterpolationEnum I = Interpolators::LINEAR>
class VoxelMatchingCorrRatio : public VoxelMatchingMetric<short, TYPE_SHORT, I>
{
public:
  typedef VoxelMatchingMetric<short, TYPE_SHORT, I> Superclass;

  /// numBins 0 chooses, per volume, its number of voxels limited to [8, 128]. The bins span each volume's data
  /// range; the total variances are those of the whole volumes.
  VoxelMatchingCorrRatio( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                          const size_t numBins = 0 );

  void Reset();

  void Increment( const short x, const short y )
  {
    const size_t binX = HistogramI.Histogram<long long>::ValueToBin( x );
    HistogramI.Increment( binX );
    SumJ[binX] += y;
    SumJ2[binX] += static_cast<double>( y ) * y;

    const size_t binY = HistogramJ.Histogram<long long>::ValueToBin( y );
    HistogramJ.Increment( binY );
    SumI[binY] += x;
    SumI2[binY] += static_cast<double>( x ) * x;
  }

  void Decrement( const short x, const short y )
  {
    const size_t binX = HistogramI.Histogram<long long>::ValueToBin( x );
    HistogramI.Decrement( binX );
    SumJ[binX] -= y;
    SumJ2[binX] -= static_cast<double>( y ) * y;

    const size_t binY = HistogramJ.Histogram<long long>::ValueToBin( y );
    HistogramJ.Decrement( binY );
    SumI[binY] -= x;
    SumI2[binY] -= static_cast<double>( x ) * x;
  }

  void AddMetric( const VoxelMatchingCorrRatio& other );
  void RemoveMetric( const VoxelMatchingCorrRatio& other );

  double Get() const;

private:
  size_t NumBinsX;
  std::vector<double> SumJ;
  std::vector<double> SumJ2;
  Histogram<long long> HistogramI;
  double SigmaSqJ = 0;
  double MuJ = 0;

  size_t NumBinsY;
  std::vector<double> SumI;
  std::vector<double> SumI2;
  Histogram<long long> HistogramJ;
  double SigmaSqI = 0;
  double MuI = 0;
};

extern template class VoxelMatchingCorrRatio<Interpolators::NEAREST_NEIGHBOR>;
extern template class VoxelMatchingCorrRatio<Interpolators::LINEAR>;

} // namespace plix
