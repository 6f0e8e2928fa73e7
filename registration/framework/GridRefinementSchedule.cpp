#include <registration/framework/GridRefinementSchedule.h>

namespace plix
{

GridRefinementSchedule::Decision
GridRefinementSchedule::DonePass( const Settings& settings, const int level, const int total )
{
  Decision decision;
  if ( this->IsRelaxedPass( settings ) )
    {
      // The relaxed pass is done; the same level runs again with the full weights.
      m_RelaxationPassDone = true;
      decision.m_LevelFinished = false;
      return decision;
    }

  m_RelaxationPassDone = false;
  bool repeat = ( level == total ) && ( m_RefinementCount < settings.m_RefineGrid );

  if ( ( m_RefinedAtLevel == level ) && ( level != total ) )
    {
      // Refined at this level already: the next refinement waits until the next level has run once.
      m_RefinementPending = true;
    }
  else if ( m_RefinementCount < settings.m_RefineGrid )
    {
      if ( !settings.m_DelayRefineGrid || m_RefinementPending || ( level == total ) )
        {
          decision.m_Refine = true;
          ++m_RefinementCount;
          m_RefinedAtLevel = level;
          if ( settings.m_DelayRefineGrid && ( level > 1 ) )
            repeat = true;
          m_RefinementPending = false;
        }
      else
        {
          m_RefinementPending = true;
        }
    }

  decision.m_LevelFinished = !repeat;
  return decision;
}

} // namespace plix
