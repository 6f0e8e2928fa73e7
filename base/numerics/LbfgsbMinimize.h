#pragma once

#include <base/numerics/FunctionAndGradient.h>
#include <base/numerics/OneBasedArray.h>

namespace plix
{

/// Kinds of bound of one variable of LbfgsbMinimize.
enum LbfgsbBoundKind
{
  /// The variable is free.
  LBFGSB_UNBOUNDED = 0,
  /// The variable stays within [lower, upper].
  LBFGSB_BOUNDED = 2
};

/// Minimises a function of n variables by limited-memory BFGS, each variable free or kept within a box.
///
/// x holds the start point (elements 1 to n) and receives the result. The search ends when the gradient norm
/// falls below epsg, the relative change of the value below epsf, the step below epsx, or after maxits
/// iterations (0: no limit). boundKinds holds one LbfgsbBoundKind per variable; lower and upper hold the
/// bounds of the bounded ones and may be empty when no variable is bounded.
///
/// Without any bound, m correction pairs (at most n) approximate the Hessian. With a bound the box-constrained solver
/// runs instead, which chooses its own correction count: m has no effect there.
///
/// Returns the solver's termination type: positive on success (1 value change, 2 step, 4 gradient, 5 iteration
/// limit, 7 conditions too stringent), negative on failure (-8 a value or gradient that is not finite,
/// -3 a lower bound above its upper bound, -2 rounding errors); x then holds the best point the solver found.
/// Arguments of the wrong size or an unknown bound kind throw plix::Exception, as do errors the solver reports
/// by exception.
int LbfgsbMinimize( FunctionAndGradient& function, const int n, const int m, OneBasedArray<double>& x, const double epsg, const double epsf,
                    const double epsx, const int maxits, const OneBasedArray<int>& boundKinds, const OneBasedArray<double>& lower,
                    const OneBasedArray<double>& upper );

} // namespace plix
