#pragma once

#include <registration/imagepair/ImagePairRegistrationFunctional.h>

#include <base/filter/Interpolators.h>
#include <base/image/VolumeClipping.h>
#include <base/xform/AffineXform.h>

namespace plix
{

/// Image-pair functional over the parameters of one affine transformation: the similarity of the reference voxels
/// in the reference crop region whose transformed positions lie in the floating crop region.
///
/// The transformation is shared with the caller, so every EvaluateAt leaves it at the parameters evaluated.
class ImagePairAffineRegistrationFunctional : public ImagePairRegistrationFunctional
{
public:
  typedef ImagePairAffineRegistrationFunctional Self;
  typedef ImagePairRegistrationFunctional Superclass;
  typedef SmartPointer<Self> SmartPtr;

  /// A functional of the metric number (0 normalised mutual information, 1 mutual information, 2 correlation
  /// ratio, 3 root mean squared difference, 4 mean squared difference, 5 normalised cross-correlation); null for
  /// any other number. The interpolation is that of the floating image. The caller owns the result.
  static ImagePairAffineRegistrationFunctional* Create( const int metric, const UniformVolume::SmartPtr& refVolume,
                                                        const UniformVolume::SmartPtr& fltVolume,
                                                        const Interpolators::InterpolationEnum interpolation,
                                                        const AffineXform::SmartPtr& affineXform );

  ImagePairAffineRegistrationFunctional( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                                         const AffineXform::SmartPtr& affineXform )
      : Superclass( refVolume, fltVolume ), m_AffineXform( affineXform )
  {}

  ~ImagePairAffineRegistrationFunctional() override = default;

  void GetParamVector( ParameterVectorType& v ) override { m_AffineXform->GetParamVector( v ); }

  size_t ParamVectorDim() const override { return m_AffineXform->ParamVectorDim(); }

  size_t VariableParamVectorDim() const override { return m_AffineXform->VariableParamVectorDim(); }

  /// The parameter change of mmStep millimetres over the floating image's extent; 0 for the parameters that would
  /// leave the plane of an in-plane restriction.
  double GetParamStep( const size_t idx, const double mmStep = 1.0 ) const override;

  /// Keeps the transformation in the plane perpendicular to an axis (0 x, 1 y, 2 z); -1 lifts the restriction.
  void SetRestrictToInPlane( const int axis ) { m_RestrictToInPlane = axis; }

protected:
  AffineXform::SmartPtr m_AffineXform;

  int m_RestrictToInPlane = -1;

  /// Box and directions set by every evaluation; only read by its tasks.
  VolumeClipping m_VolumeClipper;
};

} // namespace plix
