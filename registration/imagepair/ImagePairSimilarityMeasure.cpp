/*
 * Prepares the two images of a similarity measure for sampling. The reference side is flattened
 * into one array of doubles in which missing voxels are NaN, while the floating side is reached
 * through an interpolator built for the current method. The method has to be stored before the
 * floating volume is set, because the setter reads it and may replace it.
 */
#include <registration/imagepair/ImagePairSimilarityMeasure.h>

#include <base/filter/ReformatVolume.h>
#include <base/filter/UniformVolumeInterpolator.h>

#include <system/Exception.h>

#include <limits>

namespace plix
{

// The setters are virtual, but during construction the calls reach this class's own versions, not
// a derived class's overrides.
ImagePairSimilarityMeasure::ImagePairSimilarityMeasure( const UniformVolume::SmartConstPtr& refVolume,
                                                        const UniformVolume::SmartConstPtr& fltVolume,
                                                        const Interpolators::InterpolationEnum interpolation )
    : m_InterpolationMethod( interpolation )
{
  this->SetReferenceVolume( refVolume );
  this->SetFloatingVolume( fltVolume );
}

ImagePairSimilarityMeasure::ImagePairSimilarityMeasure( const Interpolators::InterpolationEnum interpolation )
    : m_InterpolationMethod( interpolation )
{}

void
ImagePairSimilarityMeasure::SetReferenceVolume( const UniformVolume::SmartConstPtr& refVolume )
{
  if ( !refVolume || !refVolume->GetData() )
    throw Exception( "ImagePairSimilarityMeasure: the reference volume has no data" );
  m_ReferenceVolume = refVolume;
  m_ReferenceData = refVolume->GetData();

  const TypedArray& data = *m_ReferenceData;
  std::vector<double>* samples = new std::vector<double>( data.GetDataSize() );
  // The smart pointer takes ownership here, so copies of the measure can share one array instead
  // of duplicating it.
  m_ReferenceSamplesArray = SmartConstPointer<std::vector<double>>( samples );
  for ( size_t idx = 0; idx < samples->size(); ++idx )
    {
      // Padding and non-finite values both become NaN, the single marker that GetSampleX tests.
      double value;
      ( *samples )[idx] = ( data.Get( value, idx ) && std::isfinite( value ) ) ? value : std::numeric_limits<double>::quiet_NaN();
    }
  // This pointer stays valid only while the array is held and not resized.
  m_ReferenceSamples = samples->data();
}

void
ImagePairSimilarityMeasure::SetFloatingVolume( const UniformVolume::SmartConstPtr& fltVolume )
{
  if ( !fltVolume || !fltVolume->GetData() )
    throw Exception( "ImagePairSimilarityMeasure: the floating volume has no data" );
  m_FloatingVolume = fltVolume;
  m_FloatingData = fltVolume->GetData();

  // The choice overwrites the member, so a later call with another volume keeps the method picked
  // here.
  if ( m_InterpolationMethod == Interpolators::AUTOMATIC )
    {
      if ( m_FloatingData->GetDataClass() == DATACLASS_LABEL )
        m_InterpolationMethod = Interpolators::NEAREST_NEIGHBOR;
      else
        m_InterpolationMethod = Interpolators::LINEAR;
    }
  m_FloatingImageInterpolator = ReformatVolume::CreateInterpolator( m_InterpolationMethod, fltVolume );
}

} // namespace plix
