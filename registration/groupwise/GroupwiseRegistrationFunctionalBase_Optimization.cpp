/*
 * Evaluates the groupwise metric at a parameter vector and estimates its gradient by moving one
 * parameter at a time. The vector is a concatenation of equal blocks of m_ParametersPerXform
 * values, one per transformation, and the index arithmetic below relies on that layout. EvaluateAt
 * installs the parameters, resamples the active images into m_Data and then calls Evaluate;
 * EvaluateWithGradient starts from that state and resamples just the image whose parameter moves.
 * The buffers must be allocated beforehand. Wiggle renews the samples or the image intensities, so
 * that a later evaluation sees a changed function.
 */
#include <registration/groupwise/GroupwiseRegistrationFunctionalBase.h>

#include <base/numerics/MathUtil.h>
#include <base/numerics/TypedArrayFunctionHistogramMatching.h>

#include <system/Exception.h>
#include <system/InternalCheck.h>

#include <algorithm>
#include <utility>

namespace plix
{

void
GroupwiseRegistrationFunctionalBase::SetParamVector( ParameterVectorType& v )
{
  for ( size_t i = 0; i < m_XformVector.size(); ++i )
    this->SetParamVector( v, i );
}

void
GroupwiseRegistrationFunctionalBase::SetParamVector( ParameterVectorType& v, const size_t xformIdx )
{
  PLIX_INTERNAL_CHECK( v.Dim() >= ( xformIdx + 1 ) * m_ParametersPerXform );
  // A view on v's storage, so that normalised parameters reach the caller's vector.
  ParameterVectorType block( m_ParametersPerXform, v.GetElements() + xformIdx * m_ParametersPerXform, false );
  m_XformVector[xformIdx]->SetParamVector( block );
}

void
GroupwiseRegistrationFunctionalBase::GetParamVector( ParameterVectorType& v )
{
  v.SetDim( this->ParamVectorDim(), true );
  for ( size_t i = 0; i < m_XformVector.size(); ++i )
    m_XformVector[i]->GetParamVector( v, i * m_ParametersPerXform );
}

void
GroupwiseRegistrationFunctionalBase::SetParameter( const size_t idx, const double value )
{
  // Quotient and remainder undo the block layout: with 15 parameters per transformation, index 32
  // is parameter 2 of transformation 2. The block size must be nonzero here.
  this->SetParameter( idx / m_ParametersPerXform, idx % m_ParametersPerXform, value );
}

void
GroupwiseRegistrationFunctionalBase::SetParameter( const size_t xformIdx, const size_t paramIdx, const double value )
{
  m_XformVector[xformIdx]->SetParameter( paramIdx, value );
}

double
GroupwiseRegistrationFunctionalBase::GetParamStep( const size_t idx, const double mmStep ) const
{
  const size_t xformIdx = idx / m_ParametersPerXform;
  // The active range is half-open. A step of 0 freezes the parameter: EvaluateWithGradient leaves
  // its gradient at 0 and spends no evaluation on it.
  if ( ( xformIdx < m_ActiveXformsFrom ) || ( xformIdx >= m_ActiveXformsTo ) )
    return 0;

  PLIX_INTERNAL_CHECK( xformIdx < m_ImageVector.size() );
  return m_XformVector[xformIdx]->GetParamStep( idx % m_ParametersPerXform, m_ImageVector[xformIdx]->m_Size, mmStep );
}

const Xform*
GroupwiseRegistrationFunctionalBase::GetGenericXformByIndex( const size_t idx ) const
{
  return ( idx < m_XformVector.size() ) ? m_XformVector[idx].GetConstPtr() : nullptr;
}

Xform::SmartPtr
GroupwiseRegistrationFunctionalBase::GetGenericXformByIndex( const size_t idx )
{
  return ( idx < m_XformVector.size() ) ? m_XformVector[idx] : Xform::SmartPtr::Null();
}

const Xform*
GroupwiseRegistrationFunctionalBase::GetGenericActiveXformByIndex( const size_t idx ) const
{
  // idx counts from the first active transformation, but the bound applied is the length of the
  // whole vector, not m_ActiveXformsTo.
  return this->GetGenericXformByIndex( m_ActiveXformsFrom + idx );
}

Xform::SmartPtr
GroupwiseRegistrationFunctionalBase::GetGenericActiveXformByIndex( const size_t idx )
{
  return this->GetGenericXformByIndex( m_ActiveXformsFrom + idx );
}

void
GroupwiseRegistrationFunctionalBase::SetActiveImagesFromTo( const size_t from, const size_t to )
{
  m_ActiveImagesFrom = from;
  m_ActiveImagesTo = to;
}

void
GroupwiseRegistrationFunctionalBase::SetActiveXformsFromTo( const size_t from, const size_t to )
{
  m_ActiveXformsFrom = from;
  m_ActiveXformsTo = to;
}

void
GroupwiseRegistrationFunctionalBase::SetForceZeroSumFirstN( const size_t n )
{
  m_ForceZeroSumFirstN = n;
  // A count of 0 selects the whole population as reference and leaves m_ForceZeroSum as it was; it
  // does not switch the constraint off.
  if ( n )
    m_ForceZeroSum = true;
}

void
GroupwiseRegistrationFunctionalBase::SetProbabilisticSampleUpdatesAfter( const int n )
{
  // The evaluation counter runs modulo n.
  if ( n < 1 )
    throw Exception( "Probabilistic samples must be updated after at least one evaluation", this );
  m_ProbabilisticSampleUpdatesAfter = n;
  // Counter 0 makes the next EvaluateAt draw new samples, whatever the old interval had left.
  m_ProbabilisticSampleUpdatesSince = 0;
}

GroupwiseRegistrationFunctionalBase::ReturnType
GroupwiseRegistrationFunctionalBase::EvaluateAt( ParameterVectorType& v )
{
  if ( this->IsSampling() )
    {
      // New samples must exist before the images are interpolated below, because interpolation
      // reads them. With an interval of 3 they are drawn at the 1st, 4th and 7th evaluation.
      if ( !m_ProbabilisticSampleUpdatesSince )
        this->UpdateProbabilisticSamples();
      m_ProbabilisticSampleUpdatesSince = ( m_ProbabilisticSampleUpdatesSince + 1 ) % m_ProbabilisticSampleUpdatesAfter;
    }

  this->SetParamVector( v );
  this->InterpolateAllImages();
  return this->Evaluate();
}

GroupwiseRegistrationFunctionalBase::ReturnType
GroupwiseRegistrationFunctionalBase::EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step )
{
  // This has to come first: it may normalise v in place, and the loop below takes v[k] as the
  // centre of each difference. It also fixes the samples, since the loop calls Evaluate directly
  // and so leaves the sample counter alone; f0, fUp and fDown thus share one set of samples.
  const ReturnType f0 = this->EvaluateAt( v );

  const size_t dim = this->ParamVectorDim();
  PLIX_INTERNAL_CHECK( g.Dim() >= dim );
  for ( size_t k = 0; k < dim; ++k )
    {
      g[k] = 0;
      const double delta = this->GetParamStep( k, step );
      // The negated test also skips a NaN step.
      if ( !( delta > 0 ) )
        continue;

      const size_t xformIdx = k / m_ParametersPerXform;
      const size_t paramIdx = k % m_ParametersPerXform;

      // The moved image is resampled into the scratch buffer; its own buffer keeps the values at v, so that
      // putting it back restores the state of f0 without resampling again.
      std::swap( m_Data[xformIdx], m_TempData );

      // Just this image depends on the parameter, so the other buffers remain valid for both
      // evaluations.
      this->SetParameter( xformIdx, paramIdx, v[k] + delta );
      this->InterpolateImage( xformIdx, m_Data[xformIdx].data() );
      const ReturnType fUp = this->Evaluate();

      this->SetParameter( xformIdx, paramIdx, v[k] - delta );
      this->InterpolateImage( xformIdx, m_Data[xformIdx].data() );
      const ReturnType fDown = this->Evaluate();

      std::swap( m_Data[xformIdx], m_TempData );
      this->SetParameter( xformIdx, paramIdx, v[k] );

      // The difference is not divided by the step. With f0 = 1.0, fUp = 1.2 and fDown = 0.9 the
      // entry is 0.3; with fUp = 0.9 and fDown = 0.8 neither side improves on f0 and the entry
      // stays 0.
      if ( ( fUp > f0 ) || ( fDown > f0 ) )
        g[k] = fUp - fDown;
    }

  if ( m_ForceZeroSum )
    this->ForceZeroSumGradient( g );

  return f0;
}

