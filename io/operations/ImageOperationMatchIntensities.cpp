#include <io/operations/ImageOperationMatchIntensities.h>

#include <io/image/VolumeIO.h>

#include <base/numerics/TypedArrayFunctionHistogramMatching.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <cmath>

namespace plix
{

ImageOperationMatchIntensities::ImageOperationMatchIntensities( const Mode mode, const std::string& referencePath ) : m_Mode( mode )
{
  // A missing or unidentified file already ends the program inside the reader; these are the remaining cases.
  const UniformVolume::SmartPtr reference = VolumeIO::Read( referencePath );
  if ( !reference )
    {
      StdErr << "ERROR: cannot read image " << referencePath << "\n";
      throw ExitException( 1 );
    }

  m_ReferenceData = reference->GetData();
  if ( !m_ReferenceData )
    {
      StdErr << "ERROR: read geometry but could not read pixel data from " << referencePath << "\n";
      throw ExitException( 1 );
    }
}

UniformVolume::SmartPtr
ImageOperationMatchIntensities::Apply( UniformVolume::SmartPtr& volume )
{
  TypedArray& data = *volume->GetData();
  switch ( m_Mode )
    {
    case MATCH_HISTOGRAMS:
      data.ApplyFunctionObject( TypedArrayFunctionHistogramMatching( data, *m_ReferenceData, 1024 ) );
      break;
      case MATCH_MEAN_SDEV: {
        double referenceMean, referenceVariance, mean, variance;
        m_ReferenceData->GetStatistics( referenceMean, referenceVariance );
        data.GetStatistics( mean, variance );

        // A constant volume has no deviation to scale: every value is the mean, and any scale moves it onto the
        // reference mean. Dividing by its zero variance would turn the whole volume into padding instead.
        const double scale = ( variance > 0 ) ? std::sqrt( referenceVariance / variance ) : 1.0;
        data.Rescale( scale, referenceMean - scale * mean );
        break;
      }
    }
  return volume;
}

} // namespace plix
