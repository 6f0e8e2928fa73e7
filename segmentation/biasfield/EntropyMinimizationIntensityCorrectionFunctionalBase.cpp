/*
 * Corrects an image with an additive and a multiplicative field and scores the result by its
 * negated entropy. An evaluation runs in a fixed chain: the derived class turns parameters into
 * fields, UpdateOutputImage applies them to the input in parallel, and Evaluate reads only the
 * output. SetInputImage creates the histogram, fields and output that the other methods
 * dereference, so it has to come first.
 */
#include <segmentation/biasfield/EntropyMinimizationIntensityCorrectionFunctionalBase.h>

#include <base/numerics/LogHistogram.h>
#include <base/numerics/MathUtil.h>

#include <system/Exception.h>
#include <system/ThreadPoolGCD.h>

#include <vector>

namespace plix
{

void
EntropyMinimizationIntensityCorrectionFunctionalBase::SetInputImage( const UniformVolume::SmartConstPtr& inputImage )
{
  m_InputImage = inputImage;

  // Mask bits of an image of another size would not match the voxels, and the normalisation would read past them.
  const size_t numberOfPixels = inputImage->GetNumberOfPixels();
  // The comparison needs the voxel count of the previous image, so it must run before
  // m_NumberOfPixels is overwritten.
  if ( m_ForegroundMask && ( numberOfPixels != m_NumberOfPixels ) )
    m_ForegroundMask = BitVector::SmartPtr();
  m_NumberOfPixels = numberOfPixels;

  const Types::Range<double> range = inputImage->GetData()->GetRange();
  // An input from 0 to 100 has width 100 and gets a histogram from -100 to 200. A constant image
  // has width 0, which also makes the parameter steps 0.
  m_InputImageRangeWidth = range.Width();

  if ( m_UseLogIntensities )
    m_EntropyHistogram = Histogram<unsigned int>::SmartPtr( new LogHistogram<unsigned int>( m_NumberOfHistogramBins ) );
  else
    m_EntropyHistogram = Histogram<unsigned int>::SmartPtr( new Histogram<unsigned int>( m_NumberOfHistogramBins ) );
  // Three times the input range, centred on it, so that corrected values beyond the input's range still count.
  m_EntropyHistogram->SetRange(
      Types::Range<double>( range.m_LowerBound - m_InputImageRangeWidth, range.m_UpperBound + m_InputImageRangeWidth ) );

  // Without a mask there is no foreground to normalise over; SetForegroundMask then makes this
  // call itself.
  if ( m_ForegroundMask )
    this->UpdateCorrectionFactors();

  // New arrays are made instead of refilling the old ones, so a volume handed out earlier by
  // GetBiasFieldAdd or GetBiasFieldMul keeps the values of its own image.
  m_BiasFieldAdd = FloatArray::Create( m_NumberOfPixels );
  m_BiasFieldAdd->Fill( 0 );
  m_BiasFieldMul = FloatArray::Create( m_NumberOfPixels );
  m_BiasFieldMul->Fill( 1 );

  m_OutputImage = inputImage->CloneGrid();
  // UpdateOutputImage casts this array to FloatArray without a check, so the type must stay float
  // whatever the input's type is.
  m_OutputImage->CreateDataArray( TYPE_FLOAT );
}

void
EntropyMinimizationIntensityCorrectionFunctionalBase::SetForegroundMask( const UniformVolume& foregroundMask )
{
  const size_t numberOfPixels = foregroundMask.GetNumberOfPixels();
  // Before an input is set the expected count is 0, so a mask with voxels is rejected here.
  if ( numberOfPixels != m_NumberOfPixels )
    throw Exception( "Number of mask pixels does not match number of input image pixels." );

  // An existing bit vector can be reused: SetInputImage drops it when the voxel count changes, and
  // the loop below writes every bit.
  if ( !m_ForegroundMask )
    m_ForegroundMask = BitVector::SmartPtr( new BitVector( numberOfPixels ) );

  BitVector& foreground = *m_ForegroundMask;
  const bool subsample = ( m_SamplingDensity > 0 ) && ( m_SamplingDensity < 1 );
  VisitTemplateArray( *foregroundMask.GetData(), [&]( const auto& mask ) {
    for ( size_t offset = 0; offset < numberOfPixels; ++offset )
      {
        // Only voxels inside the mask draw a random number, so the draws follow the mask voxels in order.
        const bool inside = mask.ValueAt( offset, 0 ) > 0;
        // With a density of 0.25 a mask voxel stays when its draw is at most 0.25, so about a
        // quarter remain and the exact number varies.
        foreground.Set( offset, inside && ( !subsample || ( m_SamplingDensity >= MathUtil::UniformRandom() ) ) );
      }
  } );

  if ( m_InputImage )
    this->UpdateCorrectionFactors();
}

// Scores the output as it stands, so the output must be updated first. An entropy of 4.9 scores
// -4.9 and beats one of 5.2, which scores -5.2.
Functional::ReturnType
EntropyMinimizationIntensityCorrectionFunctionalBase::Evaluate()
{
  return -m_OutputImage->GetData()->GetEntropy( *m_EntropyHistogram );
}

// The order matters: the fields are computed from the new parameters, and the output from the new
// fields. Afterwards the voxels outside the foreground hold neutral field values and output
// padding.
Functional::ReturnType
EntropyMinimizationIntensityCorrectionFunctionalBase::EvaluateAt( ParameterVectorType& v )
{
  this->SetParamVector( v );
  this->UpdateBiasFields( true /*foregroundOnly*/ );
  this->UpdateOutputImage( true /*foregroundOnly*/ );
  return this->Evaluate();
}

// An update applies the fields as they are and does not recompute them. After EvaluateAt the
// fields are neutral outside the foreground, so those voxels would keep their input values; the
// overload taking parameters recomputes the fields too.
UniformVolume::SmartPtr
EntropyMinimizationIntensityCorrectionFunctionalBase::GetOutputImage( const bool update )
{
  if ( update )
    this->UpdateOutputImage( false /*foregroundOnly*/ );
  return m_OutputImage;
}

UniformVolume::SmartPtr
EntropyMinimizationIntensityCorrectionFunctionalBase::GetOutputImage( ParameterVectorType& v, const bool foregroundOnly )
{
  this->SetParamVector( v );
  this->UpdateBiasFields( foregroundOnly );
  this->UpdateOutputImage( foregroundOnly );
  return m_OutputImage;
}

UniformVolume::SmartPtr
EntropyMinimizationIntensityCorrectionFunctionalBase::GetBiasFieldAdd( const bool update )
{
  if ( update )
    this->UpdateBiasFieldAdd( false /*foregroundOnly*/ );
  return this->MakeFieldVolume( m_BiasFieldAdd );
}

UniformVolume::SmartPtr
EntropyMinimizationIntensityCorrectionFunctionalBase::GetBiasFieldMul( const bool update )
{
  if ( update )
    this->UpdateBiasFieldMul( false /*foregroundOnly*/ );
  return this->MakeFieldVolume( m_BiasFieldMul );
}

// The copied field is used by the next UpdateOutputImage and lasts until the field is recomputed
// from the parameters, as EvaluateAt does.
void
EntropyMinimizationIntensityCorrectionFunctionalBase::SetBiasFieldAdd( const UniformVolume& biasFieldAdd )
{
  this->CopyIntoField( biasFieldAdd, *m_BiasFieldAdd );
}

void
EntropyMinimizationIntensityCorrectionFunctionalBase::SetBiasFieldMul( const UniformVolume& biasFieldMul )
{
  this->CopyIntoField( biasFieldMul, *m_BiasFieldMul );
}

UniformVolume::SmartPtr
EntropyMinimizationIntensityCorrectionFunctionalBase::MakeFieldVolume( const FloatArray::SmartPtr& field ) const
{
  const UniformVolume::SmartPtr volume = m_OutputImage->CloneGrid();
  volume->SetData( TypedArray::SmartPtr( field ) );
  return volume;
}

void
EntropyMinimizationIntensityCorrectionFunctionalBase::CopyIntoField( const UniformVolume& image, FloatArray& field ) const
{
  const TypedArray::SmartConstPtr& data = image.GetData();
  // Checked before copying, so a failed call leaves the field as it was.
  if ( !data || ( data->GetDataSize() < field.GetDataSize() ) )
    throw Exception( "Bias field image has fewer pixels than the input image." );
  data->BlockCopy( field, 0, 0, field.GetDataSize() );
}

void
EntropyMinimizationIntensityCorrectionFunctionalBase::UpdateOutputImage( const bool foregroundOnly )
{
  FloatArray& output = static_cast<FloatArray&>( *m_OutputImage->GetData() );

  ThreadPoolGCD& threadPool = ThreadPoolGCD::GetGlobalThreadPool();
  // One worker gets a single task and 8 workers get 29. The smaller blocks even out the load, as
  // blocks with few foreground voxels finish sooner.
  std::vector<UpdateOutputImageThreadParameters> taskParameters( 4 * threadPool.GetNumberOfThreads() - 3 );
  for ( UpdateOutputImageThreadParameters& task : taskParameters )
    {
      task.m_ThisObject = this;
      task.m_ForegroundOnly = foregroundOnly;
      // A padding value the array already has is kept, so repeated updates use the same one.
      task.m_PaddingValue = output.GetPaddingFlag() ? output.GetPaddingValueTemplate() : FloatArray::TypeTraits::ChoosePaddingValue();
    }
  threadPool.Run( UpdateOutputImageThreadFunc, taskParameters );

  // The tasks only store padding values; marking the array here keeps them from all writing its flag at once.
  for ( const UpdateOutputImageThreadParameters& task : taskParameters )
    if ( task.m_WrotePadding && !output.GetPaddingFlag() )
      output.SetPaddingValueTemplate( task.m_PaddingValue );
}

void
EntropyMinimizationIntensityCorrectionFunctionalBase::UpdateOutputImageThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt,
                                                                                   const size_t, const size_t )
{
  UpdateOutputImageThreadParameters& task = *static_cast<UpdateOutputImageThreadParameters*>( args );
  const Self& This = *task.m_ThisObject;

  const float* const add = This.m_BiasFieldAdd->GetDataPtrConcrete();
  const float* const mul = This.m_BiasFieldMul->GetDataPtrConcrete();
  float* const output = static_cast<FloatArray&>( *This.m_OutputImage->GetData() ).GetDataPtrConcrete();
  const bool foregroundOnly = task.m_ForegroundOnly;

  // Each task takes one contiguous block of voxels: interleaved voxels would have the workers write into the same
  // cache lines all the time. Every voxel is computed on its own, so the split does not change the result.
  const size_t from = This.m_NumberOfPixels * taskIdx / taskCnt;
  // Multiplying before dividing makes each block end exactly where the next begins. Ten voxels in
  // 4 tasks give 0-2, 2-5, 5-7 and 7-10, ends excluded; with fewer voxels than tasks some blocks
  // are empty.
  const size_t to = This.m_NumberOfPixels * ( taskIdx + 1 ) / taskCnt;

  VisitTemplateArray( *This.m_InputImage->GetData(), [&]( const auto& input ) {
    const auto* const values = input.GetDataPtrConcrete();
    for ( size_t offset = from; offset < to; ++offset )
      {
        // Voxels that fail this test become padding, which keeps them out of the entropy.
        if ( ( !foregroundOnly || This.IsForeground( offset ) ) && !input.IsPaddingAt( offset ) )
          {
            // Computed in double and rounded once on storing: a value of 100 with factor 1.1 and
            // offset -5 becomes 105.
            output[offset] = static_cast<float>( static_cast<double>( values[offset] ) * mul[offset] + add[offset] );
          }
        else
          {
            output[offset] = task.m_PaddingValue;
            task.m_WrotePadding = true;
          }
      }
  } );
}

} // namespace plix
