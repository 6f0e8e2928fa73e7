/*
 * Fills the state that lookups share: grid geometry, index steps and voxel values, replacing what
 * an earlier call left.
 */
#include <base/filter/UniformVolumeInterpolatorBase.h>

#include <algorithm>
#include <limits>

namespace plix
{

void
UniformVolumeInterpolatorBase::SetVolume( const UniformVolume& volume )
{
  for ( int axis = 0; axis < 3; ++axis )
    {
      m_VolumeDims[axis] = volume.m_Dims[axis];
      m_VolumeDeltas[axis] = volume.m_Delta[axis];
      m_VolumeOffset[axis] = volume.m_Offset[axis];
    }
  m_NextJ = m_VolumeDims[0];
  m_NextK = m_VolumeDims[0] * m_VolumeDims[1];

  const size_t pixels = volume.GetNumberOfPixels();
  const double missing = std::numeric_limits<double>::infinity();
  // Starting with every voxel missing covers a volume without data, and the tail when the data
  // array is shorter than the grid.
  m_VolumeDataArray.assign( pixels, missing );
  const TypedArray::SmartConstPtr& data = volume.GetData();
  if ( data )
    data->GetSubArray( m_VolumeDataArray.data(), 0, std::min( pixels, data->GetDataSize() ), missing );
}

} // namespace plix
