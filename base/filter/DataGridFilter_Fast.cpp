#include <base/filter/DataGridFilter.h>

#include <base/filter/DataGridFilterPadding.h>
#include <base/filter/GridLineBundles.h>
#include <base/filter/ThreadPoolLoop.h>

#include <base/numerics/TemplateArray.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace plix
{

namespace
{

/// Per voxel the sum, optionally the sum of squares, and the number of voxels with a value in its box.
///
/// Counts are 32-bit: a box of radius 20 on every axis already holds 68,921 voxels, past any 16-bit count.
struct FastBoxSums
{
  std::vector<double> m_Sums;
  std::vector<double> m_SumsOfSquares;
  std::vector<uint32_t> m_Counts;
};

/// Box sums along one axis, in place: each entry becomes the sum of the entries within the radius along the axis.
/// Running sums along a line give every box sum as the difference of two of them, whatever the radius.
class FastBoxAxisPass
{
public:
  FastBoxAxisPass( const DataGrid::IndexType& dims, const int axis, const long long radius, FastBoxSums& sums )
      : m_Lines( dims, axis ), m_Radius( radius ), m_Sums( sums ), m_PrefixSums( ThreadPoolLoop::GetNumberOfWorkers() ),
        m_PrefixSquares( ThreadPoolLoop::GetNumberOfWorkers() ), m_PrefixCounts( ThreadPoolLoop::GetNumberOfWorkers() )
  {}

  void Run()
  {
    ThreadPoolLoop::ForEach( m_Lines.GetNumberOfBundles(), [this]( const size_t bundle, const size_t worker ) {
      std::vector<double>& prefixSums = m_PrefixSums[worker];
      std::vector<double>& prefixSquares = m_PrefixSquares[worker];
      std::vector<uint32_t>& prefixCounts = m_PrefixCounts[worker];
      const size_t bufferSize = m_Lines.GetLength() * m_Lines.GetWidth( bundle );
      prefixSums.resize( bufferSize );
      prefixCounts.resize( bufferSize );
      this->Accumulate( bundle, m_Sums.m_Sums.data(), prefixSums.data() );
      this->Accumulate( bundle, m_Sums.m_Counts.data(), prefixCounts.data() );
      if ( !m_Sums.m_SumsOfSquares.empty() )
        {
          prefixSquares.resize( bufferSize );
          this->Accumulate( bundle, m_Sums.m_SumsOfSquares.data(), prefixSquares.data() );
        }
    } );
  }

private:
  /// Running sums of all lines of a bundle into the buffer, then each entry replaced by the running sum at the
  /// upper end of its box less the one just below the lower end. Unsigned counts may wrap in the running sums:
  /// the differences are still right.
  template <class T> void Accumulate( const size_t bundle, T* const values, T* const prefix ) const
  {
    const size_t length = m_Lines.GetLength(), stride = m_Lines.GetStride(), width = m_Lines.GetWidth( bundle );
    T* const line = values + m_Lines.GetBase( bundle );

    for ( size_t w = 0; w < width; ++w )
      prefix[w] = line[w];
    for ( size_t i = 1; i < length; ++i )
      {
        const T* const from = line + i * stride;
        const T* const before = prefix + ( i - 1 ) * width;
        T* const to = prefix + i * width;
        for ( size_t w = 0; w < width; ++w )
          to[w] = before[w] + from[w];
      }

    const long long last = static_cast<long long>( length ) - 1;
    for ( long long i = 0; i <= last; ++i )
      {
        const T* const upper = prefix + std::min( i + m_Radius, last ) * width;
        T* const to = line + i * stride;
        const long long lower = i - m_Radius - 1;
        if ( lower >= 0 )
          {
            const T* const below = prefix + lower * width;
            for ( size_t w = 0; w < width; ++w )
              to[w] = upper[w] - below[w];
          }
        else
          {
            for ( size_t w = 0; w < width; ++w )
              to[w] = upper[w];
          }
      }
  }

  const GridLineBundles m_Lines;
  const long long m_Radius;
  FastBoxSums& m_Sums;

  /// Per worker: running sums of the bundle being processed.
  std::vector<std::vector<double>> m_PrefixSums, m_PrefixSquares;
  std::vector<std::vector<uint32_t>> m_PrefixCounts;
};

/// Box sums of the grid's values (and of their squares when asked) and box counts of voxels with a value.
template <class T>
FastBoxSums
ComputeFastBoxSums( const TemplateArray<T>& data, const DataGrid::IndexType& dims, const long long radius[3], const bool withSquares )
{
  const size_t size = data.GetDataSize();
  FastBoxSums sums;
  sums.m_Sums.resize( size );
  sums.m_Counts.resize( size );
  if ( withSquares )
    sums.m_SumsOfSquares.resize( size );

  const size_t planeSize = static_cast<size_t>( dims[0] * dims[1] );
  ThreadPoolLoop::ForEach( static_cast<size_t>( dims[2] ), [&]( const size_t plane, const size_t ) {
    for ( size_t n = plane * planeSize; n < ( plane + 1 ) * planeSize; ++n )
      {
        const bool hasValue = !data.IsPaddingAt( n );
        const double value = hasValue ? static_cast<double>( data.GetDataPtrConcrete()[n] ) : 0.0;
        sums.m_Sums[n] = value;
        sums.m_Counts[n] = hasValue ? 1 : 0;
        if ( withSquares )
          sums.m_SumsOfSquares[n] = value * value;
      }
  } );

  for ( int axis = 0; axis < 3; ++axis )
    FastBoxAxisPass( dims, axis, radius[axis], sums ).Run();
  return sums;
}

/// A new array of the data's type holding statistic(sum, sum of squares, count) for every voxel whose box holds a
/// value, and padding for every other voxel.
template <class TStatistic>
TypedArray::SmartPtr
FastBoxStatistic( const TypedArray& data, const DataGrid::IndexType& dims, const long long radius[3], const bool withSquares,
                  const TStatistic& statistic )
{
  TypedArray::SmartPtr result = TypedArray::Create( data.GetType(), data.GetDataSize() );
  VisitTemplateArray( data, [&]( const auto& input ) {
    auto& output = static_cast<std::remove_cvref_t<decltype( input )>&>( *result );
    const FastBoxSums sums = ComputeFastBoxSums( input, dims, radius, withSquares );

    DataGridFilterPadding padded( ThreadPoolLoop::GetNumberOfWorkers() );
    const size_t planeSize = static_cast<size_t>( dims[0] * dims[1] );
    ThreadPoolLoop::ForEach( static_cast<size_t>( dims[2] ), [&]( const size_t plane, const size_t worker ) {
      for ( size_t n = plane * planeSize; n < ( plane + 1 ) * planeSize; ++n )
        {
          if ( sums.m_Counts[n] )
            output.GetDataPtrConcrete()[n] = output.ConvertItem(
                statistic( sums.m_Sums[n], withSquares ? sums.m_SumsOfSquares[n] : 0.0, static_cast<double>( sums.m_Counts[n] ) ) );
          else
            padded.MarkAt( output, n, worker );
        }
    } );
    padded.Adopt( output );
  } );
  return result;
}

} // namespace

TypedArray::SmartPtr
DataGridFilter::FastRegionMeanFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const
{
  CheckRadii( "DataGridFilter::FastRegionMeanFilter", radiusX, radiusY, radiusZ );
  const TypedArray::SmartConstPtr& data = m_DataGrid->GetData();
  if ( !data )
    return TypedArray::SmartPtr::Null();

  const long long radius[3] = { radiusX, radiusY, radiusZ };
  return FastBoxStatistic( *data, m_DataGrid->GetDims(), radius, false,
                           []( const double sum, const double, const double count ) { return sum / count; } );
}

TypedArray::SmartPtr
DataGridFilter::FastRegionVarianceFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const
{
  CheckRadii( "DataGridFilter::FastRegionVarianceFilter", radiusX, radiusY, radiusZ );
  const TypedArray::SmartConstPtr& data = m_DataGrid->GetData();
  if ( !data )
    return TypedArray::SmartPtr::Null();

  // Both means stay in double precision: squares stored in the data's own type would saturate (a byte holds no
  // square above 255), and means rounded to an integer type would lose the variance of a flat box. Rounding in
  // the difference can leave a tiny negative number where the variance is 0.
  const long long radius[3] = { radiusX, radiusY, radiusZ };
  return FastBoxStatistic( *data, m_DataGrid->GetDims(), radius, true,
                           []( const double sum, const double sumOfSquares, const double count ) {
                             const double mean = sum / count;
                             return std::max( 0.0, sumOfSquares / count - mean * mean );
                           } );
}

} // namespace plix
