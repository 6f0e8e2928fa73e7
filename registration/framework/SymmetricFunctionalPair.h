#pragma once

#include <registration/framework/Functional.h>

#include <base/xform/SplineWarpXform.h>

namespace plix
{

/// The two directions of a symmetric nonrigid functional: a forward functional on (reference, floating) and a
/// backward one on (floating, reference), each with its own warp, measure, samples and worker copies. TInterface is
/// the symmetric functional interface being implemented, TFunctional the one-direction functional. The directions
/// are always evaluated forward first: the forward inverse-consistency term sees the backward warp as it was before
/// the call, and the backward term the forward warp at its new parameters. (Operands of one sum are evaluated in
/// no fixed order, so the order is spelt out.)
template <class TInterface, class TFunctional> class SymmetricFunctionalPair : public TInterface
{
public:
  typedef TFunctional FunctionalType;
  typedef typename TInterface::ParameterVectorType ParameterVectorType;

  /// Further arguments go unchanged to both directions' constructors.
  template <class TVolumePointer, class... TMore>
  SymmetricFunctionalPair( const TVolumePointer& reference, const TVolumePointer& floating, const TMore&... more )
      : m_FwdFunctional( reference, floating, more... ), m_BwdFunctional( floating, reference, more... )
  {}

  ~SymmetricFunctionalPair() override = default;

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
    v.SetDim( fwd.Dim() + bwd.Dim() );
    v.CopyToOffset( fwd, 0, fwd.Dim() );
    v.CopyToOffset( bwd, fwd.Dim(), bwd.Dim() );
  }

  double GetParamStep( const size_t idx, const double mmStep = 1.0 ) const override
  {
    const size_t fwdDim = m_FwdFunctional.ParamVectorDim();
    return ( idx < fwdDim ) ? m_FwdFunctional.GetParamStep( idx, mmStep ) : m_BwdFunctional.GetParamStep( idx - fwdDim, mmStep );
  }

  double Evaluate() override
  {
    const double valueFwd = m_FwdFunctional.Evaluate();
    return valueFwd + m_BwdFunctional.Evaluate();
  }

  /// Views of the two parts of v, sharing its storage.
  double EvaluateAt( ParameterVectorType& v ) override
  {
    const size_t fwdDim = m_FwdFunctional.ParamVectorDim();
    ParameterVectorType fwd( fwdDim, v.GetElements(), false );
    ParameterVectorType bwd( v.Dim() - fwdDim, v.GetElements() + fwdDim, false );
    const double valueFwd = m_FwdFunctional.EvaluateAt( fwd );
    return valueFwd + m_BwdFunctional.EvaluateAt( bwd );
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

protected:
  FunctionalType m_FwdFunctional;
  FunctionalType m_BwdFunctional;
};

} // namespace plix
