#pragma once

#include <registration/voxel/VoxelMatchingMetric_Type.h>

#include <base/filter/Interpolators.h>
#include <base/image/UniformVolume.h>

#include <cstddef>

namespace plix
{

/// Sample access of a voxel-matching metric over a reference volume (X) and a floating volume (Y). The
/// interpolation parameter only names the instance (nearest neighbour for label data, linear otherwise): the
/// sampling arithmetic is the same for both.
template <class T, ScalarDataType DT, Interpolators::InterpolationEnum I = Interpolators::LINEAR>
class VoxelMatchingMetric : public VoxelMatchingMetric_Type<T, DT>
{
public:
  typedef VoxelMatchingMetric_Type<T, DT> Superclass;

  /// Grid facts of both volumes; with initData also the unbinned samples of both.
  VoxelMatchingMetric( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                       const bool initData = true )
  {
    this->SetDataXY( *refVolume, *fltVolume );
    if ( initData )
      {
        this->DataX.Init( *refVolume );
        this->DataY.Init( *fltVolume );
      }
  }

  T GetSampleX( const size_t index ) const { return this->DataX.m_Data[index]; }

  T GetSampleY( const size_t index ) const { return this->DataY.m_Data[index]; }

  /// Trilinear sample in the floating cell whose lowest corner is baseIndex, truncated toward zero. The whole
  /// cell must lie inside the floating volume.
  T GetSampleY( const size_t baseIndex, const double* frac ) const
  {
    const double offsX = 1.0 - frac[0];
    const double offsY = 1.0 - frac[1];
    const double offsZ = 1.0 - frac[2];

    const typename Superclass::ImageData& data = this->DataY;
    const T* node = data.m_Data + baseIndex;
    return static_cast<T>(
        offsZ * ( offsY * ( offsX * node[0] + frac[0] * node[1] ) + frac[1] * ( offsX * node[data.nextJ] + frac[0] * node[data.nextIJ] ) )
        + frac[2]
              * ( offsY * ( offsX * node[data.nextK] + frac[0] * node[data.nextIK] )
                  + frac[1] * ( offsX * node[data.nextJK] + frac[0] * node[data.nextIJK] ) ) );
  }
};

} // namespace plix
