#pragma once

#include <io/image/FileFormatID.h>

#include <cstddef>
#include <string>

namespace plix
{

/// Tells what a path on disk holds: nothing, a study or study-list directory, or a file whose first bytes
/// carry a known signature. Only the disk counts, never the name's suffix, so a misnamed file is still
/// read by the right reader. Identification never prints and never throws.
class FileFormat
{
public:
  /// Number of leading bytes of a file that identification looks at: the size of an Analyze or NIfTI-1
  /// header, which reaches furthest of all signatures.
  static constexpr size_t HeaderSize = 348;

  /// Kind of a path that may exist only compressed. With decompress false, a compressed file is not looked
  /// into and gives FILEFORMAT_COMPRESSED_ARCHIVE. Devices, pipes and the like count as nonexistent.
  static FileFormatID Identify( const std::string& path, const bool decompress = true );

  /// FILEFORMAT_STUDY when the directory holds "images" (or "images.gz"), else FILEFORMAT_STUDYLIST when it
  /// holds "studylist" (or "studylist.gz"), else FILEFORMAT_UNKNOWN. Only regular files count. The path is
  /// translated by the mount-point rules, as for every other input path.
  static FileFormatID IdentifyDirectory( const std::string& path );

  /// Kind of a regular file by the signature in its first HeaderSize bytes; a shorter file is compared as
  /// if padded with zero bytes.
  static FileFormatID IdentifyFile( const std::string& path, const bool decompress = true );

  /// Description of a kind, as stored with every volume read; kinds that are never read as images share one
  /// text that says so.
  static std::string Describe( const FileFormatID id );

  /// Description of what Identify finds at the path, looking into compressed files.
  static std::string Describe( const std::string& path );

  /// Kinds that hold images, whether or not a reader exists for them; archives that hold only
  /// transformations and transform files are not images.
  static bool IsImage( const FileFormatID id );

  /// Kinds that hold transformations as archives.
  static bool IsXform( const FileFormatID id );
};

} // namespace plix
