/*
 * Keeps running sums of the counted pairs, from which the correlation can be computed at any
 * moment without storing a pair. Increment and Decrement move single pairs in and out, AddMetric
 * and RemoveMetric move the sums of whole partial results, and Get only reads them. Reset must
 * come before a fresh count, as nothing else clears the sums.
 */
#pragma once

#include <registration/voxel/VoxelMatchingMetric.h>

#include <cmath>

namespace plix
{

/// Pearson correlation coefficient of the 16-bit samples; pairs holding either image's padding sample are left
/// out. Not a number when fewer than two distinct pairs were counted.
class VoxelMatchingCrossCorrelation : public VoxelMatchingMetric<short, TYPE_SHORT, Interpolators::LINEAR>
{
public:
  typedef VoxelMatchingMetric<short, TYPE_SHORT, Interpolators::LINEAR> Superclass;

  VoxelMatchingCrossCorrelation( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume )
      : Superclass( refVolume, fltVolume, true )
  {}

  void Reset()
  {
    SumX = SumY = SumXY = SumSqX = SumSqY = 0;
    Samples = 0;
  }

  void Increment( const short x, const short y )
  {
    if ( ( x == this->DataX.padding() ) || ( y == this->DataY.padding() ) )
      return;
    ++Samples;
    SumX += x;
    SumY += y;
    // Each product is a whole number no larger than 2^30, so the sums are exact up to 2^53 and
    // Decrement then takes out precisely what was added.
    SumXY += static_cast<double>( x ) * y;
    SumSqX += static_cast<double>( x ) * x;
    SumSqY += static_cast<double>( y ) * y;
  }

  void Decrement( const short x, const short y )
  {
    // This must mirror the test in Increment, or a pair that was never counted would be
    // subtracted.
    if ( ( x == this->DataX.padding() ) || ( y == this->DataY.padding() ) )
      return;
    --Samples;
    SumX -= x;
    SumY -= y;
    SumXY -= static_cast<double>( x ) * y;
    SumSqX -= static_cast<double>( x ) * x;
    SumSqY -= static_cast<double>( y ) * y;
  }

  void AddMetric( const VoxelMatchingCrossCorrelation& other )
  {
    SumX += other.SumX;
    SumY += other.SumY;
    SumXY += other.SumXY;
    SumSqX += other.SumSqX;
    SumSqY += other.SumSqY;
    Samples += other.Samples;
  }

  void RemoveMetric( const VoxelMatchingCrossCorrelation& other )
  {
    SumX -= other.SumX;
    SumY -= other.SumY;
    SumXY -= other.SumXY;
    SumSqX -= other.SumSqX;
    SumSqY -= other.SumSqY;
    // The pairs of other must already be counted here, because the unsigned count would wrap below
    // zero.
    Samples -= other.Samples;
  }

  double Get() const
  {
    const double n = static_cast<double>( Samples );
    const double muX = SumX / n;
    const double muY = SumY / n;
    // Pairs (1,2) and (3,6) give means 2 and 4, numerator 20 - 16 - 16 + 16 = 4 and denominator
    // sqrt(2 * 8) = 4, hence 1.
    const double numerator = SumXY - muY * SumX - muX * SumY + n * muX * muY;
    const double denominator = std::sqrt( ( SumSqX - 2 * muX * SumX + n * muX * muX ) * ( SumSqY - 2 * muY * SumY + n * muY * muY ) );
    return numerator / denominator;
  }

private:
  double SumX = 0;
  double SumY = 0;
  double SumXY = 0;
  double SumSqX = 0;
  double SumSqY = 0;
  unsigned long long Samples = 0;
};

} // namespace plix
