/*
 * Loads a block of pixels from a plain or compressed file into a typed array and words the error
 * lines for reads that fail. Read checks the byte count, opens the stream, compares a plain file's
 * size with the block, skips to the offset and lets ReadGrowing collect the bytes. The first step
 * that fails sets the status and returns, so a result carries an array only with STATUS_OK.
 * ReadImageFile passes that result on to ReportFailure before it returns the array.
 */
#include <io/image/RawDataReader.h>

#include <system/CompressedStream.h>
#include <system/Console.h>
#include <system/Memory.h>
#include <system/MountPoints.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <sys/stat.h>

namespace plix
{

namespace
{

/// Reads up to bytes bytes into a buffer that grows with what arrives; the buffer is released with free.
/// Returns the number of bytes read.
size_t
ReadGrowing( CompressedStream& stream, const size_t bytes, const size_t initialCapacity, char*& buffer, bool& noMemory )
{
  size_t capacity = std::min( bytes, initialCapacity );
  // malloc may return null for zero bytes, which would look like a lack of memory, so an empty
  // block still asks for one byte.
  buffer = static_cast<char*>( malloc( std::max<size_t>( capacity, 1 ) ) );
  noMemory = !buffer;

  size_t filled = 0;
  while ( buffer && filled < bytes )
    {
      if ( filled == capacity )
        {
          // Comparing with half of the block keeps the doubling from overflowing or passing the
          // block size: a 40 MiB block that starts at 16 MiB grows to 32 and then to 40.
          capacity = ( capacity > bytes / 2 ) ? bytes : 2 * capacity;
          // A failed realloc leaves the old block allocated, so buffer keeps pointing to it and
          // the caller can still free it.
          char* const grown = static_cast<char*>( realloc( buffer, capacity ) );
          if ( !grown )
            {
              noMemory = true;
              break;
            }
          buffer = grown;
        }

      // A read may deliver less than was asked for, so the loop goes on until the block is full or
      // a read yields nothing or an error.
      const ssize_t got = stream.Read( buffer + filled, 1, capacity - filled );
      if ( got <= 0 )
        break;
      filled += static_cast<size_t>( got );
    }
  return filled;
}

} // namespace

RawDataReader::Result
RawDataReader::Read( const std::string& path, const uint64_t offset, const ScalarDataType type, const size_t count, const bool swapBytes )
{
  Result result;

  const size_t itemSize = TypeItemSize( type );
  // The zero test comes first because the item size is the divisor. The offset must fit a signed
  // 64-bit number, since Seek takes one.
  if ( !itemSize || count > std::numeric_limits<size_t>::max() / itemSize
       || offset > static_cast<uint64_t>( std::numeric_limits<int64_t>::max() ) )
    {
      result.m_Status = STATUS_TOO_LARGE;
      return result;
    }
  const size_t bytes = count * itemSize;
  result.m_BytesExpected = bytes;

  CompressedStream stream( path );
  if ( !stream.IsValid() )
    {
      result.m_Status = STATUS_CANNOT_OPEN;
      return result;
    }

  size_t initialCapacity = InitialChunkBytes;
  if ( !stream.IsCompressed() )
    {
      // The stream opened the plain file at the path as the mount-point rules translate it, once.
      struct stat status;
      // A file whose size cannot be determined counts as empty, so any block of at least one byte
      // then ends as too short.
      const uint64_t fileSize = stat( MountPoints::Translate( path ).c_str(), &status ) ? 0 : static_cast<uint64_t>( status.st_size );
      result.m_BytesAvailable = fileSize;
      // Testing the offset first keeps the unsigned subtraction from wrapping, and no sum of
      // offset and bytes is formed that could overflow. With 1000 bytes in the file and offset
      // 352, a block of 700 fails because only 648 remain.
      if ( offset > fileSize || bytes > fileSize - offset )
        {
          result.m_Status = STATUS_FILE_TOO_SHORT;
          return result;
        }
      // The file holds the whole block, so its size may be taken at once.
      initialCapacity = bytes;
    }

  if ( offset && stream.Seek( static_cast<int64_t>( offset ), SEEK_CUR ) < 0 )
    {
      result.m_Status = STATUS_SHORT_READ;
      return result;
    }

  char* buffer = nullptr;
  bool noMemory = false;
  const size_t filled = ReadGrowing( stream, bytes, initialCapacity, buffer, noMemory );
  // An incomplete block is never handed out: its buffer is freed here and only the number of bytes
  // that arrived is kept.
  if ( noMemory || filled < bytes )
    {
      free( buffer );
      result.m_Status = noMemory ? STATUS_NO_MEMORY : STATUS_SHORT_READ;
      result.m_BytesAvailable = filled;
      return result;
    }

  // The array takes over the buffer here, so nothing after this point may free it.
  result.m_Data = TypedArray::Create( type, buffer, count, false, nullptr, &Memory::ArrayC::DeleteWrapper );
  if ( swapBytes )
    result.m_Data->ChangeEndianness();
  result.m_Status = STATUS_OK;
  return result;
}

void
RawDataReader::ReportFailure( const std::string& fileKind, const std::string& path, const uint64_t offset, const ScalarDataType type,
                              const size_t count, const Result& read, const bool reportCannotOpen )
{
  switch ( read.m_Status )
    {
    case STATUS_OK:
      break;
    case STATUS_CANNOT_OPEN:
      if ( reportCannotOpen )
        StdErr << "ERROR: could not open " << fileKind << " " << path << "\n";
      break;
    case STATUS_TOO_LARGE:
    case STATUS_FILE_TOO_SHORT:
      StdErr << "ERROR: " << fileKind << " " << path << " holds " << read.m_BytesAvailable << " bytes, too few for " << count
             << " pixels of " << TypeItemSize( type ) << " bytes each from byte " << offset << "\n";
      break;
    case STATUS_SHORT_READ:
      StdErr << "ERROR: could not read " << count << " pixels from " << fileKind << " " << path << "\n";
      break;
    case STATUS_NO_MEMORY:
      StdErr << "ERROR: not enough memory for " << count << " pixels of " << fileKind << " " << path << "\n";
      break;
    }
}

TypedArray::SmartPtr
RawDataReader::ReadImageFile( const char* const format, const std::string& path, const uint64_t offset, const ScalarDataType type,
                              const size_t count, const bool swapBytes )
{
  // ReportFailure stays silent on success, so it needs no check of the status here.
  const Result read = Read( path, offset, type, count, swapBytes );
  ReportFailure( std::string( format ) + " image file", path, offset, type, count, read );
  return read.m_Data;
}

} // namespace plix
