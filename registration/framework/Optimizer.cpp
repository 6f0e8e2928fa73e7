/*
 * Supplies what concrete optimisers share around their search loop: guarded calls to an optional
 * callback, the series of step sizes, and the test that ends the passes at one step size. Without
 * a callback the run simply continues. Invalid step settings throw before any schedule exists.
 */
#include <registration/framework/Optimizer.h>

#include <system/Exception.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace
{

double
CheckPositiveFinite( const double value, const char* what )
{
  // An infinite exploration would make the level count in StepSchedule infinite, which cannot be
  // converted to int.
  if ( !std::isfinite( value ) || !( value > 0 ) )
    {
      std::ostringstream message;
      message << "optimiser " << what << " must be a positive finite number of millimetres, got " << value;
      throw plix::Exception( message.str() );
    }
  return value;
}

} // namespace

namespace plix
{

CallbackResult
Optimizer::CallbackExecuteWithData( const ParameterVectorType& v, const double value )
{
  return m_Callback ? m_Callback->ExecuteWithData( v, value ) : CALLBACK_CONTINUE;
}

CallbackResult
Optimizer::CallbackExecute()
{
  return m_Callback ? m_Callback->Execute() : CALLBACK_CONTINUE;
}

void
Optimizer::CallbackComment( const char* text )
{
  if ( m_Callback )
    m_Callback->Comment( text );
}

Optimizer::StepSchedule::StepSchedule( const double exploration, const double accuracy, const double stepFactor )
{
  CheckPositiveFinite( exploration, "exploration" );
  const double last = std::min( exploration, CheckPositiveFinite( accuracy, "accuracy" ) );
  // The fraction is dropped, so the first step does not exceed the exploration, rounding aside.
  // Exploration 10, accuracy 1 and factor 0.5 give 3.32, hence 4 levels and steps 8, 4, 2, 1.
  m_Levels = static_cast<int>( log( last / exploration ) / log( CheckStepFactor( stepFactor ) ) ) + 1;
  m_FirstStep = last * pow( stepFactor, 1 - m_Levels );
}

std::string
Optimizer::CommentStepSize( const double step )
{
  char comment[128];
  snprintf( comment, sizeof( comment ), "Setting step size to %4g [mm]", step );
  this->CallbackComment( comment );
  return comment;
}

double
Optimizer::CheckStepFactor( const double stepFactor )
{
  // Written as a negated condition so that NaN is refused too.
  if ( !( stepFactor > 0 && stepFactor < 1 ) )
    {
      std::ostringstream message;
      message << "optimiser step factor must lie strictly between 0 and 1, got " << stepFactor;
      throw Exception( message.str() );
    }
  return stepFactor;
}

bool
Optimizer::GainBelowThreshold( const double previous, const double current ) const
{
  // With a threshold of 0.01, going from 100 to 101 gives 1/201, about 0.005, and ends the passes.
  // Two zeros give NaN, which compares false.
  return m_DeltaFThreshold > fabs( previous - current ) / ( fabs( previous ) + fabs( current ) );
}

} // namespace plix
