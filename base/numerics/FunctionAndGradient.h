#pragma once

#include <base/numerics/OneBasedArray.h>

namespace plix
{

/// Objective of the bounded L-BFGS minimiser (LbfgsbMinimize): value and gradient at a point, to be minimised.
class FunctionAndGradient
{
public:
  virtual ~FunctionAndGradient() = default;

  /// Value f and gradient g at x; x and g hold the same number of elements, indexed from 1.
  virtual void Evaluate( const OneBasedArray<double>& x, double& f, OneBasedArray<double>& g ) = 0;

  /// Told after every iteration of the minimiser, counting from 1; nothing to do unless a derived class wants it.
  virtual void NextIteration( const int ) {}
};

} // namespace plix
