#include <apps/Main.h>

#include <system/ExitException.h>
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
}
