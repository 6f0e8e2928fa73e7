/*
 * Drives a gradient-following optimizer over analytic functionals whose best point, and often
 * whose exact sequence of evaluations, can be worked out by hand. A run holds functional, callback
 * and optimizer; modes are set before Optimize gets a start vector, an exploration step and an
 * accuracy, and the vector is updated in place. Call counts and recorded callback values then show
 * how the result came about: a gradient, a line search at the full step, then refinement by
 * halving. A callback built with a number refuses after that many checks, which fixes where a run
 * is interrupted.
 */
#include <registration/framework/BestDirectionOptimizer.h>

#include <tests/registration/framework/TestFunctional.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using plix::BestDirectionOptimizer;
using plix::CALLBACK_CONTINUE;
using plix::CALLBACK_INTERRUPTED;
using plix::Functional;
using plix::Testing::NegatedQuadratic;
using plix::Testing::RecordingCallback;
using plix::Testing::TestFunctional;
using plix::Testing::Values;

namespace
{

typedef Functional::ParameterVectorType ParameterVector;

typedef plix::Testing::OptimizerRun<BestDirectionOptimizer> DirectionRun;

// The value is 1 everywhere, so no trial can gain and a run stays where it starts. The gradient is
// zero unless a test installs its own.
TestFunctional*
ConstantFunctional( const size_t dim )
{
  return new TestFunctional( dim, []( const ParameterVector& ) { return 1.0; } );
}

} // namespace

TEST( BestDirectionOptimizerTest, ConvergesOnA200DimensionalQuadratic )
{
  const size_t dim = 200;
  std::mt19937 random( 20240612 );
  std::uniform_real_distribution<double> centreDistribution( -3, 3 ), weightDistribution( 0.5, 2 );
  std::vector<double> centre( dim ), weight( dim );
  for ( size_t i = 0; i < dim; ++i )
    {
      centre[i] = centreDistribution( random );
      weight[i] = weightDistribution( random );
    }
  DirectionRun run( new TestFunctional( dim, NegatedQuadratic( centre, weight ) ) );

  ParameterVector v( dim, 0.0 );
  const double start = run.m_Functional->m_Value( v );
  // The start value is minus the sum of weight times squared centre. With a mean weight of 1.25
  // and a mean square of 3 over 200 parameters, about -750 is expected, well below this limit.
  ASSERT_LT( start, -100 ) << "the start must be far from the optimum";

  const double accuracy = 0.01;
  EXPECT_EQ( CALLBACK_CONTINUE, run.m_Optimizer.Optimize( v, 4.0, accuracy ) );

  double maxError = 0, weightSum = 0;
  for ( size_t i = 0; i < dim; ++i )
    {
      maxError = std::max( maxError, fabs( v[i] - centre[i] ) );
      weightSum += weight[i];
    }
  EXPECT_LT( maxError, accuracy );
  // If each parameter is off by less than the accuracy, the loss is below the sum of the weights
  // times the accuracy squared, here roughly 250 * 0.0001 = 0.025.
  EXPECT_GT( run.m_Functional->m_Value( v ), -weightSum * accuracy * accuracy );
  EXPECT_EQ( run.m_Functional->m_Value( v ), run.m_Callback->m_Values.back() ) << "the reported value is not that of the returned point";
}

namespace
{

struct PassCase
{
  const char* m_Name;
  bool m_Aggressive;
  // Has an effect in aggressive mode only: the plain case sets 3 and still expects a single pass.
  int m_RepeatLevelCount;
  // The answer the functional gives when asked to wiggle; false ends the level at once.
  bool m_WiggleResult;
  // Counts are for one step size and are multiplied by the number of levels. Wiggles fall between
  // passes, so three passes need two of them: 9 gradient calls and 6 wiggles over three levels.
  int m_PassesPerLevel;
  int m_WigglesPerLevel;
};

} // namespace

