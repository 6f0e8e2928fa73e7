#pragma once

namespace plix
{

/// Scalar functions with plain addresses, for tables of value operations.
namespace Wrappers
{

double Log( const double x );
double Exp( const double x );
double Sqrt( const double x );

/// Clears the sign bit, so -0 and -NaN become +0 and +NaN.
double Abs( const double x );

/// Rounds toward zero.
double Trunc( const double x );

double Square( const double x );

/// log(x / (1 - x)).
double Logit( const double x );

/// 1 / (1 + exp(-x)).
double Logistic( const double x );

} // namespace Wrappers

} // namespace plix
