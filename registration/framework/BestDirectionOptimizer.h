#pragma once

#include <registration/framework/Optimizer.h>

namespace plix
{

/// Search for functionals with many parameters (B-spline warps, groupwise states): at each pass it takes the
/// functional's gradient scaled to the current step size, walks along it while the value grows, and then refines
/// the position with ever halved steps along the same direction.
class BestDirectionOptimizer : public Optimizer
{
public:
  typedef BestDirectionOptimizer Self;
  typedef SmartPointer<Self> SmartPtr;

  /// stepFactor, strictly between 0 and 1, shrinks the step size from one level to the next; Exception otherwise.
  /// The second argument has no effect; it is kept so that callers may pass their customary value.
  explicit BestDirectionOptimizer( const double stepFactor = 0.5, const double = 0.1 )
      : m_StepFactor( CheckStepFactor( stepFactor ) ), m_UseMaxNorm( true ), m_RepeatLevelCount( 1 ), m_AggressiveMode( false )
  {}

  ~BestDirectionOptimizer() override {}

  /// true (default): the gradient is scaled by its largest absolute entry, so no parameter moves by more than the
  /// step size times its one-millimetre step; false: by its Euclidean length.
  void SetUseMaxNorm( const bool useMaxNorm ) { m_UseMaxNorm = useMaxNorm; }

  /// Aggressive mode counts a gain from the refinement as movement, and a pass without movement asks the
  /// functional to Wiggle() and, if it did, searches again at the same step size.
  void SetAggressiveMode( const bool& aggressiveMode ) { m_AggressiveMode = aggressiveMode; }

  /// In aggressive mode, the number of passes without movement after which a level ends.
  void SetRepeatLevelCount( const int& repeatLevelCount ) { m_RepeatLevelCount = repeatLevelCount; }

  CallbackResult Optimize( ParameterVectorType& v, const double exploration = 1.0, const double accuracy = 1.0 ) override;

private:
  /// Walks from v along direction while the value grows and the callback lets it; v and current follow. True
  /// when it moved at least one step. trial is scratch space of v's dimension.
  bool LineSearch( ParameterVectorType& v, const ParameterVectorType& direction, ParameterVectorType& trial, ReturnType& current,
                   CallbackResult& result );

  /// Moves v to the better of v +/- direction when that beats current, halving direction after each try; the
  /// line search stopped within one step of the best point along the direction. The callback is asked before
  /// every further halving, and an interruption ends the refinement with result set. True when anything was gained.
  bool Refine( ParameterVectorType& v, ParameterVectorType& direction, ParameterVectorType& trial, ReturnType& current, const int halvings,
               CallbackResult& result );

  double m_StepFactor;
  bool m_UseMaxNorm;
  int m_RepeatLevelCount;
  bool m_AggressiveMode;
};

} // namespace plix
