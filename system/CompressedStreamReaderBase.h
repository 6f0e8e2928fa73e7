#pragma once

#include <system/CompressedStream.h>

#include <algorithm>
#include <cstdio>

#include <sys/types.h>

namespace plix
{

/// Sequential reader of one kind of file. Positions and counts are in bytes of decompressed data.
class CompressedStream::ReaderBase
{
public:
  ReaderBase() : m_BytesRead( 0 ) {}
  virtual ~ReaderBase() = default;

  ReaderBase( const ReaderBase& ) = delete;
  ReaderBase& operator=( const ReaderBase& ) = delete;

  /// Release the file; further calls do nothing.
  virtual void Close() = 0;

  /// Back to the start of the data.
  virtual void Rewind();

  /// Emulated by reading and discarding: only forward moves, and SEEK_SET starts with Rewind(). Returns the
  /// new position, or -1 for a seek from the end, a negative offset, or when the data end first.
  virtual int64_t Seek( const int64_t offset, const int whence );

  /// Up to count items of size bytes; the number of whole items read, negative on a read error.
  virtual ssize_t Read( void* data, const size_t size, const size_t count ) = 0;

  virtual bool Get( char& c ) = 0;
  virtual int64_t Tell() const = 0;
  virtual bool Feof() const = 0;

protected:
  /// Read and Get of the readers on a C stream, counting the bytes delivered.
  size_t ReadFromStream( FILE* stream, void* data, const size_t size, const size_t count );
  bool GetFromStream( FILE* stream, char& c );

  /// For readers that cannot go back: message with the reader's name and plix::ExitException(1).
  [[noreturn]] static void RewindNotPossible( const char* readerName );

  /// Move nbytes in pieces small enough for the compression libraries' int lengths. step( offset, length )
  /// moves one piece and returns the bytes it moved, or a negative error, which is returned at once; a short
  /// piece ends the transfer. Returns the bytes moved.
  template <class TStep> static ssize_t TransferInChunks( const size_t nbytes, TStep step )
  {
    const size_t maxChunk = size_t( 1 ) << 30;
    size_t total = 0;
    while ( total < nbytes )
      {
        const size_t chunk = std::min( nbytes - total, maxChunk );
        const ssize_t n = step( total, chunk );
        if ( n < 0 )
          return n;
        total += n;
        if ( static_cast<size_t>( n ) < chunk )
          break;
      }
    return total;
  }

  /// Bytes delivered since the start or the last rewind.
  int64_t m_BytesRead;
};

} // namespace plix
