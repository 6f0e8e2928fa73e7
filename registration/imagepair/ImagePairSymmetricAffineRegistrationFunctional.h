#pragma once

#include <registration/framework/Functional.h>

#include <base/filter/Interpolators.h>
#include <base/image/UniformVolume.h>
#include <base/xform/AffineXform.h>

namespace plix
{

/// The sum of two affine image-pair functionals: reference into floating through the transformation, and floating
/// into reference through its inverse, so that the value does not depend on which image is called reference.
class ImagePairSymmetricAffineRegistrationFunctional : public Functional
{
public:
  typedef ImagePairSymmetricAffineRegistrationFunctional Self;
  typedef Functional Superclass;
  typedef SmartPointer<Self> SmartPtr;

  /// A functional of the metric number (0 normalised mutual information, 1 mutual information, 2 correlation
  /// ratio, 4 mean squared difference, 5 normalised cross-correlation); null for 3 and any other number. The
  /// interpolation serves both directions. The caller owns the result.
  static ImagePairSymmetricAffineRegistrationFunctional* Create( const int metric, const UniformVolume::SmartPtr& refVolume,
                                                                 const UniformVolume::SmartPtr& fltVolume,
                                                                 const Interpolators::InterpolationEnum interpolation,
                                                                 const AffineXform::SmartPtr& affineXform );

  explicit ImagePairSymmetricAffineRegistrationFunctional( const AffineXform::SmartPtr& affineXform ) : m_AffineXform( affineXform ) {}

  ~ImagePairSymmetricAffineRegistrationFunctional() override = default;

  /// Replaces the transformation that EvaluateAt sets; the inner functionals keep theirs.
  virtual void SetXform( const AffineXform::SmartPtr& affineXform ) { m_AffineXform = affineXform; }

  /// Passed to both directions, each converting the value into its own measure's unit.
  virtual void SetForceOutside( const bool flag = true, const double value = 0 ) = 0;

  /// Applies to the forward direction only.
  virtual void SetRestrictToInPlane( const int axis ) = 0;

protected:
  AffineXform::SmartPtr m_AffineXform;
};

} // namespace plix
