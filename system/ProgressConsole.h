#pragma once

#include <system/Progress.h>

#include <string>

namespace plix
{

/// Progress shown as a percentage line on the console at verbosity level 2, or, when the program runs as a
/// plug-in of the host viewer (Slicer3_HOME set), as the host's filter tags on standard output.
class ProgressConsole : public Progress
{
public:
  /// Writes the host's start block when inside the host.
  explicit ProgressConsole( const std::string& processName = "" );

  /// Writes the host's end block, with the CPU seconds since the last top-level range began.
  ~ProgressConsole() override;

protected:
  ResultCode UpdateProgress() override;
  void BeginVirtual( const double start, const double end, const double increment, const std::string& taskName ) override;

private:
  std::string m_ProcessName;

  /// Process CPU time when the last top-level range began.
  double m_TimeAtStart;

  bool m_InsideSlicer;
};

} // namespace plix
