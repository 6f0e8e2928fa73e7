#pragma once

#include <system/StagedFile.h>

#include <cstddef>
#include <initializer_list>
#include <string>

namespace plix
{

/// Writes the pieces of an image file (header bytes, voxel data) one after another to a plain or a gzip file and
/// checks every write and the close, so that the image writers can tell a complete file from a failed one. The file
/// is staged (StagedFile): it appears under its name only when it was written whole, and a file that was there keeps
/// its contents otherwise. Writers of a header/image pair stage both files and commit them together, the image file
/// first. WritePlain and WriteGzip print nothing, for writers that report the outcome in their own words; the
/// Reporting functions report it in the words that the image writers share.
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
    /// Everything was handed over, but closing (flushing) the file or moving it onto its name failed.
    STATUS_CLOSE_FAILED
  };

  struct Result
  {
    Status m_Status = STATUS_OK;
    /// errno after a failure of a plain file; 0 when the failure has no system error.
    int m_Errno = 0;
  };

  /// Writes and commits the file.
  static Result WritePlain( const std::string& path, const std::initializer_list<Piece> pieces );

  /// Writes the staged file; the caller commits it.
  static Result WritePlain( StagedFile& file, const std::initializer_list<Piece> pieces );

  /// Writes the staged file; the caller commits it. gzipMode as for gzopen: "w" for the default compression level,
  /// "w9" for the best.
  static Result WriteGzip( StagedFile& file, const char* const gzipMode, const std::initializer_list<Piece> pieces );

  /// WriteGzip of a staged file, with a failure reported in one line that names the file.
  static Status WriteGzipReporting( StagedFile& file, const char* const gzipMode, const std::initializer_list<Piece> pieces );

  /// Commits a written file; false after one line that names the file and says why.
  static bool CommitReporting( StagedFile& file );
};

} // namespace plix
