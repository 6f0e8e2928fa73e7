/*
 * Checks an optimizer that compares the neighbours one step up and down along each parameter,
 * moves to the best one while that gains, and then shrinks the step. The functionals are simple
 * enough for end points, evaluation counts and step sizes to be known in advance. A run evaluates
 * the start, asks the callback, and works through the levels, announcing each step size as a
 * callback comment and each move as a value. The final value must belong to the vector that
 * Optimize leaves behind, also after an interruption.
 */
#include <registration/framework/BestNeighbourOptimizer.h>

#include <tests/registration/framework/TestFunctional.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using plix::BestNeighbourOptimizer;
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

typedef plix::Testing::OptimizerRun<BestNeighbourOptimizer> NeighbourRun;

// The comparison is on exact text, so the caller passes each number already right-aligned to four
// characters, such as " 6.4" or "   4".
std::vector<std::string>
StepComments( const std::vector<std::string>& steps )
{
  std::vector<std::string> comments;
  for ( const std::string& step : steps )
    comments.push_back( "Setting step size to " + step + " [mm]" );
  return comments;
}

} // namespace

TEST( BestNeighbourOptimizerTest, RecoversTheOptimumOfASeparableQuadraticWithinTheAccuracy )
{
  const std::vector<double> centre = { 1.234, -2.71, 0.37 };
  TestFunctional* functional = new TestFunctional( 3, NegatedQuadratic( centre, { 1.0, 3.0, 0.5 } ) );
  // Each parameter's step is the step size times its scale, so the last level moves by 0.1, 0.2
  // and 0.05.
  functional->m_Steps = { 1.0, 2.0, 0.5 };
  NeighbourRun run( functional );

  ParameterVector v( 3, 0.0 );
  const double accuracy = 0.1;
  EXPECT_EQ( CALLBACK_CONTINUE, run.m_Optimizer.Optimize( v, 8.0, accuracy ) );

  EXPECT_EQ( StepComments( { " 6.4", " 3.2", " 1.6", " 0.8", " 0.4", " 0.2", " 0.1" } ), run.m_Callback->m_Comments );
  // Along a separable quadratic no neighbour at step s is better exactly when the parameter is within s/2 of
  // its optimum, s being the last step size times the parameter's scale.
  for ( size_t k = 0; k < 3; ++k )
    {
      ASSERT_GT( fabs( centre[k] ), accuracy * functional->m_Steps[k] ) << "the start must not be a solution already";
      // A neighbour at distance s is better only if the error exceeds s/2, which gives limits of
      // 0.05, 0.1 and 0.025 here. The small addend absorbs rounding.
      EXPECT_LE( fabs( v[k] - centre[k] ), 0.5 * accuracy * functional->m_Steps[k] + 1e-12 ) << "parameter " << k;
    }
  EXPECT_EQ( functional->m_Value( v ), run.m_Optimizer.GetFinalValue() );
  EXPECT_EQ( run.m_Callback->m_Values.back(), run.m_Optimizer.GetFinalValue() );
}

namespace
{

struct ScheduleCase
{
  double m_Exploration;
  double m_Accuracy;
  double m_StepFactor;
  std::vector<std::string> m_Steps;
};

} // namespace

TEST( BestNeighbourOptimizerTest, StepSizesFollowTheGeometricSchedule )
{
  // Steps are the accuracy divided by powers of the factor, starting from the largest that does
  // not exceed the exploration. For 10, 1 and 0.25 the candidates are 1, 4 and 16, so the run
  // starts at 4. An accuracy above the exploration leaves the exploration as the only step.
  const std::vector<ScheduleCase> cases = {
    { 8, 0.1, 0.5, { " 6.4", " 3.2", " 1.6", " 0.8", " 0.4", " 0.2", " 0.1" } },
    { 10, 1, 0.25, { "   4", "   1" } },
    { 2, 0.5, 0.5, { "   2", "   1", " 0.5" } },
    { 4, 4, 0.5, { "   4" } },
    { 1, 2, 0.5, { "   1" } },
  };

  for ( const ScheduleCase& c : cases )
    {
      // A functional that never improves: every level is one pass of 2n evaluations and the point stays.
      const size_t dim = 2;
      NeighbourRun run( new TestFunctional( dim, []( const ParameterVector& ) { return 1.0; } ), new RecordingCallback, c.m_StepFactor );
      ParameterVector v( dim, 0.25 );

      EXPECT_EQ( CALLBACK_CONTINUE, run.m_Optimizer.Optimize( v, c.m_Exploration, c.m_Accuracy ) );
      const std::string name = "E=" + std::to_string( c.m_Exploration ) + " A=" + std::to_string( c.m_Accuracy );
      EXPECT_EQ( StepComments( c.m_Steps ), run.m_Callback->m_Comments ) << name;
      // One evaluation of the start plus four neighbours per level: 1 + 7 * 4 = 29 for the first
      // case.
      EXPECT_EQ( static_cast<int>( 1 + c.m_Steps.size() * 2 * dim ), run.m_Functional->m_Evaluations ) << name;
      EXPECT_EQ( ( std::vector<double>{ 0.25, 0.25 } ), Values( v ) ) << name;
      // Only the start is reported, because a level without a move adds no value.
      EXPECT_EQ( 1u, run.m_Callback->m_Values.size() ) << name;
    }
}

