/*
 * Turns a metric number known only at run time into a functional whose similarity measure is fixed
 * at compile time. Each case instantiates the same template with a different measure class and
 * passes both volumes and the interpolation through unchanged.
 */
#include <registration/imagepair/ImagePairNonrigidRegistrationFunctionalTemplate.h>

namespace plix
{

ImagePairNonrigidRegistrationFunctional::SmartPtr
ImagePairNonrigidRegistrationFunctional::Create( const int metric, const UniformVolume::SmartConstPtr& refVolume,
                                                 const UniformVolume::SmartConstPtr& fltVolume,
                                                 const Interpolators::InterpolationEnum interpolation )
{
  // The numbers follow the driver's metric setting, so reordering cases would silently change
  // which measure a stored number selects.
  switch ( metric )
    {
    case 0:
      return SmartPtr(
          new ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureNMI>( refVolume, fltVolume, interpolation ) );
    case 1:
      return SmartPtr(
          new ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureMI>( refVolume, fltVolume, interpolation ) );
    case 2:
      return SmartPtr(
          new ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureCR>( refVolume, fltVolume, interpolation ) );
    case 3:
      return SmartPtr(
          new ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureRMS>( refVolume, fltVolume, interpolation ) );
    case 4:
      return SmartPtr(
          new ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureMSD>( refVolume, fltVolume, interpolation ) );
    case 5:
      return SmartPtr(
          new ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureNCC>( refVolume, fltVolume, interpolation ) );
    default:
      // An unknown number, such as 6 or -1, gives a null pointer instead of an exception, so a
      // caller has to test the result before using it.
      return SmartPtr::Null();
    }
}

} // namespace plix
