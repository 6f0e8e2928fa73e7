#include <io/image/VolumeFromFile.h>

#include <system/CompressedStream.h>

namespace plix
{

std::optional<std::string>
VolumeFromFile::GetPairImagePath( const std::string& headerPath )
{
  // Header and image file may each be compressed or not, so the compression suffix goes before the test.
  const std::string base = CompressedStream::GetBaseName( headerPath );
  if ( !base.ends_with( ".hdr" ) )
    return std::nullopt;
  return base.substr( 0, base.size() - 4 ) + ".img";
}

} // namespace plix
