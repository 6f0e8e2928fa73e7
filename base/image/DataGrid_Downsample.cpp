/*
 * Reduces a grid block by block, with one shared driver and two ways of reducing a block. The
 * driver works out the new dims, creates the output and hands each source block, clipped to the
 * grid, to the reduction passed in. One reduction takes the block's first point and the other
 * averages its valid points; both write padding where they have no value to give.
 */
#include <base/image/DataGrid.h>

#include <base/numerics/TemplateArray.h>

#include <algorithm>
#include <type_traits>

namespace plix
{

namespace
{

/// Downsampled grid with the given per-point reduction: reduce (source, block, target, offset) stores the value
/// of the block of source points into the output point, or padding. Source and target arrays are of one
/// element class, resolved once for the whole grid.
template <class TReduce>
DataGrid*
Downsample( const DataGrid& source, const long long factors[3], TReduce reduce )
{
  const DataGrid::IndexType f = DataGrid::DownsamplingFactors( factors );

  const DataGrid::IndexType& dims = source.GetDims();
  DataGrid::IndexType newDims;
  // This rounds up, so that a partial block at the upper border still gets a point: 10 points with
  // factor 4 give 9 / 4 + 1 = 3, for the blocks 0-3, 4-7 and 8-9.
  for ( int axis = 0; axis < 3; ++axis )
    newDims[axis] = ( dims[axis] - 1 ) / f[axis] + 1;

  DataGrid* result = new DataGrid( newDims );
  // Block reduction neither reorders nor flips axes, so the source's orientation codes still hold
  // for the result.
  result->CopyMetaInfo( source, "IMAGE_ORIENTATION" );
  result->CopyMetaInfo( source, "IMAGE_ORIENTATION_ORIGINAL" );

  const TypedArray::SmartConstPtr& data = source.GetData();
  // A source without data gives a grid that has only its dims and orientation.
  if ( !data )
    return result;

  TypedArray& newData = *result->CreateDataArray( data->GetType() );
  VisitTemplateArray( *data, [&]( const auto& typedData ) {
    typedef std::remove_cvref_t<decltype( typedData )> ArrayType;
    // The cast relies on newData having been created with the source array's own scalar type.
    ArrayType& typedNewData = static_cast<ArrayType&>( newData );

    size_t offset = 0;
    for ( long long z = 0; z < newDims[2]; ++z )
      for ( long long y = 0; y < newDims[1]; ++y )
        for ( long long x = 0; x < newDims[0]; ++x, ++offset )
          {
            const long long first[3] = { x * f[0], y * f[1], z * f[2] };
            const DataGrid::IndexType from = DataGrid::IndexType::FromPointer( first );
            const DataGrid::RegionType block( from, Min( from + f, dims ) );
            reduce( typedData, block, typedNewData, offset );
          }
  } );
  return result;
}

} // namespace

DataGrid::IndexType
DataGrid::DownsamplingFactors( const long long factors[3] )
{
  IndexType f;
  for ( int axis = 0; axis < 3; ++axis )
    f[axis] = std::max( 1LL, factors[axis] );
  return f;
}

DataGrid*
DataGrid::GetDownsampled( const long long factors[3] ) const
{
  return Downsample( *this, factors, [this]( const auto& data, const RegionType& block, auto& newData, const size_t offset ) {
    double value;
    // Only the first point counts: if it is padding, the output is padding even when other points
    // of the block hold values.
    if ( data.Get( value, this->GetOffsetFromIndex( block.From() ) ) )
      newData.Set( value, offset );
    else
      newData.SetPaddingAt( offset );
  } );
}

DataGrid*
DataGrid::GetDownsampledAndAveraged( const long long factors[3] ) const
{
  return Downsample( *this, factors, [this]( const auto& data, const RegionType& block, auto& newData, const size_t offset ) {
    double sum = 0;
    size_t count = 0;
    for ( long long k = block.From()[2]; k < block.To()[2]; ++k )
      for ( long long j = block.From()[1]; j < block.To()[1]; ++j )
        for ( long long i = block.From()[0]; i < block.To()[0]; ++i )
          {
            double value;
            if ( data.Get( value, this->GetOffsetFromIndex( i, j, k ) ) )
              {
                sum += value;
                ++count;
              }
          }

    // Dividing by the number of valid points keeps padding from pulling the mean down: 2, 4 and
    // one padding point give 3. A block of padding alone has no mean and stays padding.
    if ( count )
      newData.Set( sum / count, offset );
    else
      newData.SetPaddingAt( offset );
  } );
}

} // namespace plix
