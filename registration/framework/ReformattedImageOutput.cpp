/*
 * Hands the image to VolumeIO and reports a failure by an error line and the result, without
 * ending the program.
 */
#include <registration/framework/ReformattedImageOutput.h>

#include <io/image/VolumeIO.h>

#include <system/Console.h>

namespace plix
{

bool
ReformattedImageOutput::Write( const UniformVolume& image, const std::string& path, const char* what )
{
  if ( VolumeIO::Write( image, path ) )
    return true;
  StdErr << "ERROR: the " << what << " was not written to " << path << "\n";
  return false;
}

} // namespace plix
