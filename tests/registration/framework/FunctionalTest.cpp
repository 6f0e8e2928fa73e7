/*
 * Checks the gradient that EvaluateWithGradient estimates by probing parameters on both sides of
 * their current value. TestFunctional supplies the value function and the step of each parameter,
 * and it counts evaluations, so the tests can also tell which parameters were probed. One test
 * compares the estimate with a closed-form derivative, a table covers how an entry follows from
 * its two neighbours, and the last test covers fixed parameters and the state left behind in the
 * functional.
 */
#include <registration/framework/Functional.h>

#include <tests/registration/framework/TestFunctional.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using plix::Functional;
using plix::Testing::NegatedQuadratic;
using plix::Testing::TestFunctional;

namespace
{

typedef Functional::ParameterVectorType ParameterVector;

ParameterVector
MakeVector( const std::vector<double>& values )
{
  ParameterVector v( values.size() );
  v.SetFromArray( values.data() );
  return v;
}

// A smooth functional whose parameters interact, with its closed-form gradient.
const std::vector<double> Centre = { 0.3, -1.2, 2.0, 0.7 };
const std::vector<double> Weight = { 1.0, 0.5, 2.0, 0.25 };

double
SmoothValue( const ParameterVector& x )
{
  return NegatedQuadratic( Centre, Weight )( x ) + 0.5 * sin( x[0] ) * x[1] + exp( 0.1 * x[2] ) * cos( x[3] );
}

std::vector<double>
SmoothGradient( const ParameterVector& x )
{
  return { -2 * Weight[0] * ( x[0] - Centre[0] ) + 0.5 * cos( x[0] ) * x[1], -2 * Weight[1] * ( x[1] - Centre[1] ) + 0.5 * sin( x[0] ),
           -2 * Weight[2] * ( x[2] - Centre[2] ) + 0.1 * exp( 0.1 * x[2] ) * cos( x[3] ),
           -2 * Weight[3] * ( x[3] - Centre[3] ) - exp( 0.1 * x[2] ) * sin( x[3] ) };
}

} // namespace

TEST( FunctionalTest, NumericalGradientMatchesTheAnalyticGradient )
{
  TestFunctional functional( 4, SmoothValue );
  // The probing distance of a parameter is its own step times the step argument; parameter 2, for
  // example, is probed at +/- 2.0 * 1e-3.
  functional.m_Steps = { 1.0, 0.5, 2.0, 0.25 };

  ParameterVector v = MakeVector( { 1.1, 0.4, -0.8, 1.9 } );
  // The probes write to v itself, so the values it must have again afterwards are kept separately.
  const ParameterVector atEntry( v );
  ParameterVector g( 4 );
  const double step = 1e-3;

  const double value = functional.EvaluateWithGradient( v, g, step );

  EXPECT_EQ( SmoothValue( atEntry ), value );
  // One evaluation at the start point and two for each of the four parameters.
  EXPECT_EQ( 1 + 2 * 4, functional.m_Evaluations );
  const std::vector<double> analytic = SmoothGradient( atEntry );
  // The central difference over +/- s has an error of order s^2 times the third derivative.
  const double tolerance = 1e-6;
  for ( size_t i = 0; i < 4; ++i )
    {
      EXPECT_EQ( atEntry[i], v[i] ) << "parameter " << i << " not restored";
      // Near a maximum both probes may be worse than the centre, and the entry is then zero
      // instead of their difference, which would make the comparison below meaningless.
      ASSERT_GT( fabs( analytic[i] ), 0.1 ) << "the test point must not be a stationary point along parameter " << i;
      // The functional's entries are differences of values, not divided by the probing distance 2s.
      EXPECT_NEAR( analytic[i], g[i] / ( 2 * step * functional.m_Steps[i] ), tolerance ) << "parameter " << i;
    }
}

namespace
{

struct GradientCase
{
  const char* m_Name;
  TestFunctional::ValueFunction m_Value;
  double m_ParamStep;
  double m_ExpectedGradient;
  int m_ExpectedEvaluations;
};

} // namespace

