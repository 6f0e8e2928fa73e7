#include <system/CompressedStreamFile.h>

#include <system/Exception.h>

#include <cerrno>
#include <cstring>

namespace plix
{

CompressedStream::File::File( const std::string& filename ) : m_File( fopen( filename.c_str(), "rb" ) )
{
  if ( !m_File )
    throw Exception( "could not open file '" + filename + "': " + strerror( errno ) );
}

CompressedStream::File::~File() { this->Close(); }

void
CompressedStream::File::Close()
{
  if ( m_File )
    {
    fclose( m_File );
    m_File = nullptr;
    }
}

void
CompressedStream::File::Rewind()
{
  rewind( m_File );
  ReaderBase::Rewind();
}

int64_t
CompressedStream::File::Seek( const int64_t offset, const int whence )
{
  // The new position rather than fseeko's 0, so that every reader answers a seek the same way.
  if ( fseeko( m_File, offset, whence ) )
    return -1;
  return ftello( m_File );
}

ssize_t
CompressedStream::File::Read( void* data, const size_t size, const size_t count )
{
  const size_t items = fread( data, size, count, m_File );
  m_BytesRead += size * items;
  return items;
}

bool
CompressedStream::File::Get( char& c )
{
  const int value = fgetc( m_File );
  if ( value == EOF )
    return false;
  c = static_cast<char>( value );
  ++m_BytesRead;
  return true;
}

int64_t
CompressedStream::File::Tell() const
{
  return ftello( m_File );
}

bool
CompressedStream::File::Feof() const
{
  return feof( m_File );
}

} // namespace plix
