/*
 * Supplies what the concrete readers share: a forward seek made of discarded reads, and C stream
 * helpers that keep m_BytesRead in step with the data delivered. Seek works through the virtual
 * Rewind and Read, so a reader that cannot rewind throws on SEEK_SET.
 */
#include <system/CompressedStreamReaderBase.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <algorithm>

namespace plix
{

void
CompressedStream::ReaderBase::Rewind()
{
  m_BytesRead = 0;
}

int64_t
CompressedStream::ReaderBase::Seek( const int64_t offset, const int whence )
{
  if ( offset < 0 || ( whence != SEEK_SET && whence != SEEK_CUR ) )
    return -1;

  if ( whence == SEEK_SET )
    this->Rewind();

  char buffer[8192];
  for ( int64_t remaining = offset; remaining > 0; )
    {
      const size_t chunk = static_cast<size_t>( std::min<int64_t>( remaining, sizeof( buffer ) ) );
      // Item size 1 makes the result a byte count. An offset of 20000 is skipped as 8192, 8192 and
      // 3616 bytes.
      const ssize_t skipped = this->Read( buffer, 1, chunk );
      if ( skipped <= 0 )
        return -1;
      remaining -= skipped;
    }
  return m_BytesRead;
}

size_t
CompressedStream::ReaderBase::ReadFromStream( FILE* stream, void* data, const size_t size, const size_t count )
{
  const size_t items = fread( data, size, count, stream );
  m_BytesRead += size * items;
  return items;
}

bool
CompressedStream::ReaderBase::GetFromStream( FILE* stream, char& c )
{
  // Kept as int so that a data byte 0xFF stays distinct from EOF.
  const int value = fgetc( stream );
  if ( value == EOF )
    return false;
  c = static_cast<char>( value );
  ++m_BytesRead;
  return true;
}

void
CompressedStream::ReaderBase::RewindNotPossible( const char* readerName )
{
  StdErr << "CompressedStream::" << readerName << "::Rewind() is not implemented\n";
  throw ExitException( 1 );
}

} // namespace plix
