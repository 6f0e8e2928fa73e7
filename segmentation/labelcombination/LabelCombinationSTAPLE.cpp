#include <segmentation/labelcombination/LabelCombinationSTAPLE.h>

#include <segmentation/labelcombination/LabelCombinationLabels.h>

#include <base/filter/ThreadPoolLoop.h>
#include <base/numerics/TemplateArray.h>

#include <system/Exception.h>

#include <algorithm>
#include <cmath>

namespace plix
{

namespace
{

/// Voxels per work item; fixed, so that the partial sums and their order do not depend on the worker count.
constexpr size_t STAPLEBlockSize = 4096;

/// A rater's decision as read in the E-step: its value, or NaN for padding and for values that are no label.
inline double
STAPLEDecision( const double value )
{
  return ( LabelCombinationLabels::FromValue( value ) >= 0 ) ? value : std::nan( "" );
}

} // namespace

LabelCombinationSTAPLE::LabelCombinationSTAPLE( const std::vector<TypedArray::SmartPtr>& data, const int maxIterations,
                                                const ScalarDataType resultType )
{
  const size_t numberOfPixels = LabelCombinationLabels::CheckArrays( data, "LabelCombinationSTAPLE" );
  m_Result = TypedArray::Create( resultType, numberOfPixels );
  if ( !m_Result )
    throw Exception( "LabelCombinationSTAPLE: the result type is not a scalar data type" );
  m_Result->SetDataClass( DATACLASS_LABEL );

  VisitTemplateArray( *m_Result, [&]( auto& result ) { this->Estimate( result, data, maxIterations ); } );
}

template <class T>
void
LabelCombinationSTAPLE::Estimate( TemplateArray<T>& result, const std::vector<TypedArray::SmartPtr>& data, const int maxIterations )
{
  const size_t numberOfRaters = data.size();
  const size_t numberOfPixels = data[0]->GetDataSize();
  const size_t numberOfBlocks = ( numberOfPixels + STAPLEBlockSize - 1 ) / STAPLEBlockSize;

  std::vector<std::vector<double>> decisions( ThreadPoolLoop::GetNumberOfWorkers() );
  for ( std::vector<double>& d : decisions )
    d.resize( numberOfRaters * STAPLEBlockSize );

  // Calls body(offset, decisions of the voxel with stride STAPLEBlockSize) for every voxel of a block, after
  // reading the block's decisions of all raters.
  auto forEachVoxel = [&]( const size_t block, const size_t worker, const auto& body ) {
    const size_t from = block * STAPLEBlockSize;
    const size_t count = std::min( numberOfPixels - from, STAPLEBlockSize );
    double* const d = decisions[worker].data();
    for ( size_t n = 0; n < numberOfRaters; ++n )
      {
        LabelCombinationLabels::GetValues( *data[n], from, count, d + n * STAPLEBlockSize );
        std::transform( d + n * STAPLEBlockSize, d + n * STAPLEBlockSize + count, d + n * STAPLEBlockSize, STAPLEDecision );
      }
    for ( size_t i = 0; i < count; ++i )
      body( from + i, d + i );
  };

  // Initial estimate: the mean decision, dividing by the number of raters also where some have none.
  std::vector<double> blockTotals( numberOfBlocks, 0.0 );
  ThreadPoolLoop::ForEach( numberOfBlocks, [&]( const size_t block, const size_t worker ) {
    double total = 0;
    forEachVoxel( block, worker, [&]( const size_t offset, const double* d ) {
      double sum = 0;
      for ( size_t n = 0; n < numberOfRaters; ++n )
        if ( !std::isnan( d[n * STAPLEBlockSize] ) )
          sum += d[n * STAPLEBlockSize];
      result.Set( sum / numberOfRaters, offset );
      total += sum;
    } );
    blockTotals[block] = total;
  } );

  double total = 0;
  for ( const double blockTotal : blockTotals )
    total += blockTotal;
  const double prior = numberOfPixels ? total / ( numberOfRaters * numberOfPixels ) : 0.0;

  m_Sensitivity.assign( numberOfRaters, 0.0 );
  m_Specificity.assign( numberOfRaters, 0.0 );

  // Per block: the weight sum, then the sensitivity and specificity numerators of every rater.
  const size_t partialSize = 1 + 2 * numberOfRaters;
  std::vector<double> partials( numberOfBlocks * partialSize );
  const T* const weights = result.GetDataPtrTemplate();

  for ( int iteration = 0; iteration < maxIterations; ++iteration )
    {
      // M-step.
      ThreadPoolLoop::ForEach( numberOfBlocks, [&]( const size_t block, const size_t worker ) {
        double* const partial = &partials[block * partialSize];
        std::fill( partial, partial + partialSize, 0.0 );
        forEachVoxel( block, worker, [&]( const size_t offset, const double* d ) {
          const double w = static_cast<double>( weights[offset] );
          partial[0] += w;
          for ( size_t n = 0; n < numberOfRaters; ++n )
            {
              const double decision = std::isnan( d[n * STAPLEBlockSize] ) ? 0.0 : d[n * STAPLEBlockSize];
              partial[1 + n] += w * decision;
              partial[1 + numberOfRaters + n] += ( 1 - w ) * ( 1 - decision );
            }
        } );
      } );

      std::vector<double> sums( partialSize, 0.0 );
      for ( size_t block = 0; block < numberOfBlocks; ++block )
        for ( size_t k = 0; k < partialSize; ++k )
          sums[k] += partials[block * partialSize + k];

      // Without any foreground weight (or any background weight) a parameter is 0 rather than 0 / 0, which would
      // turn every later weight into NaN.
      const double weightSum = sums[0];
      const double backgroundSum = numberOfPixels - weightSum;
      for ( size_t n = 0; n < numberOfRaters; ++n )
        {
          m_Sensitivity[n] = ( weightSum > 0 ) ? sums[1 + n] / weightSum : 0.0;
          m_Specificity[n] = ( backgroundSum > 0 ) ? sums[1 + numberOfRaters + n] / backgroundSum : 0.0;
        }

      // E-step. A voxel whose two likelihoods both vanish keeps its weight.
      ThreadPoolLoop::ForEach( numberOfBlocks, [&]( const size_t block, const size_t worker ) {
        forEachVoxel( block, worker, [&]( const size_t offset, const double* d ) {
          double a = prior;
          double b = 1 - prior;
          for ( size_t n = 0; n < numberOfRaters; ++n )
            {
              const double decision = d[n * STAPLEBlockSize];
              if ( !std::isnan( decision ) )
                {
                  a *= std::fabs( 1 - decision - m_Sensitivity[n] );
                  b *= std::fabs( decision - m_Specificity[n] );
                }
            }
          const double sum = a + b;
          if ( sum > 0 && std::isfinite( sum ) )
            result.Set( a / sum, offset );
        } );
      } );
    }
}

} // namespace plix
