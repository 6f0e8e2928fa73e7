#include <base/filter/DataGridFilter.h>

#include <base/filter/GridLineBundles.h>

#include <base/numerics/TemplateArray.h>

#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <type_traits>

namespace plix
{

namespace
{

/// One pass of the separable convolution over the bundles of lines that one task filters.
///
/// Every output sample is w[0] in[i], then for t = 1, 2, ... the left tap and then the right tap where they lie
/// inside the line, then the division by the sum of those taps' weights: the same operations in the same order
/// whichever loop layout computes it, so the result never depends on how lines are grouped or shared out.
class KernelFilterPass
{
public:
  KernelFilterPass( const std::vector<double>& kernel, const bool normalize, const size_t length, std::vector<double>& buffer )
      : m_Kernel( kernel.data() ), m_NumberOfTaps( std::min( kernel.size(), length ) ), m_Normalize( normalize ), m_Length( length ),
        m_Buffer( buffer )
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
    const size_t width = lines.GetWidth(), stride = lines.GetStride();
    const size_t samples = m_Length * width;
    m_Buffer.resize( m_Length + 2 * samples );
    double* const in = m_Buffer.data() + m_Length;
    double* const out = in + samples;

    T* const data = array.GetDataPtrConcrete() + lines.GetBase( bundle );
    const bool padded = array.GetPaddingFlag();
    const T padding = array.GetPaddingValueTemplate();
    for ( size_t i = 0; i < m_Length; ++i )
      for ( size_t w = 0; w < width; ++w )
        {
          const T value = data[i * stride + w];
          in[i * width + w] = ( padded && ( value == padding ) ) ? 0.0 : static_cast<double>( value );
        }

    if ( width == 1 )
      this->ConvolveLine( in, out );
    else
      this->ConvolveBundle( in, out, width );

    for ( size_t i = 0; i < m_Length; ++i )
      for ( size_t w = 0; w < width; ++w )
        data[i * stride + w] = array.ConvertItem( out[i * width + w] );
  }

private:
  double Norm( const size_t i ) const { return m_Buffer[i]; }

  /// One contiguous line: taps in the outer loop, so that the inner loop over the samples runs without tests.
  void ConvolveLine( const double* const in, double* const out ) const
  {
    const size_t length = m_Length;
    for ( size_t i = 0; i < length; ++i )
      out[i] = m_Kernel[0] * in[i];
    for ( size_t t = 1; t < m_NumberOfTaps; ++t )
      {
        const double weight = m_Kernel[t];
        const size_t beforeBoth = std::min( t, length );
        for ( size_t i = 0; i < beforeBoth; ++i )
          if ( i + t < length )
            out[i] += weight * in[i + t];
        for ( size_t i = t; i + t < length; ++i )
          {
            out[i] += weight * in[i - t];
            out[i] += weight * in[i + t];
          }
        for ( size_t i = std::max( t, length - t ); i < length; ++i )
          out[i] += weight * in[i - t];
      }
    if ( m_Normalize )
      for ( size_t i = 0; i < length; ++i )
        if ( this->Norm( i ) != 0 )
          out[i] /= this->Norm( i );
  }

  /// Lines side by side, the line index fastest: the inner loop runs across lines.
  void ConvolveBundle( const double* const in, double* const out, const size_t width ) const
  {
    for ( size_t i = 0; i < m_Length; ++i )
      {
        double* const row = out + i * width;
        const double* const center = in + i * width;
        for ( size_t w = 0; w < width; ++w )
          row[w] = m_Kernel[0] * center[w];
        for ( size_t t = 1; t < m_NumberOfTaps; ++t )
          {
            const double weight = m_Kernel[t];
            if ( i >= t )
              {
                const double* const left = in + ( i - t ) * width;
                for ( size_t w = 0; w < width; ++w )
                  row[w] += weight * left[w];
              }
            if ( i + t < m_Length )
              {
                const double* const right = in + ( i + t ) * width;
                for ( size_t w = 0; w < width; ++w )
                  row[w] += weight * right[w];
              }
          }
        if ( m_Normalize && ( this->Norm( i ) != 0 ) )
          for ( size_t w = 0; w < width; ++w )
            row[w] /= this->Norm( i );
      }
  }

  const double* const m_Kernel;

  /// Taps at distances of a line length or more never reach a sample.
  const size_t m_NumberOfTaps;

  const bool m_Normalize;
  const size_t m_Length;

  /// The worker's buffer: the weight sums per position, then the input and the output samples of a bundle.
  std::vector<double>& m_Buffer;
};

/// Filter the bundles of lines along an axis that forEachBundle( filter ) hands to filter( bundle ), in place.
template <class TForEachBundle>
void
FilterKernelBundles( const DataGridFilter::FilterThreadParameters& params, const DataGrid::IndexType& dims, const int axis,
                     const size_t threadIdx, const TForEachBundle& forEachBundle )
{
  const GridLineBundles lines( dims, axis );
  KernelFilterPass pass( *params.m_Filter, params.m_Normalize, lines.GetLength(), ( *params.m_Buffers )[threadIdx] );
  VisitTemplateArray( *params.m_Result,
                      [&]( auto& array ) { forEachBundle( [&]( const size_t bundle ) { pass.Filter( array, lines, bundle ); } ); } );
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
  // Along x each row is a bundle of its own; a task takes whole planes of rows.
  const FilterThreadParameters& params = *static_cast<const FilterThreadParameters*>( args );
  const DataGrid::IndexType& dims = params.m_ThisObject->m_DataGrid->GetDims();
  const size_t rowsPerPlane = static_cast<size_t>( dims[1] );
  FilterKernelBundles( params, dims, 0, threadIdx, [&]( const auto& filter ) {
    for ( size_t plane = taskIdx; plane < static_cast<size_t>( dims[2] ); plane += taskCnt )
      for ( size_t row = plane * rowsPerPlane; row < ( plane + 1 ) * rowsPerPlane; ++row )
        filter( row );
  } );
}

void
DataGridFilter::GetFilteredDataThreadY( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t )
{
  // Along y a bundle holds the columns of one plane.
  const FilterThreadParameters& params = *static_cast<const FilterThreadParameters*>( args );
  const DataGrid::IndexType& dims = params.m_ThisObject->m_DataGrid->GetDims();
  FilterKernelBundles( params, dims, 1, threadIdx, [&]( const auto& filter ) {
    for ( size_t plane = taskIdx; plane < static_cast<size_t>( dims[2] ); plane += taskCnt )
      filter( plane );
  } );
}

void
DataGridFilter::GetFilteredDataThreadZ( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t )
{
  // Along z a bundle holds the lines through one row.
  const FilterThreadParameters& params = *static_cast<const FilterThreadParameters*>( args );
  const DataGrid::IndexType& dims = params.m_ThisObject->m_DataGrid->GetDims();
  FilterKernelBundles( params, dims, 2, threadIdx, [&]( const auto& filter ) {
    for ( size_t row = taskIdx; row < static_cast<size_t>( dims[1] ); row += taskCnt )
      filter( row );
  } );
}

} // namespace plix
