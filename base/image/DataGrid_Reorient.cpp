/*
 * Turns a grid to another anatomical orientation by copying its elements into a new grid, and
 * mirrors data arrays along one axis. GetReoriented derives the permutation from the stored
 * orientation code and hands it to GetReorientedGrid, which moves the data and records the new
 * code. Callers that run these two steps themselves must give both the same target code, or the
 * recorded code will not describe the data. Mirroring works on the array alone and leaves the
 * recorded orientation as it is.
 */
#include <base/image/DataGrid.h>

#include <cstring>
#include <string>

namespace plix
{

namespace
{

/// The target code of a reorientation: a null code means the standard orientation.
const char*
TargetOrientation( const char* newOrientation )
{
  return newOrientation ? newOrientation : AnatomicalOrientationBase::ORIENTATION_STANDARD;
}

} // namespace

AnatomicalOrientation::PermutationMatrix
DataGrid::GetReorientation( const char* newOrientation ) const
{
  // The current code comes from a file: anything but a valid code counts as missing.
  std::string curOrientation = this->GetMetaInfo( "IMAGE_ORIENTATION" );
  if ( !AnatomicalOrientationBase::IsValidOrientation( curOrientation.c_str() ) )
    curOrientation = AnatomicalOrientationBase::ORIENTATION_STANDARD;
  return AnatomicalOrientation::PermutationMatrix( m_Dims, curOrientation, TargetOrientation( newOrientation ) );
}

DataGrid::SmartPtr
DataGrid::GetReorientedGrid( const AnatomicalOrientation::PermutationMatrix& permutation, const char* newOrientation ) const
{
  SmartPtr result( new DataGrid( permutation.GetPermutedDims() ) );

  // A grid without data still yields a result with permuted dimensions and meta information.
  if ( m_Data )
    {
      result->SetData( TypedArray::CreateLike( *m_Data, result->GetNumberOfPixels() ) );
      TypedArray& newData = *result->GetData();

      const size_t itemSize = m_Data->GetItemSize();
      const char* from = static_cast<const char*>( m_Data->GetDataPtr() );
      char* to = static_cast<char*>( newData.GetDataPtr() );

      // The source is read in memory order, x fastest, so its pointer only steps forward while the
      // permutation scatters the targets. Elements are copied as bytes, so no value is converted.
      long long point[3];
      for ( point[2] = 0; point[2] < m_Dims[2]; ++point[2] )
        for ( point[1] = 0; point[1] < m_Dims[1]; ++point[1] )
          for ( point[0] = 0; point[0] < m_Dims[0]; ++point[0], from += itemSize )
            memcpy( to + permutation.NewOffsetFromPoint( point ) * itemSize, from, itemSize );
    }

  result->CopyMetaInfo( *this );
  // Must follow CopyMetaInfo, which replaces all entries and would bring back the old code.
  result->SetMetaInfo( "IMAGE_ORIENTATION", TargetOrientation( newOrientation ) );
  return result;
}

DataGrid::SmartPtr
DataGrid::GetReoriented( const char* newOrientation ) const
{
  return this->GetReorientedGrid( this->GetReorientation( newOrientation ), newOrientation );
}

void
DataGrid::MirrorPlaneInPlace( TypedArray& data, const IndexType& dims, const int axis )
{
  const size_t rowLength = dims[0];
  const size_t planeSize = dims[0] * dims[1];
  switch ( axis )
    {
    case 0:
      for ( long long row = 0; row < dims[1] * dims[2]; ++row )
        data.BlockReverse( row * rowLength, rowLength );
      break;
    case 1:
      // Stopping at half the rows keeps pairs from being swapped back, and an odd middle row stays
      // in place. With dims 4, 3, 2, plane 1 swaps the 4 elements at 12 with the 4 at 20.
      for ( long long plane = 0; plane < dims[2]; ++plane )
        for ( long long row = 0; row < dims[1] / 2; ++row )
          data.BlockSwap( plane * planeSize + row * rowLength, plane * planeSize + ( dims[1] - 1 - row ) * rowLength, rowLength );
      break;
    case 2:
      for ( long long plane = 0; plane < dims[2] / 2; ++plane )
        data.BlockSwap( plane * planeSize, ( dims[2] - 1 - plane ) * planeSize, planeSize );
      break;
    default:
      break;
    }
}

TypedArray::SmartPtr
DataGrid::GetDataMirrorPlane( const int axis ) const
{
  TypedArray::SmartPtr result = m_Data->Clone();
  MirrorPlaneInPlace( *result, m_Dims, axis );
  return result;
}

} // namespace plix