TEST( BestNeighbourOptimizerTest, EqualNeighboursGoToTheLowerParameterAndTheNegativeStep )
{
  // Every neighbour of the origin at step 1 has the value 1, no point beyond them is better.
  NeighbourRun run( new TestFunctional( 2, []( const ParameterVector& x ) { return std::min( fabs( x[0] ) + fabs( x[1] ), 1.0 ); } ) );
  ParameterVector v( 2, 0.0 );

  run.m_Optimizer.Optimize( v, 1.0, 1.0 );

  // All four neighbours gain 1 over the origin, so the result shows the order of preference alone.
  // From (-1, 0) nothing exceeds the cap of 1 and the run ends.
  EXPECT_EQ( ( std::vector<double>{ -1, 0 } ), Values( v ) );
  EXPECT_EQ( 1.0, run.m_Optimizer.GetFinalValue() );
}

TEST( BestNeighbourOptimizerTest, InterruptionAtTheFirstCheckRunsNoLevel )
{
  NeighbourRun run( new TestFunctional( 2, NegatedQuadratic( { 3, 3 }, { 1, 1 } ) ), new RecordingCallback( 0 ) );
  ParameterVector v( 2, 0.5 );

  EXPECT_EQ( CALLBACK_INTERRUPTED, run.m_Optimizer.Optimize( v, 4.0, 0.5 ) );

  EXPECT_EQ( ( std::vector<double>{ 0.5, 0.5 } ), Values( v ) );
  EXPECT_EQ( 1, run.m_Functional->m_Evaluations );
  EXPECT_TRUE( run.m_Callback->m_Comments.empty() );
  // The start is evaluated before the first check, so the final value is valid without any level:
  // -(2.5 * 2.5) * 2.
  EXPECT_EQ( -12.5, run.m_Optimizer.GetFinalValue() );
}

TEST( BestNeighbourOptimizerTest, InterruptionDuringAPassKeepsTheLastAcceptedPoint )
{
  // One dimension, step 1 from 0 towards 10: each pass asks twice before evaluating, then reports its move.
  NeighbourRun run( new TestFunctional( 1, NegatedQuadratic( { 10 }, { 1 } ) ), new RecordingCallback( 1 + 3 * 3 + 1 ) );
  ParameterVector v( 1, 0.0 );

  EXPECT_EQ( CALLBACK_INTERRUPTED, run.m_Optimizer.Optimize( v, 1.0, 1.0 ) );

  EXPECT_EQ( 3.0, v[0] );
  EXPECT_EQ( -49.0, run.m_Optimizer.GetFinalValue() );
  EXPECT_EQ( 1 + 3 * 2 + 1, run.m_Functional->m_Evaluations );
}

TEST( BestNeighbourOptimizerTest, DeltaFThresholdEndsTheStepSizeAfterASmallGain )
{
  struct ThresholdCase
  {
    double m_Threshold;
    double m_Expected;
  };
  // The first pass gains |(-81) - (-100)| / (81 + 100) = 0.105 relative to the values.
  for ( const ThresholdCase& c : std::vector<ThresholdCase>{ { 0.0, 10.0 }, { 0.1, 10.0 }, { 0.2, 1.0 } } )
    {
      NeighbourRun run( new TestFunctional( 1, NegatedQuadratic( { 10 }, { 1 } ) ) );
      run.m_Optimizer.SetDeltaFThreshold( c.m_Threshold );
      ParameterVector v( 1, 0.0 );

      run.m_Optimizer.Optimize( v, 1.0, 1.0 );
      EXPECT_EQ( c.m_Expected, v[0] ) << "threshold " << c.m_Threshold;
    }
}
