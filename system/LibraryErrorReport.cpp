/*
 * Turns the exception being handled into one error line and exit code 1, choosing the text by
 * exception type.
 */
#include <system/LibraryErrorReport.h>

#include <system/CommandLine.h>
#include <system/Console.h>
#include <system/ExitException.h>

#include <exception>
#include <new>
#include <string>

namespace plix
{

int
LibraryErrorReport::ReportCurrent()
{
  try
    {
      // Rethrowing lets the handlers below sort the current exception by type; with none being
      // handled this would end in std::terminate.
      throw;
    }
  catch ( const ExitException& )
    {
      // Has to come before the std::exception handler, which would otherwise catch this derived
      // type.
      throw;
    }
  catch ( const std::bad_alloc& )
    {
      StdErr << "ERROR: out of memory\n";
    }
  catch ( const std::exception& ex )
    {
      // Some library messages carry the prefix already.
      const std::string message = ex.what();
      StdErr << ( message.rfind( "ERROR: ", 0 ) == 0 ? "" : "ERROR: " ) << message << "\n";
    }
  catch ( const CommandLine::Exception& ex )
    {
      StdErr << "ERROR: " << ex;
    }
  catch ( const char* text )
    {
      StdErr << "ERROR: " << ( text ? text : "(no message)" ) << "\n";
    }
  catch ( ... )
    {
      StdErr << "ERROR: the program was ended by an error of unknown kind\n";
    }
  return 1;
}

} // namespace plix
