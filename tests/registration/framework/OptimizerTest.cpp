/*
 * Checks rules that BestNeighbourOptimizer and BestDirectionOptimizer share, by running each test
 * over a list of factories for both. Constructors must reject step factors outside the open
 * interval from 0 to 1, and Optimize must reject unusable exploration and accuracy before it
 * evaluates anything. Other tests cover a run without a callback and the order in which an
 * optimizer lets go of its functional and callback. An optimizer gets its functional through
 * SetFunctional before Optimize is called.
 */
#include <registration/framework/BestDirectionOptimizer.h>
#include <registration/framework/BestNeighbourOptimizer.h>

#include <system/Exception.h>

#include <tests/common/NonFiniteValues.h>
#include <tests/registration/framework/TestFunctional.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using plix::Functional;
using plix::Optimizer;
using plix::Testing::TestFunctional;

namespace
{

// The caller owns the returned optimizer and has to delete it or hand it to a smart pointer.
typedef std::function<Optimizer*( double stepFactor )> OptimizerFactory;

// An optimizer added here is covered by every test below.
const std::vector<OptimizerFactory> Factories = {
  []( const double stepFactor ) -> Optimizer* { return new plix::BestNeighbourOptimizer( stepFactor ); },
  []( const double stepFactor ) -> Optimizer* { return new plix::BestDirectionOptimizer( stepFactor, 0.1 ); },
};

using plix::Testing::Inf;
using plix::Testing::NaN;

} // namespace

TEST( OptimizerTest, RejectsStepFactorsOutsideTheOpenUnitInterval )
{
  // NaN is in the list because it makes every ordered comparison false, so a check for values <= 0
  // or >= 1 would let it through. The delete matters only if a constructor wrongly succeeds.
  for ( const OptimizerFactory& factory : Factories )
    for ( const double stepFactor : { 0.0, 1.0, -0.5, 2.0, NaN } )
      EXPECT_THROW( delete factory( stepFactor ), plix::Exception ) << "step factor " << stepFactor;
}

TEST( OptimizerTest, RejectsExplorationAndAccuracyThatAreNotPositiveFinite )
{
  struct RangeCase
  {
    double m_Exploration;
    double m_Accuracy;
  };
  // Each row breaks one of the two values and keeps the other at 1, so a rejection can be traced
  // to a single argument.
  const std::vector<RangeCase> cases = { { 0, 1 }, { -1, 1 }, { Inf, 1 }, { NaN, 1 }, { 1, 0 }, { 1, -0.1 }, { 1, NaN }, { 1, Inf } };

  for ( const OptimizerFactory& factory : Factories )
    for ( const RangeCase& c : cases )
      {
        std::unique_ptr<Optimizer> optimizer( factory( 0.5 ) );
        // The test keeps its own pointer in order to read the evaluation count after the optimizer
        // has been given the functional.
        plix::SmartPointer<TestFunctional> functional(
            new TestFunctional( 1, []( const Functional::ParameterVectorType& ) { return 0.0; } ) );
        optimizer->SetFunctional( functional );
        Functional::ParameterVectorType v( 1, 0.0 );
        EXPECT_THROW( optimizer->Optimize( v, c.m_Exploration, c.m_Accuracy ), plix::Exception )
            << "exploration " << c.m_Exploration << ", accuracy " << c.m_Accuracy;
        // The arguments have to be refused before the first, possibly costly, evaluation.
        EXPECT_EQ( 0, functional->m_Evaluations );
      }
}

TEST( OptimizerTest, RunsWithoutCallback )
{
  for ( const OptimizerFactory& factory : Factories )
    {
      std::unique_ptr<Optimizer> optimizer( factory( 0.5 ) );
      plix::SmartPointer<TestFunctional> functional( new TestFunctional( 1, plix::Testing::NegatedQuadratic( { 2 }, { 1 } ) ) );
      optimizer->SetFunctional( functional );
      Functional::ParameterVectorType v( 1, 0.0 );

      EXPECT_EQ( plix::CALLBACK_CONTINUE, optimizer->Optimize( v, 1.0, 0.125 ) );
      // The maximum lies at 2, and the result may miss it by no more than the requested accuracy.
      EXPECT_NEAR( 2.0, v[0], 0.125 );
    }
}

namespace
{

/// Records in a shared log when it is destroyed.
class LoggingFunctional : public TestFunctional
{
public:
  // The log is held by reference and written in the destructor, so it has to outlive the
  // functional.
  explicit LoggingFunctional( std::vector<std::string>& log )
      : TestFunctional( 1, []( const Functional::ParameterVectorType& ) { return 0.0; } ), m_Log( log )
  {}
  ~LoggingFunctional() override { m_Log.push_back( "functional" ); }

private:
  std::vector<std::string>& m_Log;
};

class LoggingCallback : public plix::RegistrationCallback
{
public:
  explicit LoggingCallback( std::vector<std::string>& log ) : m_Log( log ) {}
  ~LoggingCallback() override { m_Log.push_back( "callback" ); }

private:
  std::vector<std::string>& m_Log;
};

} // namespace

TEST( OptimizerTest, ReleasesTheFunctionalBeforeTheCallback )
{
  for ( const OptimizerFactory& factory : Factories )
    {
      // Declared outside the inner block, so that the log still exists while the optimizer and its
      // objects are destroyed.
      std::vector<std::string> log;
      {
        std::unique_ptr<Optimizer> optimizer( factory( 0.5 ) );
        // Only temporary pointers are used here and for the callback, so the optimizer is left as
        // the last owner and its end destroys both objects.
        optimizer->SetFunctional( plix::SmartPointer<TestFunctional>( new LoggingFunctional( log ) ) );
        optimizer->SetCallback( plix::RegistrationCallback::SmartPtr( new LoggingCallback( log ) ) );
        // Both objects are still alive here, which ties the entries checked below to the
        // destruction of the optimizer.
        EXPECT_TRUE( log.empty() );
      }
      EXPECT_EQ( ( std::vector<std::string>{ "functional", "callback" } ), log );
    }
}
