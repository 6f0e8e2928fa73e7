/*
 * Gives the maths functions ordinary functions of one signature, double to double.
 */
#include <system/Wrappers.h>

#include <cmath>

namespace plix
{

namespace Wrappers
{

double
Log( const double x )
{
  return log( x );
}

double
Exp( const double x )
{
  return exp( x );
}

double
Sqrt( const double x )
{
  return sqrt( x );
}

double
Abs( const double x )
{
  return fabs( x );
}

double
Trunc( const double x )
{
  return trunc( x );
}

double
Square( const double x )
{
  return x * x;
}

double
Logit( const double x )
{
  // Maps 0.5 to 0, 0 to minus infinity and 1 to infinity; outside that range it yields NaN.
  return log( x / ( 1.0 - x ) );
}

double
Logistic( const double x )
{
  return 1.0 / ( 1.0 + exp( -x ) );
}

} // namespace Wrappers

} // namespace plix
