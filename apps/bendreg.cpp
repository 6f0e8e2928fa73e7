// bendreg: nonrigid registration of one floating image to one reference image.

#include <apps/Main.h>

#include <registration/imagepair/ImagePairNonrigidRegistrationCommandLine.h>

#include <system/LibraryErrorReport.h>
#include <system/ProgressConsole.h>

// Returns 1 when an output failed or the command line object could not be constructed, otherwise
// 0; other exceptions leave the lambda for LibraryErrorReport::Run.
int
doMain( const int argc, const char* argv[] )
{
  return plix::LibraryErrorReport::Run( [&] {
    try
      {
        plix::ImagePairNonrigidRegistrationCommandLine commandLine( argc, argv );
        // Declared outside the inner block because the progress console is destroyed there, before
        // the exit code is chosen.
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
  } );
}
