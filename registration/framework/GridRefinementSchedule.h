#pragma once

namespace plix
{

/// The pass schedule of the nonrigid multi-resolution drivers: whether a pass runs with relaxed regularisation
/// weights, when the control-point grid is refined, and when a level must run again.
///
/// Every pass of a level may be preceded by one with the weights scaled by the relaxation factor. Without delay,
/// the grid is refined after every level while refinements remain, and the last level runs again after each
/// refinement until all are made. With delay, the first level runs once unrefined; each later level, while
/// refinements remain, runs on the grid it started with, is refined and runs once more; the last level goes on
/// refining and repeating until all refinements are made.
///
/// The state is not reset: one schedule serves one registration.
class GridRefinementSchedule
{
public:
  /// The settings the schedule follows; read at every pass, so they may be set until the registration starts.
  struct Settings
  {
    int m_RefineGrid = 0;
    bool m_DelayRefineGrid = false;
    /// Relaxation factor of the regularisation weights; 0 or less disables relaxed passes.
    float m_RelaxWeight = -1;
  };

  /// What the driver does after a pass.
  struct Decision
  {
    /// Refine the control-point grid now.
    bool m_Refine = false;
    /// The level is finished; otherwise it runs again.
    bool m_LevelFinished = true;
  };

  /// Whether the coming pass uses the relaxed weights.
  bool IsRelaxedPass( const Settings& settings ) const { return ( settings.m_RelaxWeight > 0 ) && !m_RelaxationPassDone; }

  /// Advances the schedule after a pass of level (from 1) out of total.
  Decision DonePass( const Settings& settings, const int level, const int total );

  /// Refinements made so far.
  int GetRefinementCount() const { return m_RefinementCount; }

private:
  int m_RefinedAtLevel = -1;
  int m_RefinementCount = 0;
  bool m_RelaxationPassDone = false;
  bool m_RefinementPending = false;
};

} // namespace plix
