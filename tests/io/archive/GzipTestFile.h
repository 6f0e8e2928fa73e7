#pragma once

#include <system/CompressedStream.h>

#include <gtest/gtest.h>

#include <string>

#include <zlib.h>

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

/// Write bytes as a gzip file.
inline void
WriteGzipFile( const std::string& path, const std::string& contents )
{
  gzFile file = gzopen( path.c_str(), "w" );
  ASSERT_TRUE( file ) << path;
  ASSERT_EQ( static_cast<int>( contents.size() ), gzwrite( file, contents.data(), static_cast<unsigned>( contents.size() ) ) );
  ASSERT_EQ( Z_OK, gzclose( file ) );
}

} // namespace Testing
} // namespace plix
