/*
 * Climbs from v to better points by single-parameter steps, at step sizes that shrink by
 * m_StepFactor per level. Each pass measures the neighbours from one base point, keeps the best in
 * a copy and moves there at its end. Passes repeat at the same step size until one brings no move
 * or too little gain.
 */
#include <registration/framework/BestNeighbourOptimizer.h>

#include <system/DebugOutput.h>
#include <system/Progress.h>

#include <vector>

namespace plix
{

CallbackResult
BestNeighbourOptimizer::Optimize( ParameterVectorType& v, const double exploration, const double accuracy )
{
  const StepSchedule schedule( exploration, accuracy, m_StepFactor );
  const unsigned int dim = this->GetSearchSpaceDimension();

  ReturnType current = this->Evaluate( v );
  ParameterVectorType best( v );

  // Asked once: a functional's steps do not change within a run.
  std::vector<double> scale( dim );
  for ( unsigned int k = 0; k < dim; ++k )
    scale[k] = this->GetParamStep( k, 1.0 );

  Progress::Begin( 0, schedule.m_Levels, 1, "Multi-resolution optimization" );
  CallbackResult result = this->CallbackExecuteWithData( v, current );

  double step = schedule.m_FirstStep;
  for ( int level = 0; ( level < schedule.m_Levels ) && !result; ++level, step *= m_StepFactor )
    {
      Progress::SetProgress( level );
      this->CommentStepSize( step );

      bool moved = true;
      while ( moved && !result )
        {
          const ReturnType previous = current;
          moved = false;

          // current rises during the pass, so a later neighbour must beat the best one found so
          // far, not just the base point.
          for ( unsigned int k = 0; k < dim; ++k )
            {
              const double vk = v[k];
              for ( int direction = -1; direction <= 1; direction += 2 )
                {
                  if ( ( result = this->CallbackExecute() ) )
                    break;

                  // Offset from vk, not from v[k], which may still hold the previous trial: with
                  // vk 10, step 2 and scale 0.5 the trials are 9 and 11.
                  v[k] = vk + direction * step * scale[k];
                  const ReturnType value = this->Evaluate( v );
                  // Strictly better only, so of equal neighbours the first tried wins.
                  if ( value > current )
                    {
                      current = value;
                      best = v;
                      moved = true;
                    }
                }
              v[k] = vk;
            }

          if ( moved )
            {
              v = best;
              result = this->CallbackExecuteWithData( v, current );
              DebugOutput( 5 ) << current << "\n";
            }

          // A move with too little gain is kept, but no further pass runs at this step size.
          if ( this->GainBelowThreshold( previous, current ) )
            moved = false;
        }
    }

  Progress::Done();
  this->SetFinalValue( current );
  return result;
}

} // namespace plix
