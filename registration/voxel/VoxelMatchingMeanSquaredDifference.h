/*
 * Keeps a running sum of negated squared sample differences and a count of the pairs behind it, so
 * that single pairs or whole partial metrics can be added and taken out again without a rescan.
 */
#pragma once

#include <registration/voxel/VoxelMatchingMetric.h>

namespace plix
{

/// Negated mean squared difference of the 16-bit samples; pairs holding either image's padding sample are
/// left out. Not a number when no pair was counted.
class VoxelMatchingMeanSquaredDifference : public VoxelMatchingMetric<short, TYPE_SHORT, Interpolators::LINEAR>
{
public:
  typedef VoxelMatchingMetric<short, TYPE_SHORT, Interpolators::LINEAR> Superclass;

  VoxelMatchingMeanSquaredDifference( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume )
      : Superclass( refVolume, fltVolume, true )
  {}

  void Reset()
  {
    Sum = 0;
    Count = 0;
  }

  void Increment( const short x, const short y )
  {
    if ( ( x == this->DataX.padding() ) || ( y == this->DataY.padding() ) )
      return;
    ++Count;
    const double difference = static_cast<double>( x ) - y;
    // Squares are subtracted so that a closer match scores higher: pairs (10, 7) and (4, 5) give
    // Sum = -10, Count = 2 and Get() = -5.
    Sum -= difference * difference;
  }

  void Decrement( const short x, const short y )
  {
    // Has to skip the same pairs as Increment, which did not count them.
    if ( ( x == this->DataX.padding() ) || ( y == this->DataY.padding() ) )
      return;
    --Count;
    const double difference = static_cast<double>( x ) - y;
    Sum += difference * difference;
  }

  void AddMetric( const VoxelMatchingMeanSquaredDifference& other )
  {
    Sum += other.Sum;
    Count += other.Count;
  }

  void RemoveMetric( const VoxelMatchingMeanSquaredDifference& other )
  {
    Sum -= other.Sum;
    Count -= other.Count;
  }

  double Get() const { return Sum / static_cast<double>( Count ); }

private:
  double Sum = 0;
  long long Count = 0;
};

} // namespace plix
