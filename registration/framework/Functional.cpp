#include <registration/framework/Functional.h>

#include <system/Console.h>

#include <cstdlib>

namespace plix
{

void
Functional::SetParamVector( ParameterVectorType& )
{
  StdErr << "ERROR: Functional::SetParamVector() was called but not implemented\n";
  exit( 1 );
}

void
Functional::GetParamVector( ParameterVectorType& )
{
  StdErr << "ERROR: Functional::GetParamVector() was called but not implemented\n";
  exit( 1 );
}

Functional::ReturnType
Functional::EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step )
{
  const ReturnType value = this->EvaluateAt( v );

  // Derived classes may change the number of variable parameters while being evaluated, so ask each time.
  for ( size_t i = 0; i < this->VariableParamVectorDim(); ++i )
    {
      const double stepI = this->GetParamStep( i, step );
      if ( stepI <= 0 )
        {
          g[i] = 0;
          continue;
        }

      const double v0 = v[i];
      v[i] = v0 + stepI;
      const ReturnType upper = this->EvaluateAt( v );
      v[i] = v0 - stepI;
      const ReturnType lower = this->EvaluateAt( v );
      v[i] = v0;

      // Where v is already best along this parameter, an uneven difference would still push it off its maximum.
      g[i] = ( ( upper > value ) || ( lower > value ) ) ? upper - lower : 0;
    }

  return value;
}

} // namespace plix
