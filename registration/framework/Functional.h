#pragma once

#include <base/numerics/Vector.h>
#include <system/SmartPointer.h>

#include <cstddef>

namespace plix
{

/// The objective function every optimiser drives: the object being optimised, seen as a flat parameter vector.
///
/// Larger values are better: functionals return distances, entropies and penalties negated. Of the
/// ParamVectorDim() parameters, optimisers vary only the first VariableParamVectorDim(); the others keep what the
/// caller put in the vector.
class Functional
{
public:
  typedef Functional Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef double ReturnType;
  typedef Vector<double> ParameterVectorType;

  /// Takes over the parameters. A functional that does not override this cannot be optimised: calling it ends
  /// the process with exit code 1.
  virtual void SetParamVector( ParameterVectorType& v );

  /// Copies the current parameters into v; the same rule as SetParamVector applies.
  virtual void GetParamVector( ParameterVectorType& v );

  /// Value at the current parameters.
  virtual ReturnType Evaluate() { return 0; }

  /// Sets the parameters to v and evaluates there; afterwards the functional's state is that of v.
  virtual ReturnType EvaluateAt( ParameterVectorType& v )
  {
    this->SetParamVector( v );
    return this->Evaluate();
  }

  /// Value at v, and in g[0 .. VariableParamVectorDim()-1] a direction in which the value grows; g must have the
  /// dimension of v, and its entries behind the variable ones are left alone. step is the optimiser's current
  /// step size in millimetres.
  ///
  /// This default probes v[i] +/- GetParamStep(i, step) and stores the plain difference of the two neighbours,
  /// not divided by the distance: optimisers only use the direction. A parameter with a step of 0 or less gets 0,
  /// and so does one where neither neighbour beats v. v is restored, but the functional is left at the last
  /// point it evaluated.
  virtual ReturnType EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step );

  virtual size_t ParamVectorDim() const = 0;

  virtual size_t VariableParamVectorDim() const { return this->ParamVectorDim(); }

  virtual ~Functional() {}

  /// The change of parameter idx that amounts to mmStep millimetres; 0 or less keeps optimisers off it.
  virtual double GetParamStep( const size_t idx, const double mmStep = 1.0 ) const
  {
    (void)idx;
    return mmStep;
  }

  /// Lets the functional change itself (its sampling, for instance) so that searching again at the same step may
  /// gain more; true when it did. Only the aggressive best-direction search asks.
  virtual bool Wiggle() { return false; }
};

} // namespace plix
