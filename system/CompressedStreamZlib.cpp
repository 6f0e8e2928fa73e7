/*
 * Reads a gzip file through a zlib handle, which decompresses, seeks and keeps the position. Read
 * cuts large requests into pieces and reports zlib's error text on failure; Rewind, Seek, Tell and
 * Feof rely on the handle's own state. The static write helper uses the same splitting on a handle
 * that its caller owns.
 */
#include <system/CompressedStreamZlib.h>

#include <system/Console.h>
#include <system/Exception.h>

namespace plix
{

CompressedStream::Zlib::Zlib( const std::string& filename ) : m_GzFile( gzopen( filename.c_str(), "rb" ) ), m_Filename( filename )
{
  if ( !m_GzFile )
    throw Exception( "could not open gzip file '" + filename + "'" );
}

CompressedStream::Zlib::~Zlib() { this->Close(); }

void
CompressedStream::Zlib::Close()
{
  if ( m_GzFile )
    {
      gzclose( m_GzFile );
      m_GzFile = nullptr;
    }
}

void
CompressedStream::Zlib::Rewind()
{
  gzrewind( m_GzFile );
  ReaderBase::Rewind();
}

int64_t
CompressedStream::Zlib::Seek( const int64_t offset, const int whence )
{
  return gzseek( m_GzFile, offset, whence );
}

ssize_t
CompressedStream::Zlib::Read( void* data, const size_t size, const size_t count )
{
  // A 3 GiB request becomes three calls of 1 GiB, each of whose results fits the int that gzread
  // returns.
  const ssize_t total = TransferInChunks( size * count, [&]( const size_t offset, const size_t chunk ) -> ssize_t {
    return gzread( m_GzFile, static_cast<char*>( data ) + offset, static_cast<unsigned>( chunk ) );
  } );
  if ( total < 0 )
    {
      int errnum = 0;
      StdErr << "ERROR: could not read gzip file '" << m_Filename << "': " << gzerror( m_GzFile, &errnum ) << "\n";
      return total;
    }
  m_BytesRead += total;
  // Guards the division when size is zero; a trailing partial item is left out of the result.
  return size ? total / size : 0;
}

bool
CompressedStream::Zlib::Get( char& c )
{
  // zlib answers -1 both at the end of the data and on an error, so false covers either case.
  const int value = gzgetc( m_GzFile );
  if ( value < 0 )
    return false;
  c = static_cast<char>( value );
  ++m_BytesRead;
  return true;
}

int64_t
CompressedStream::Zlib::Tell() const
{
  // Asks zlib because its position follows gzseek, whereas m_BytesRead is not changed by Seek.
  return gztell( m_GzFile );
}

bool
CompressedStream::Zlib::Feof() const
{
  return gzeof( m_GzFile );
}

ssize_t
CompressedStream::Zlib::StaticSafeWrite( gzFile file, const void* data, const size_t nbytes )
{
  return TransferInChunks( nbytes, [&]( const size_t offset, const size_t chunk ) -> ssize_t {
    return gzwrite( file, static_cast<const char*>( data ) + offset, static_cast<unsigned>( chunk ) );
  } );
}

} // namespace plix
