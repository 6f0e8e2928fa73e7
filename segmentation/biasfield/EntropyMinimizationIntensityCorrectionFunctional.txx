// Member definitions of EntropyMinimizationIntensityCorrectionFunctional; included only by the file that makes
// the instances (the factories).

#include <segmentation/biasfield/EntropyMinimizationIntensityCorrectionFunctional.h>

#include <system/InternalCheck.h>
#include <system/Memory.h>

#include <cmath>
#include <vector>

namespace plix
{

namespace
{

/// Grid index to normalised position: 2 (i - floor(n / 2)) / n, in [-1, 1).
inline double
BiasFunctionalNormalizedCoordinate( const long long index, const long long dims )
{
  return 2.0 * static_cast<double>( index - dims / 2 ) / static_cast<double>( dims );
}

/// count / sum, and 0 where the sum is 0 (a monomial constant over the foreground, or no foreground): such a
/// term then neither contributes nor moves.
inline double
BiasFunctionalInverseMean( const double count, const double sum )
{
  return ( sum != 0 ) ? count / sum : 0.0;
}

} // namespace

template <unsigned int NOrderAdd, unsigned int NOrderMul>
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::EntropyMinimizationIntensityCorrectionFunctional()
    : m_ParameterVector( NumberOfParametersAdd + NumberOfParametersMul, 0.0 ),
      m_NumberOfThreads( ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads() ),
      m_MonomialsVec( Memory::ArrayC::Allocate<double>( m_NumberOfThreads * MonomialsStride ) )
{
  PLIX_INTERNAL_CHECK( m_MonomialsVec != nullptr );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::~EntropyMinimizationIntensityCorrectionFunctional()
{
  Memory::ArrayC::Delete( m_MonomialsVec );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::SetParamVector( ParameterVectorType& v )
{
  PLIX_INTERNAL_CHECK( v.Dim() == this->ParamVectorDim() );
  m_ParameterVector = v;

  for ( size_t i = 1; i < NumberOfMonomialsAdd; ++i )
    m_CoefficientsAdd[i] = v[i - 1] * m_CorrectionFactorsAdd[i];
  for ( size_t i = 1; i < NumberOfMonomialsMul; ++i )
    m_CoefficientsMul[i] = v[NumberOfParametersAdd + i - 1] * m_CorrectionFactorsMul[i];
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
double
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::GetParamStep( const size_t idx, const double mmStep ) const
{
  // A fixed 256, not the bin count: the steps follow the input's intensity range alone.
  const double scale = this->m_InputImageRangeWidth / 256 * mmStep;
  if ( idx < NumberOfParametersAdd )
    return scale * m_StepScaleAdd[idx + 1];
  return scale * m_StepScaleMul[idx - NumberOfParametersAdd + 1];
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
Functional::ReturnType
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::EvaluateWithGradient( ParameterVectorType& v,
                                                                                              ParameterVectorType& g, const double step )
{
  const ReturnType f0 = this->EvaluateAt( v );

  bool additiveFieldProbed = false;
  for ( size_t i = 0; i < this->VariableParamVectorDim(); ++i )
    {
      const bool additive = ( i < NumberOfParametersAdd );
      if ( !additive && additiveFieldProbed )
        {
          // The additive trials left the field of their last probe behind.
          this->SetParamVector( v );
          this->UpdateBiasFieldAdd( true /*foregroundOnly*/ );
          additiveFieldProbed = false;
        }

      const double stepI = this->GetParamStep( i, step );
      if ( !( stepI > 0 ) )
        {
          g[i] = 0;
          continue;
        }

      const double v0 = v[i];
      ReturnType trials[2];
      for ( int side = 0; side < 2; ++side )
        {
          v[i] = side ? v0 - stepI : v0 + stepI;
          this->SetParamVector( v );
          if ( additive )
            this->UpdateBiasFieldAdd( true /*foregroundOnly*/ );
          else
            this->UpdateBiasFieldMul( true /*foregroundOnly*/ );
          this->UpdateOutputImage( true /*foregroundOnly*/ );
          trials[side] = this->Evaluate();
        }
      v[i] = v0;
      additiveFieldProbed = additiveFieldProbed || additive;

      g[i] = ( ( trials[0] > f0 ) || ( trials[1] > f0 ) ) ? trials[0] - trials[1] : 0;
    }

  return f0;
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::UpdateCorrectionFactors()
{
  m_MeansAdd.fill( 0 );
  m_CorrectionFactorsAdd.fill( 0 );
  m_MeansMul.fill( 0 );
  m_CorrectionFactorsMul.fill( 0 );

  const DataGrid::IndexType& dims = this->m_InputImage->GetDims();

  // Calls pass(offset, v, monomials) for every foreground voxel, v its input value (0 at padding).
  const auto forEachForegroundVoxel = [&]( const auto& pass ) {
    VisitTemplateArray( *this->m_InputImage->GetData(), [&]( const auto& input ) {
      std::array<double, MonomialsWidth> monomials;
      size_t offset = 0;
      for ( long long z = 0; z < dims[2]; ++z )
        {
          const double Z = BiasFunctionalNormalizedCoordinate( z, dims[2] );
          for ( long long y = 0; y < dims[1]; ++y )
            {
              const double Y = BiasFunctionalNormalizedCoordinate( y, dims[1] );
              for ( long long x = 0; x < dims[0]; ++x, ++offset )
                {
                  if ( !this->IsForeground( offset ) )
                    continue;
                  const double X = BiasFunctionalNormalizedCoordinate( x, dims[0] );
                  Polynomial<MaxOrder, double>::EvaluateMonomials( monomials.data(), MonomialsWidth, X, Y, Z );
                  pass( input.ValueAt( offset, 0 ), monomials.data() );
                }
            }
        }
    } );
  };

  double count = 0, intensitySum = 0;
  forEachForegroundVoxel( [&]( const double v, const double* const monomials ) {
    count += 1;
    intensitySum += v;
    for ( size_t i = 1; i < NumberOfMonomialsAdd; ++i )
      m_MeansAdd[i] += monomials[i];
    for ( size_t i = 1; i < NumberOfMonomialsMul; ++i )
      m_MeansMul[i] += v * monomials[i];
  } );

  if ( count != 0 )
    for ( size_t i = 1; i < NumberOfMonomialsAdd; ++i )
      m_MeansAdd[i] /= count;
  if ( intensitySum != 0 )
    for ( size_t i = 1; i < NumberOfMonomialsMul; ++i )
      m_MeansMul[i] /= intensitySum;

  forEachForegroundVoxel( [&]( const double v, const double* const monomials ) {
    for ( size_t i = 1; i < NumberOfMonomialsAdd; ++i )
      m_CorrectionFactorsAdd[i] += std::abs( monomials[i] - m_MeansAdd[i] );
    for ( size_t i = 1; i < NumberOfMonomialsMul; ++i )
      m_CorrectionFactorsMul[i] += v * std::abs( monomials[i] - m_MeansMul[i] );
  } );

  for ( size_t i = 1; i < NumberOfMonomialsAdd; ++i )
    {
      m_CorrectionFactorsAdd[i] = BiasFunctionalInverseMean( count, m_CorrectionFactorsAdd[i] );
      m_StepScaleAdd[i] = 0;
    }
  for ( size_t i = 1; i < NumberOfMonomialsMul; ++i )
    {
      m_CorrectionFactorsMul[i] = BiasFunctionalInverseMean( count, m_CorrectionFactorsMul[i] );
      m_StepScaleMul[i] = 0;
    }

  forEachForegroundVoxel( [&]( const double v, const double* const monomials ) {
    for ( size_t i = 1; i < NumberOfMonomialsAdd; ++i )
      m_StepScaleAdd[i] += std::abs( m_CorrectionFactorsAdd[i] * ( monomials[i] - m_MeansAdd[i] ) );
    for ( size_t i = 1; i < NumberOfMonomialsMul; ++i )
      m_StepScaleMul[i] += std::abs( v * m_CorrectionFactorsMul[i] * ( monomials[i] - m_MeansMul[i] ) );
  } );

  for ( size_t i = 1; i < NumberOfMonomialsAdd; ++i )
    m_StepScaleAdd[i] = BiasFunctionalInverseMean( count, m_StepScaleAdd[i] );
  for ( size_t i = 1; i < NumberOfMonomialsMul; ++i )
    m_StepScaleMul[i] = BiasFunctionalInverseMean( count, m_StepScaleMul[i] );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::UpdateBiasFields( const bool foregroundOnly )
{
  this->RunFieldTasks( foregroundOnly ? UpdateBiasFieldsThreadFunc : UpdateBiasFieldsAllThreadFunc );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::UpdateBiasFieldAdd( const bool foregroundOnly )
{
  this->RunFieldTasks( foregroundOnly ? UpdateBiasFieldAddThreadFunc : UpdateBiasFieldAddAllThreadFunc );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::UpdateBiasFieldMul( const bool foregroundOnly )
{
  this->RunFieldTasks( foregroundOnly ? UpdateBiasFieldMulThreadFunc : UpdateBiasFieldMulAllThreadFunc );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::RunFieldTasks( ThreadPoolGCD::TaskFunction taskFunction )
{
  ThreadPoolGCD& threadPool = ThreadPoolGCD::GetGlobalThreadPool();
  std::vector<FieldThreadParameters> taskParameters( 4 * threadPool.GetNumberOfThreads() - 3 );
  for ( FieldThreadParameters& task : taskParameters )
    task.m_ThisObject = this;
  threadPool.Run( taskFunction, taskParameters );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
template <bool TForegroundOnly, bool TUpdateAdd, bool TUpdateMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::UpdateFieldsTask( void* args, const size_t taskIdx,
                                                                                          const size_t taskCnt, const size_t threadIdx,
                                                                                          const size_t )
{
  const Self& This = *static_cast<FieldThreadParameters*>( args )->m_ThisObject;
  PLIX_INTERNAL_CHECK( threadIdx < This.m_NumberOfThreads );

  const DataGrid::IndexType& dims = This.m_InputImage->GetDims();
  const long long slicesPerTask = dims[2] / static_cast<long long>( taskCnt );
  const long long zFrom = static_cast<long long>( taskIdx ) * slicesPerTask;
  const long long zTo = ( taskIdx + 1 == taskCnt ) ? dims[2] : zFrom + slicesPerTask;

  // Both fields together need the monomials of the higher degree; its leading ones are those of the lower.
  constexpr size_t numberOfMonomials
      = ( TUpdateAdd && TUpdateMul ) ? MonomialsWidth : ( TUpdateAdd ? NumberOfMonomialsAdd : NumberOfMonomialsMul );
  double* const monomials = This.m_MonomialsVec + threadIdx * MonomialsStride;
  float* const add = This.m_BiasFieldAdd->GetDataPtrConcrete();
  float* const mul = This.m_BiasFieldMul->GetDataPtrConcrete();

  VisitTemplateArray( *This.m_InputImage->GetData(), [&]( const auto& input ) {
    size_t offset = static_cast<size_t>( zFrom * dims[0] * dims[1] );
    for ( long long z = zFrom; z < zTo; ++z )
      {
        const double Z = BiasFunctionalNormalizedCoordinate( z, dims[2] );
        for ( long long y = 0; y < dims[1]; ++y )
          {
            const double Y = BiasFunctionalNormalizedCoordinate( y, dims[1] );
            for ( long long x = 0; x < dims[0]; ++x, ++offset )
              {
                if ( ( !TForegroundOnly || This.IsForeground( offset ) ) && !input.IsPaddingAt( offset ) )
                  {
                    const double X = BiasFunctionalNormalizedCoordinate( x, dims[0] );
                    Polynomial<MaxOrder, double>::EvaluateMonomials( monomials, numberOfMonomials, X, Y, Z );
                    if constexpr ( TUpdateAdd )
                      add[offset] = static_cast<float>( This.AdditiveValue( monomials ) );
                    if constexpr ( TUpdateMul )
                      mul[offset] = static_cast<float>( This.MultiplicativeValue( monomials ) );
                  }
                else
                  {
                    if constexpr ( TUpdateAdd )
                      add[offset] = 0;
                    if constexpr ( TUpdateMul )
                      mul[offset] = 1;
                  }
              }
          }
      }
  } );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::UpdateBiasFieldsThreadFunc( void* args, const size_t taskIdx,
                                                                                                    const size_t taskCnt,
                                                                                                    const size_t threadIdx,
                                                                                                    const size_t threadCnt )
{
  UpdateFieldsTask<true, true, true>( args, taskIdx, taskCnt, threadIdx, threadCnt );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::UpdateBiasFieldsAllThreadFunc( void* args, const size_t taskIdx,
                                                                                                       const size_t taskCnt,
                                                                                                       const size_t threadIdx,
                                                                                                       const size_t threadCnt )
{
  UpdateFieldsTask<false, true, true>( args, taskIdx, taskCnt, threadIdx, threadCnt );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::UpdateBiasFieldAddThreadFunc( void* args, const size_t taskIdx,
                                                                                                      const size_t taskCnt,
                                                                                                      const size_t threadIdx,
                                                                                                      const size_t threadCnt )
{
  UpdateFieldsTask<true, true, false>( args, taskIdx, taskCnt, threadIdx, threadCnt );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::UpdateBiasFieldAddAllThreadFunc( void* args, const size_t taskIdx,
                                                                                                         const size_t taskCnt,
                                                                                                         const size_t threadIdx,
                                                                                                         const size_t threadCnt )
{
  UpdateFieldsTask<false, true, false>( args, taskIdx, taskCnt, threadIdx, threadCnt );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::UpdateBiasFieldMulThreadFunc( void* args, const size_t taskIdx,
                                                                                                      const size_t taskCnt,
                                                                                                      const size_t threadIdx,
                                                                                                      const size_t threadCnt )
{
  UpdateFieldsTask<true, false, true>( args, taskIdx, taskCnt, threadIdx, threadCnt );
}

template <unsigned int NOrderAdd, unsigned int NOrderMul>
void
EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul>::UpdateBiasFieldMulAllThreadFunc( void* args, const size_t taskIdx,
                                                                                                         const size_t taskCnt,
                                                                                                         const size_t threadIdx,
                                                                                                         const size_t threadCnt )
{
  UpdateFieldsTask<false, false, true>( args, taskIdx, taskCnt, threadIdx, threadCnt );
}

} // namespace plix
