#include <base/filter/DataGridFilter.h>

#include <base/filter/GridLineBundles.h>

#include <base/numerics/TemplateArray.h>

#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace plix
{

namespace
{

/// Two doubles processed as one, so that the convolution runs on the processor's vector registers at any level of
/// optimisation. Each lane does exactly the multiplications and additions a scalar loop would.
typedef double KernelFilterLanes __attribute__( ( vector_size( 16 ) ) );

inline KernelFilterLanes
LoadKernelFilterLanes( const double* const from )
{
  KernelFilterLanes lanes;
  std::memcpy( &lanes, from, sizeof( lanes ) );
  return lanes;
}

inline void
StoreKernelFilterLanes( double* const to, const KernelFilterLanes lanes )
{
  std::memcpy( to, &lanes, sizeof( lanes ) );
}

/// Samples of a contiguous run as doubles, a value missing giving 0; float data without padding two at a time.
template <class T>
void
LoadKernelFilterRun( const TemplateArray<T>& array, const T* const from, double* const to, const size_t length )
{
  if ( array.GetPaddingFlag() )
    {
      const T padding = array.GetPaddingValueTemplate();
      for ( size_t n = 0; n < length; ++n )
        to[n] = ( from[n] == padding ) ? 0.0 : static_cast<double>( from[n] );
      return;
    }

  size_t n = 0;
  if constexpr ( std::is_same_v<T, float> )
    {
      typedef float FloatPair __attribute__( ( vector_size( 8 ) ) );
      for ( ; n + 2 <= length; n += 2 )
        {
          FloatPair pair;
          std::memcpy( &pair, from + n, sizeof( pair ) );
          StoreKernelFilterLanes( to + n, __builtin_convertvector( pair, KernelFilterLanes ) );
        }
    }
  for ( ; n < length; ++n )
    to[n] = static_cast<double>( from[n] );
}

/// Filtered samples back into a contiguous run, converted to the element type as the array's Set would.
template <class T>
void
StoreKernelFilterRun( const TemplateArray<T>& array, const double* const from, T* const to, const size_t length )
{
  size_t n = 0;
  if constexpr ( std::is_same_v<T, float> )
    {
      typedef float FloatPair __attribute__( ( vector_size( 8 ) ) );
      for ( ; n + 2 <= length; n += 2 )
        {
          const FloatPair pair = __builtin_convertvector( LoadKernelFilterLanes( from + n ), FloatPair );
          std::memcpy( to + n, &pair, sizeof( pair ) );
        }
    }
  for ( ; n < length; ++n )
    to[n] = array.ConvertItem( from[n] );
}

/// One pass of the separable convolution over the bundles of lines that one task filters.
///
/// Every output sample is w[0] in[i], then for t = 1, 2, ... plus w[t] in[i - t] and then plus w[t] in[i + t] where
/// those lie inside the line, then divided by the sum of the weights used: the same operations in the same order
/// whichever loop layout computes it, so the result never depends on how lines are grouped or shared out.
class KernelFilterPass
{
public:
  KernelFilterPass( const std::vector<double>& kernel, const bool normalize, const size_t length, std::vector<double>& buffer )
      : m_Kernel( kernel.data() ), m_NumberOfTaps( std::min( kernel.size(), length ) ), m_Normalize( normalize ), m_Length( length ),
        m_Buffer( buffer ), m_Taps( 2 * m_NumberOfTaps )
  {
    m_Buffer.resize( length );
    for ( size_t i = 0; i < length; ++i )
      {
        double sum = m_Kernel[0];
        for ( size_t t = 1; t < m_NumberOfTaps; ++t )
          {
            if ( i >= t )
              sum += m_Kernel[t];
            if ( i + t < length )
              sum += m_Kernel[t];
          }
        m_Buffer[i] = sum;
      }
  }

  /// Filter the lines of a bundle of the array in place.
  template <class T> void Filter( TemplateArray<T>& array, const GridLineBundles& lines, const size_t bundle )
  {
    const size_t width = lines.GetWidth( bundle ), stride = lines.GetStride();
    const size_t samples = m_Length * width;
    m_Buffer.resize( m_Length + 2 * samples );
    double* const in = m_Buffer.data() + m_Length;
    double* const out = in + samples;

    // Along x the whole line is one contiguous run of samples; along y and z each step along the lines is one.
    T* const data = array.GetDataPtrConcrete() + lines.GetBase( bundle );
    const bool contiguous = ( stride == 1 );
    const size_t runs = contiguous ? 1 : m_Length, runLength = contiguous ? m_Length : width;
    const size_t runStep = contiguous ? 0 : stride;
    for ( size_t run = 0; run < runs; ++run )
      LoadKernelFilterRun( array, data + run * runStep, in + run * runLength, runLength );

    if ( width == 1 )
      this->ConvolveLine( in, out );
    else
      this->ConvolveBundle( in, out, width );

    for ( size_t run = 0; run < runs; ++run )
      StoreKernelFilterRun( array, out + run * runLength, data + run * runStep, runLength );
  }

private:
  /// A sample or a bundle row taking part in an output, with its weight.
  struct Tap
  {
    const double* m_From;
    double m_Weight;
  };

  double Norm( const size_t i ) const { return m_Buffer[i]; }

  /// The taps of output i in the order they are added; returns their number.
  size_t CollectTaps( const double* const in, const size_t i, const size_t step )
  {
    size_t count = 0;
    m_Taps[count++] = { in + i * step, m_Kernel[0] };
    for ( size_t t = 1; t < m_NumberOfTaps; ++t )
      {
        if ( i >= t )
          m_Taps[count++] = { in + ( i - t ) * step, m_Kernel[t] };
        if ( i + t < m_Length )
          m_Taps[count++] = { in + ( i + t ) * step, m_Kernel[t] };
      }
    return count;
  }

  /// One contiguous line: away from its ends every output takes all taps, and four neighbouring outputs are
  /// computed side by side.
  void ConvolveLine( const double* const in, double* const out )
  {
    const size_t reach = m_NumberOfTaps - 1;
    const size_t interiorEnd = std::max( reach, m_Length - reach );
    size_t i = 0;
    for ( ; i < std::min( reach, m_Length ); ++i )
      this->ConvolveSample( in, out, i );
    for ( ; i + 4 <= interiorEnd; i += 4 )
      {
        KernelFilterLanes low = m_Kernel[0] * LoadKernelFilterLanes( in + i );
        KernelFilterLanes high = m_Kernel[0] * LoadKernelFilterLanes( in + i + 2 );
        for ( size_t t = 1; t <= reach; ++t )
          {
            low += m_Kernel[t] * LoadKernelFilterLanes( in + i - t );
            high += m_Kernel[t] * LoadKernelFilterLanes( in + i - t + 2 );
            low += m_Kernel[t] * LoadKernelFilterLanes( in + i + t );
            high += m_Kernel[t] * LoadKernelFilterLanes( in + i + t + 2 );
          }
        // All taps lie inside the line, so all four outputs share one weight sum.
        if ( m_Normalize && ( this->Norm( i ) != 0 ) )
          {
            const KernelFilterLanes norms = { this->Norm( i ), this->Norm( i ) };
            low /= norms;
            high /= norms;
          }
        StoreKernelFilterLanes( out + i, low );
        StoreKernelFilterLanes( out + i + 2, high );
      }
    for ( ; i < m_Length; ++i )
      this->ConvolveSample( in, out, i );
  }

  /// One output of a contiguous line, with its taps tested against the line's ends.
  void ConvolveSample( const double* const in, double* const out, const size_t i )
  {
    const size_t count = this->CollectTaps( in, i, 1 );
    double sum = m_Taps[0].m_Weight * *m_Taps[0].m_From;
    for ( size_t tap = 1; tap < count; ++tap )
      sum += m_Taps[tap].m_Weight * *m_Taps[tap].m_From;
    if ( m_Normalize && ( this->Norm( i ) != 0 ) )
      sum /= this->Norm( i );
    out[i] = sum;
  }

  /// Lines side by side, the line index fastest: each output row sums the weighted input rows of its taps,
  /// four lines at a time in registers.
  void ConvolveBundle( const double* const in, double* const out, const size_t width )
  {
    for ( size_t i = 0; i < m_Length; ++i )
      {
        const size_t count = this->CollectTaps( in, i, width );
        const bool divide = m_Normalize && ( this->Norm( i ) != 0 );
        const KernelFilterLanes norms = { this->Norm( i ), this->Norm( i ) };
        double* const row = out + i * width;
        size_t w = 0;
        for ( ; w + 4 <= width; w += 4 )
          {
            KernelFilterLanes low = m_Taps[0].m_Weight * LoadKernelFilterLanes( m_Taps[0].m_From + w );
            KernelFilterLanes high = m_Taps[0].m_Weight * LoadKernelFilterLanes( m_Taps[0].m_From + w + 2 );
            for ( size_t tap = 1; tap < count; ++tap )
              {
                low += m_Taps[tap].m_Weight * LoadKernelFilterLanes( m_Taps[tap].m_From + w );
                high += m_Taps[tap].m_Weight * LoadKernelFilterLanes( m_Taps[tap].m_From + w + 2 );
              }
            if ( divide )
              {
                low /= norms;
                high /= norms;
              }
            StoreKernelFilterLanes( row + w, low );
            StoreKernelFilterLanes( row + w + 2, high );
          }
        for ( ; w < width; ++w )
          {
            double sum = m_Taps[0].m_Weight * m_Taps[0].m_From[w];
            for ( size_t tap = 1; tap < count; ++tap )
              sum += m_Taps[tap].m_Weight * m_Taps[tap].m_From[w];
            if ( divide )
              sum /= this->Norm( i );
            row[w] = sum;
          }
      }
  }

  const double* const m_Kernel;

  /// Taps at distances of a line length or more never reach a sample.
  const size_t m_NumberOfTaps;

  const bool m_Normalize;
  const size_t m_Length;

  /// The worker's buffer: the weight sums per position, then the input and the output samples of a bundle.
  std::vector<double>& m_Buffer;

  /// The taps of the output being computed.
  std::vector<Tap> m_Taps;
};

/// Filter, in place, the groups of lines along an axis that forEachGroup( filterGroup ) hands to filterGroup( group ).
template <class TForEachGroup>
void
FilterKernelGroups( const DataGridFilter::FilterThreadParameters& params, const DataGrid::IndexType& dims, const int axis,
                    const size_t threadIdx, const TForEachGroup& forEachGroup )
{
  const GridLineBundles lines( dims, axis );
  KernelFilterPass pass( *params.m_Filter, params.m_Normalize, lines.GetLength(), ( *params.m_Buffers )[threadIdx] );
  VisitTemplateArray( *params.m_Result, [&]( auto& array ) {
    forEachGroup( [&]( const size_t group ) {
      for ( size_t bundle = group * lines.GetBundlesPerGroup(); bundle < ( group + 1 ) * lines.GetBundlesPerGroup(); ++bundle )
        pass.Filter( array, lines, bundle );
    } );
  } );
}

} // namespace

TypedArray::SmartPtr
DataGridFilter::GetDataKernelFiltered( const std::vector<double>& filterX, const std::vector<double>& filterY,
                                       const std::vector<double>& filterZ, const bool normalize ) const
{
  const TypedArray::SmartConstPtr& data = m_DataGrid->GetData();
  if ( !data )
    return TypedArray::SmartPtr::Null();

  TypedArray::SmartPtr result = data->Clone();

  ThreadPoolGCD& pool = ThreadPoolGCD::GetGlobalThreadPool();
  const size_t numberOfWorkers = pool.GetNumberOfThreads();
  std::vector<std::vector<double>> buffers( numberOfWorkers );
  std::vector<FilterThreadParameters> params( 4 * numberOfWorkers - 3 );
  for ( FilterThreadParameters& block : params )
    {
      block.m_ThisObject = this;
      block.m_Normalize = normalize;
      block.m_Result = result;
      block.m_Buffers = &buffers;
    }

  const std::vector<double>* const filters[3] = { &filterX, &filterY, &filterZ };
  const ThreadPoolGCD::TaskFunction passes[3] = { GetFilteredDataThreadX, GetFilteredDataThreadY, GetFilteredDataThreadZ };
  for ( int axis = 0; axis < 3; ++axis )
    {
      // A single weight would only scale the data, and normalised not even that.
      if ( filters[axis]->size() < 2 )
        continue;
      for ( FilterThreadParameters& block : params )
        block.m_Filter = filters[axis];
      pool.Run( passes[axis], params );
    }
  return result;
}

void
DataGridFilter::GetFilteredDataThreadX( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t )
{
  // Along x the lines of a group are those of one row; a task takes whole planes of rows.
  const FilterThreadParameters& params = *static_cast<const FilterThreadParameters*>( args );
  const DataGrid::IndexType& dims = params.m_ThisObject->m_DataGrid->GetDims();
  const size_t rowsPerPlane = static_cast<size_t>( dims[1] );
  FilterKernelGroups( params, dims, 0, threadIdx, [&]( const auto& filterGroup ) {
    for ( size_t plane = taskIdx; plane < static_cast<size_t>( dims[2] ); plane += taskCnt )
      for ( size_t row = plane * rowsPerPlane; row < ( plane + 1 ) * rowsPerPlane; ++row )
        filterGroup( row );
  } );
}

void
DataGridFilter::GetFilteredDataThreadY( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t )
{
  // Along y a group holds the lines through one plane.
  const FilterThreadParameters& params = *static_cast<const FilterThreadParameters*>( args );
  const DataGrid::IndexType& dims = params.m_ThisObject->m_DataGrid->GetDims();
  FilterKernelGroups( params, dims, 1, threadIdx, [&]( const auto& filterGroup ) {
    for ( size_t plane = taskIdx; plane < static_cast<size_t>( dims[2] ); plane += taskCnt )
      filterGroup( plane );
  } );
}

void
DataGridFilter::GetFilteredDataThreadZ( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t )
{
  // Along z a group holds the lines through one row.
  const FilterThreadParameters& params = *static_cast<const FilterThreadParameters*>( args );
  const DataGrid::IndexType& dims = params.m_ThisObject->m_DataGrid->GetDims();
  FilterKernelGroups( params, dims, 2, threadIdx, [&]( const auto& filterGroup ) {
    for ( size_t row = taskIdx; row < static_cast<size_t>( dims[1] ); row += taskCnt )
      filterGroup( row );
  } );
}

} // namespace plix
