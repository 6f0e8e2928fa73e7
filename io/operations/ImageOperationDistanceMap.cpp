#include <io/operations/ImageOperationDistanceMap.h>

#include <base/filter/UniformDistanceMap.h>

namespace plix
{

UniformVolume::SmartPtr
ImageOperationDistanceMap::Apply( UniformVolume::SmartPtr& volume )
{
  // The signed map is the distance to the object minus the distance to the background: one of the two is 0 at
  // every voxel, so it is the outside distance outside and minus the inside distance inside.
  typedef UniformDistanceMap<double> DistanceMapType;
  return DistanceMapType( *volume, m_SignedDistance ? DistanceMapType::DISTANCE_SIGNED : 0 ).Get();
}

} // namespace plix
