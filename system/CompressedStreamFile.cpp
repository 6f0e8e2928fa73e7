/*
 * Reads an uncompressed file by passing each operation to one C stream, which the constructor
 * opens and Close releases. Tell and Seek take the position from the stream itself, while Read and
 * Get go through the base class helpers that also count bytes.
 */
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
  // The stream's own position is already reset; this brings the base class byte count back to zero
  // with it.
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
  return this->ReadFromStream( m_File, data, size, count );
}

bool
CompressedStream::File::Get( char& c )
{
  return this->GetFromStream( m_File, c );
}

int64_t
CompressedStream::File::Tell() const
{
  return ftello( m_File );
}

bool
CompressedStream::File::Feof() const
{
  // Turns true only after a read has run into the end, not when the last byte has just been
  // delivered.
  return feof( m_File );
}

} // namespace plix
