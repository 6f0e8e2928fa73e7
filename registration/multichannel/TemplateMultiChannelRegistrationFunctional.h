#pragma once

#include <cstddef>

namespace plix
{

/// Binds a transformation, held by value, to a multi-channel metric and lets optimisers see the transformation's
/// parameters as the functional's.
template <class TXform, class TMetricFunctional> class TemplateMultiChannelRegistrationFunctional : public TMetricFunctional
{
public:
  typedef TemplateMultiChannelRegistrationFunctional<TXform, TMetricFunctional> Self;
  typedef TMetricFunctional Superclass;
  typedef TXform XformType;
  typedef typename Superclass::ParameterVectorType ParameterVectorType;

  void SetParamVector( ParameterVectorType& v ) override { m_Transformation.SetParamVector( v ); }
  void GetParamVector( ParameterVectorType& v ) override { m_Transformation.GetParamVector( v ); }

  size_t ParamVectorDim() const override { return m_Transformation.ParamVectorDim(); }
  size_t VariableParamVectorDim() const override { return m_Transformation.VariableParamVectorDim(); }

  /// The transformation's step for parameter index, measured on the reference image's size.
  double GetParamStep( const size_t index, const double mmStep = 1.0 ) const override
  {
    return m_Transformation.GetParamStep( index, this->m_ReferenceSize, mmStep );
  }

  TXform& GetTransformation() { return m_Transformation; }
  const TXform& GetTransformation() const { return m_Transformation; }

protected:
  TXform m_Transformation;
};

} // namespace plix