TEST( BestDirectionOptimizerTest, ZeroGradientLevelsMakeTheirPassesWithoutMoving )
{
  const std::vector<PassCase> cases = {
    { "plain mode never wiggles", false, 3, true, 1, 0 },
    { "aggressive with one repeat never wiggles", true, 1, true, 1, 0 },
    { "aggressive with three repeats wiggles twice", true, 3, true, 3, 2 },
    { "a refused wiggle ends the level", true, 3, false, 1, 1 },
  };
  const int levels = 3; // 2, 1, 0.5

  for ( const PassCase& c : cases )
    {
      DirectionRun run( ConstantFunctional( 2 ) );
      run.m_Functional->m_WiggleResult = c.m_WiggleResult;
      run.m_Optimizer.SetAggressiveMode( c.m_Aggressive );
      run.m_Optimizer.SetRepeatLevelCount( c.m_RepeatLevelCount );
      ParameterVector v( 2, 0.75 );

      EXPECT_EQ( CALLBACK_CONTINUE, run.m_Optimizer.Optimize( v, 2.0, 0.5 ) ) << c.m_Name;
      EXPECT_EQ( levels * c.m_PassesPerLevel, run.m_Functional->m_GradientCalls ) << c.m_Name;
      EXPECT_EQ( levels * c.m_WigglesPerLevel, run.m_Functional->m_WiggleCalls ) << c.m_Name;
      // What the gradient itself evaluates is not part of this count, so it stays 0 although
      // passes were made.
      EXPECT_EQ( 0, run.m_Functional->SearchEvaluations() ) << c.m_Name << ": a zero gradient must skip the search";
      EXPECT_EQ( ( std::vector<double>{ 0.75, 0.75 } ), Values( v ) ) << c.m_Name;
    }
}

// The values are -0.09 at 0, -0.49 at 1 and -0.04 at 0.5, so the line search fails and the
// refinement succeeds. Accuracy 1 allows just one halving; another would go on to 0.25.
TEST( BestDirectionOptimizerTest, AggressiveModeCountsARefinementGainAsMovement )
{
  // From 0 the full step to 1 overshoots the maximum at 0.3; only the half step to 0.5 gains.
  for ( const bool aggressive : { false, true } )
    {
      DirectionRun run( new TestFunctional( 1, NegatedQuadratic( { 0.3 }, { 1 } ) ) );
      run.m_Functional->m_Gradient = []( const ParameterVector& x, ParameterVector& g ) { g[0] = 2 * ( 0.3 - x[0] ); };
      run.m_Optimizer.SetAggressiveMode( aggressive );
      ParameterVector v( 1, 0.0 );

      run.m_Optimizer.Optimize( v, 1.0, 1.0 );

      EXPECT_EQ( 0.5, v[0] ) << "aggressive " << aggressive;
      // From 0.5 the second pass finds nothing along the reversed direction, which ends the level.
      EXPECT_EQ( aggressive ? 2 : 1, run.m_Functional->m_GradientCalls ) << "aggressive " << aggressive;
    }
}

// For the gradient (-4, 2) and step 2, the maximum norm divides by 4 and gives (-2, 1). The
// Euclidean norm divides by the root of 20 and gives about (-1.79, 0.89).
TEST( BestDirectionOptimizerTest, DirectionIsTheGradientScaledByTheChosenNorm )
{
  struct NormCase
  {
    bool m_UseMaxNorm;
    std::vector<double> m_FirstTrial;
  };
  const double root20 = sqrt( 20.0 );
  const std::vector<NormCase> cases = { { true, { -2, 1 } }, { false, { -4 * 2 / root20, 2 * 2 / root20 } } };

  for ( const NormCase& c : cases )
    {
      DirectionRun run( ConstantFunctional( 2 ) );
      run.m_Functional->m_Gradient = []( const ParameterVector&, ParameterVector& g ) {
        g[0] = -4;
        g[1] = 2;
      };
      run.m_Functional->m_KeepPoints = true;
      run.m_Optimizer.SetUseMaxNorm( c.m_UseMaxNorm );
      ParameterVector v( 2, 0.0 );

      run.m_Optimizer.Optimize( v, 2.0, 2.0 );

      // Points: the gradient's own evaluation, then the line search's first trial.
      ASSERT_LE( 2u, run.m_Functional->m_Points.size() );
      EXPECT_DOUBLE_EQ( c.m_FirstTrial[0], run.m_Functional->m_Points[1][0] ) << "max norm " << c.m_UseMaxNorm;
      EXPECT_DOUBLE_EQ( c.m_FirstTrial[1], run.m_Functional->m_Points[1][1] ) << "max norm " << c.m_UseMaxNorm;
    }
}

