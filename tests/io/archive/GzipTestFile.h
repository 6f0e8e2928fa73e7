#pragma once

#include <system/CompressedStream.h>

#include <string>

namespace plix
{
namespace Testing
{

/// The decompressed contents of a gzip file, read through the system's own decompressing reader.
inline std::string
ReadGzipFile( const std::string& path )
{
  CompressedStream stream( path );
  std::string text;
  char c;
  while ( stream.Get( c ) )
    text += c;
  return text;
}

} // namespace Testing
} // namespace plix
