#pragma once

#include <registration/framework/Optimizer.h>

namespace plix
{

/// Search for functionals with few parameters (affine transformations, planes): each pass tries one step in
/// each direction along every parameter and moves to the best of these 2n neighbours.
class BestNeighbourOptimizer : public Optimizer
{
public:
  typedef BestNeighbourOptimizer Self;
  typedef SmartPointer<Self> SmartPtr;

  /// stepFactor, strictly between 0 and 1, shrinks the step size from one level to the next; Exception otherwise.
  explicit BestNeighbourOptimizer( const double stepFactor = 0.5 ) : m_StepFactor( CheckStepFactor( stepFactor ) ) {}

  ~BestNeighbourOptimizer() override {}

  /// Also records the value at the returned point as the final value.
  CallbackResult Optimize( ParameterVectorType& v, const double exploration = 1.0, const double accuracy = 1.0 ) override;

private:
  double m_StepFactor;
};

} // namespace plix
