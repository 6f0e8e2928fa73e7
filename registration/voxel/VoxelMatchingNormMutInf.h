#pragma once

#include <registration/voxel/RegistrationJointHistogram.h>

#include <limits>

namespace plix
{

/// Normalised mutual information (H(X) + H(Y)) / H(X, Y); not a number for an empty histogram.
template <Interpolators::InterpolationEnum I = Interpolators::LINEAR> class VoxelMatchingNormMutInf : public RegistrationJointHistogram<I>
{
public:
  /// Bin counts (0: automatic) over the images' whole value ranges.
  VoxelMatchingNormMutInf( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                           const size_t numBinsX = 0, const size_t numBinsY = 0 )
      : RegistrationJointHistogram<I>( refVolume, fltVolume, numBinsX, numBinsY, Unbounded(), Unbounded() )
  {}

  /// Automatic bin counts over the images' values narrowed to the given ranges.
  VoxelMatchingNormMutInf( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                           const Types::Range<double>& rangeX, const Types::Range<double>& rangeY )
      : RegistrationJointHistogram<I>( refVolume, fltVolume, 0, 0, rangeX, rangeY )
  {}

  double Get() const
  {
    double hX, hY, hXY;
    this->GetEntropies( hX, hY, hXY );
    return ( hX + hY ) / hXY;
  }

private:
  static Types::Range<double> Unbounded()
  {
    return Types::Range<double>( -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity() );
  }
};

} // namespace plix
