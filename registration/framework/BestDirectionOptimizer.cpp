#include <registration/framework/BestDirectionOptimizer.h>

#include <system/DebugOutput.h>
#include <system/Progress.h>

namespace plix
{

CallbackResult
BestDirectionOptimizer::Optimize( ParameterVectorType& v, const double exploration, const double accuracy )
{
  const StepSchedule schedule( exploration, accuracy, m_StepFactor );
  const unsigned int dim = this->GetSearchSpaceDimension();

  ParameterVectorType direction( v.Dim(), 0.0 );
  // Scratch point for the trial evaluations, allocated once per run: a warp has many parameters.
  ParameterVectorType trial( v );

  Progress::Begin( 0, schedule.m_Levels, 1, "Multi-resolution optimization" );
  CallbackResult result = CALLBACK_CONTINUE;
  double step = schedule.m_FirstStep;
  for ( int level = 0; ( level < schedule.m_Levels ) && !result; ++level, step *= m_StepFactor )
    {
      Progress::SetProgress( level );
      DebugOutput( 1 ) << this->CommentStepSize( step ) << "\n";

      bool moved = true;
      int repeatCountdown = m_RepeatLevelCount;
      while ( moved && !result )
        {
          ReturnType current = this->EvaluateWithGradient( v, direction, step );
          const ReturnType previous = current;
          // An interrupted run stops here, before the line search and the refinement: on a large image their
          // evaluations take minutes. v is the last accepted point.
          if ( ( result = this->CallbackExecuteWithData( v, current ) ) )
            break;

          moved = false;
          const double norm = m_UseMaxNorm ? direction.MaxNorm() : direction.EuclidNorm();
          if ( norm > 0 )
            {
              for ( unsigned int k = 0; k < dim; ++k )
                direction[k] *= ( step / norm ) * this->GetParamStep( k, 1.0 );

              moved = this->LineSearch( v, direction, trial, current, result );
              direction *= 0.5;
              if ( !result && this->Refine( v, direction, trial, current, schedule.m_Levels, result ) && m_AggressiveMode )
                moved = true;
            }

          // Reported also after an interruption, so that the callback's last value is that of the returned point.
          const CallbackResult report = this->CallbackExecuteWithData( v, current );
          if ( !result )
            result = report;
          DebugOutput( 5 ) << current << "\n";

          if ( this->GainBelowThreshold( previous, current ) )
            moved = false;

          if ( m_AggressiveMode )
            {
              if ( moved )
                repeatCountdown = m_RepeatLevelCount;
              else
                moved = ( --repeatCountdown > 0 ) && m_Functional->Wiggle();
            }
        }
    }

  Progress::Done();
  return result;
}

bool
BestDirectionOptimizer::LineSearch( ParameterVectorType& v, const ParameterVectorType& direction, ParameterVectorType& trial,
                                    ReturnType& current, CallbackResult& result )
{
  bool moved = false;
  trial = v;
  trial += direction;
  ReturnType value = this->Evaluate( trial );
  while ( value > current )
    {
      if ( ( result = this->CallbackExecute() ) )
        break;
      // Kept as evaluated rather than stepped back to later, so that v and current always belong together.
      v = trial;
      current = value;
      moved = true;
      trial += direction;
      value = this->Evaluate( trial );
    }
  return moved;
}

bool
BestDirectionOptimizer::Refine( ParameterVectorType& v, ParameterVectorType& direction, ParameterVectorType& trial, ReturnType& current,
                                const int halvings, CallbackResult& result )
{
  bool gained = false;
  for ( int halving = 0; halving < halvings; ++halving, direction *= 0.5 )
    {
      if ( halving && ( result = this->CallbackExecute() ) )
        break;
      trial = v;
      trial += direction;
      const ReturnType up = this->Evaluate( trial );
      trial = v;
      trial -= direction;
      const ReturnType down = this->Evaluate( trial );
      if ( ( up > current ) || ( down > current ) )
        {
          // Of equal values the minus side is taken.
          if ( up > down )
            {
              current = up;
              v += direction;
            }
          else
            {
              current = down;
              v -= direction;
            }
          gained = true;
        }
    }
  return gained;
}

} // namespace plix
