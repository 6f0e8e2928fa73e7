/*
 * Finds out what a path holds and answers questions about the resulting kind. Identify looks at
 * the file status and hands directories to a search for known entry names, regular files to a
 * comparison of their first bytes with the signature table. The kind is an index into that table,
 * so table order decides which signature wins when several would match. Describe and the two
 * predicates work on the kind alone, apart from the overload that identifies a path first.
 */
#include <io/image/FileFormat.h>

#include <io/image/FileFormatMagicNumber.h>

#include <system/CompressedStream.h>
#include <system/MountPoints.h>

#include <cstring>

#include <sys/stat.h>

namespace plix
{

namespace
{

// Evaluated by the compiler, so a new table row that reaches past the header buffer stops the
// build instead of reading beyond the buffer in IdentifyFile. The NIfTI rows just fit: 344 + 4 =
// 348.
constexpr bool
AllSignaturesFitInHeader()
{
  for ( const auto& row : FileFormatMagicNumbers )
    if ( row.m_Magic && row.m_Offset + row.m_Length > FileFormat::HeaderSize )
      return false;
  return true;
}

static_assert( AllSignaturesFitInHeader(), "identification reads only the first FileFormat::HeaderSize bytes" );

// stat follows symbolic links, so a link to a regular file counts as one, while a directory of the
// same name does not.
bool
IsRegularFile( const std::string& path )
{
  struct stat status;
  return !stat( path.c_str(), &status ) && S_ISREG( status.st_mode );
}

} // namespace

FileFormatID
FileFormat::Identify( const std::string& path, const bool decompress )
{
  struct stat status;
  if ( CompressedStream::Stat( path, &status ) < 0 )
    return FILEFORMAT_NONEXISTENT;

  if ( S_ISDIR( status.st_mode ) )
    return IdentifyDirectory( path );
  if ( S_ISREG( status.st_mode ) )
    return IdentifyFile( path, decompress );
  return FILEFORMAT_NONEXISTENT;
}

FileFormatID
FileFormat::IdentifyDirectory( const std::string& path )
{
  // Paths are not cut to any buffer length: a shortened path would name another directory. The entries are
  // looked up directly, so the mount-point rules that let Identify find the directory apply here too.
  static const struct
  {
    const char* m_Name;
    FileFormatID m_ID;
  } entries[] = {
    { "images", FILEFORMAT_STUDY },
    { "images.gz", FILEFORMAT_STUDY },
    { "studylist", FILEFORMAT_STUDYLIST },
    { "studylist.gz", FILEFORMAT_STUDYLIST },
  };

  // IsRegularFile calls stat directly and knows nothing of mount points, so the translation must
  // happen before the names are appended.
  const std::string directory = MountPoints::Translate( path );
  // The order of the entries sets the priority: a directory with both "images" and "studylist" is
  // a study.
  for ( const auto& entry : entries )
    if ( IsRegularFile( directory + "/" + entry.m_Name ) )
      return entry.m_ID;
  return FILEFORMAT_UNKNOWN;
}

FileFormatID
FileFormat::IdentifyFile( const std::string& path, const bool decompress )
{
  CompressedStream stream( path );
  if ( !stream.IsValid() )
    return FILEFORMAT_NONEXISTENT;

  // This comes before any read, so a caller that declines decompression gets the answer without
  // the contents being unpacked.
  if ( stream.IsCompressed() && !decompress )
    return FILEFORMAT_COMPRESSED_ARCHIVE;

  // A short file or a failed read leaves the rest of the header zero, and it is compared as if the file
  // held those zeros.
  char header[HeaderSize] = {};
  stream.Read( header, 1, HeaderSize );

  // Rows without a signature are skipped by the null test. A file that starts with 5c 01 00 00 is
  // first compared at byte 344 with rows 12 and 13; only when neither NIfTI signature is there
  // does it reach row 17 and count as little-endian Analyze.
  for ( int id = FILEFORMAT_NONEXISTENT; id < FILEFORMAT_UNKNOWN; ++id )
    {
      const FileFormatMagicNumber& row = FileFormatMagicNumbers[id];
      // memcmp with the stored length is needed because signatures may contain zero bytes, where a
      // string comparison would stop early.
      if ( row.m_Magic && !memcmp( header + row.m_Offset, row.m_Magic, row.m_Length ) )
        return static_cast<FileFormatID>( id );
    }
  return FILEFORMAT_UNKNOWN;
}

std::string
FileFormat::Describe( const FileFormatID id )
{
  switch ( id )
    {
    case FILEFORMAT_NONEXISTENT:
      return "File or directory does not exist.";
    case FILEFORMAT_STUDY:
      return "Typedstream study archive [Directory].";
    case FILEFORMAT_STUDYLIST:
      return "Typedstream studylist archive [Directory].";
    case FILEFORMAT_PGM:
      return "PGM image file [File].";
    case FILEFORMAT_DICOM:
      return "DICOM image file [File].";
    case FILEFORMAT_VANDERBILT:
      return "Vanderbilt header/image file combination [File].";
    case FILEFORMAT_AMIRA:
      return "AmiraMesh image file [File].";
    case FILEFORMAT_RAW:
      return "RAW image file [File].";
    case FILEFORMAT_BIORAD:
      return "BioRad image file [File].";
    case FILEFORMAT_NIFTI_DETACHED:
      return "NIFTI detached header+image [File]";
    case FILEFORMAT_NIFTI_SINGLEFILE:
      return "NIFTI single file [File]";
    case FILEFORMAT_ANALYZE_AVW:
      return "Analyze AVW file [File].";
    case FILEFORMAT_NRRD:
      return "Nrrd image file [File].";
    case FILEFORMAT_ANALYZE_HDR:
      return "Analyze 7.5 file [Header+Binary File/Little Endian].";
    case FILEFORMAT_ANALYZE_HDR_BIGENDIAN:
      return "Analyze 7.5 file [Header+Binary File/Big Endian].";
    // Reached by kinds without a text of their own, such as FILEFORMAT_COMPRESSED_ARCHIVE,
    // FILEFORMAT_TYPEDSTREAM and FILEFORMAT_UNKNOWN.
    default:
      return "ILLEGAL ID tag in FileFormat::Describe().";
    }
}

std::string
FileFormat::Describe( const std::string& path )
{
  // With decompression on, a compressed file is described by its contents and not as a compressed
  // archive.
  return Describe( Identify( path, true ) );
}

bool
FileFormat::IsImage( const FileFormatID id )
{
  switch ( id )
    {
    case FILEFORMAT_STUDY:
    case FILEFORMAT_PGM:
    case FILEFORMAT_DICOM:
    case FILEFORMAT_VANDERBILT:
    case FILEFORMAT_AMIRA:
    case FILEFORMAT_BIORAD:
    case FILEFORMAT_NIFTI_DETACHED:
    case FILEFORMAT_NIFTI_SINGLEFILE:
    case FILEFORMAT_ANALYZE_AVW:
    case FILEFORMAT_METAIMAGE:
    case FILEFORMAT_NRRD:
    case FILEFORMAT_ANALYZE_HDR:
    case FILEFORMAT_ANALYZE_HDR_BIGENDIAN:
      return true;
    default:
      return false;
    }
}

bool
FileFormat::IsXform( const FileFormatID id )
{
  // FILEFORMAT_ITK_TFM gives false, although it names a transform file, because it is not one of
  // the archive kinds.
  return id == FILEFORMAT_STUDYLIST || id == FILEFORMAT_TYPEDSTREAM;
}

} // namespace plix
