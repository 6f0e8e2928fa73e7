#pragma once

#include <system/CannotBeCopied.h>
#include <system/SmartPointer.h>

#include <cstdint>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace plix
{

/// Read access to a file that may exist only compressed.
///
/// A file requested under a name may exist under that name plus ".Z", ".gz", ".bz", ".bz2", ".lzma" or ".xz".
/// The plain file is preferred; otherwise the variants are tried in that order. Gzip files are read with zlib,
/// bzip2 files with libbz2, the others through a decompression program whose output comes through a pipe.
class CompressedStream : private CannotBeCopied
{
public:
  class ReaderBase;
  class File;
  class Zlib;
  class BZip2;
  class Pipe;

  /// A compression suffix and the decompression program for it, with its options, null-terminated.
  struct ArchiveLookupEntry
  {
    const char* m_Suffix;
    const char* m_Command[4];
  };

  /// The compression suffixes in the order they are tried; ended by an entry with null suffix.
  static const ArchiveLookupEntry ArchiveLookup[];

  /// Open the path after translating it by the mount-point rules; check IsValid() afterwards.
  explicit CompressedStream( const std::string& filename );
  ~CompressedStream();

  /// Close any open file and open the path, as it stands (no mount-point rules), or a compressed variant of it.
  bool Open( const std::string& filename );

  void Close();

  bool IsValid() const;

  /// The open file is read through a decompressor.
  bool IsCompressed() const { return m_Compressed; }

  /// Read up to count items of size bytes; the number of whole items read, negative on a read error.
  ssize_t Read( void* data, const size_t size, const size_t count );

  /// One byte; false at the end of the data.
  bool Get( char& c );

  /// Move the read position (whence: SEEK_SET or SEEK_CUR); the new position, negative on failure.
  /// Compressed data other than gzip are skipped through by reading: seeking backward is not possible there.
  int64_t Seek( const int64_t offset, const int whence );

  /// Bytes of (decompressed) data before the read position.
  int64_t Tell() const;

  bool Feof() const;

  /// Whether the path (mount points translated, compression suffix removed) exists plain and/or compressed:
  /// -1 neither, 0 only plain, 1 only compressed, 2 both. The record, when given, receives the status of the
  /// first compressed variant found, else of the plain file.
  static int Stat( const std::string& path, struct stat* const buf = nullptr );

  /// The path without a known compression suffix.
  static std::string GetBaseName( const std::string& path );

private:
  /// Open the variant of the path for one compression suffix, if it exists as a regular file.
  bool OpenDecompressionPipe( const std::string& path, const std::string& suffix, const char* const* command,
                              const std::string& compressedSuffix );

  SmartPointer<ReaderBase> m_Reader;
  bool m_Compressed;
};

} // namespace plix
