#include <base/xform/SplineWarpXform.h>

namespace plix
{

void
SplineWarpXform::RegisterVolumePoints( const GridDimsType& dims, const SpaceVectorType& delta, const SpaceVectorType& origin )
{
  m_GridTables.RegisterVolumePoints( dims, delta, origin, m_Dims, this->GetStrides(), m_InverseSpacing );
}

SplineWarpXform::SpaceVectorType
SplineWarpXform::GetTransformedGrid( const int x, const int y, const int z ) const
{
  return m_GridTables.GetTransformedGrid( m_Parameters, x, y, z );
}

void
SplineWarpXform::GetTransformedGridRow( const int n, SpaceVectorType* v, const int x, const int y, const int z ) const
{
  m_GridTables.GetTransformedGridRow( m_Parameters, v, n, x, y, z );
}

} // namespace plix