void
GroupwiseRegistrationFunctionalBase::ForceZeroSumGradient( ParameterVectorType& g ) const
{
  const size_t numberOfXforms = m_XformVector.size();
  if ( !numberOfXforms )
    return;

  // A reference subgroup larger than the population is the whole population.
  const size_t n = ( m_ForceZeroSumFirstN && ( m_ForceZeroSumFirstN < numberOfXforms ) ) ? m_ForceZeroSumFirstN : numberOfXforms;
  for ( size_t p = 0; p < m_ParametersPerXform; ++p )
    {
      // The mean comes from the first n transformations but is subtracted from all of them.
      // Entries 3, 1 and 5 with n = 2 have the mean 2 and become 1, -1 and 3, so the reference
      // group sums to zero while the rest moves relative to it.
      double sum = 0;
      for ( size_t t = 0; t < n; ++t )
        sum += g[p + t * m_ParametersPerXform];
      const double mean = ( 1.0 / n ) * sum;
      for ( size_t t = 0; t < numberOfXforms; ++t )
        g[p + t * m_ParametersPerXform] -= mean;
    }

  // What remains after the subtraction may be rounding residue; below this threshold the whole
  // gradient becomes exactly zero.
  if ( g.MaxNorm() < 0.001 )
    g.Clear();
}

