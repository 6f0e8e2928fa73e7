/*
 * Displays the fraction computed by the base class, either as tags for the host or as a percentage
 * on the debug console. The environment is checked once, at construction, and that choice also
 * decides whether the start and end blocks are written. UpdateProgress returns 0 on both paths, so
 * it never asks a computation to stop.
 */
#include <system/ProgressConsole.h>

#include <system/DebugOutput.h>
#include <system/Timers.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace plix
{

// The host reads its tags from the process's standard output directly, whatever the verbosity level, so they
// bypass the consoles.

ProgressConsole::ProgressConsole( const std::string& processName )
    : m_ProcessName( processName ), m_TimeAtStart( 0 ), m_InsideSlicer( getenv( "Slicer3_HOME" ) != nullptr )
{
  if ( m_InsideSlicer )
    {
      std::cout << "<filter-start>\n"
                << "<filter-name>" << m_ProcessName << "</filter-name>\n"
                << "<filter-comment> \"" << m_ProcessName << "\" </filter-comment>\n"
                << "</filter-start>\n";
      // Flushed at once, since buffered output could reach the host long after the step it
      // describes.
      std::cout.flush();
    }
}

ProgressConsole::~ProgressConsole()
{
  if ( m_InsideSlicer )
    {
      std::cout << "<filter-end>\n"
                << "<filter-name>" << m_ProcessName << "</filter-name>\n"
                << "<filter-time>" << Timers::GetTimeProcess() - m_TimeAtStart << "</filter-time>\n"
                << "</filter-end>\n";
      std::cout.flush();
    }
}

Progress::ResultCode
ProgressConsole::UpdateProgress()
{
  // A range without extent gives no meaningful fraction; it is shown as not begun.
  const double complete = this->GetFractionComplete();
  // Zero extent means a division by zero, and converting the resulting NaN or infinity to int
  // below would be undefined.
  const double fraction = std::isfinite( complete ) ? complete : 0.0;
  if ( m_InsideSlicer )
    {
      std::cout << "<filter-progress>" << fraction << "</filter-progress>\n";
      std::cout.flush();
      return 0;
    }

  // The cast truncates, so 0.359 shows as 35. The carriage return ending the text lets the next
  // update overwrite it.
  const int percent = static_cast<int>( 100 * fraction );
  const std::string taskName = this->GetCurrentTaskName();
  if ( !taskName.empty() )
    DebugOutput( 2 ).GetStream().printf( "%s: %d %%\r", taskName.c_str(), percent );
  else
    DebugOutput( 2 ).GetStream().printf( "%d %%\r", percent );
  return 0;
}

void
ProgressConsole::BeginVirtual( const double start, const double end, const double increment, const std::string& taskName )
{
  Progress::BeginVirtual( start, end, increment, taskName );
  // Tested after the base class has pushed the new range, so a count of one means that this range
  // is the outermost; nested ranges leave the start time alone.
  if ( this->IsTopLevel() )
    m_TimeAtStart = Timers::GetTimeProcess();
}

} // namespace plix
