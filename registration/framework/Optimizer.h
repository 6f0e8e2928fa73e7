#pragma once

#include <registration/framework/CallbackResult.h>
#include <registration/framework/Functional.h>
#include <registration/framework/OptimizerBase.h>
#include <registration/framework/RegistrationCallback.h>

#include <string>

namespace plix
{

/// Coarse-to-fine maximiser of a Functional: a step size in millimetres starts at the exploration and shrinks
/// geometrically to the accuracy, and at each step size the search moves while it finds improvements.
///
/// A functional must be attached before Optimize and before any of the forwarding operations; a callback is
/// optional and, when attached, is told of progress and may stop the run.
class Optimizer : public OptimizerBase
{
public:
  typedef Optimizer Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef Functional::ReturnType ReturnType;
  typedef Functional::ParameterVectorType ParameterVectorType;

  Optimizer() : m_DeltaFThreshold( 0 ) {}

  /// Relative improvement |previous - current| / (|previous| + |current|) below which the passes at one step
  /// size end; 0 (the default) lets them go on until a pass finds nothing better.
  virtual void SetDeltaFThreshold( const double threshold ) { m_DeltaFThreshold = threshold; }

  /// The callback's interrupt check with the accepted point; CALLBACK_CONTINUE without a callback.
  virtual CallbackResult CallbackExecuteWithData( const ParameterVectorType& v, const double value );

  /// The callback's interrupt check; CALLBACK_CONTINUE without a callback.
  virtual CallbackResult CallbackExecute();

  /// Hands text (may be null) to the callback, if there is one.
  virtual void CallbackComment( const char* text = nullptr );

  /// Number of leading parameters the search varies.
  virtual unsigned int GetSearchSpaceDimension() const { return static_cast<unsigned int>( m_Functional->VariableParamVectorDim() ); }

  virtual double GetParamStep( const unsigned int idx, const double mmStep = 1.0 ) const
  {
    return m_Functional->GetParamStep( idx, mmStep );
  }

  virtual ReturnType Evaluate( ParameterVectorType& v ) { return m_Functional->EvaluateAt( v ); }

  virtual ReturnType EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step )
  {
    return m_Functional->EvaluateWithGradient( v, g, step );
  }

  /// Searches from v's current values from step size exploration down to accuracy and leaves the best point found
  /// in v. Returns CALLBACK_CONTINUE when the run completed, else the callback's result that stopped it.
  /// Throws Exception when exploration or accuracy is not a positive finite number.
  virtual CallbackResult Optimize( ParameterVectorType& v, const double exploration = 1.0, const double accuracy = 1.0 ) = 0;

  void SetFunctional( const Functional::SmartPtr& functional ) { m_Functional = functional; }

  void SetCallback( const RegistrationCallback::SmartPtr& callback ) { m_Callback = callback; }

protected:
  /// The step sizes of a run: an accuracy above the exploration gives the single step exploration; otherwise
  /// the first step is accuracy / stepFactor^(levels-1) and each further one stepFactor times the one before,
  /// the last being the accuracy.
  struct StepSchedule
  {
    StepSchedule( const double exploration, const double accuracy, const double stepFactor );

    int m_Levels;
    double m_FirstStep;
  };

  /// Announces a new step size to the callback and returns the text, for optimisers that also log it.
  std::string CommentStepSize( const double step );

  /// Throws Exception unless 0 < stepFactor < 1: with any other factor the steps would never reach the accuracy.
  static double CheckStepFactor( const double stepFactor );

  /// Declared before the functional, so that destruction releases the functional first and then the callback.
  RegistrationCallback::SmartPtr m_Callback;

  Functional::SmartPtr m_Functional;

  double m_DeltaFThreshold;

  /// Whether a pass from previous to current gained too little, relative to the values, to go on at this step
  /// size. False when both are 0, where the relative gain is not defined.
  bool GainBelowThreshold( const double previous, const double current ) const;
};

} // namespace plix
