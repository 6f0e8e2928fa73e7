/*
 * Chooses the measure class of a symmetric nonrigid functional from a metric number. Every
 * supported number leads to a separate instantiation of the same template, built from the two
 * volumes and the interpolation method. No transformation is passed in at this point.
 */
#include <registration/imagepair/ImagePairSymmetricNonrigidRegistrationFunctional.h>
#include <registration/imagepair/ImagePairSymmetricNonrigidRegistrationFunctionalTemplate.h>

namespace plix
{

// The result is returned in a smart pointer that already owns it, so callers do not delete it.
ImagePairSymmetricNonrigidRegistrationFunctional::SmartPtr
ImagePairSymmetricNonrigidRegistrationFunctional::Create( const int metric, const UniformVolume::SmartConstPtr& refVolume,
                                                          const UniformVolume::SmartConstPtr& fltVolume,
                                                          const Interpolators::InterpolationEnum interpolation )
{
  // The numbering matches that of the affine factory, which lets one metric setting serve both;
  // keep the two switches in step when adding a measure.
  switch ( metric )
    {
    case 0:
      return SmartPtr( new ImagePairSymmetricNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureNMI>( refVolume, fltVolume,
                                                                                                                    interpolation ) );
    case 1:
      return SmartPtr( new ImagePairSymmetricNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureMI>( refVolume, fltVolume,
                                                                                                                   interpolation ) );
    case 2:
      return SmartPtr( new ImagePairSymmetricNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureCR>( refVolume, fltVolume,
                                                                                                                   interpolation ) );
    case 4:
      return SmartPtr( new ImagePairSymmetricNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureMSD>( refVolume, fltVolume,
                                                                                                                    interpolation ) );
    case 5:
      return SmartPtr( new ImagePairSymmetricNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureNCC>( refVolume, fltVolume,
                                                                                                                    interpolation ) );
    // Number 3 and values outside the list end here, and the null pointer is the only sign of
    // failure, so it has to be checked before use.
    default:
      return SmartPtr::Null();
    }
}

} // namespace plix
