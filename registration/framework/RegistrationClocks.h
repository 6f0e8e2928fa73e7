#pragma once

#include <system/Timers.h>

namespace plix
{

class ClassStreamOutput;

/// The three clocks a registration driver reports, each read since the start of the run and since the start of
/// its current resolution level: process CPU time, wall-clock time and the thread clock (which is the process CPU
/// time as well).
class RegistrationClocks
{
public:
  /// Starts the run and its first level.
  void StartRun()
  {
    this->StartLevel();
    m_TimeStartRun = m_TimeStartLevel;
    m_WalltimeStartRun = m_WalltimeStartLevel;
    m_ThreadTimeStartRun = m_ThreadTimeStartLevel;
  }

  void StartLevel()
  {
    m_TimeStartLevel = Timers::GetTimeProcess();
    m_WalltimeStartLevel = Timers::GetWalltime();
    m_ThreadTimeStartLevel = Timers::GetTimeThread();
  }

  double GetLevelElapsedTime() const { return Timers::GetTimeProcess() - m_TimeStartLevel; }
  double GetTotalElapsedTime() const { return Timers::GetTimeProcess() - m_TimeStartRun; }
  double GetLevelElapsedWalltime() const { return Timers::GetWalltime() - m_WalltimeStartLevel; }
  double GetTotalElapsedWalltime() const { return Timers::GetWalltime() - m_WalltimeStartRun; }
  double GetThreadLevelElapsedTime() const { return Timers::GetTimeThread() - m_ThreadTimeStartLevel; }
  double GetThreadTotalElapsedTime() const { return Timers::GetTimeThread() - m_ThreadTimeStartRun; }

  /// Writes the "statistics" archive of a result directory: the six clocks, the thread and processor counts and
  /// the host that ran the registration. Does nothing on a stream that did not open.
  void WriteStatistics( ClassStreamOutput& stream ) const;

private:
  double m_TimeStartRun = 0;
  double m_TimeStartLevel = 0;
  double m_WalltimeStartRun = 0;
  double m_WalltimeStartLevel = 0;
  double m_ThreadTimeStartRun = 0;
  double m_ThreadTimeStartLevel = 0;
};

} // namespace plix
