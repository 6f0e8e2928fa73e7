#pragma once

#include <registration/framework/Functional.h>

#include <base/filter/Interpolators.h>
#include <base/image/UniformVolume.h>
#include <base/xform/SplineWarpXform.h>

namespace plix
{

/// Nonrigid registration in both directions at once: a forward warp maps the reference image onto the floating
/// image and a backward warp the floating image onto the reference image, each penalised by its
/// inverse-consistency error against the other. The optimiser sees the forward parameters followed by the backward
/// ones; the value is the sum of the two directions' regularised totals.
class ImagePairSymmetricNonrigidRegistrationFunctional : public Functional
{
public:
  typedef ImagePairSymmetricNonrigidRegistrationFunctional Self;
  typedef Functional Superclass;
  typedef SmartPointer<Self> SmartPtr;

  /// The functional of a registration metric number: 0 normalised mutual information, 1 mutual information, 2
  /// correlation ratio, 4 mean squared difference, 5 normalised cross-correlation; null for 3 (root mean squared
  /// difference) and any other number.
  static SmartPtr Create( const int metric, const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                          const Interpolators::InterpolationEnum interpolation );

  ~ImagePairSymmetricNonrigidRegistrationFunctional() override = default;

  /// Each setting goes to the forward and then to the backward functional.
  virtual void SetInverseConsistencyWeight( const double weight ) = 0;
  virtual void SetAdaptiveFixParameters( const bool adaptiveFixParameters ) = 0;
  virtual void SetAdaptiveFixThreshFactor( const double factor ) = 0;
  virtual void SetJacobianConstraintWeight( const double weight ) = 0;
  virtual void SetGridEnergyWeight( const double weight ) = 0;

  /// Binds both warps; each functional's inverse transformation is the other's warp object itself.
  virtual void SetWarpXform( const SplineWarpXform::SmartPtr& warpFwd, const SplineWarpXform::SmartPtr& warpBwd ) = 0;
};

} // namespace plix
