/*
 * Selects the similarity measure of an affine image-pair registration at run time and sets how far
 * each transformation parameter may move per step. Create turns a metric number into one instance
 * of the functional template, whose voxel loop is then compiled for that measure class.
 * GetParamStep hands the step question to the shared transformation, after giving 0 for the
 * parameters that an in-plane restriction freezes.
 */
#include <registration/imagepair/ImagePairAffineRegistrationFunctional.h>
#include <registration/imagepair/ImagePairAffineRegistrationFunctionalTemplate.h>

namespace plix
{

ImagePairAffineRegistrationFunctional*
ImagePairAffineRegistrationFunctional::Create( const int metric, const UniformVolume::SmartPtr& refVolume,
                                               const UniformVolume::SmartPtr& fltVolume,
                                               const Interpolators::InterpolationEnum interpolation,
                                               const AffineXform::SmartPtr& affineXform )
{
  // A new measure needs a case here as well as its include in the template header.
  switch ( metric )
    {
    case 0:
      return new ImagePairAffineRegistrationFunctionalTemplate<ImagePairSimilarityMeasureNMI>( refVolume, fltVolume, interpolation,
                                                                                               affineXform );
    case 1:
      return new ImagePairAffineRegistrationFunctionalTemplate<ImagePairSimilarityMeasureMI>( refVolume, fltVolume, interpolation,
                                                                                              affineXform );
    case 2:
      return new ImagePairAffineRegistrationFunctionalTemplate<ImagePairSimilarityMeasureCR>( refVolume, fltVolume, interpolation,
                                                                                              affineXform );
    case 3:
      return new ImagePairAffineRegistrationFunctionalTemplate<ImagePairSimilarityMeasureRMS>( refVolume, fltVolume, interpolation,
                                                                                               affineXform );
    case 4:
      return new ImagePairAffineRegistrationFunctionalTemplate<ImagePairSimilarityMeasureMSD>( refVolume, fltVolume, interpolation,
                                                                                               affineXform );
    case 5:
      return new ImagePairAffineRegistrationFunctionalTemplate<ImagePairSimilarityMeasureNCC>( refVolume, fltVolume, interpolation,
                                                                                               affineXform );
    // An unknown number gives null instead of an error, so the caller has to test the result
    // before using it.
    default:
      return nullptr;
    }
}

double
ImagePairAffineRegistrationFunctional::GetParamStep( const size_t idx, const double mmStep ) const
{
  // Per restricted axis, the translation, rotations, scale and shears that move points out of the plane.
  static const size_t ImagePairAffineRegistrationFunctionalFrozen[3][6]
      = { { 0, 4, 5, 6, 9, 10 }, { 1, 3, 5, 7, 9, 11 }, { 2, 3, 4, 8, 10, 11 } };

  // A value outside 0 to 2, such as the default -1, means no restriction; the test also keeps the
  // table index in range.
  if ( m_RestrictToInPlane >= 0 && m_RestrictToInPlane < 3 )
    {
      // With axis 2, index 3 is in the row { 2, 3, 4, 8, 10, 11 } and gets 0, while index 5 is not
      // and gets the transformation's step. The restriction acts through the step alone:
      // EvaluateAt still sets whatever parameters it is given.
      for ( const size_t frozen : ImagePairAffineRegistrationFunctionalFrozen[m_RestrictToInPlane] )
        if ( idx == frozen )
          return 0;
    }
  return m_AffineXform->GetParamStep( idx, m_FloatingSize, mmStep );
}

} // namespace plix
