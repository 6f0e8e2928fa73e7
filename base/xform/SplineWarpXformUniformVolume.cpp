/*
 * Binds a warp to one volume's sampling grid: construction tabulates the grid per axis against the
 * warp's control-point layout, and the point and row calls combine those tables with the warp's
 * current parameters.
 */
#include <base/xform/SplineWarpXformUniformVolume.h>

#include <base/image/UniformVolume.h>

namespace plix
{

SplineWarpXformUniformVolume::SplineWarpXformUniformVolume( const UniformVolume& volume, const SplineWarpXform::SmartConstPtr& warp )
    : m_Xform( warp )
{
  // An offset of 12 with a domain origin of 10 enters the tables as 2. The warp must not be null.
  m_Tables.RegisterVolumePoints( volume.GetDims(), volume.Deltas(), volume.m_Offset - warp->GetDomainOrigin(), warp->m_Dims,
                                 warp->GetStrides(), warp->m_InverseSpacing );
}

void
SplineWarpXformUniformVolume::GetTransformedGrid( SpaceVectorType& v, const int idxX, const int idxY, const int idxZ ) const
{
  v = m_Tables.GetTransformedGrid( m_Xform->m_Parameters, idxX, idxY, idxZ );
}

void
SplineWarpXformUniformVolume::GetTransformedGridRow( SpaceVectorType* const v, const size_t numPoints, const int idxX, const int idxY,
                                                     const int idxZ ) const
{
  m_Tables.GetTransformedGridRow( m_Xform->m_Parameters, v, numPoints, idxX, idxY, idxZ );
}

} // namespace plix
