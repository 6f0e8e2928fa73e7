#include <registration/framework/ReformattedImageOutput.h>

#include <io/image/VolumeIO.h>

#include <system/Console.h>

#include <sys/stat.h>

#include <ctime>

namespace plix
{

bool
ReformattedImageOutput::Write( const UniformVolume& image, const std::string& path, const char* what )
{
  const time_t start = time( nullptr );
  VolumeIO::Write( image, path );

  // A file server's clock may lag this one: a file stamped up to a second before the start still counts as fresh,
  // and so would an older file left at the path within that second.
  const size_t colon = path.find( ':' );
  const std::string filePath = ( colon == std::string::npos ) ? path : path.substr( colon + 1 );
  for ( const std::string& candidate : { filePath, filePath + ".gz" } )
    {
      struct stat status;
      if ( ( stat( candidate.c_str(), &status ) == 0 ) && ( status.st_mtime + 1 >= start ) )
        return true;
    }
  StdErr << "ERROR: the " << what << " was not written to " << path << "\n";
  return false;
}

} // namespace plix
