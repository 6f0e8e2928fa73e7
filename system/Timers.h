#pragma once

namespace plix
{

/// Clocks for statistics and progress, in seconds.
class Timers
{
public:
  /// CPU time, user plus system, of the process and of its finished children; 0 when the clock cannot be read.
  static double GetTimeProcess();

  /// CPU time, user plus system, of the process itself; 0 when the clock cannot be read.
  static double GetTimeThread();

  /// Whole seconds since the epoch.
  static double GetWalltime();
};

} // namespace plix
