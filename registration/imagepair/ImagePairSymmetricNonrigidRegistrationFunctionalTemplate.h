#pragma once

#include <registration/imagepair/ImagePairNonrigidRegistrationFunctionalTemplate.h>
#include <registration/imagepair/ImagePairSymmetricNonrigidRegistrationFunctional.h>

namespace plix
{

/// The symmetric functional over one measure class: a forward functional on (reference, floating) and a backward
/// functional on (floating, reference), each with its own warp, measure, samples and worker copies, evaluated one
/// after the other.
template <class VM> class ImagePairSymmetricNonrigidRegistrationFunctionalTemplate : public ImagePairSymmetricNonrigidRegistrationFunctional
{
public:
  typedef ImagePairSymmetricNonrigidRegistrationFunctionalTemplate<VM> Self;
  typedef ImagePairSymmetricNonrigidRegistrationFunctional Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef ImagePairNonrigidRegistrationFunctionalTemplate<VM> FunctionalType;

  ImagePairSymmetricNonrigidRegistrationFunctionalTemplate( const UniformVolume::SmartConstPtr& refVolume,
                                                            const UniformVolume::SmartConstPtr& fltVolume,
                                                            const Interpolators::InterpolationEnum interpolation )
      : m_FwdFunctional( refVolume, fltVolume, interpolation ), m_BwdFunctional( fltVolume, refVolume, interpolation )
  {}

  ~ImagePairSymmetricNonrigidRegistrationFunctionalTemplate() override = default;

  void SetInverseConsistencyWeight( const double weight ) override
  {
    m_FwdFunctional.SetInverseConsistencyWeight( weight );
    m_BwdFunctional.SetInverseConsistencyWeight( weight );
  }

  void SetAdaptiveFixParameters( const bool adaptiveFixParameters ) override
  {
    m_FwdFunctional.SetAdaptiveFixParameters( adaptiveFixParameters );
    m_BwdFunctional.SetAdaptiveFixParameters( adaptiveFixParameters );
  }

  void SetAdaptiveFixThreshFactor( const double factor ) override
  {
    m_FwdFunctional.SetAdaptiveFixThreshFactor( factor );
    m_BwdFunctional.SetAdaptiveFixThreshFactor( factor );
  }

  void SetJacobianConstraintWeight( const double weight ) override
  {
    m_FwdFunctional.SetJacobianConstraintWeight( weight );
    m_BwdFunctional.SetJacobianConstraintWeight( weight );
  }

  void SetGridEnergyWeight( const double weight ) override
  {
    m_FwdFunctional.SetGridEnergyWeight( weight );
    m_BwdFunctional.SetGridEnergyWeight( weight );
  }

  void SetWarpXform( const SplineWarpXform::SmartPtr& warpFwd, const SplineWarpXform::SmartPtr& warpBwd ) override
  {
    m_FwdFunctional.SetWarpXform( warpFwd );
    m_FwdFunctional.SetInverseTransformation( warpBwd );
    m_BwdFunctional.SetWarpXform( warpBwd );
    m_BwdFunctional.SetInverseTransformation( warpFwd );
  }

  size_t ParamVectorDim() const override { return m_FwdFunctional.ParamVectorDim() + m_BwdFunctional.ParamVectorDim(); }

  size_t VariableParamVectorDim() const override
  {
    return m_FwdFunctional.VariableParamVectorDim() + m_BwdFunctional.VariableParamVectorDim();
  }

  /// The forward parameters followed by the backward ones.
  void GetParamVector( ParameterVectorType& v ) override
  {
    ParameterVectorType fwd, bwd;
    m_FwdFunctional.GetParamVector( fwd );
    m_BwdFunctional.GetParamVector( bwd );
    v.SetDim( this->ParamVectorDim() );
    v.CopyToOffset( fwd, 0, fwd.Dim() );
    v.CopyToOffset( bwd, fwd.Dim(), bwd.Dim() );
  }

  double GetParamStep( const size_t idx, const double mmStep = 1.0 ) const override
  {
    const size_t fwdDim = m_FwdFunctional.ParamVectorDim();
    return ( idx < fwdDim ) ? m_FwdFunctional.GetParamStep( idx, mmStep ) : m_BwdFunctional.GetParamStep( idx - fwdDim, mmStep );
  }

  double Evaluate() override { return m_FwdFunctional.Evaluate() + m_BwdFunctional.Evaluate(); }

  /// Views of the two parts of v, sharing its storage.
  double EvaluateAt( ParameterVectorType& v ) override
  {
    const size_t fwdDim = m_FwdFunctional.ParamVectorDim();
    ParameterVectorType fwd( fwdDim, v.GetElements(), false );
    ParameterVectorType bwd( v.Dim() - fwdDim, v.GetElements() + fwdDim, false );
    return m_FwdFunctional.EvaluateAt( fwd ) + m_BwdFunctional.EvaluateAt( bwd );
  }

  double EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step ) override
  {
    const size_t fwdDim = m_FwdFunctional.ParamVectorDim();
    ParameterVectorType fwd( fwdDim, v.GetElements(), false );
    ParameterVectorType bwd( v.Dim() - fwdDim, v.GetElements() + fwdDim, false );
    ParameterVectorType gFwd( fwdDim, g.GetElements(), false );
    ParameterVectorType gBwd( g.Dim() - fwdDim, g.GetElements() + fwdDim, false );
    const double valueFwd = m_FwdFunctional.EvaluateWithGradient( fwd, gFwd, step );
    return valueFwd + m_BwdFunctional.EvaluateWithGradient( bwd, gBwd, step );
  }

  FunctionalType& GetForwardFunctional() { return m_FwdFunctional; }
  FunctionalType& GetBackwardFunctional() { return m_BwdFunctional; }

private:
  FunctionalType m_FwdFunctional;
  FunctionalType m_BwdFunctional;
};

} // namespace plix
