#pragma once

namespace plix
{

/// The boundary between a program, or the entry of a command-line front end, and the library code it runs: a
/// library error (a singular matrix deep in a filter, memory exhausted on a huge image, grids that do not match)
/// ends the run with an "ERROR: " line and exit code 1 instead of an abort. An ExitException passes through,
/// since it already carries the exit code its thrower chose.
class LibraryErrorReport
{
public:
  /// The exit code of a job, or 1 after the line of the library error that ended it.
  template <class TJob> static int Run( TJob&& job )
  {
    try
      {
        return job();
      }
    catch ( ... )
      {
        return ReportCurrent();
      }
  }

  /// Only inside a handler: prints the line of the exception being handled and returns 1; rethrows an
  /// ExitException.
  static int ReportCurrent();
};

} // namespace plix
