/*
 * Puts the mark into an output name when the run was interrupted and returns the name unchanged
 * otherwise. Image and ItkTransform find where the format suffix starts and leave the joining to
 * Insert, which appends when there is no such position.
 */
#include <registration/framework/PartialResultPath.h>

#include <io/image/VolumeIO.h>

namespace plix
{

namespace
{

const char* const PartialResultMark = "-partial";

} // namespace

std::string
PartialResultPath::Insert( const std::string& path, const size_t position )
{
  if ( position == std::string::npos )
    return path + PartialResultMark;
  return path.substr( 0, position ) + PartialResultMark + path.substr( position );
}

std::string
PartialResultPath::Image( const std::string& path, const bool interrupted )
{
  return interrupted ? Insert( path, VolumeIO::FindFormatSuffix( path ) ) : path;
}

std::string
PartialResultPath::ItkTransform( const std::string& path, const bool interrupted )
{
  if ( !interrupted )
    return path;

  // Only the last dot counts, and case matters: "a.b.tfm" becomes "a.b-partial.tfm", but "b.TFM"
  // becomes "b.TFM-partial".
  const size_t dot = path.rfind( '.' );
  const bool itkSuffix
      = ( dot != std::string::npos )
        && ( ( path.compare( dot, std::string::npos, ".tfm" ) == 0 ) || ( path.compare( dot, std::string::npos, ".txt" ) == 0 ) );
  return Insert( path, itkSuffix ? dot : std::string::npos );
}

std::string
PartialResultPath::Appended( const std::string& path, const bool interrupted )
{
  return interrupted ? path + PartialResultMark : path;
}

} // namespace plix
