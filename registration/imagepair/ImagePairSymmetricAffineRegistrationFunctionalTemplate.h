/*
 * Evaluates a pair of images in both directions and adds the two similarities. The forward
 * functional defines the parameters that an optimiser sees, while the backward one swaps the
 * images and follows the inverse transformation. Each evaluation at new parameters therefore
 * updates the shared transformation first, then derives the inverse parameters, then runs both
 * functionals.
 */
#pragma once

#include <registration/imagepair/ImagePairAffineRegistrationFunctionalTemplate.h>
#include <registration/imagepair/ImagePairSymmetricAffineRegistrationFunctional.h>

namespace plix
{

/// The symmetric affine functional of one measure class.
template <class VM> class ImagePairSymmetricAffineRegistrationFunctionalTemplate : public ImagePairSymmetricAffineRegistrationFunctional
{
public:
  typedef ImagePairSymmetricAffineRegistrationFunctionalTemplate<VM> Self;
  typedef ImagePairSymmetricAffineRegistrationFunctional Superclass;

  /// The backward direction samples the reference image with the same interpolation, through the forward
  /// transformation's inverse object.
  ImagePairSymmetricAffineRegistrationFunctionalTemplate( const UniformVolume::SmartConstPtr& refVolume,
                                                          const UniformVolume::SmartConstPtr& fltVolume,
                                                          const Interpolators::InterpolationEnum interpolation,
                                                          const AffineXform::SmartPtr& affineXform )
      : Superclass( affineXform ), m_FwdFunctional( refVolume, fltVolume, interpolation, affineXform ),
        m_BwdFunctional( fltVolume, refVolume, interpolation, affineXform->GetInverse() )
  {}

  void GetParamVector( ParameterVectorType& v ) override { m_FwdFunctional.GetParamVector( v ); }

  // The backward parameters follow from the forward ones, so they add no dimensions to the search.
  size_t ParamVectorDim() const override { return m_FwdFunctional.ParamVectorDim(); }

  size_t VariableParamVectorDim() const override { return m_FwdFunctional.VariableParamVectorDim(); }

  double GetParamStep( const size_t idx, const double mmStep = 1.0 ) const override { return m_FwdFunctional.GetParamStep( idx, mmStep ); }

  // Uses the parameters already in place. With mean squared difference and images differing by 3
  // everywhere, each direction gives -9 and the sum is -18.
  ReturnType Evaluate() override { return m_FwdFunctional.Evaluate() + m_BwdFunctional.Evaluate(); }

  ReturnType EvaluateAt( ParameterVectorType& v ) override
  {
    // Must come before the inverse is read, or w would describe the previous position.
    m_AffineXform->SetParamVector( v );
    ParameterVectorType w;
    // The backward functional needs its own vector, since inverse parameters are in general not
    // the negated forward ones.
    m_AffineXform->GetInverse()->GetParamVector( w );
    return m_FwdFunctional.EvaluateAt( v ) + m_BwdFunctional.EvaluateAt( w );
  }

  void SetForceOutside( const bool flag = true, const double value = 0 ) override
  {
    m_FwdFunctional.SetForceOutside( flag, value );
    m_BwdFunctional.SetForceOutside( flag, value );
  }

  void SetRestrictToInPlane( const int axis ) override { m_FwdFunctional.SetRestrictToInPlane( axis ); }

private:
  // Each direction has its own measure, so samples of the two are never mixed in one accumulator.
  ImagePairAffineRegistrationFunctionalTemplate<VM> m_FwdFunctional;
  ImagePairAffineRegistrationFunctionalTemplate<VM> m_BwdFunctional;
};

} // namespace plix
