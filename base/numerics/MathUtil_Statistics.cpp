#include <base/numerics/MathUtil.h>

#include <base/numerics/AlglibStatistics.h>

#include <system/Exception.h>

#include <cmath>
#include <limits>
#include <string>

namespace plix
{

namespace
{

/// Two-tailed p value of a t statistic with k >= 1 degrees of freedom. Taken from the lower tail of -|t|, which
/// equals 2 min(F(t), 1 - F(t)) but keeps its precision where 1 - F(t) is tiny. The distribution is never asked
/// about a t that is not finite: it would answer not-a-number for an infinite one.
double
MathUtilStatisticsTwoTailed( const int k, const double t )
{
  if ( std::isnan( t ) )
    return std::numeric_limits<double>::quiet_NaN();
  if ( std::isinf( t ) )
    return 0;
  return 2 * AlglibStatistics::StudentTDistribution( k, -std::fabs( t ) );
}

double
MathUtilStatisticsSumOfSquares( const std::vector<double>& values, const double mean )
{
  double sum = 0;
  for ( const double value : values )
    sum += ( value - mean ) * ( value - mean );
  return sum;
}

} // namespace

double
MathUtil::TTest( const std::vector<double>& values, double& t, double& mean )
{
  const size_t n = values.size();
  if ( n < 2 )
    throw Exception( "one-sample t-test needs at least 2 values, got " + std::to_string( n ) );

  mean = Mean( values );
  const double sd = std::sqrt( Variance( values, mean, true /*unbiased*/ ) );
  t = mean * std::sqrt( static_cast<double>( n ) ) / sd;
  return MathUtilStatisticsTwoTailed( static_cast<int>( n - 1 ), t );
}

double
MathUtil::TTest( const std::vector<double>& x, const std::vector<double>& y, double& t, double& meanX, double& meanY )
{
  const size_t n = x.size(), m = y.size();
  if ( n < 1 || m < 1 || n + m < 3 )
    throw Exception( "two-sample t-test needs at least 1 value per sample and 3 in all, got " + std::to_string( n ) + " and "
                     + std::to_string( m ) );

  meanX = Mean( x );
  meanY = Mean( y );

  // ALGLIB's test reports only p values; t is the same pooled statistic.
  const double pooledVariance = ( MathUtilStatisticsSumOfSquares( x, meanX ) + MathUtilStatisticsSumOfSquares( y, meanY ) ) / ( n + m - 2 );
  t = ( meanX - meanY ) / std::sqrt( pooledVariance * ( 1.0 / n + 1.0 / m ) );

  double bothTails, leftTail, rightTail;
  AlglibStatistics::StudentTTest2( x.data(), n, y.data(), m, bothTails, leftTail, rightTail );
  return bothTails;
}

double
MathUtil::PairedTTest( const std::vector<double>& x, const std::vector<double>& y, double& t, double& meanX, double& meanY )
{
  const size_t n = x.size();
  if ( y.size() != n )
    throw Exception( "paired t-test needs equal numbers of values, got " + std::to_string( n ) + " and " + std::to_string( y.size() ) );
  if ( n < 2 )
    throw Exception( "paired t-test needs at least 2 pairs, got " + std::to_string( n ) );

  meanX = Mean( x );
  meanY = Mean( y );

  double sumOfSquares = 0;
  for ( size_t i = 0; i < n; ++i )
    sumOfSquares += Square( ( x[i] - meanX ) - ( y[i] - meanY ) );

  t = ( meanX - meanY ) * std::sqrt( n * ( n - 1.0 ) / sumOfSquares );
  return MathUtilStatisticsTwoTailed( static_cast<int>( n - 1 ), t );
}

double
MathUtil::ProbabilityFromTStat( const double t, const int d )
{
  if ( d < 1 )
    throw Exception( "probability of a t statistic needs at least 1 degree of freedom, got " + std::to_string( d ) );

  if ( std::isnan( t ) )
    return std::numeric_limits<double>::quiet_NaN();
  if ( std::isinf( t ) )
    return 0;

  const double x = ( t == 0 ) ? 1.0 : d / ( d + t * t );
  return AlglibStatistics::IncompleteBeta( 0.5 * d, 0.5, x );
}

} // namespace plix
