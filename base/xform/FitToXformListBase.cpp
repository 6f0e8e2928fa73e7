/*
 * Samples a transformation chain at every grid point of a volume into a field and a validity mask
 * that share one offset.
 */
#include <base/xform/FitToXformListBase.h>

#include <base/image/RegionIndexIterator.h>

namespace plix
{

FitToXformListBase::FitToXformListBase( const UniformVolume& volume, const XformList& xformList, const bool absolute )
    : m_XformField( new FieldType( *volume.CloneGrid() ) ), m_XformValidAt( volume.GetNumberOfPixels(), true )
{
  const DataGrid::RegionType region = volume.GetWholeImageRegion();
  for ( RegionIndexIterator<DataGrid::RegionType> it( region ); it != it.end(); ++it )
    {
      const size_t offset = static_cast<size_t>( volume.GetOffsetFromIndex( it.Index() ) );
      const SpaceVectorType v = volume.GetGridLocation( it.Index()[0], it.Index()[1], it.Index()[2] );
      // ApplyInPlace works on a copy because v is still needed: (10, 0, 0) mapped to (12, 0, 0) is
      // stored as displacement (2, 0, 0).
      SpaceVectorType u = v;
      if ( xformList.ApplyInPlace( u ) )
        ( *m_XformField )[offset] = absolute ? u : u - v;
      else
        m_XformValidAt[offset] = false;
    }
}

} // namespace plix
