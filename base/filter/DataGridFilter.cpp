/*
 * Computes neighbourhood statistics by sliding a box over the grid and reducing the values found
 * in it to one number per voxel. The public filters only pick a reduction; the shared template
 * walks the grid, gathers each box into a list, calls the reduction and converts its double result
 * back to the grid's element type. Rows are spread over the worker pool, with one value list per
 * worker and a common output array in which each row fills its own stretch. Input and output are
 * separate arrays, so a voxel already filtered never feeds into a neighbour's box.
 */
#include <base/filter/DataGridFilter.h>

#include <base/filter/DataGridFilterPadding.h>
#include <base/filter/ThreadPoolLoop.h>

#include <base/numerics/TemplateArray.h>

#include <system/Exception.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace plix
{

// Zero is a valid radius and makes the box one voxel thick along that axis.
void
DataGridFilter::CheckRadii( const char* operation, const long long radiusX, const long long radiusY, const long long radiusZ )
{
  if ( ( radiusX < 0 ) || ( radiusY < 0 ) || ( radiusZ < 0 ) )
    throw Exception( std::string( operation ) + ": filter radii must not be negative, got " + std::to_string( radiusX ) + ", "
                     + std::to_string( radiusY ) + ", " + std::to_string( radiusZ ) );
}

// Partitions instead of sorting fully, which reorders the list. An empty list must not get here,
// since the middle element is dereferenced. For 1, 9, 3, 5 the middle is 5, the largest value
// before it is 3, and the result is 4.
double
DataGridFilter::MedianOperator::Reduce( std::vector<double>& values )
{
  const size_t n = values.size();
  const auto middle = values.begin() + n / 2;
  std::nth_element( values.begin(), middle, values.end() );
  if ( n % 2 )
    return *middle;
  // After the partition the lower middle value is the largest of those before the middle.
  return 0.5 * ( *middle + *std::max_element( values.begin(), middle ) );
}

double
DataGridFilter::MeanOperator::Reduce( std::vector<double>& values )
{
  double sum = 0;
  for ( const double value : values )
    sum += value;
  return sum / values.size();
}

// Works in two passes, mean first, so the sum consists of squares and cannot turn negative through
// cancellation; the standard deviation's square root relies on that. Values 1 and 3 give mean 2
// and variance 1.
double
DataGridFilter::VarianceOperator::Reduce( std::vector<double>& values )
{
  const double mean = MeanOperator::Reduce( values );
  double sum = 0;
  for ( const double value : values )
    sum += ( mean - value ) * ( mean - value );
  return sum / values.size();
}

double
DataGridFilter::StandardDeviationOperator::Reduce( std::vector<double>& values )
{
  return std::sqrt( VarianceOperator::Reduce( values ) );
}

// A variance of 3 gives 0.75. Results lie between 0 and 1, so a grid of integer type keeps only
// those two values after rounding.
double
DataGridFilter::SmoothnessOperator::Reduce( std::vector<double>& values )
{
  return 1.0 - 1.0 / ( 1.0 + VarianceOperator::Reduce( values ) );
}

// Deviations are taken as mean minus value, so a high outlier makes the result negative: 0, 0, 3
// has mean 1 and cubes 1, 1, -8, giving -6 / 9.
double
DataGridFilter::ThirdMomentOperator::Reduce( std::vector<double>& values )
{
  const double mean = MeanOperator::Reduce( values );
  double sum = 0;
  for ( const double value : values )
    sum += ( mean - value ) * ( mean - value ) * ( mean - value );
  const double n = static_cast<double>( values.size() );
  return sum / ( n * n );
}

// Radii are checked before the data, so negative ones throw even for a grid without data. The box
// is gathered afresh for every voxel, so the cost grows with its volume: radius 3 on all axes
// means up to 343 values per voxel.
template <class TOperator>
TypedArray::SmartPtr
DataGridFilter::ApplyRegionFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const
{
  CheckRadii( "DataGridFilter", radiusX, radiusY, radiusZ );
  const TypedArray::SmartConstPtr& data = m_DataGrid->GetData();
  if ( !data )
    return TypedArray::SmartPtr::Null();

  const DataGrid::IndexType dims = m_DataGrid->GetDims();
  const long long radius[3] = { radiusX, radiusY, radiusZ };

  // A box never holds more voxels than the grid has along each axis.
  size_t boxCapacity = 1;
  for ( int axis = 0; axis < 3; ++axis )
    boxCapacity *= static_cast<size_t>( std::min( dims[axis], 2 * radius[axis] + 1 ) );

  TypedArray::SmartPtr result = TypedArray::Create( data->GetType(), data->GetDataSize() );
  const size_t numberOfWorkers = ThreadPoolLoop::GetNumberOfWorkers();
  std::vector<std::vector<double>> valueLists( numberOfWorkers );
  DataGridFilterPadding padded( numberOfWorkers );

  // The visitor supplies the concrete array type once for the whole loop. Casting the result to
  // the same type holds because it was created with the data's type.
  VisitTemplateArray( *data, [&]( const auto& input ) {
    auto& output = static_cast<std::remove_cvref_t<decltype( input )>&>( *result );
    // One work item is one line along x, numbered y + z * dims[1]; with dims[1] = 4, row 9 is y =
    // 1, z = 2.
    ThreadPoolLoop::ForEach( static_cast<size_t>( dims[1] * dims[2] ), [&]( const size_t row, const size_t worker ) {
      std::vector<double>& values = valueLists[worker];
      values.reserve( boxCapacity );

      const long long y = static_cast<long long>( row ) % dims[1];
      const long long z = static_cast<long long>( row ) / dims[1];
      // Upper bounds are exclusive. Near a border the box shrinks: y = 0 with radius 2 covers 0 to
      // 2, and reductions divide by the values actually gathered.
      const long long fromY = std::max( 0LL, y - radiusY ), toY = std::min( dims[1], y + radiusY + 1 );
      const long long fromZ = std::max( 0LL, z - radiusZ ), toZ = std::min( dims[2], z + radiusZ + 1 );

      size_t offset = row * dims[0];
      for ( long long x = 0; x < dims[0]; ++x, ++offset )
        {
          const long long fromX = std::max( 0LL, x - radiusX ), toX = std::min( dims[0], x + radiusX + 1 );
          // Clearing keeps the capacity, so the list is not reallocated from voxel to voxel.
          values.clear();
          for ( long long zz = fromZ; zz < toZ; ++zz )
            for ( long long yy = fromY; yy < toY; ++yy )
              {
                size_t boxOffset = m_DataGrid->GetOffsetFromIndex( fromX, yy, zz );
                for ( long long xx = fromX; xx < toX; ++xx, ++boxOffset )
                  if ( !input.IsPaddingAt( boxOffset ) )
                    values.push_back( static_cast<double>( input.GetDataPtrConcrete()[boxOffset] ) );
              }

          // Reductions need at least one value, so an empty box is marked instead. A padding voxel
          // with valid neighbours in its box still receives a computed value.
          if ( values.empty() )
            padded.MarkAt( output, offset, worker );
          else
            output.GetDataPtrConcrete()[offset] = output.ConvertItem( TOperator::Reduce( values ) );
        }
    } );
    // Runs after the loop, once every worker has recorded its marks.
    padded.Adopt( output );
  } );
  return result;
}

// The template body is visible only in this source file, so each operator used elsewhere needs an
// instantiation here; a new one without it fails to link.
template TypedArray::SmartPtr DataGridFilter::ApplyRegionFilter<DataGridFilter::MedianOperator>( const long long, const long long,
                                                                                                 const long long ) const;
template TypedArray::SmartPtr DataGridFilter::ApplyRegionFilter<DataGridFilter::MeanOperator>( const long long, const long long,
                                                                                               const long long ) const;
template TypedArray::SmartPtr DataGridFilter::ApplyRegionFilter<DataGridFilter::VarianceOperator>( const long long, const long long,
                                                                                                   const long long ) const;
template TypedArray::SmartPtr
DataGridFilter::ApplyRegionFilter<DataGridFilter::StandardDeviationOperator>( const long long, const long long, const long long ) const;
template TypedArray::SmartPtr DataGridFilter::ApplyRegionFilter<DataGridFilter::SmoothnessOperator>( const long long, const long long,
                                                                                                     const long long ) const;
template TypedArray::SmartPtr DataGridFilter::ApplyRegionFilter<DataGridFilter::ThirdMomentOperator>( const long long, const long long,
                                                                                                      const long long ) const;

TypedArray::SmartPtr
DataGridFilter::GetDataMedianFiltered( const long long radiusX, const long long radiusY, const long long radiusZ ) const
{
  return this->ApplyRegionFilter<MedianOperator>( radiusX, radiusY, radiusZ );
}

TypedArray::SmartPtr
DataGridFilter::RegionMeanFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const
{
  return this->ApplyRegionFilter<MeanOperator>( radiusX, radiusY, radiusZ );
}

// Variance is in squared data units and can exceed the element type: equal numbers of 0 and 100
// give 2500, which saturates at 255 in unsigned 8-bit data.
TypedArray::SmartPtr
DataGridFilter::RegionVarianceFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const
{
  return this->ApplyRegionFilter<VarianceOperator>( radiusX, radiusY, radiusZ );
}

TypedArray::SmartPtr
DataGridFilter::RegionStandardDeviationFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const
{
  return this->ApplyRegionFilter<StandardDeviationOperator>( radiusX, radiusY, radiusZ );
}

TypedArray::SmartPtr
DataGridFilter::RegionSmoothnessFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const
{
  return this->ApplyRegionFilter<SmoothnessOperator>( radiusX, radiusY, radiusZ );
}

// The result is signed, so negative values saturate to 0 in unsigned element types.
TypedArray::SmartPtr
DataGridFilter::RegionThirdMomentFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const
{
  return this->ApplyRegionFilter<ThirdMomentOperator>( radiusX, radiusY, radiusZ );
}

} // namespace plix
