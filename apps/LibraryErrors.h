#pragma once

#include <system/LibraryErrorReport.h>

/// Runs a program's job so that a library error ends the program with an "ERROR: " line and exit code 1 instead
/// of an abort; an ExitException passes through to the shared main, which turns it into its own exit code.
template <class TJob>
int
RunReportingLibraryErrors( TJob&& job )
{
  return plix::LibraryErrorReport::Run( job );
}
