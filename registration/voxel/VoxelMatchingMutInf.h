#pragma once

#include <registration/voxel/RegistrationJointHistogram.h>

#include <limits>

namespace plix
{

/// Mutual information H(X) + H(Y) - H(X, Y); 0 for an empty histogram.
template <Interpolators::InterpolationEnum I = Interpolators::LINEAR> class VoxelMatchingMutInf : public RegistrationJointHistogram<I>
{
public:
  /// Bin counts (0: automatic) over the images' whole value ranges.
  VoxelMatchingMutInf( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                       const size_t numBinsX = 0, const size_t numBinsY = 0 )
      : RegistrationJointHistogram<I>(
          refVolume, fltVolume, numBinsX, numBinsY,
          Types::Range<double>( -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity() ),
          Types::Range<double>( -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity() ) )
  {}

  double Get() const
  {
    double hX, hY, hXY;
    this->GetEntropies( hX, hY, hXY );
    return hX + hY - hXY;
  }
};

} // namespace plix
