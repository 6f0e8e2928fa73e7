#pragma once

#include <registration/framework/Functional.h>
#include <registration/framework/Optimizer.h>
#include <registration/framework/RegistrationCallback.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plix
{
namespace Testing
{

/// A functional given by a value function (and optionally a closed-form gradient), with per-parameter steps,
/// that counts how the optimisers use it.
class TestFunctional : public Functional
{
public:
  typedef std::function<double( const ParameterVectorType& )> ValueFunction;
  typedef std::function<void( const ParameterVectorType&, ParameterVectorType& )> GradientFunction;

  TestFunctional( const size_t dim, ValueFunction value )
      : m_Parameters( dim ), m_Value( std::move( value ) ), m_Steps( dim, 1.0 ), m_VariableDim( dim )
  {}

  void SetParamVector( ParameterVectorType& v ) override { m_Parameters = v; }
  void GetParamVector( ParameterVectorType& v ) override { v = m_Parameters; }

  ReturnType Evaluate() override
  {
    ++m_Evaluations;
    if ( m_InGradient )
      ++m_EvaluationsInGradient;
    if ( m_KeepPoints )
      m_Points.emplace_back( m_Parameters.begin(), m_Parameters.end() );
    const double value = m_Value( m_Parameters );
    if ( m_AfterEvaluate )
      m_AfterEvaluate( m_Evaluations );
    return value;
  }

  /// The closed-form gradient when one is set, else the numerical one of the base class.
  ReturnType EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step ) override
  {
    ++m_GradientCalls;
    m_InGradient = true;
    ReturnType value;
    if ( m_Gradient )
      {
        value = this->EvaluateAt( v );
        m_Gradient( v, g );
      }
    else
      value = this->Functional::EvaluateWithGradient( v, g, step );
    m_InGradient = false;
    return value;
  }

  size_t ParamVectorDim() const override { return m_Parameters.Dim(); }
  size_t VariableParamVectorDim() const override { return m_VariableDim; }
  double GetParamStep( const size_t idx, const double mmStep ) const override { return m_Steps[idx] * mmStep; }

  bool Wiggle() override
  {
    ++m_WiggleCalls;
    return m_WiggleResult;
  }

  /// Evaluations outside gradient computations.
  int SearchEvaluations() const { return m_Evaluations - m_EvaluationsInGradient; }

  ParameterVectorType m_Parameters;
  ValueFunction m_Value;
  GradientFunction m_Gradient;
  std::vector<double> m_Steps;
  size_t m_VariableDim;
  bool m_WiggleResult = false;
  bool m_KeepPoints = false;
  /// Called after each evaluation with the number of evaluations so far.
  std::function<void( int )> m_AfterEvaluate;

  int m_Evaluations = 0;
  int m_EvaluationsInGradient = 0;
  int m_GradientCalls = 0;
  int m_WiggleCalls = 0;
  std::vector<std::vector<double>> m_Points;

private:
  bool m_InGradient = false;
};

/// -sum_i weight_i (x_i - centre_i)^2: maximum 0 at the centre.
inline TestFunctional::ValueFunction
NegatedQuadratic( const std::vector<double>& centre, const std::vector<double>& weight )
{
  return [centre, weight]( const Functional::ParameterVectorType& x ) {
    double sum = 0;
    for ( size_t i = 0; i < centre.size(); ++i )
      sum += weight[i] * ( x[i] - centre[i] ) * ( x[i] - centre[i] );
    // Not -sum, which would make the maximum a negative zero.
    return 0 - sum;
  };
}

/// Keeps what an optimiser reports; interrupts once it has been asked interruptAfter times (never when negative).
class RecordingCallback : public RegistrationCallback
{
public:
  explicit RecordingCallback( const int interruptAfter = -1 ) : m_InterruptAfter( interruptAfter ) {}

  CallbackResult ExecuteWithData( const Vector<double>& v, const double value ) override
  {
    m_Values.push_back( value );
    m_Points.emplace_back( v.begin(), v.end() );
    return this->Execute();
  }

  CallbackResult Execute() override
  {
    ++m_Checks;
    return ( m_InterruptAfter >= 0 && m_Checks > m_InterruptAfter ) ? CALLBACK_INTERRUPTED : CALLBACK_CONTINUE;
  }

  void Comment( const char* text ) override { m_Comments.push_back( text ? text : "<null>" ); }

  int m_InterruptAfter;
  int m_Checks = 0;
  std::vector<double> m_Values;
  std::vector<std::vector<double>> m_Points;
  std::vector<std::string> m_Comments;
};

/// An optimiser wired to a functional and a recording callback, as a registration driver sets them up.
template <class TOptimizer> struct OptimizerRun
{
  explicit OptimizerRun( TestFunctional* functional, RecordingCallback* callback = new RecordingCallback, const double stepFactor = 0.5 )
      : m_Functional( functional ), m_Callback( callback ), m_Optimizer( stepFactor )
  {
    m_Optimizer.SetFunctional( m_Functional );
    m_Optimizer.SetCallback( m_Callback );
  }

  SmartPointer<TestFunctional> m_Functional;
  SmartPointer<RecordingCallback> m_Callback;
  TOptimizer m_Optimizer;
};

/// The elements of a vector, for comparisons with a list of values.
inline std::vector<double>
Values( const Vector<double>& v )
{
  return std::vector<double>( v.begin(), v.end() );
}

} // namespace Testing
} // namespace plix
