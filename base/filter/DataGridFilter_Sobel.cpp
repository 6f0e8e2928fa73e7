/*
 * Gives every inner voxel an edge strength, the mean absolute value of six Sobel sums: two
 * derivatives in each of the three axis-aligned planes through it. The grid's data is only read
 * and the results go to a new array of the same type, so workers can take the z planes in any
 * order. Outer voxels get 0 instead, which keeps every neighbour read inside the grid.
 */
#include <base/filter/DataGridFilter.h>

#include <base/filter/ThreadPoolLoop.h>

#include <base/numerics/TemplateArray.h>

#include <system/Progress.h>

#include <cmath>
#include <type_traits>

namespace plix
{

TypedArray::SmartPtr
DataGridFilter::GetDataSobelFiltered() const
{
  const TypedArray::SmartConstPtr& data = m_DataGrid->GetData();
  if ( !data )
    return TypedArray::SmartPtr::Null();

  const DataGrid::IndexType dims = m_DataGrid->GetDims();
  const long long nextJ = dims[0], nextK = dims[0] * dims[1];
  TypedArray::SmartPtr result = TypedArray::Create( data->GetType(), data->GetDataSize() );

  Progress::Begin( 0, static_cast<double>( dims[2] ), 1, "" );
  VisitTemplateArray( *data, [&]( const auto& input ) {
    auto& output = static_cast<std::remove_cvref_t<decltype( input )>&>( *result );
    ThreadPoolLoop::ForEach( static_cast<size_t>( dims[2] ), [&]( const size_t planeIndex, const size_t worker ) {
      const long long z = static_cast<long long>( planeIndex );
      // Only worker 0 reports, so workers do not call Progress side by side. The number is the
      // plane it is on, not how many are finished.
      if ( worker == 0 )
        Progress::SetProgress( static_cast<double>( z ) );

      for ( long long y = 0; y < dims[1]; ++y )
        {
          size_t offset = m_DataGrid->GetOffsetFromIndex( 0, y, z );
          // With fewer than three voxels along an axis there are border voxels only, so a
          // single-slice grid gives 0 everywhere.
          const bool borderRow = ( y == 0 ) || ( y == dims[1] - 1 ) || ( z == 0 ) || ( z == dims[2] - 1 );
          for ( long long x = 0; x < dims[0]; ++x, ++offset )
            {
              if ( borderRow || ( x == 0 ) || ( x == dims[0] - 1 ) )
                {
                  output.GetDataPtrConcrete()[offset] = 0;
                  continue;
                }

              // Value at a relative index; missing values count as 0.
              const auto v = [&]( const long long dx, const long long dy, const long long dz ) {
                // Negative steps wrap in the unsigned sum, but the total comes out right because
                // the target index lies inside the grid.
                const size_t at = offset + dx + dy * nextJ + dz * nextK;
                return input.IsPaddingAt( at ) ? 0.0 : static_cast<double>( input.GetDataPtrConcrete()[at] );
              };
              // Each axis is differentiated in two planes. For values equal to x, xyDx and xzDx
              // are both -8 and the other four 0, so the magnitude is 16 / 6, about 2.67.
              const double xyDx = v( -1, -1, 0 ) - v( 1, -1, 0 ) + 2 * ( v( -1, 0, 0 ) - v( 1, 0, 0 ) ) + v( -1, 1, 0 ) - v( 1, 1, 0 );
              const double xyDy = v( -1, -1, 0 ) - v( -1, 1, 0 ) + 2 * ( v( 0, -1, 0 ) - v( 0, 1, 0 ) ) + v( 1, -1, 0 ) - v( 1, 1, 0 );
              const double xzDx = v( -1, 0, -1 ) - v( 1, 0, -1 ) + 2 * ( v( -1, 0, 0 ) - v( 1, 0, 0 ) ) + v( -1, 0, 1 ) - v( 1, 0, 1 );
              const double xzDz = v( -1, 0, -1 ) - v( -1, 0, 1 ) + 2 * ( v( 0, 0, -1 ) - v( 0, 0, 1 ) ) + v( 1, 0, -1 ) - v( 1, 0, 1 );
              const double yzDy = v( 0, -1, -1 ) - v( 0, 1, -1 ) + 2 * ( v( 0, -1, 0 ) - v( 0, 1, 0 ) ) + v( 0, -1, 1 ) - v( 0, 1, 1 );
              const double yzDz = v( 0, -1, -1 ) - v( 0, -1, 1 ) + 2 * ( v( 0, 0, -1 ) - v( 0, 0, 1 ) ) + v( 0, 1, -1 ) - v( 0, 1, 1 );
              const double magnitude = ( std::fabs( xyDx ) + std::fabs( xyDy ) + std::fabs( xzDx ) + std::fabs( xzDz ) + std::fabs( yzDy )
                                         + std::fabs( yzDz ) )
                                       / 6;
              output.GetDataPtrConcrete()[offset] = output.ConvertItem( magnitude );
            }
        }
    } );
  } );
  Progress::Done();
  return result;
}

} // namespace plix
