/*
 * Runs plix::LbfgsbMinimize on small analytic objectives whose minima are known in closed form. An
 * adapter turns plain functions over 0-based vectors into the 1-based interface the minimiser
 * calls, and keeps an evaluation count and an iteration log for the tests to inspect. The solution
 * comes back in the array that held the start point, and the outcome in the returned status:
 * positive for a usable end, 5 at the iteration limit, negative for a numerical failure or an
 * infeasible box. Arguments whose sizes or kinds do not fit raise plix::Exception instead, before
 * the objective is called.
 */
#include <base/numerics/LbfgsbMinimize.h>

#include <system/Exception.h>

#include <tests/common/NonFiniteValues.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{

/// An objective given as a lambda over 0-based copies, which records the iterations it is told about.
class LbfgsbMinimizeTestObjective : public plix::FunctionAndGradient
{
public:
  // Takes the point, writes the gradient into the second argument and returns the value. The
  // gradient arrives with the size of the point and filled with zeros, so a function may add to
  // it.
  typedef std::function<double( const std::vector<double>&, std::vector<double>& )> FunctionType;

  explicit LbfgsbMinimizeTestObjective( FunctionType function ) : m_Function( std::move( function ) ) {}

  // Works on copies, so the wrapped function cannot change the minimiser's x. The elements of g
  // are assigned without resizing, so g must already hold x.Size() elements.
  void Evaluate( const plix::OneBasedArray<double>& x, double& f, plix::OneBasedArray<double>& g ) override
  {
    std::vector<double> x0( x.GetDataPtr(), x.GetDataPtr() + x.Size() ), g0( x.Size(), 0.0 );
    f = m_Function( x0, g0 );
    for ( size_t i = 0; i < g0.size(); ++i )
      g( i + 1 ) = g0[i];
    // Counted after the function has returned, so a call that throws is not included.
    ++m_Evaluations;
  }

  void NextIteration( const int iteration ) override { m_Iterations.push_back( iteration ); }

  FunctionType m_Function;
  int m_Evaluations = 0;
  std::vector<int> m_Iterations;
};

/// Sum of w_i (x_i - c_i)^2.
LbfgsbMinimizeTestObjective::FunctionType
LbfgsbMinimizeTestQuadratic( const std::vector<double> centre, const std::vector<double> weights )
{
  // Captured by value, because the returned function outlives the arguments. Both vectors need at
  // least as many elements as x. With weight 100, centre -2 and x = 0, the term is 400 and its
  // derivative 2 * 100 * 2 = 400.
  return [centre, weights]( const std::vector<double>& x, std::vector<double>& g ) {
    double f = 0;
    for ( size_t i = 0; i < x.size(); ++i )
      {
        f += weights[i] * ( x[i] - centre[i] ) * ( x[i] - centre[i] );
        g[i] = 2 * weights[i] * ( x[i] - centre[i] );
      }
    return f;
  };
}

// Sums one term per pair of neighbours. An inner variable belongs to two pairs, so the gradient is
// accumulated and must be zero on entry. At (-1.2, 1): a = -0.44 and b = 2.2, giving f = 19.36 +
// 4.84 = 24.2 and the gradient (-215.6, -88).
double
LbfgsbMinimizeTestRosenbrock( const std::vector<double>& x, std::vector<double>& g )
{
  double f = 0;
  // Written as i + 1 < size because size - 1 would wrap around for an empty vector.
  for ( size_t i = 0; i + 1 < x.size(); ++i )
    {
      const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
      f += 100 * a * a + b * b;
      g[i] += -400 * x[i] * a - 2 * b;
      g[i + 1] += 200 * a;
    }
  return f;
}

plix::OneBasedArray<double>
LbfgsbMinimizeTestArray( const std::vector<double>& values )
{
  plix::OneBasedArray<double> array( values.size() );
  for ( size_t i = 0; i < values.size(); ++i )
    array( i + 1 ) = values[i];
  return array;
}

TEST( LbfgsbMinimizeTest, OneBasedArrayKeepsElementOneFirstInMemory )
{
  plix::OneBasedArray<int> array( 3, 7 );
  array( 1 ) = 1;
  array( 3 ) = 3;
  EXPECT_EQ( array.GetDataPtr()[0], 1 );
  EXPECT_EQ( array.GetDataPtr()[1], 7 );
  EXPECT_EQ( array.GetDataPtr()[2], 3 );
  // Growing keeps the three old elements and gives the fill value 9 to the new one.
  array.Resize( 4, 9 );
  EXPECT_EQ( array.Size(), 4u );
  EXPECT_EQ( array( 3 ), 3 );
  EXPECT_EQ( array( 4 ), 9 );
}

