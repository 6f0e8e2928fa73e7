/*
 * Turns file names into image volumes and back, picking the reader by what FileFormat::Identify
 * reports and the writer by the name. A read passes through ReadWithFormat to a VolumeFromFile
 * reader, then RecordOrigin and, for the oriented variants, Reorient. The helpers in the unnamed
 * namespace serve Write, GetFileName, GetWrittenFilePaths and FindFormatSuffix alike, so these
 * agree on what a name means. Write by name settles the format and an absolute path, then hands
 * over to Write by format, which restores the source orientation before calling a writer. The
 * compression switch is shared state that starts on and can only be cleared.
 */
#include <io/image/VolumeIO.h>

#include <io/image/FileFormat.h>
#include <io/image/VolumeFromFile.h>

#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/ExitException.h>
#include <system/FileUtils.h>

#include <cstdlib>

namespace plix
{

// Initialised with a constant, so it is already true before dynamic initialisers run; the
// constructor of Instance below can clear it and no later initialisation sets it back.
bool VolumeIO::WriteCompressedOn = true;

VolumeIO::Initializer VolumeIO::Initializer::Instance;

VolumeIO::Initializer::Initializer()
{
  if ( getenv( "ZEV_WRITE_UNCOMPRESSED" ) || getenv( "PLIX_WRITE_UNCOMPRESSED" ) )
    VolumeIO::SetWriteCompressedOff();
}

namespace
{

// Throws rather than calling exit, so the stack unwinds and a caller can still catch it, as
// ReadGrid does to add its own message.
[[noreturn]] void
Fail( const char* message, const std::string& path )
{
  StdErr << "ERROR: " << message << " " << path << "\n";
  throw ExitException( 1 );
}

/// Where the format suffix of an output name begins (before an optional ".gz"), and that format; npos and
/// unknown without one.
size_t
VolumeIOFindFormatSuffix( const std::string& path, FileFormatID& format )
{
  // Set before the early returns, because callers such as FormatFromSuffix pass a variable that
  // holds no value yet.
  format = FILEFORMAT_UNKNOWN;
  size_t dot = path.rfind( '.' );
  // For "scan.nii.gz" dot moves from 8 to 4. A ".gz" at position 0 ends the search instead: dot -
  // 1 would wrap to the largest size_t, and rfind would find the same dot again.
  if ( ( dot != std::string::npos ) && ( path.compare( dot, std::string::npos, ".gz" ) == 0 ) )
    dot = dot ? path.rfind( '.', dot - 1 ) : std::string::npos;
  if ( dot == std::string::npos )
    return std::string::npos;

  // The suffix stops at the next dot, if there is one: in "scan.nii.gz" end is 8, which leaves
  // ".nii" for the table.
  const size_t end = path.find( '.', dot + 1 );
  const std::string suffix = path.substr( dot, ( end == std::string::npos ) ? std::string::npos : end - dot );

  // The two halves of a header/image pair lead to different formats: "a.hdr" asks for Analyze,
  // "a.img" for detached NIfTI. The comparison is exact, so ".NII" matches nothing.
  static const struct
  {
    const char* m_Suffix;
    FileFormatID m_Format;
  } suffixes[] = {
    { ".hdr", FILEFORMAT_ANALYZE_HDR }, { ".img", FILEFORMAT_NIFTI_DETACHED }, { ".nii", FILEFORMAT_NIFTI_SINGLEFILE },
    { ".mha", FILEFORMAT_METAIMAGE },   { ".nrrd", FILEFORMAT_NRRD },          { ".nhdr", FILEFORMAT_NRRD },
  };
  for ( const auto& entry : suffixes )
    if ( suffix == entry.m_Suffix )
      {
        format = entry.m_Format;
        return dot;
      }
  return std::string::npos;
}

/// The format that an output name asks for by its suffix; unknown without one.
FileFormatID
FormatFromSuffix( const std::string& path )
{
  FileFormatID format;
  VolumeIOFindFormatSuffix( path, format );
  return format;
}

FileFormatID
FormatFromWord( const std::string& word )
{
  static const struct
  {
    const char* m_Word;
    FileFormatID m_Format;
  } words[] = {
    { "ANALYZE", FILEFORMAT_ANALYZE_HDR },
    { "NIFTI", FILEFORMAT_NIFTI_SINGLEFILE },
    { "NRRD", FILEFORMAT_NRRD },
    { "METAIMAGE", FILEFORMAT_METAIMAGE },
  };
  for ( const auto& entry : words )
    if ( word == entry.m_Word )
      return entry.m_Format;
  return FILEFORMAT_UNKNOWN;
}

/// The format that Write uses for a name (a format word before a colon over the suffix; unknown with neither),
/// and the file name after the word.
FileFormatID
VolumeIOFormatOfName( const std::string& path, std::string& fileName )
{
  FileFormatID format = FormatFromSuffix( path );
  fileName = path;

  // A known word wins over the suffix: "NRRD:a.nii" gives NRRD and the file name "a.nii". Without
  // a colon the suffix alone decides.
  const size_t colon = path.find( ':' );
  if ( colon != std::string::npos )
    {
      fileName = path.substr( colon + 1 );
      const FileFormatID byWord = FormatFromWord( path.substr( 0, colon ) );
      if ( byWord != FILEFORMAT_UNKNOWN )
        format = byWord;
    }
  return format;
}

} // namespace

std::string
VolumeIO::GetFileName( const std::string& path )
{
  std::string fileName;
  VolumeIOFormatOfName( path, fileName );
  return fileName;
}

std::vector<std::string>
VolumeIO::GetWrittenFilePaths( const std::string& path )
{
  std::string name;
  const FileFormatID format = VolumeIOFormatOfName( path, name );
  const bool compressedByName = name.ends_with( ".gz" );
  const bool compressed = compressedByName || GetWriteCompressed();
  // The ".gz" is taken off here and put back per format below, so that a name which already has it
  // does not get it twice.
  const std::string base = compressedByName ? name.substr( 0, name.size() - 3 ) : name;
  // Four characters are the length of ".hdr" and ".img"; stem is used only where base was found to
  // end in one of them. The size test keeps size() - 4 from wrapping on shorter names.
  const std::string stem = ( base.size() >= 4 ) ? base.substr( 0, base.size() - 4 ) : base;
  switch ( format )
    {
    case FILEFORMAT_ANALYZE_HDR:
      if ( !base.ends_with( ".hdr" ) )
        return {};
      // With compression on, "a.hdr" gives "a.hdr" and "a.img.gz"; the header is listed without
      // ".gz" even for "a.hdr.gz".
      return { base, stem + ( compressed ? ".img.gz" : ".img" ) };
    case FILEFORMAT_NRRD:
      // NrrdIO names the data file of a detached header after it, with the suffix of its encoding.
      if ( name.ends_with( ".nhdr" ) )
        return { name, name.substr( 0, name.size() - 5 ) + ( GetWriteCompressed() ? ".raw.gz" : ".raw" ) };
      return { name };
    case FILEFORMAT_METAIMAGE:
      return { name };
    default:
      // NIfTI, which is also what an unknown name is written as.
      if ( base.ends_with( ".img" ) )
        return { stem + ".hdr", stem + ( compressed ? ".img.gz" : ".img" ) };
      // Both "scan.nii" with compression on and "scan.nii.gz" with it off come out as
      // "scan.nii.gz".
      return { compressed ? base + ".gz" : base };
    }
}

size_t
VolumeIO::FindFormatSuffix( const std::string& path )
{
  FileFormatID format;
  return VolumeIOFindFormatSuffix( path, format );
}

void
VolumeIO::PrintGeometry( const char* verb, const std::string& path, const UniformVolume& volume )
{
  const UniformVolume::IndexType& dims = volume.GetDims();
  DebugOutput( 3 ).GetStream().printf( "%s\n%s %d x %d x %d voxels [%f x %f x %f mm total size].\n", path.c_str(), verb,
                                       static_cast<int>( dims[0] ), static_cast<int>( dims[1] ), static_cast<int>( dims[2] ),
                                       volume.m_Size[0], volume.m_Size[1], volume.m_Size[2] );
}

UniformVolume::SmartPtr
VolumeIO::ReadWithFormat( const std::string& path, const bool readData, FileFormatID& format )
{
  // Identification and the readers apply the mount-point rules where they touch the file system, so the path
  // goes to them as given: translated here as well, a rule whose replacement holds its own search text would be
  // applied to its own output.
  format = FileFormat::Identify( path, true );

  // Formats that differ only in layout or byte order share a reader and are told apart by a flag.
  // Fail does not return, so its cases need no break.
  switch ( format )
    {
    case FILEFORMAT_NONEXISTENT:
      Fail( "could not find file", path );
    case FILEFORMAT_NIFTI_DETACHED:
    case FILEFORMAT_NIFTI_SINGLEFILE:
      return VolumeFromFile::ReadNifti( path, format == FILEFORMAT_NIFTI_DETACHED, readData );
    case FILEFORMAT_NRRD:
      return VolumeFromFile::ReadNRRD( path );
    case FILEFORMAT_ANALYZE_HDR:
    case FILEFORMAT_ANALYZE_HDR_BIGENDIAN:
      return VolumeFromFile::ReadAnalyzeHdr( path, format == FILEFORMAT_ANALYZE_HDR_BIGENDIAN, readData );
    case FILEFORMAT_DICOM:
      return VolumeFromFile::ReadDICOM( path );
    case FILEFORMAT_VANDERBILT:
      return VolumeFromFile::ReadVanderbilt( path );
    case FILEFORMAT_BIORAD:
      return VolumeFromFile::ReadBioRad( path );
    default:
      Fail( "unidentified format of file", path );
    }
}

void
VolumeIO::RecordOrigin( UniformVolume& volume, const std::string& path, const FileFormatID format )
{
  volume.SetMetaInfo( "FILESYSTEM_PATH", path );
  volume.SetMetaInfo( "FILEFORMAT_ORIGINAL", FileFormat::Describe( format ) );
  PrintGeometry( "Read", path, volume );
}

UniformVolume::SmartPtr
VolumeIO::Read( const std::string& path )
{
  FileFormatID format;
  const UniformVolume::SmartPtr volume = ReadWithFormat( path, true, format );
  // RecordOrigin dereferences the volume, so a null result from a reader has to be stopped here.
  if ( !volume )
    Fail( "could not read image geometry from", path );
  RecordOrigin( *volume, path, format );

  const TypedArray::SmartPtr& data = volume->GetData();
  if ( !data )
    Fail( "could not read image data from", path );

  const Types::Range<double> range = data->GetRange();
  DebugOutput( 3 ).GetStream().printf( "Data type %s, range [%f .. %f]\n", DataTypeName[data->GetType()],
                                       static_cast<float>( range.m_LowerBound ), static_cast<float>( range.m_UpperBound ) );
  return volume;
}

UniformVolume::SmartPtr
VolumeIO::ReadGrid( const std::string& path )
{
  // A missing or unidentified file ends the reading with its own report, which the one below follows.
  FileFormatID format = FILEFORMAT_UNKNOWN;
  UniformVolume::SmartPtr volume;
  try
    {
      volume = ReadWithFormat( path, false, format );
    }
  catch ( ... )
    {
      volume = UniformVolume::SmartPtr::Null();
    }

  // Reached with null both when a reader returned nothing and when anything was thrown above,
  // including the ExitException from Fail.
  if ( !volume )
    Fail( "could not read image from", path );
  RecordOrigin( *volume, path, format );
  return volume;
}

// The note has to end with an opening quote, because the message goes on with the current code and
// closes it. When the orientation already matches, the result is the given volume itself, not a
// copy.
UniformVolume::SmartPtr
VolumeIO::Reorient( const UniformVolume::SmartPtr& volume, const std::string& orientation, const char* note )
{
  const std::string current = volume->GetMetaInfo( "IMAGE_ORIENTATION" );
  if ( current.empty() )
    {
      StdErr << "WARNING: image does not have valid orientation meta information; cannot reorient.\n";
      return volume;
    }
  if ( current == orientation )
    return volume;

  DebugOutput( 3 ) << note << current << "' to '" << orientation << "'\n";
  return volume->GetReoriented( orientation.c_str() );
}

UniformVolume::SmartPtr
VolumeIO::ReadOriented( const std::string& path, const std::string& orientation )
{
  // Reorient dereferences the volume without a test; Read ends in an exception rather than
  // returning null.
  return Reorient( Read( path ), orientation, "INFO: reorienting image from '" );
}

UniformVolume::SmartPtr
VolumeIO::ReadGridOriented( const std::string& path, const std::string& orientation )
{
  return Reorient( ReadGrid( path ), orientation, "Reorienting image from '" );
}

bool
VolumeIO::Write( const UniformVolume& volume, const std::string& path )
{
  std::string filePath;
  FileFormatID format = VolumeIOFormatOfName( path, filePath );
  if ( format == FILEFORMAT_UNKNOWN )
    {
      StdErr << "Fileformat not recognized; writing single-file NIFTI instead.\n";
      format = FILEFORMAT_NIFTI_SINGLEFILE;
    }

  // The format word has been cut off by now, so only the file name itself is made absolute.
  return Write( volume, format, FileUtils::GetAbsolutePath( filePath ) );
}

bool
VolumeIO::Write( const UniformVolume& volume, const FileFormatID format, const std::string& path )
{
  // Tested before the directories are made, so a volume without data leaves nothing behind on
  // disk.
  if ( !volume.GetData() )
    {
      StdErr << "ERROR: cannot write volume that does not contain any data.\n";
      return false;
    }

  PrintGeometry( "Writing", path, volume );
  FileUtils::RecursiveMkPrefixDir( path, 0755 );

  // A volume read in another orientation is written back in the voxel order of its source file.
  UniformVolume::SmartConstPtr reoriented;
  // A plain pointer that owns nothing: it refers to the caller's volume or to the copy held by
  // reoriented, which is declared outside the try block so that the copy lives until the writer
  // has returned.
  const UniformVolume* toWrite = &volume;
  // With the variable set, whatever its value, the reorientation branch is skipped and the volume
  // is written in the voxel order it has in memory.
  if ( getenv( "PLIX_LEGACY_WRITE_IMAGES_RAS" ) )
    {
      DebugOutput( 1 ) << "INFO: forcing legacy RAS image writing due to set environment variable\n";
    }
  else if ( volume.MetaKeyExists( "IMAGE_ORIENTATION_ORIGINAL" )
            && volume.GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" ) != volume.GetMetaInfo( "IMAGE_ORIENTATION" ) )
    {
      const std::string& original = volume.GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" );
      try
        {
          // If this throws, toWrite still points to the given volume, so the handlers need only
          // report the problem and writing goes on in the current orientation.
          reoriented = volume.GetReoriented( original.c_str() );
          toWrite = reoriented.GetConstPtr();
        }
      catch ( const UniformVolume::AffineMatrixType::SingularMatrixException& )
        {
          StdErr << "ERROR: singular matrix in plix::UniformVolume::GetReoriented(). Writing volume in current orientation.";
        }
      catch ( const Exception& ex )
        {
          StdErr << "ERROR: cannot restore the original orientation '" << original << "' (" << ex.what()
                 << "). Writing volume in current orientation.\n";
        }
    }

  switch ( format )
    {
    case FILEFORMAT_NIFTI_DETACHED:
    case FILEFORMAT_NIFTI_SINGLEFILE:
      // Neither NIfTI format is passed on, so the writer has only the path to tell a header/image
      // pair from a single file.
      return VolumeFromFile::WriteNifti( path, *toWrite );
    case FILEFORMAT_METAIMAGE:
      return VolumeFromFile::WriteMetaImage( path, *toWrite );
    case FILEFORMAT_NRRD:
      return VolumeFromFile::WriteNRRD( path, *toWrite );
    case FILEFORMAT_ANALYZE_HDR:
      return VolumeFromFile::WriteAnalyzeHdr( path, *toWrite );
    default:
      return false;
    }
}

} // namespace plix
