/*
 * Sets up and copies grids, and does the index arithmetic that turns dims and crop bounds into
 * linear offsets. The neighbour offsets are derived from the dims alone, so both constructors
 * compute them before the grid is used. Regions are half-open: the upper bound is one past the
 * last point.
 */
#include <base/image/DataGrid.h>

#include <system/Console.h>

#include <algorithm>

namespace plix
{

DataGrid::DataGrid( const IndexType& dims, const TypedArray::SmartPtr& data ) : m_Dims( dims ), m_Data( data )
{
  this->ComputeGridIncrements();
  m_CropRegion = this->GetWholeImageRegion();
}

DataGrid::DataGrid( const DataGrid& other )
    : MetaInformationObject( other ), m_Dims( other.m_Dims ), m_GridIncrements( other.m_GridIncrements ), m_CropRegion( other.m_CropRegion )
{
  if ( other.m_Data )
    m_Data = other.m_Data->Clone();
  // The initialiser list copies m_GridIncrements but not nextI to nextIJK, which are set only
  // here.
  this->ComputeGridIncrements();
}

DataGrid*
DataGrid::CloneVirtual() const
{
  DataGrid* result = new DataGrid( m_Dims, m_Data ? m_Data->Clone() : TypedArray::SmartPtr::Null() );
  // The constructor has just reset the crop region to the whole grid, so the copy must follow it.
  result->m_CropRegion = m_CropRegion;
  return result;
}

DataGrid*
DataGrid::CloneVirtual( const bool copyData )
{
  if ( copyData )
    return static_cast<const DataGrid*>( this )->CloneVirtual();

  DataGrid* result = new DataGrid( m_Dims, m_Data );
  result->m_CropRegion = m_CropRegion;
  return result;
}

TypedArray::SmartPtr
DataGrid::CreateDataArray( const ScalarDataType dataType, const bool setToZero )
{
  TypedArray::SmartPtr data = TypedArray::Create( dataType, this->GetNumberOfPixels() );
  if ( setToZero )
    data->ClearArray( false );
  this->SetData( data );
  return data;
}

void
DataGrid::ComputeGridIncrements()
{
  // Dims of 4 x 3 x 2 give nextI = 1, nextJ = 4 and nextK = 12, hence nextIJ = 5 and nextIJK = 17.
  m_GridIncrements[0] = nextI = 1;
  m_GridIncrements[1] = nextJ = m_Dims[0];
  m_GridIncrements[2] = nextK = m_Dims[0] * m_Dims[1];
  nextIJ = nextI + nextJ;
  nextIK = nextI + nextK;
  nextJK = nextJ + nextK;
  nextIJK = nextI + nextJ + nextK;
}

DataGrid::RegionType
DataGrid::GetSliceRegion( const int axis, const long long plane ) const
{
  RegionType region = this->GetWholeImageRegion();
  region.From()[axis] = plane;
  region.To()[axis] = plane + 1;
  return region;
}

void
DataGrid::SetCropRegion( const RegionType& region )
{
  m_CropRegion = region;
  for ( int axis = 0; axis < 3; ++axis )
    {
      long long& from = m_CropRegion.From()[axis];
      long long& to = m_CropRegion.To()[axis];
      // With 10 points, an upper bound of -1 becomes 9 and leaves out the last point. The dims are
      // added only once, so -15 becomes -5 and is then clamped to 0.
      if ( from < 0 )
        from += m_Dims[axis];
      if ( to < 0 )
        to += m_Dims[axis];
      to = std::min( m_Dims[axis], std::max( 0LL, to ) );
      from = std::min( m_Dims[axis], std::max( 0LL, from ) );
    }
}

DataGrid::IndexType
DataGrid::GetCropRegionIncrements() const
{
  const IndexType& from = m_CropRegion.From();
  const IndexType& to = m_CropRegion.To();

  IndexType increments;
  // For dims of 10 and a crop from 2 to 5 on each axis, the walk starts at 222, skips 7 after each
  // row and a further 70 after each plane. The plane skip comes on top of the skip of the plane's
  // last row.
  increments[0] = from[0] + m_Dims[0] * ( from[1] + m_Dims[1] * from[2] );
  increments[1] = from[0] + m_Dims[0] - to[0];
  increments[2] = m_Dims[0] * ( from[1] + m_Dims[1] - to[1] );
  return increments;
}

void
DataGrid::Print() const
{
  StdErr.printf( "DataGrid at %p\n", static_cast<const void*>( this ) );
  StdErr.printf( "\tthis->m_Dims: [%lld,%lld,%lld])\n", m_Dims[0], m_Dims[1], m_Dims[2] );
  StdErr.printf( "\tData array at %p\n", static_cast<const void*>( m_Data.GetConstPtr() ) );
}

} // namespace plix
