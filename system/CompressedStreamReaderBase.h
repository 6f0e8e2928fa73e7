#pragma once

#include <system/CompressedStream.h>

#include <cstdio>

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

  /// Bytes delivered since the start or the last rewind.
  int64_t m_BytesRead;
};

} // namespace plix
