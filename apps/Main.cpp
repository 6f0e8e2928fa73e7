#include <apps/Main.h>

#include <system/ExitException.h>
#include <system/LibraryErrorReport.h>
#include <system/StackBacktrace.h>
#include <system/Threads.h>

/// The process entry of every program: thread count from the environment, crash handler, then the body.
int
main( const int argc, char* argv[] )
{
  plix::Threads::CheckEnvironment();
  plix::StackBacktrace::Static();

  try
    {
      return doMain( argc, const_cast<const char**>( argv ) );
    }
  catch ( const plix::ExitException& ex )
    {
      return ex.ExitCode();
    }
  catch ( ... )
    {
      // The last line of defence for bodies and front ends that do not report library errors themselves: an
      // exception leaving main would abort the process with a core dump instead of an exit code.
      return plix::LibraryErrorReport::ReportCurrent();
    }
}
