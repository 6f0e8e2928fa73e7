/*
 * Derives label maps from a grid: eroded or dilated masks, region boundaries, connected components
 * and regions renumbered by size. Each operation returns null for a grid without data and
 * otherwise fills a new array marked as labels, leaving the input as it was. Erosion, dilation and
 * the boundary test share one neighbour visitor that covers up to 26 voxels and stops at the first
 * hit, while components connect through faces only. The operations keep no state between calls.
 */
#include <base/filter/DataGridMorphologicalOperators.h>

#include <base/filter/TruncatedLabel.h>
#include <base/filter/UnionFind.h>

#include <base/numerics/TemplateArray.h>

#include <system/Exception.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plix
{

namespace
{

/// Calls visit(offset) for the neighbours of (x, y, z) inside the grid, z outermost and x innermost, until a call
/// returns true; returns whether one did.
template <class TVisit>
inline bool
MorphologyVisitNeighbours( const long long x, const long long y, const long long z, const DataGrid::IndexType& dims, TVisit&& visit )
{
  const long long nextJ = dims[0], nextK = dims[0] * dims[1];
  // The ranges are clipped at the grid's faces, so an inner voxel has 26 neighbours and a corner
  // voxel of a larger grid 7. Along an axis of length 1 both ends are 0.
  const long long fromX = x ? -1 : 0, toX = ( x + 1 < dims[0] ) ? 1 : 0;
  const long long fromY = y ? -1 : 0, toY = ( y + 1 < dims[1] ) ? 1 : 0;
  const long long fromZ = z ? -1 : 0, toZ = ( z + 1 < dims[2] ) ? 1 : 0;
  const long long centre = x + nextJ * y + nextK * z;
  for ( long long dz = fromZ; dz <= toZ; ++dz )
    for ( long long dy = fromY; dy <= toY; ++dy )
      for ( long long dx = fromX; dx <= toX; ++dx )
        if ( ( dx || dy || dz ) && visit( static_cast<size_t>( centre + dx + nextJ * dy + nextK * dz ) ) )
          return true;
  return false;
}

} // namespace

// Each iteration moves the region's surface by one voxel in all 26 directions, so two dilations
// turn a single voxel into a 5 x 5 x 5 cube where the grid has room. With zero or negative
// iterations the result is just the data as bytes.
template <bool TErode>
TypedArray::SmartPtr
DataGridMorphologicalOperators::GetErodedOrDilated( const int iterations ) const
{
  const TypedArray::SmartConstPtr& data = m_DataGrid->GetData();
  if ( !data )
    return TypedArray::SmartPtr::Null();

  const size_t size = data->GetDataSize();
  const ByteArray::SmartPtr result = ByteArray::Create( size );
  // Other types are converted first, so whether a voxel counts as zero is decided on its byte
  // value, not on the original one.
  if ( data->GetType() == TYPE_BYTE )
    memcpy( result->GetDataPtrConcrete(), data->GetDataPtr(), size );
  else
    memcpy( result->GetDataPtrConcrete(), data->Convert( TYPE_BYTE )->GetDataPtr(), size );

  const DataGrid::IndexType& dims = m_DataGrid->GetDims();
  unsigned char* const current = result->GetDataPtrConcrete();
  // A pass reads current and writes scratch. Working in place, later voxels would see changes made
  // earlier in the same pass, and one iteration could spread across the whole grid.
  std::vector<unsigned char> scratch( size );
  for ( int iteration = 0; iteration < iterations; ++iteration )
    {
      size_t offset = 0;
      for ( long long z = 0; z < dims[2]; ++z )
        for ( long long y = 0; y < dims[1]; ++y )
          for ( long long x = 0; x < dims[0]; ++x, ++offset )
            {
              unsigned char value = current[offset];
              if ( TErode && value )
                {
                  // One zero neighbour is enough to clear the voxel. Positions outside the grid
                  // are not visited, so a region is not eroded from the grid's faces, and a
                  // completely filled grid stays filled.
                  if ( MorphologyVisitNeighbours( x, y, z, dims, [current]( const size_t n ) { return !current[n]; } ) )
                    value = 0;
                }
              else if ( !TErode && !value )
                {
                  // The visit stops at the first nonzero neighbour, whose label the voxel takes;
                  // if there is none, value ends as 0. With label 3 at z - 1 and label 5 at x - 1
                  // the voxel becomes 3, as z is outermost in the visiting order.
                  MorphologyVisitNeighbours( x, y, z, dims, [current, &value]( const size_t n ) {
                    value = current[n];
                    return value != 0;
                  } );
                }
              scratch[offset] = value;
            }
      memcpy( current, scratch.data(), size );
    }

  result->SetDataClass( DATACLASS_LABEL );
  return result;
}

TypedArray::SmartPtr
DataGridMorphologicalOperators::GetEroded( const int iterations ) const
{
  return this->GetErodedOrDilated<true>( iterations );
}

TypedArray::SmartPtr
DataGridMorphologicalOperators::GetDilated( const int iterations ) const
{
  return this->GetErodedOrDilated<false>( iterations );
}

TypedArray::SmartPtr
DataGridMorphologicalOperators::GetBoundaryMap( const bool multiValued ) const
{
  const TypedArray::SmartConstPtr& data = m_DataGrid->GetData();
  if ( !data )
    return TypedArray::SmartPtr::Null();

  const DataGrid::IndexType& dims = m_DataGrid->GetDims();
  const ShortArray::SmartPtr result = ShortArray::Create( data->GetDataSize() );
  short* const boundary = result->GetDataPtrConcrete();
  VisitTemplateArray( *data, [&]( const auto& typed ) {
    const auto* const values = typed.GetDataPtrConcrete();
    size_t offset = 0;
    for ( long long z = 0; z < dims[2]; ++z )
      for ( long long y = 0; y < dims[1]; ++y )
        for ( long long x = 0; x < dims[0]; ++x, ++offset )
          {
            boundary[offset] = 0;
            if ( typed.IsPaddingAt( offset ) )
              continue;
            const auto value = values[offset];
            // Both sides of a border are marked, each with its own label when multi-valued: a row
            // 5 5 7 7 gives 0 5 7 0, or 0 1 1 0 otherwise. Missing neighbours do not make a
            // boundary.
            if ( MorphologyVisitNeighbours( x, y, z, dims,
                                            [&]( const size_t n ) { return !typed.IsPaddingAt( n ) && ( values[n] != value ); } ) )
              boundary[offset]
                  = multiValued ? DataTypeTraits<short>::Convert( TruncatedLabel::FromValue( static_cast<double>( value ) ) ) : 1;
          }
  } );

  result->SetDataClass( DATACLASS_LABEL );
  return result;
}

TypedArray::SmartPtr
DataGridMorphologicalOperators::GetBinaryConnectedComponents() const
{
  const TypedArray::SmartConstPtr& data = m_DataGrid->GetData();
  if ( !data )
    return TypedArray::SmartPtr::Null();

  const DataGrid::IndexType& dims = m_DataGrid->GetDims();
  const long long nextJ = dims[0], nextK = dims[0] * dims[1];
  const IntArray::SmartPtr result = IntArray::Create( data->GetDataSize() );
  int* const component = result->GetDataPtrConcrete();

  // Provisional numbers first, each voxel taking the number of its last numbered backward face neighbour; sets
  // record which numbers met.
  UnionFind<int> sets;
  int next = 1;
  VisitTemplateArray( *data, [&]( const auto& typed ) {
    const auto* const values = typed.GetDataPtrConcrete();
    size_t offset = 0;
    for ( long long z = 0; z < dims[2]; ++z )
      for ( long long y = 0; y < dims[1]; ++y )
        for ( long long x = 0; x < dims[0]; ++x, ++offset )
          {
            // Any nonzero value is foreground, so touching regions with different labels form one
            // component.
            if ( typed.IsPaddingAt( offset ) || !( values[offset] != 0 ) )
              {
                component[offset] = 0;
                continue;
              }

            int c = 0;
            // Joins the sets of all numbers met at this voxel. If the z neighbour has 1 and the x
            // neighbour 2, sets 1 and 2 are united and the voxel takes 2.
            const auto meet = [&]( const int e ) {
              if ( !e )
                return;
              if ( c && ( c != e ) )
                sets.Union( sets.Find( c ), sets.Find( e ) );
              c = e;
            };
            // These three neighbours come earlier in the scan and already hold their numbers;
            // forward neighbours are joined when the scan reaches them. Without the tests, offset
            // - 1 at x = 0 would be the end of the previous row.
            if ( z )
              meet( component[offset - nextK] );
            if ( y )
              meet( component[offset - nextJ] );
            if ( x )
              meet( component[offset - 1] );

            if ( !c )
              {
                // Tested before the increment, so next cannot overflow.
                if ( next == INT_MAX )
                  throw Exception( "DataGridMorphologicalOperators: more components than a 32-bit label can number" );
                c = next++;
                sets.Insert( c );
              }
            component[offset] = c;
          }
  } );

  // Entry 0 stays 0, so background voxels pass through the same lookup as the others. Nothing here
  // closes gaps between the numbers left after merging.
  std::vector<int> final( next, 0 );
  for ( int provisional = 1; provisional < next; ++provisional )
    final[provisional] = sets.FindKey( provisional );
  for ( size_t offset = 0; offset < result->GetDataSize(); ++offset )
    component[offset] = final[component[offset]];

  result->SetDataClass( DATACLASS_LABEL );
  return result;
}

TypedArray::SmartPtr
DataGridMorphologicalOperators::GetRegionsRenumberedBySize() const
{
  const TypedArray::SmartConstPtr& data = m_DataGrid->GetData();
  if ( !data )
    return TypedArray::SmartPtr::Null();

  const size_t size = data->GetDataSize();
  const IntArray::SmartPtr result = IntArray::Create( size );
  int* const labels = result->GetDataPtrConcrete();
  VisitTemplateArray( *data, [&]( const auto& typed ) {
    // Regions are told apart by label alone: separate pieces with the same label count as one
    // region, as do values that become the same integer.
    for ( size_t offset = 0; offset < size; ++offset )
      labels[offset] = TruncatedLabel::FromValue( typed.ValueAt( offset, 0 ) );
  } );

  std::unordered_map<int, long long> counts;
  for ( size_t offset = 0; offset < size; ++offset )
    if ( labels[offset] )
      ++counts[labels[offset]];

  // Decreasing count; equal counts keep ascending label order.
  std::vector<std::pair<int, long long>> bySize( counts.begin(), counts.end() );
  // The map's order is unspecified, so this sort by label is what makes ties repeatable. Counts of
  // 4 for label 7, 9 for label 2 and 4 for label 5 give 2 -> 1, 5 -> 2 and 7 -> 3.
  std::sort( bySize.begin(), bySize.end() );
  std::stable_sort( bySize.begin(), bySize.end(), []( const auto& a, const auto& b ) { return a.second > b.second; } );

  std::unordered_map<int, int> renumbered;
  for ( size_t n = 0; n < bySize.size(); ++n )
    renumbered[bySize[n].first] = static_cast<int>( n + 1 );
  // Every nonzero label was counted above, so the lookup finds an entry and never inserts a 0.
  // Zero voxels were not counted and stay 0.
  for ( size_t offset = 0; offset < size; ++offset )
    if ( labels[offset] )
      labels[offset] = renumbered[labels[offset]];

  result->SetDataClass( DATACLASS_LABEL );
  return result;
}

} // namespace plix