TEST( LbfgsbMinimizeTest, UnboundedProblemsReachTheirMinimum )
{
  struct Case
  {
    const char* name;
    LbfgsbMinimizeTestObjective::FunctionType function;
    std::vector<double> start, minimum;
  };
  // The quadratic's weights run from 0.01 to 100, so its curvatures differ by a factor of 10^4.
  // The Rosenbrock case chains four variables through three coupled terms.
  const std::vector<Case> cases = {
    { "ill-conditioned quadratic",
      LbfgsbMinimizeTestQuadratic( { 1.5, -2, 40, 0 }, { 1, 100, 0.01, 3 } ),
      { 0, 0, 0, 5 },
      { 1.5, -2, 40, 0 } },
    { "Rosenbrock", LbfgsbMinimizeTestRosenbrock, { -1.2, 1, -1.2, 1 }, { 1, 1, 1, 1 } },
  };
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.name );
      LbfgsbMinimizeTestObjective objective( c.function );
      const int n = static_cast<int>( c.start.size() );
      plix::OneBasedArray<double> x = LbfgsbMinimizeTestArray( c.start );
      // With kind 0 for each variable, empty bound arrays are accepted. The 0 before the kinds
      // stands where the iteration-limit test passes 3; here the search must run on to the
      // minimum.
      const int status = plix::LbfgsbMinimize( objective, n, 5, x, 1e-10, 1e-15, 1e-10, 0, plix::OneBasedArray<int>( n, 0 ),
                                               plix::OneBasedArray<double>(), plix::OneBasedArray<double>() );
      EXPECT_GT( status, 0 );
      for ( int i = 1; i <= n; ++i )
        EXPECT_NEAR( x( i ), c.minimum[i - 1], 1e-6 ) << "variable " << i;
      // Iterations are told in order, from 1.
      ASSERT_FALSE( objective.m_Iterations.empty() );
      // The preceding assertion matters, since this loop would pass without checking anything on
      // an empty log.
      for ( size_t k = 0; k < objective.m_Iterations.size(); ++k )
        EXPECT_EQ( objective.m_Iterations[k], static_cast<int>( k + 1 ) );
    }
}

// The objective is separable, so the constrained minimum is each bounded centre clamped to its
// interval: 3 becomes 1, -4 becomes -1, and 0.5 stays inside.
TEST( LbfgsbMinimizeTest, BoxBoundedQuadraticEndsExactlyOnTheBoundsItPresses )
{
  // Minimum of the free problem at (3, -4, 0.5, 10); the fourth variable is free, the others kept within [-1, 1].
  LbfgsbMinimizeTestObjective objective( LbfgsbMinimizeTestQuadratic( { 3, -4, 0.5, 10 }, { 1, 2, 1, 0.5 } ) );
  plix::OneBasedArray<double> x = LbfgsbMinimizeTestArray( { 0, 0, 0, 0 } );
  plix::OneBasedArray<int> kinds( 4, plix::LBFGSB_BOUNDED );
  kinds( 4 ) = plix::LBFGSB_UNBOUNDED;
  // The bounds of a free variable are not read.
  const plix::OneBasedArray<double> lower = LbfgsbMinimizeTestArray( { -1, -1, -1, 100 } );
  const plix::OneBasedArray<double> upper = LbfgsbMinimizeTestArray( { 1, 1, 1, 100 } );
  const int status = plix::LbfgsbMinimize( objective, 4, 5, x, 1e-10, 1e-10, 1e-10, 0, kinds, lower, upper );
  EXPECT_GT( status, 0 );
  // Compared exactly: a variable pressed against a bound must take the bound's own value, not one
  // that is merely close.
  EXPECT_EQ( x( 1 ), 1.0 );
  EXPECT_EQ( x( 2 ), -1.0 );
  EXPECT_NEAR( x( 3 ), 0.5, 1e-6 );
  // Had the pair of 100s been used as bounds, this variable would have ended at 100 instead of 10.
  EXPECT_NEAR( x( 4 ), 10, 1e-6 );
}

TEST( LbfgsbMinimizeTest, StartOutsideTheBoxIsBroughtIntoIt )
{
  LbfgsbMinimizeTestObjective objective( LbfgsbMinimizeTestQuadratic( { 0.25, 0.75 }, { 1, 1 } ) );
  plix::OneBasedArray<double> x = LbfgsbMinimizeTestArray( { -5, 5 } );
  const plix::OneBasedArray<double> lower = LbfgsbMinimizeTestArray( { 0, 0 } ), upper = LbfgsbMinimizeTestArray( { 0.5, 0.5 } );
  EXPECT_GT( plix::LbfgsbMinimize( objective, 2, 5, x, 1e-10, 1e-10, 1e-10, 0, plix::OneBasedArray<int>( 2, 2 ), lower, upper ), 0 );
  EXPECT_NEAR( x( 1 ), 0.25, 1e-6 );
  EXPECT_EQ( x( 2 ), 0.5 );
}

