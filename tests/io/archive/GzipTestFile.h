#pragma once

#include <system/CompressedStream.h>

#include <tests/common/ChildProcess.h>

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

/// Bytes compressed in memory into one gzip member, or with the window bits MAX_WBITS into zlib-wrapped data; empty
/// when zlib refuses. Gzip data of several members are such members one after the other, as `cat a.gz b.gz` and
/// block-compressing gzip writers leave them.
inline std::string
DeflateBytes( const std::string& bytes, const int windowBits = MAX_WBITS + 16 )
{
  z_stream stream = {};
  if ( deflateInit2( &stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY ) != Z_OK )
    return "";
  std::string compressed( deflateBound( &stream, bytes.size() ), '\0' );
  stream.next_in = reinterpret_cast<Bytef*>( const_cast<char*>( bytes.data() ) );
  stream.avail_in = static_cast<uInt>( bytes.size() );
  stream.next_out = reinterpret_cast<Bytef*>( compressed.data() );
  stream.avail_out = static_cast<uInt>( compressed.size() );
  const bool finished = ( deflate( &stream, Z_FINISH ) == Z_STREAM_END );
  compressed.resize( stream.total_out );
  deflateEnd( &stream );
  return finished ? compressed : "";
}

/// The bytes that python's gzip module, a reader independent of zlib's C interface and of Teem, decompresses from
/// a gzip file.
inline void
GunzipWithPython( const std::string& path, std::string& bytes )
{
  const ChildResult result = RunChild(
      { "/usr/bin/python3", "-c", "import gzip, sys; sys.stdout.write(gzip.decompress(open(sys.argv[1], 'rb').read()).hex())", path } );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  ASSERT_EQ( 0u, result.m_StdOut.size() % 2 );
  bytes.clear();
  for ( size_t n = 0; n < result.m_StdOut.size(); n += 2 )
    bytes.push_back( static_cast<char>( std::stoi( result.m_StdOut.substr( n, 2 ), nullptr, 16 ) ) );
}

} // namespace Testing
} // namespace plix
