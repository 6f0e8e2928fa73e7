#include <base/image/UniformVolume.h>

#include <system/InternalCheck.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace plix
{

namespace
{

/// Per-axis factors from one factor: the same on every axis, or, approximately isotropic, the factor divided
/// by how many times coarser an axis is than the finest one.
void
FactorsFromOne( const UniformVolume& volume, const long long factor, const bool approxIsotropic, long long factors[3] )
{
  const double minDelta = volume.GetMinDelta();
  for ( int axis = 0; axis < 3; ++axis )
    {
      factors[axis] = factor;
      if ( approxIsotropic )
        factors[axis] = std::max( 1LL, factor / std::max( 1LL, static_cast<long long>( volume.m_Delta[axis] / minDelta ) ) );
    }
}

/// Volume on a downsampled grid, placed at the first point (plain) or the centre (averaged) of each block.
UniformVolume*
MakeDownsampledVolume( const UniformVolume& source, DataGrid* grid, const long long factors[3], const bool averaged )
{
  const std::unique_ptr<DataGrid> downsampled( grid );
  const DataGrid::IndexType f = DataGrid::DownsamplingFactors( factors );

  UniformVolume* result = new UniformVolume( downsampled->GetDims(), f[0] * source.m_Delta[0], f[1] * source.m_Delta[1],
                                             f[2] * source.m_Delta[2], downsampled->GetData() );

  // Half the block less half a source voxel: from the first source point to the block centre.
  UniformVolume::CoordinateVectorType shift;
  for ( int axis = 0; axis < 3; ++axis )
    shift[axis] = averaged ? ( f[axis] - 1 ) / 2.0 : 0.0;

  result->SetOffset( source.m_Offset + ComponentMultiply( shift, source.m_Delta ) );
  result->SetHighResCropRegion( source.GetHighResCropRegion() );
  result->CopyMetaInfo( source );
  result->CopyIndexToPhysicalMatrices( source, [&]( UniformVolume::AffineMatrixType matrix ) {
    for ( int row = 0; row < 3; ++row )
      for ( int j = 0; j < 3; ++j )
        {
          matrix[3][j] += shift[row] * matrix[row][j];
          matrix[row][j] *= f[row];
        }
    return matrix;
  } );
  return result;
}

/// Number of slices phase, phase + factor, ... below dims.
long long
InterleavedCount( const long long dims, const long long factor, const long long phase )
{
  return dims / factor + ( ( phase < dims % factor ) ? 1 : 0 );
}

/// Copy the source planes phase, phase + factor, ... along the axis, byte for byte, into the target planes
/// first, first + step, ... of a grid of the same element type whose other dims are the source's. Rows along x
/// go over whole unless the planes are those of x.
void
CopyInterleavedPlanes( const DataGrid& source, DataGrid& target, const int axis, const long long count, const long long factor,
                       const long long phase, const long long first, const long long step )
{
  const TypedArray& from = *source.GetData();
  TypedArray& to = *target.GetData();
  PLIX_INTERNAL_CHECK( from.GetType() == to.GetType() );
  const size_t itemSize = from.GetItemSize();
  const char* fromBytes = static_cast<const char*>( from.GetDataPtr() );
  char* toBytes = static_cast<char*>( to.GetDataPtr() );

  const DataGrid::IndexType& dims = target.GetDims();
  const long long runLength = ( axis == 0 ) ? 1 : dims[0];
  for ( long long slice = 0; slice < count; ++slice )
    {
      DataGrid::IndexType lower( 0LL ), upper( dims );
      lower[axis] = first + slice * step;
      upper[axis] = lower[axis] + 1;
      for ( long long k = lower[2]; k < upper[2]; ++k )
        for ( long long j = lower[1]; j < upper[1]; ++j )
          {
            DataGrid::IndexType targetIndex = lower, sourceIndex;
            targetIndex[1] = j;
            targetIndex[2] = k;
            sourceIndex = targetIndex;
            sourceIndex[axis] = phase + slice * factor;
            memcpy( toBytes + target.GetOffsetFromIndex( targetIndex ) * itemSize,
                    fromBytes + source.GetOffsetFromIndex( sourceIndex ) * itemSize, runLength * itemSize );
          }
    }
}

} // namespace

UniformVolume*
UniformVolume::GetDownsampledAndAveraged( const long long factors[3] ) const
{
  return MakeDownsampledVolume( *this, DataGrid::GetDownsampledAndAveraged( factors ), factors, true );
}

UniformVolume*
UniformVolume::GetDownsampled( const long long factors[3] ) const
{
  return MakeDownsampledVolume( *this, DataGrid::GetDownsampled( factors ), factors, false );
}

UniformVolume*
UniformVolume::GetDownsampledAndAveraged( const long long factor, const bool approxIsotropic ) const
{
  long long factors[3];
  FactorsFromOne( *this, factor, approxIsotropic, factors );
  return this->GetDownsampledAndAveraged( factors );
}

UniformVolume*
UniformVolume::GetDownsampled( const long long factor, const bool approxIsotropic ) const
{
  long long factors[3];
  FactorsFromOne( *this, factor, approxIsotropic, factors );
  return this->GetDownsampled( factors );
}

UniformVolume*
UniformVolume::GetInterleavedSubVolume( const int axis, const long long factor, const long long phase ) const
{
  IndexType dims = m_Dims;
  dims[axis] = InterleavedCount( m_Dims[axis], factor, phase );
  CoordinateVectorType delta = m_Delta;
  delta[axis] *= factor;

  UniformVolume* result = new UniformVolume( dims, delta[0], delta[1], delta[2] );
  result->m_Offset = m_Offset;
  result->m_Offset[axis] += phase * m_Delta[axis];

  if ( dims[axis] > 0 )
    {
      result->SetData( TypedArray::CreateLike( *m_Data, result->GetNumberOfPixels() ) );
      CopyInterleavedPlanes( *this, *result, axis, dims[axis], factor, phase, 0, 1 );
    }

  result->CopyMetaInfo( *this );
  result->CopyIndexToPhysicalMatrices( *this, [&]( AffineMatrixType matrix ) {
    for ( int j = 0; j < 3; ++j )
      {
        matrix[3][j] += phase * matrix[axis][j];
        matrix[axis][j] *= factor;
      }
    return matrix;
  } );
  return result;
}

UniformVolume*
UniformVolume::GetInterleavedPaddedSubVolume( const int axis, const long long factor, const long long phase ) const
{
  UniformVolume* result = new UniformVolume( m_Dims, m_Size );
  result->CreateDataArray( m_Data->GetType() )->Fill( 0 );
  result->m_Offset = m_Offset;

  CopyInterleavedPlanes( *this, *result, axis, InterleavedCount( m_Dims[axis], factor, phase ), factor, phase, phase, factor );

  result->CopyMetaInfo( *this );
  result->CopyIndexToPhysicalMatrices( *this, []( const AffineMatrixType& matrix ) { return matrix; } );
  return result;
}

UniformVolume::SmartPtr
UniformVolume::GetCroppedVolume( const RegionType& region ) const
{
  const IndexType dims = region.To() - region.From();
  CoordinateVectorType size;
  for ( int axis = 0; axis < 3; ++axis )
    size[axis] = m_Delta[axis] * ( dims[axis] - 1 );

  SmartPtr result( new UniformVolume( dims, size, this->GetRegionData( region ) ) );
  // The size constructor divides the extent again; the source spacing is kept exactly instead.
  for ( int axis = 0; axis < 3; ++axis )
    if ( dims[axis] > 1 )
      result->m_Delta[axis] = m_Delta[axis];

  const CoordinateVectorType from( region.From() );
  result->CopyIndexToPhysicalMatrices( *this, [&]( AffineMatrixType matrix ) {
    for ( int row = 0; row < 3; ++row )
      for ( int j = 0; j < 3; ++j )
        matrix[3][j] += from[row] * matrix[row][j];
    return matrix;
  } );
  result->m_Offset = m_Offset + ComponentMultiply( from, m_Delta );

  if ( m_HighResCropRegion )
    result->SetHighResCropRegion( *m_HighResCropRegion );

  for ( const char* key : { "IMAGE_ORIENTATION", "IMAGE_ORIENTATION_ORIGINAL", "SPACE" } )
    result->CopyMetaInfo( *this, key );
  return result;
}

UniformVolume::SmartPtr
UniformVolume::ExtractSlice( const int axis, const long long plane ) const
{
  const DataGrid::SmartPtr slice = DataGrid::ExtractSlice( axis, plane );
  SmartPtr result( new UniformVolume( slice->GetDims(), m_Delta[0], m_Delta[1], m_Delta[2], slice->GetData() ) );
  result->m_Offset = m_Offset;
  result->m_Offset[axis] += plane * m_Delta[axis];

  // The physical frame follows the slice as it follows a cropped volume, so that the slice stays where it
  // lay in the patient.
  result->CopyIndexToPhysicalMatrices( *this, [&]( AffineMatrixType matrix ) {
    for ( int j = 0; j < 3; ++j )
      matrix[3][j] += plane * matrix[axis][j];
    return matrix;
  } );
  for ( const char* key : { "IMAGE_ORIENTATION", "IMAGE_ORIENTATION_ORIGINAL", "SPACE" } )
    result->CopyMetaInfo( *this, key );
  return result;
}

} // namespace plix