void
GroupwiseRegistrationFunctionalBase::UpdateProbabilisticSamples()
{
  m_ProbabilisticSamples.resize( m_TemplateNumberOfSamples );
  // Pixels are drawn independently, so one pixel may occur more than once.
  for ( size_t i = 0; i < m_TemplateNumberOfSamples; ++i )
    m_ProbabilisticSamples[i] = static_cast<size_t>( m_TemplateNumberOfPixels * MathUtil::UniformRandom() );
}

void
GroupwiseRegistrationFunctionalBase::InterpolateAllImages()
{
  // The buffers must match the current template and sample count: AllocateStorage comes first.
  PLIX_INTERNAL_CHECK( m_Data.size() >= std::min( m_ActiveImagesTo, m_OriginalTargetImages.size() ) );
  for ( size_t i = m_ActiveImagesFrom; i < m_ActiveImagesTo && i < m_Data.size(); ++i )
    {
      PLIX_INTERNAL_CHECK( m_Data[i].size() == m_TemplateNumberOfSamples );
      this->InterpolateImage( i, m_Data[i].data() );
    }
}

bool
GroupwiseRegistrationFunctionalBase::Wiggle()
{
  bool wiggled = false;
  if ( this->IsSampling() )
    {
      // The samples themselves are replaced at the next EvaluateAt, not here.
      m_ProbabilisticSampleUpdatesSince = 0;
      wiggled = true;
    }

  if ( m_RepeatIntensityHistogramMatching )
    {
      TypedArray::SmartPtr reference;
      if ( m_UseTemplateData )
        reference = m_TemplateGrid->GetData();

      for ( size_t i = 0; i < m_OriginalTargetImages.size(); ++i )
        {
          const UniformVolume::SmartPtr& original = m_OriginalTargetImages[i];
          // Each round starts again from the original target, so that repeated calls do not pile
          // one matching on top of another.
          const UniformVolume::SmartPtr working = original->GetData() ? original->Clone( true ) : WithData( original );

          const UniformVolume::SmartPtr reformatted = this->GetReformattedImage( working, i );
          // The mapping is derived from the target as resampled under its current transformation,
          // but applied to the whole working image in its own space.
          if ( reference )
            working->GetData()->ApplyFunctionObject( TypedArrayFunctionHistogramMatching( *reformatted->GetData(), *reference, 1024 ) );
          else
            // Without template data the first target is the reference and keeps its intensities.
            reference = reformatted->GetData();

          m_ImageVector[i] = this->PrepareSingleImage( working );
        }

      // The buffers in m_Data still hold values from the replaced images and have to be refilled.
      this->InterpolateAllImages();
      wiggled = true;
    }

  return wiggled;
}

} // namespace plix