TEST( LbfgsbMinimizeTest, IterationLimitEndsTheSearchWithItsOwnStatus )
{
  // Runs once without bounds and once with the box [-10, 10], which contains the minimum (1, 1),
  // so the limit must give the same status either way.
  for ( const int kind : { 0, 2 } )
    {
      SCOPED_TRACE( kind );
      LbfgsbMinimizeTestObjective objective( LbfgsbMinimizeTestRosenbrock );
      plix::OneBasedArray<double> x = LbfgsbMinimizeTestArray( { -1.2, 1 } );
      const plix::OneBasedArray<double> lower( 2, -10 ), upper( 2, 10 );
      // Zero tolerances keep the convergence tests from ending the search before the limit of 3
      // iterations. The status 5 is positive, so a check for > 0 alone does not tell this end from
      // convergence.
      EXPECT_EQ( plix::LbfgsbMinimize( objective, 2, 5, x, 0, 0, 0, 3, plix::OneBasedArray<int>( 2, kind ), lower, upper ), 5 );
      // Confirms that the search was cut short: x(1) is still clearly away from its optimum 1.
      EXPECT_GT( std::abs( x( 1 ) - 1 ), 1e-3 );
    }
}

TEST( LbfgsbMinimizeTest, FailuresGiveNegativeStatus )
{
  const plix::OneBasedArray<double> lower( 2, 0 ), upper( 2, 1 );
  for ( const int kind : { 0, 2 } )
    {
      SCOPED_TRACE( kind );
      // The constant gradient (1, 1) drives the search down from (0.5, 0.5). In the box [0, 1] the
      // minimum would be (0, 0), so x[0] has to cross 0.3, where the value turns into NaN.
      LbfgsbMinimizeTestObjective nan( []( const std::vector<double>& x, std::vector<double>& g ) {
        g[0] = g[1] = 1;
        return ( x[0] < 0.3 ) ? plix::Testing::NaN : x[0] + x[1];
      } );
      plix::OneBasedArray<double> x = LbfgsbMinimizeTestArray( { 0.5, 0.5 } );
      EXPECT_LT( plix::LbfgsbMinimize( nan, 2, 5, x, 1e-10, 1e-10, 1e-10, 0, plix::OneBasedArray<int>( 2, kind ), lower, upper ), 0 );
    }

  LbfgsbMinimizeTestObjective quadratic( LbfgsbMinimizeTestQuadratic( { 0, 0 }, { 1, 1 } ) );
  plix::OneBasedArray<double> x( 2, 0.5 );
  // The two arrays are swapped on purpose, giving lower bounds of 1 and upper bounds of 0. The
  // sizes fit, so this is reported by the status and not by an exception.
  EXPECT_LT( plix::LbfgsbMinimize( quadratic, 2, 5, x, 1e-10, 1e-10, 1e-10, 0, plix::OneBasedArray<int>( 2, 2 ), upper, lower ), 0 )
      << "lower bounds above the upper ones";
}

// The calls fail in turn for no variables, x shorter than n, too few kinds, an unaccepted kind,
// missing bounds, an upper array of the wrong size, and zero correction pairs.
TEST( LbfgsbMinimizeTest, RejectsArgumentsThatDoNotFit )
{
  LbfgsbMinimizeTestObjective objective( LbfgsbMinimizeTestQuadratic( { 0, 0 }, { 1, 1 } ) );
  const plix::OneBasedArray<double> none, two( 2, 1 ), three( 3, 1 );
  plix::OneBasedArray<double> x( 2, 0.5 );
  plix::OneBasedArray<int> kind1( 2, 0 );
  // Kind 1 is refused even though both bound arrays passed with it have the right size.
  kind1( 2 ) = 1;
  EXPECT_THROW( plix::LbfgsbMinimize( objective, 0, 5, x, 0, 0, 0, 0, plix::OneBasedArray<int>(), none, none ), plix::Exception );
  EXPECT_THROW( plix::LbfgsbMinimize( objective, 3, 5, x, 0, 0, 0, 0, plix::OneBasedArray<int>( 3, 0 ), none, none ), plix::Exception );
  EXPECT_THROW( plix::LbfgsbMinimize( objective, 2, 5, x, 0, 0, 0, 0, plix::OneBasedArray<int>( 1, 0 ), none, none ), plix::Exception );
  EXPECT_THROW( plix::LbfgsbMinimize( objective, 2, 5, x, 0, 0, 0, 0, kind1, two, two ), plix::Exception );
  EXPECT_THROW( plix::LbfgsbMinimize( objective, 2, 5, x, 0, 0, 0, 0, plix::OneBasedArray<int>( 2, 2 ), none, none ), plix::Exception );
  EXPECT_THROW( plix::LbfgsbMinimize( objective, 2, 5, x, 0, 0, 0, 0, plix::OneBasedArray<int>( 2, 2 ), two, three ), plix::Exception );
  EXPECT_THROW( plix::LbfgsbMinimize( objective, 2, 0, x, 0, 0, 0, 0, plix::OneBasedArray<int>( 2, 0 ), none, none ), plix::Exception )
      << "no correction pairs";
  // Shows that the checks come before the first evaluation, since one objective is shared by the
  // calls above.
  EXPECT_EQ( objective.m_Evaluations, 0 );
}

} // namespace