TEST( FunctionalTest, NumericalGradientEntryFollowsTheNeighbours )
{
  // Every case starts at 0 and probes at +/- the parameter step. The uneven maximum has f(1) =
  // -0.5 and f(-1) = -1.5, both below f(0) = 0, so the entry is 0 and not their difference 1. In
  // the last case f(1) = 1.5 and f(-1) = 0.5 both beat 0, which gives 1.
  const std::vector<GradientCase> cases = {
    { "zero step leaves the parameter out unevaluated", []( const ParameterVector& x ) { return -( x[0] - 1 ) * ( x[0] - 1 ); }, 0, 0, 1 },
    { "negative step leaves the parameter out unevaluated", []( const ParameterVector& x ) { return x[0]; }, -1, 0, 1 },
    { "maximum with uneven sides gives exactly zero", []( const ParameterVector& x ) { return -fabs( x[0] ) + 0.5 * x[0]; }, 1, 0, 3 },
    { "only the lower neighbour better points down", []( const ParameterVector& x ) { return -x[0]; }, 1, -2, 3 },
    { "only the upper neighbour better points up", []( const ParameterVector& x ) { return x[0]; }, 1, 2, 3 },
    { "both better gives their difference", []( const ParameterVector& x ) { return x[0] * x[0] + 0.5 * x[0]; }, 1, 1, 3 },
  };

  for ( const GradientCase& c : cases )
    {
      TestFunctional functional( 1, c.m_Value );
      functional.m_Steps = { c.m_ParamStep };
      ParameterVector v( 1, 0.0 );
      // The odd start value shows that a zero entry was really written and not just left over.
      ParameterVector g( 1, 99.0 );

      EXPECT_EQ( c.m_Value( v ), functional.EvaluateWithGradient( v, g, 1.0 ) ) << c.m_Name;
      EXPECT_EQ( c.m_ExpectedGradient, g[0] ) << c.m_Name;
      EXPECT_EQ( c.m_ExpectedEvaluations, functional.m_Evaluations ) << c.m_Name;
    }
}

TEST( FunctionalTest, NumericalGradientKeepsFixedParametersAndEndsAtTheLastLowerNeighbour )
{
  TestFunctional functional( 3, NegatedQuadratic( { 0, 0, 0 }, { 1, 1, 1 } ) );
  // Only the first two parameters may vary; the third still enters the value but must not be
  // probed.
  functional.m_VariableDim = 2;
  functional.m_Steps = { 0.5, 1.0, 1.0 };

  ParameterVector v = MakeVector( { 1, 2, 3 } );
  ParameterVector g( 3, 7.0 );
  const double value = functional.EvaluateWithGradient( v, g, 2.0 );

  EXPECT_EQ( -14.0, value );
  EXPECT_EQ( 7.0, g[2] ) << "an entry behind the variable parameters was written";
  // Parameter 0 probed at 1 +/- 0.5 * 2: f(2, 2, 3) - f(0, 2, 3); parameter 1 at 2 +/- 2.
  EXPECT_EQ( -17.0 - -13.0, g[0] );
  // f(1, 4, 3) = -1 - 16 - 9 = -26 and f(1, 0, 3) = -1 - 9 = -10.
  EXPECT_EQ( -26.0 - -10.0, g[1] );
  EXPECT_EQ( 1 + 2 * 2, functional.m_Evaluations );
  EXPECT_EQ( ( std::vector<double>{ 1, 2, 3 } ), std::vector<double>( v.begin(), v.end() ) );
  // The caller's vector is restored, but the functional keeps the last probe, parameter 1 at 2 - 2
  // = 0. Code that needs the functional's state at v has to evaluate there again.
  EXPECT_EQ( ( std::vector<double>{ 1, 0, 3 } ), std::vector<double>( functional.m_Parameters.begin(), functional.m_Parameters.end() ) );
}
