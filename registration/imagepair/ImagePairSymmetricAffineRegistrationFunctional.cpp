/*
 * Turns a metric number known at run time into a symmetric affine functional compiled for one
 * measure class. The choice is made once, at creation, so the per-voxel loops can call the
 * measure's non-virtual methods directly. Callers then work through the abstract base class and
 * need not know the measure.
 */
#include <registration/imagepair/ImagePairSymmetricAffineRegistrationFunctional.h>
#include <registration/imagepair/ImagePairSymmetricAffineRegistrationFunctionalTemplate.h>

namespace plix
{

// The transformation must not be null for a supported metric, because the constructor asks it for
// its inverse.
ImagePairSymmetricAffineRegistrationFunctional*
ImagePairSymmetricAffineRegistrationFunctional::Create( const int metric, const UniformVolume::SmartPtr& refVolume,
                                                        const UniformVolume::SmartPtr& fltVolume,
                                                        const Interpolators::InterpolationEnum interpolation,
                                                        const AffineXform::SmartPtr& affineXform )
{
  // The numbers are part of the interface: changing one silently gives existing callers another
  // measure. A new measure needs its own case here.
  switch ( metric )
    {
    case 0:
      return new ImagePairSymmetricAffineRegistrationFunctionalTemplate<ImagePairSimilarityMeasureNMI>( refVolume, fltVolume, interpolation,
                                                                                                        affineXform );
    case 1:
      return new ImagePairSymmetricAffineRegistrationFunctionalTemplate<ImagePairSimilarityMeasureMI>( refVolume, fltVolume, interpolation,
                                                                                                       affineXform );
    case 2:
      return new ImagePairSymmetricAffineRegistrationFunctionalTemplate<ImagePairSimilarityMeasureCR>( refVolume, fltVolume, interpolation,
                                                                                                       affineXform );
    case 4:
      return new ImagePairSymmetricAffineRegistrationFunctionalTemplate<ImagePairSimilarityMeasureMSD>( refVolume, fltVolume, interpolation,
                                                                                                        affineXform );
    case 5:
      return new ImagePairSymmetricAffineRegistrationFunctionalTemplate<ImagePairSimilarityMeasureNCC>( refVolume, fltVolume, interpolation,
                                                                                                        affineXform );
    // An unsupported number is reported by a null result and not by an exception, so callers have
    // to test the pointer before using it.
    default:
      return nullptr;
    }
}

} // namespace plix
