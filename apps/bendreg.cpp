// bendreg: nonrigid registration of one floating image to one reference image.

#include <apps/Main.h>

#include <registration/imagepair/ImagePairNonrigidRegistrationCommandLine.h>

#include <system/Console.h>
#include <system/ExitException.h>
#include <system/ProgressConsole.h>

#include <exception>
#include <new>

int
doMain( const int argc, const char* argv[] )
{
  try
    {
      plix::ImagePairNonrigidRegistrationCommandLine commandLine( argc, argv );
      bool outputFailed = false;
      {
        plix::ProgressConsole progress( "BSplineImageRegistration" );
        commandLine.Register();
        outputFailed = commandLine.GetOutputFailed();
      }
      return outputFailed ? 1 : 0;
    }
  catch ( const plix::ImagePairNonrigidRegistrationCommandLine::ConstructorFailed& )
    {
      return 1;
    }
  catch ( const plix::ExitException& )
    {
      throw;
    }
  // Library errors (a singular matrix deep in a filter, memory exhausted on a huge image) end the program with a
  // message and the failure code rather than an abort.
  catch ( const std::bad_alloc& )
    {
      plix::StdErr << "ERROR: out of memory\n";
      return 1;
    }
  catch ( const std::exception& ex )
    {
      plix::StdErr << "ERROR: " << ex.what() << "\n";
      return 1;
    }
}
