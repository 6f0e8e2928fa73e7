/*
 * Forwards three statistical computations to ALGLIB, each as a lambda run through one wrapper that
 * turns ALGLIB errors into the library's Exception. The t-test first screens both samples and
 * answers NaN itself, so non-finite data never reach ALGLIB. No state is kept between calls.
 */
#include <base/numerics/AlglibStatistics.h>

#include <system/Exception.h>

#include <libalglib/specialfunctions.h>
#include <libalglib/statistics.h>

#include <cmath>
#include <limits>
#include <string>

namespace plix
{

namespace
{

/// As AlglibInterop::Run, but the message is only composed on failure: these calls run once per pixel.
template <class TCall>
auto
AlglibStatisticsRun( const char* operation, const TCall& call )
{
  try
    {
      // The return type is deduced from the lambda, so one wrapper serves both the calls that give
      // a double and the t-test, which returns nothing.
      return call();
    }
  catch ( const alglib::ap_error& error )
    {
      throw Exception( std::string( operation ) + ": " + error.msg );
    }
}

bool
AlglibStatisticsAllFinite( const double* values, const size_t count )
{
  // An empty array passes, because the loop never runs.
  for ( size_t i = 0; i < count; ++i )
    if ( !std::isfinite( values[i] ) )
      return false;
  return true;
}

} // namespace

namespace AlglibStatistics
{

double
StudentTDistribution( const int k, const double t )
{
  return AlglibStatisticsRun( "Student t distribution", [&] { return alglib::studenttdistribution( k, t ); } );
}

void
StudentTTest2( const double* x, const size_t n, const double* y, const size_t m, double& bothTails, double& leftTail, double& rightTail )
{
  if ( !AlglibStatisticsAllFinite( x, n ) || !AlglibStatisticsAllFinite( y, m ) )
    {
      bothTails = leftTail = rightTail = std::numeric_limits<double>::quiet_NaN();
      return;
    }

  // Attached, not copied: the test only reads its samples.
  alglib::real_1d_array xArray, yArray;
  // The cast is needed because attach_to_ptr takes a non-const pointer; the caller keeps ownership
  // of the samples.
  xArray.attach_to_ptr( n, const_cast<double*>( x ) );
  yArray.attach_to_ptr( m, const_cast<double*>( y ) );
  AlglibStatisticsRun( "two-sample t-test", [&] { alglib::studentttest2( xArray, n, yArray, m, bothTails, leftTail, rightTail ); } );
}

double
IncompleteBeta( const double a, const double b, const double x )
{
  return AlglibStatisticsRun( "incomplete beta integral", [&] { return alglib::incompletebeta( a, b, x ); } );
}

} // namespace AlglibStatistics

} // namespace plix
