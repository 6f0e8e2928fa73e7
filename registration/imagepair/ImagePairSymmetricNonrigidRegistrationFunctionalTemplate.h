/*
 * Joins the symmetric interface and the one-direction functional for measure VM by handing both to
 * SymmetricFunctionalPair as template arguments. Apart from the constructor and the type names,
 * everything the class offers comes from that base.
 */
#pragma once

#include <registration/framework/SymmetricFunctionalPair.h>
#include <registration/imagepair/ImagePairNonrigidRegistrationFunctionalTemplate.h>
#include <registration/imagepair/ImagePairSymmetricNonrigidRegistrationFunctional.h>

namespace plix
{

/// The symmetric functional over one measure class: both directions interpolate their floating image the same way.
template <class VM>
class ImagePairSymmetricNonrigidRegistrationFunctionalTemplate
    : public SymmetricFunctionalPair<ImagePairSymmetricNonrigidRegistrationFunctional, ImagePairNonrigidRegistrationFunctionalTemplate<VM>>
{
public:
  typedef ImagePairSymmetricNonrigidRegistrationFunctionalTemplate<VM> Self;
  typedef SymmetricFunctionalPair<ImagePairSymmetricNonrigidRegistrationFunctional, ImagePairNonrigidRegistrationFunctionalTemplate<VM>>
      Superclass;
  typedef SmartPointer<Self> SmartPtr;

  // The arguments go on in the order reference, floating. That order fixes which warp counts as
  // forward, so exchanging the two volumes would exchange the two halves of the parameter vector.
  ImagePairSymmetricNonrigidRegistrationFunctionalTemplate( const UniformVolume::SmartConstPtr& refVolume,
                                                            const UniformVolume::SmartConstPtr& fltVolume,
                                                            const Interpolators::InterpolationEnum interpolation )
      : Superclass( refVolume, fltVolume, interpolation )
  {}

  ~ImagePairSymmetricNonrigidRegistrationFunctionalTemplate() override = default;
};

} // namespace plix
