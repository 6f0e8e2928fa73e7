#include <base/image/DataGrid.h>

#include <base/numerics/TemplateArray.h>

#include <algorithm>

namespace plix
{

TypedArray::SmartPtr
DataGrid::GetRegionData( const RegionType& region ) const
{
  if ( !m_Data )
    return TypedArray::SmartPtr::Null();

  // The region's values are plain values (no padding value is carried over), but what they are stays: the
  // region of a label map is a label map, so that resampling it picks labels instead of averaging them.
  TypedArray::SmartPtr result = TypedArray::Create( m_Data->GetType(), static_cast<size_t>( region.Size() ) );
  result->SetDataClass( m_Data->GetDataClass() );
  const long long rowLength = region.To()[0] - region.From()[0];

  size_t toOffset = 0;
  for ( long long z = region.From()[2]; z < region.To()[2]; ++z )
    for ( long long y = region.From()[1]; y < region.To()[1]; ++y, toOffset += rowLength )
      m_Data->BlockCopy( *result, toOffset, this->GetOffsetFromIndex( region.From()[0], y, z ), rowLength );
  return result;
}

DataGrid::RegionType
DataGrid::AutoCrop( const double threshold, const bool recrop, const int margin )
{
  const RegionType searched = recrop ? m_CropRegion : this->GetWholeImageRegion();

  // Start inverted, so that the first counting point sets both corners.
  IndexType from = searched.To();
  IndexType to = searched.From();

  VisitTemplateArray( *m_Data, [&]( const auto& data ) {
    for ( long long z = searched.From()[2]; z < searched.To()[2]; ++z )
      for ( long long y = searched.From()[1]; y < searched.To()[1]; ++y )
        {
          size_t offset = this->GetOffsetFromIndex( searched.From()[0], y, z );
          for ( long long x = searched.From()[0]; x < searched.To()[0]; ++x, ++offset )
            {
              double value;
              // Written as "not below" so that a NaN counts, as a value equal to the threshold does.
              if ( data.Get( value, offset ) && !( value < threshold ) )
                {
                  const long long point[3] = { x, y, z };
                  for ( int axis = 0; axis < 3; ++axis )
                    {
                      from[axis] = std::min( from[axis], point[axis] );
                      to[axis] = std::max( to[axis], point[axis] );
                    }
                }
            }
        }
  } );

  to.AddScalar( 1 );
  if ( margin )
    {
      from = Max( IndexType( 0LL ), from - IndexType( static_cast<long long>( margin ) ) );
      to = Min( m_Dims, to + IndexType( static_cast<long long>( margin ) ) );
    }

  m_CropRegion = RegionType( from, to );
  return m_CropRegion;
}

void
DataGrid::FillCropBackground( const double value )
{
  const IndexType& from = m_CropRegion.From();
  const IndexType& to = m_CropRegion.To();
  const long long rowSize = m_Dims[0];
  const long long planeSize = m_Dims[0] * m_Dims[1];

  // An inverted crop region (an automatic crop that found nothing) gives empty ranges, which must not reach
  // the array as reversed bounds.
  TypedArray& data = *m_Data;
  auto fill = [&data, value]( const long long begin, const long long end ) {
    if ( begin < end )
      data.BlockSet( value, begin, end );
  };

  fill( 0, from[2] * planeSize );
  for ( long long z = from[2]; z < to[2]; ++z )
    {
      const long long plane = z * planeSize;
      fill( plane, plane + from[1] * rowSize );
      for ( long long y = from[1]; y < to[1]; ++y )
        {
          const long long row = plane + y * rowSize;
          fill( row, row + from[0] );
          fill( row + to[0], row + rowSize );
        }
      fill( plane + to[1] * rowSize, plane + planeSize );
    }
  fill( to[2] * planeSize, m_Dims[2] * planeSize );
}

} // namespace plix