// The value is 0.75 at 0 and again at 1, so the full step is no strict gain. Both half steps reach
// 1, and the tie must be settled the same way each time for results to be repeatable.
TEST( BestDirectionOptimizerTest, RefinementTakesTheMinusSideOfEqualGains )
{
  // Maxima at +/-0.5, equal; the full step to 1 gains nothing.
  DirectionRun run(
      new TestFunctional( 1, []( const ParameterVector& x ) { return 1 - ( fabs( x[0] ) - 0.5 ) * ( fabs( x[0] ) - 0.5 ); } ) );
  // The function has a kink at 0 that is symmetric, where a central difference would be 0 and the
  // search would be skipped. A fixed gradient supplies the direction +1.
  run.m_Functional->m_Gradient = []( const ParameterVector&, ParameterVector& g ) { g[0] = 1; };
  ParameterVector v( 1, 0.0 );

  run.m_Optimizer.Optimize( v, 1.0, 1.0 );

  EXPECT_EQ( -0.5, v[0] );
  EXPECT_EQ( 1.0, run.m_Callback->m_Values.back() );
}

TEST( BestDirectionOptimizerTest, InterruptionStopsTheLineSearchAndKeepsTheLastAcceptedPoint )
{
  // Step 1 along a rising line: the line search asks before accepting each point. The pass's first report is
  // check 1, so the second step is refused at check 3.
  DirectionRun run( new TestFunctional( 1, []( const ParameterVector& x ) { return x[0]; } ), new RecordingCallback( 2 ) );
  ParameterVector v( 1, 0.0 );

  EXPECT_EQ( CALLBACK_INTERRUPTED, run.m_Optimizer.Optimize( v, 1.0, 0.25 ) );

  // The pass does not go on to its refinement: the run stops at the next step.
  EXPECT_EQ( 1.0, v[0] );
  EXPECT_EQ( 1, run.m_Functional->m_GradientCalls );
  // The trials at 1 and 2 are both evaluated. The second is better, but the refusal comes before
  // it is accepted, so v stays at 1.
  EXPECT_EQ( 2, run.m_Functional->SearchEvaluations() );
  EXPECT_EQ( 1.0, run.m_Callback->m_Values.back() );
}

TEST( BestDirectionOptimizerTest, InterruptionBeforeTheLineSearchEndsTheRunWithoutAnotherEvaluation )
{
  DirectionRun run( new TestFunctional( 1, []( const ParameterVector& x ) { return x[0]; } ), new RecordingCallback( 0 ) );
  ParameterVector v( 1, 0.0 );

  EXPECT_EQ( CALLBACK_INTERRUPTED, run.m_Optimizer.Optimize( v, 1.0, 0.01 ) );
  EXPECT_EQ( 0.0, v[0] );
  // The gradient is computed before the first check, so even a callback that refuses at once sees
  // one gradient call.
  EXPECT_EQ( 1, run.m_Functional->m_GradientCalls );
  EXPECT_EQ( 0, run.m_Functional->SearchEvaluations() );
}

TEST( BestDirectionOptimizerTest, InterruptionDuringTheRefinementEndsItAtTheNextHalving )
{
  // The optimum at 0.3 lies within the first step: the line search stays, and the first halving moves to 0.5. The
  // callback refuses at its second check, before the second halving, which would have moved on to 0.25.
  DirectionRun run( new TestFunctional( 1, []( const ParameterVector& x ) { return -( x[0] - 0.3 ) * ( x[0] - 0.3 ); } ),
                    new RecordingCallback( 1 ) );
  run.m_Functional->m_Gradient = []( const ParameterVector&, ParameterVector& g ) { g[0] = 1; };
  ParameterVector v( 1, 0.0 );

  EXPECT_EQ( CALLBACK_INTERRUPTED, run.m_Optimizer.Optimize( v, 1.0, 0.125 ) );
  EXPECT_EQ( 0.5, v[0] );
  // One trial at 1 by the line search, then -0.5 and 0.5 in the first halving. Values are -0.49,
  // -0.64 and -0.04 against -0.09 at the start.
  EXPECT_EQ( 3, run.m_Functional->SearchEvaluations() );
  EXPECT_DOUBLE_EQ( -0.04, run.m_Callback->m_Values.back() );
}
