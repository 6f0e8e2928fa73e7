/*
 * Caches the geometry of both volumes in the form the voxel loops need, with spacings inverted so
 * that positions become grid indices by multiplication. GetReferenceGridRange relies on the crop
 * region and inverse spacing that InitReference stores, so that must run first.
 */
#include <registration/voxel/VoxelMatchingFunctional.h>

#include <algorithm>

namespace plix
{

void
VoxelMatchingFunctional::InitFloating( const UniformVolume::SmartPtr& floating )
{
  m_FloatingGrid = floating;
  m_FloatingDims = floating->GetDims();
  m_FloatingSize = floating->m_Size;
  m_FloatingCropRegionCoordinates = floating->GetHighResCropRegion();
  for ( int dim = 0; dim < 3; ++dim )
    {
      // With offset 2, spacing 2.5 and a crop start at 12, the fractional index is (12 - 2) * 0.4
      // = 4.
      m_FloatingInverseDelta[dim] = 1.0 / floating->m_Delta[dim];
      // The transformed positions are relative to the floating origin, so the box must be too.
      m_FloatingCropRegionFractIndex.From()[dim]
          = ( m_FloatingCropRegionCoordinates.From()[dim] - floating->m_Offset[dim] ) * m_FloatingInverseDelta[dim];
      m_FloatingCropRegionFractIndex.To()[dim]
          = ( m_FloatingCropRegionCoordinates.To()[dim] - floating->m_Offset[dim] ) * m_FloatingInverseDelta[dim];
    }
  m_FloatingDataClass = floating->GetData()->GetDataClass();
}

void
VoxelMatchingFunctional::InitReference( const UniformVolume::SmartPtr& reference )
{
  m_ReferenceGrid = reference;
  m_ReferenceDims = reference->GetDims();
  m_ReferenceSize = reference->m_Size;
  m_ReferenceCropRegion = reference->CropRegion();
  for ( int dim = 0; dim < 3; ++dim )
    m_ReferenceInvDelta[dim] = 1.0 / reference->m_Delta[dim];
  m_ReferenceDataClass = reference->GetData()->GetDataClass();
}

DataGrid::RegionType
VoxelMatchingFunctional::GetReferenceGridRange( const UniformVolume::CoordinateRegionType& region ) const
{
  DataGrid::RegionType range;
  for ( int dim = 0; dim < 3; ++dim )
    {
      // The cast drops the fraction, so the start rounds down for positive coordinates, and
      // negative ones are raised to the crop start.
      range.From()[dim]
          = std::max( m_ReferenceCropRegion.From()[dim], static_cast<long long>( region.From()[dim] * m_ReferenceInvDelta[dim] ) );
      // The end is exclusive and one voxel generous: at spacing 2, an end at 10 gives index 5,
      // widened to 6, then returned as 7. A crop end of 6 limits it to 6.
      range.To()[dim]
          = 1 + std::min( m_ReferenceCropRegion.To()[dim] - 1, 1 + static_cast<long long>( region.To()[dim] * m_ReferenceInvDelta[dim] ) );
    }
  return range;
}

} // namespace plix
