#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

namespace plix
{

/// Writes the pieces of an image file (header bytes, voxel data) one after another to a plain or a gzip file and
/// checks every write and the close, so that the image writers can tell a complete file from a failed one.
/// WritePlain and WriteGzip print nothing, for writers that report the outcome in their own words;
/// WriteGzipReporting reports it in the words that the image writers share.
class ImageFileWriter
{
public:
  /// Bytes to write; a piece of no bytes is skipped.
  struct Piece
  {
    const void* m_Data;
    size_t m_Bytes;
  };

  enum Status
  {
    STATUS_OK,
    /// The file could not be created; nothing was written.
    STATUS_CANNOT_OPEN,
    /// A write failed: the file is incomplete.
    STATUS_WRITE_FAILED,
    /// Everything was handed over, but closing (flushing) the file failed: the file is incomplete.
    STATUS_CLOSE_FAILED
  };

  struct Result
  {
    Status m_Status = STATUS_OK;
    /// errno after a failure of a plain file; 0 when the failure has no system error.
    int m_Errno = 0;
  };

  static Result WritePlain( const std::string& path, const std::initializer_list<Piece> pieces );

  /// gzipMode as for gzopen: "w" for the default compression level, "w9" for the best.
  static Result WriteGzip( const std::string& path, const char* const gzipMode, const std::initializer_list<Piece> pieces );

  /// WriteGzip, with a failure reported in one line that names the file.
  static Status WriteGzipReporting( const std::string& path, const char* const gzipMode, const std::initializer_list<Piece> pieces );
};

} // namespace plix
