/*
 * Minimises a function of n variables with ALGLIB, starting from x and writing the result back
 * into x. The arguments are checked first, then one of two solvers runs: the box-constrained one
 * if at least one variable is bounded, otherwise plain L-BFGS. Both drive the same two callbacks,
 * which reach the objective and its work buffers through a context passed as an untyped pointer.
 * The solver's termination code is returned to the caller.
 */
#include <base/numerics/LbfgsbMinimize.h>

#include <base/numerics/AlglibInterop.h>
#include <system/Exception.h>

#include <libalglib/optimization.h>

#include <algorithm>
#include <limits>
#include <string>

namespace plix
{

namespace
{

/// What the solver's callbacks need: the objective and buffers in its numbering, reused for every evaluation.
struct LbfgsbMinimizeContext
{
  // Borrowed from the caller, not owned; it has to outlive the solver run.
  FunctionAndGradient* m_Function;
  OneBasedArray<double> m_X;
  OneBasedArray<double> m_Gradient;
  // Number of reports received so far, counting the one for the start point.
  int m_Iteration;
};

// Translates between the solver's arrays and the one-based arrays the objective takes: the point
// is copied in, the gradient copied out, and the function value goes straight into f.
void
LbfgsbMinimizeGradient( const alglib::real_1d_array& x, double& f, alglib::real_1d_array& grad, void* ptr )
{
  LbfgsbMinimizeContext& context = *static_cast<LbfgsbMinimizeContext*>( ptr );
  std::copy( x.getcontent(), x.getcontent() + x.length(), context.m_X.GetDataPtr() );
  // The buffer still holds the previous gradient, so it is cleared for objectives that add up
  // their terms or set only some elements.
  context.m_Gradient.Fill( 0.0 );
  context.m_Function->Evaluate( context.m_X, f, context.m_Gradient );
  std::copy( context.m_Gradient.GetDataPtr(), context.m_Gradient.GetDataPtr() + context.m_Gradient.Size(), grad.getcontent() );
}

void
LbfgsbMinimizeReport( const alglib::real_1d_array&, double, void* ptr )
{
  LbfgsbMinimizeContext& context = *static_cast<LbfgsbMinimizeContext*>( ptr );
  // The solver also reports the start point, before any iteration.
  if ( context.m_Iteration > 0 )
    context.m_Function->NextIteration( context.m_Iteration );
  // Counted after the test, so the start point is report 0 and the first real iteration arrives at
  // the objective as 1.
  ++context.m_Iteration;
}

void
LbfgsbMinimizeCheckSize( const char* what, const size_t size, const int n )
{
  if ( size != static_cast<size_t>( n ) )
    throw Exception( std::string( "LbfgsbMinimize: " ) + what + " has " + std::to_string( size ) + " elements, expected "
                     + std::to_string( n ) );
}

} // namespace

int
LbfgsbMinimize( FunctionAndGradient& function, const int n, const int m, OneBasedArray<double>& x, const double epsg, const double epsf,
                const double epsx, const int maxits, const OneBasedArray<int>& boundKinds, const OneBasedArray<double>& lower,
                const OneBasedArray<double>& upper )
{
  // This has to come before the size checks, which convert n to an unsigned type: a negative n
  // would become a huge expected size.
  if ( n < 1 )
    throw Exception( "LbfgsbMinimize: number of variables " + std::to_string( n ) + " is not positive" );
  LbfgsbMinimizeCheckSize( "start point", x.Size(), n );
  LbfgsbMinimizeCheckSize( "bound kinds", boundKinds.Size(), n );

  bool anyBound = false;
  for ( int i = 1; i <= n; ++i )
    {
      if ( boundKinds( i ) == LBFGSB_BOUNDED )
        anyBound = true;
      else if ( boundKinds( i ) != LBFGSB_UNBOUNDED )
        throw Exception( "LbfgsbMinimize: bound kind " + std::to_string( boundKinds( i ) ) + " of variable " + std::to_string( i )
                         + " is neither 0 (free) nor 2 (lower and upper bound)" );
    }
  // The bound arrays are read only when some variable is bounded, so a fully free problem may pass
  // them empty.
  if ( anyBound )
    {
      LbfgsbMinimizeCheckSize( "lower bounds", lower.Size(), n );
      LbfgsbMinimizeCheckSize( "upper bounds", upper.Size(), n );
    }

  // The solver works on this copy; x keeps the start point until the final copy, also when an
  // exception ends the run early.
  alglib::real_1d_array x0;
  x0.setcontent( n, x.GetDataPtr() );

  LbfgsbMinimizeContext context{ &function, OneBasedArray<double>( n ), OneBasedArray<double>( n ), 0 };
  int status = 0;
  if ( anyBound )
    {
      alglib::real_1d_array bndl, bndu;
      bndl.setlength( n );
      bndu.setlength( n );
      for ( int i = 1; i <= n; ++i )
        {
          const bool bounded = ( boundKinds( i ) == LBFGSB_BOUNDED );
          // A free variable in a mixed problem gets infinite bounds, and its entries in lower and
          // upper are ignored. The index shifts from one-based to zero-based here.
          bndl[i - 1] = bounded ? lower( i ) : -std::numeric_limits<double>::infinity();
          bndu[i - 1] = bounded ? upper( i ) : std::numeric_limits<double>::infinity();
        }
      AlglibInterop::Run( "box-constrained L-BFGS minimisation", [&] {
        alglib::minbcstate state;
        // This solver takes no number of correction pairs, so m has no effect on bounded problems.
        alglib::minbccreate( n, x0, state );
        alglib::minbcsetbc( state, bndl, bndu );
        alglib::minbcsetcond( state, epsg, epsf, epsx, maxits );
        // Without this request the solver would not call the report function, and the objective
        // would get no NextIteration calls.
        alglib::minbcsetxrep( state, true );
        alglib::minbcoptimize( state, LbfgsbMinimizeGradient, LbfgsbMinimizeReport, &context );
        alglib::minbcreport report;
        alglib::minbcresults( state, x0, report );
        status = static_cast<int>( report.terminationtype );
      } );
    }
  else
    {
      AlglibInterop::Run( "L-BFGS minimisation", [&] {
        alglib::minlbfgsstate state;
        // More pairs than variables add nothing, and the solver refuses them.
        alglib::minlbfgscreate( n, std::min( m, n ), x0, state );
        alglib::minlbfgssetcond( state, epsg, epsf, epsx, maxits );
        alglib::minlbfgssetxrep( state, true );
        alglib::minlbfgsoptimize( state, LbfgsbMinimizeGradient, LbfgsbMinimizeReport, &context );
        alglib::minlbfgsreport report;
        alglib::minlbfgsresults( state, x0, report );
        status = static_cast<int>( report.terminationtype );
      } );
    }

  // If the solver hands back a point of another length, x is left at the start point and only the
  // status tells the outcome.
  if ( x0.length() == n )
    std::copy( x0.getcontent(), x0.getcontent() + n, x.GetDataPtr() );
  return status;
}

} // namespace plix
