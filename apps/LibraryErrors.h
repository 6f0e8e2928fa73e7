#pragma once

#include <system/Console.h>
#include <system/ExitException.h>

#include <exception>
#include <new>
#include <string>

/// Runs a program's job so that a library error (a singular matrix deep in a filter, memory exhausted on a huge
/// image, grids that do not match) ends the program with an "ERROR: " line and exit code 1 instead of an abort.
/// An ExitException passes through to the shared main, which turns it into its own exit code.
template <class TJob>
int
RunReportingLibraryErrors( TJob&& job )
{
  try
    {
      return job();
    }
  catch ( const plix::ExitException& )
    {
      throw;
    }
  catch ( const std::bad_alloc& )
    {
      plix::StdErr << "ERROR: out of memory\n";
    }
  catch ( const std::exception& ex )
    {
      // Some library messages carry the prefix already.
      const std::string message = ex.what();
      plix::StdErr << ( message.rfind( "ERROR: ", 0 ) == 0 ? "" : "ERROR: " ) << message << "\n";
    }
  return 1;
}
