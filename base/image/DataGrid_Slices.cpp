/*
 * Moves single planes between a grid and 2D images or one-plane grids. GetSliceLayout reduces the
 * three slice directions to a width, height, depth and three element steps, so that the copying
 * code needs no case per axis. Reading goes through MakePlaneArray, which allocates the pixels and
 * calls CopyPlane only for a plane inside the grid. Writing runs the same offsets the other way,
 * and ignores a plane outside the grid.
 */
#include <base/image/DataGrid.h>

#include <cstring>

namespace plix
{

// The steps are distances in elements between neighbouring pixels, rows and planes. For dims 4, 3,
// 2 and axis 0, a slice is 3 wide and 2 high with steps 4, 12 and 1; pixel (1, 1) of plane 2 is
// then at 2 + 12 + 4 = 18, which is grid point (2, 1, 1).
DataGrid::SliceLayout
DataGrid::GetSliceLayout( const int axis ) const
{
  const long long d0 = m_Dims[0], d1 = m_Dims[1], d2 = m_Dims[2];
  switch ( axis )
    {
    case 0:
      return SliceLayout{ d1, d2, d0, d0, d0 * d1, 1 };
    case 1:
      return SliceLayout{ d0, d2, d1, 1, d0 * d1, d0 };
    default:
      return SliceLayout{ d0, d1, d2, 1, d0, d0 * d1 };
    }
}

void
DataGrid::CopyPlane( void* const to, const SliceLayout& layout, const long long plane ) const
{
  const size_t itemSize = m_Data->GetItemSize();
  const char* from = static_cast<const char*>( m_Data->GetDataPtr() );
  char* target = static_cast<char*>( to );

  for ( long long y = 0; y < layout.m_Height; ++y )
    {
      // Computed afresh for each row, because the pixel steps have moved the offset along the
      // previous one. The target simply runs on, so the plane is packed without gaps.
      long long offset = plane * layout.m_PlaneStep + y * layout.m_RowStep;
      for ( long long x = 0; x < layout.m_Width; ++x, offset += layout.m_PixelStep, target += itemSize )
        memcpy( target, from + offset * itemSize, itemSize );
    }
}

namespace
{

/// A new array of width * height elements like the data (type, padding, data class) holding one plane, or
/// cleared (padding or zeros) for a plane outside the grid.
template <class TCopyPlane>
TypedArray::SmartPtr
MakePlaneArray( const TypedArray& data, const long long width, const long long height, const bool inside, TCopyPlane copyPlane )
{
  TypedArray::SmartPtr result = TypedArray::CreateLike( data, static_cast<size_t>( width * height ) );

  if ( inside )
    copyPlane( result->GetDataPtr() );
  else
    result->ClearArray( true );
  return result;
}

} // namespace

ScalarImage::SmartPtr
DataGrid::GetOrthoSlice( const int axis, const long long plane ) const
{
  const SliceLayout layout = this->GetSliceLayout( axis );
  const TypedArray::SmartPtr pixels
      = MakePlaneArray( *m_Data, layout.m_Width, layout.m_Height, ( plane >= 0 ) && ( plane < layout.m_Depth ),
                        [&]( void* to ) { this->CopyPlane( to, layout, plane ); } );

  ScalarImage::SmartPtr slice( new ScalarImage( static_cast<int>( layout.m_Width ), static_cast<int>( layout.m_Height ) ) );
  slice->SetPixelData( pixels );
  return slice;
}

// The result stays three-dimensional, with one grid point along the axis. The axis indexes the
// dimensions directly and so must be 0 to 2.
DataGrid::SmartPtr
DataGrid::ExtractSlice( const int axis, const long long plane ) const
{
  const SliceLayout layout = this->GetSliceLayout( axis );
  const TypedArray::SmartPtr pixels = MakePlaneArray( *m_Data, layout.m_Width, layout.m_Height, ( plane >= 0 ) && ( plane < m_Dims[axis] ),
                                                      [&]( void* to ) { this->CopyPlane( to, layout, plane ); } );

  IndexType dims = m_Dims;
  dims[axis] = 1;
  return SmartPtr( new DataGrid( dims, pixels ) );
}

void
DataGrid::SetOrthoSlice( const int axis, const long long plane, const ScalarImage& slice )
{
  const TypedArray::SmartConstPtr& pixels = slice.GetPixelData();
  if ( !pixels )
    return;

  // The first slice put into an empty grid decides the element type; later slices are converted to
  // it.
  if ( !m_Data )
    this->CreateDataArray( pixels->GetType(), false );

  const SliceLayout layout = this->GetSliceLayout( axis );
  if ( ( plane < 0 ) || ( plane >= layout.m_Depth ) )
    return;

  // Rows of x-y slices are contiguous in the grid and go over in one conversion each.
  size_t pixel = 0;
  for ( long long y = 0; y < layout.m_Height; ++y )
    {
      const long long rowOffset = plane * layout.m_PlaneStep + y * layout.m_RowStep;
      // This holds for axis 1 as well as axis 2, since both have rows along x. Only axis 0 has to
      // place its pixels one by one.
      if ( layout.m_PixelStep == 1 )
        {
          pixels->BlockCopy( *m_Data, rowOffset, pixel, layout.m_Width );
          pixel += layout.m_Width;
        }
      else
        {
          for ( long long x = 0; x < layout.m_Width; ++x, ++pixel )
            pixels->BlockCopy( *m_Data, rowOffset + x * layout.m_PixelStep, pixel, 1 );
        }
    }
}

} // namespace plix
