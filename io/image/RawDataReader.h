#pragma once

#include <base/numerics/ScalarDataType.h>
#include <base/numerics/TypedArray.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace plix
{

/// Reads the block of voxel data that an image header describes, so that the header's claims alone never
/// decide how much memory is taken: a plain file must hold the whole block before anything is allocated, and
/// data read through a decompressor are collected in growing chunks, so that memory follows the data that
/// actually arrive. Read prints nothing, for callers that report the outcome with the file's own context;
/// ReadImageFile reports it in the words that the image readers of header/data formats share.
class RawDataReader
{
public:
  enum Status
  {
    STATUS_OK,
    /// Neither the file nor a compressed variant could be opened.
    STATUS_CANNOT_OPEN,
    /// The byte count of the block does not fit the address space.
    STATUS_TOO_LARGE,
    /// A plain file too short for the block at its offset; nothing was allocated.
    STATUS_FILE_TOO_SHORT,
    /// The data ended before the block was complete.
    STATUS_SHORT_READ,
    STATUS_NO_MEMORY
  };

  /// What one read found.
  struct Result
  {
    TypedArray::SmartPtr m_Data;
    Status m_Status = STATUS_CANNOT_OPEN;
    /// Bytes the block needs.
    uint64_t m_BytesExpected = 0;
    /// Bytes of a plain file, or bytes of data that arrived before a short read.
    uint64_t m_BytesAvailable = 0;
  };

  /// count elements of the type, offset bytes into the (possibly compressed) file, with the byte order of
  /// every element reversed when swapBytes is set. The array owns its buffer.
  static Result Read( const std::string& path, const uint64_t offset, const ScalarDataType type, const size_t count, const bool swapBytes );

  /// One "ERROR: " line for a read that failed, naming the path as a file of the kind (such as "Analyze image
  /// file"); nothing for a read that succeeded, nor for a file that could not be opened unless reportCannotOpen.
  static void ReportFailure( const std::string& fileKind, const std::string& path, const uint64_t offset, const ScalarDataType type,
                             const size_t count, const Result& read, const bool reportCannotOpen = true );

  /// The same as Read, with a failure reported in one line that names the path as an image file of the format
  /// (such as "Analyze"); null then.
  static TypedArray::SmartPtr ReadImageFile( const char* const format, const std::string& path, const uint64_t offset,
                                             const ScalarDataType type, const size_t count, const bool swapBytes );

  /// Bytes that a decompressed block may take before its size is known; it grows by doubling from there.
  static constexpr size_t InitialChunkBytes = size_t( 16 ) << 20;
};

} // namespace plix
