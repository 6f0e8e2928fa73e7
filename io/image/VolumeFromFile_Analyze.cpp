#include <io/image/VolumeFromFile.h>

#include <io/image/AnalyzeFamilyGrid.h>
#include <io/image/FileConstHeader.h>
#include <io/image/FileHeader.h>
#include <io/image/ImageFileWriter.h>
#include <io/image/RawDataReader.h>
#include <io/image/VolumeIO.h>

#include <base/image/AnatomicalOrientationBase.h>

#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/MountPoints.h>
#include <system/StagedFile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <sys/stat.h>

namespace plix
{

namespace
{

constexpr size_t AnalyzeHeaderBytes = 348;

/// Byte offsets of the fields of the Analyze 7.5 header that are read or written.
namespace AnalyzeField
{
constexpr size_t SizeofHdr = 0;
constexpr size_t Extents = 32;
constexpr size_t SessionError = 36;
constexpr size_t Regular = 38;
constexpr size_t Dim = 40;
constexpr size_t Datatype = 70;
constexpr size_t Bitpix = 72;
constexpr size_t Pixdim = 76;
constexpr size_t VoxOffset = 108;
constexpr size_t CalMax = 124;
constexpr size_t CalMin = 128;
constexpr size_t GlMax = 140;
constexpr size_t GlMin = 144;
constexpr size_t Descrip = 148;
constexpr size_t DescripBytes = 80;
constexpr size_t Orient = 252;
/// The smin field, which this system's writer fills with a marker of its orientation convention.
constexpr size_t Marker = 344;
} // namespace AnalyzeField

/// Headers with this marker follow the system's own orientation table; all others the legacy one.
constexpr const char AnalyzeOrientationMarker[] = "VKD1";

/// Largest grid dimension that the header's signed 16-bit fields hold.
constexpr long long AnalyzeMaxDimension = 32767;

const struct
{
  short m_Code;
  short m_Bits;
  ScalarDataType m_Type;
} AnalyzeDataTypes[] = {
  { 2, 8, TYPE_BYTE },    { 4, 16, TYPE_SHORT },  { 132, 16, TYPE_USHORT }, { 8, 32, TYPE_INT },
  { 136, 32, TYPE_UINT }, { 16, 32, TYPE_FLOAT }, { 64, 64, TYPE_DOUBLE },
};

/// Orientation codes of the orient field 0 to 5, with the marker and without it.
const char* const AnalyzeMarkedOrientations[] = { "LAS", "LSA", "ASL", "LPS", "LIA", "AIL" };
const char* const AnalyzeLegacyOrientations[] = { "RAS", "RIP", "AIR", "RAI", "RSA", "AIL" };

/// What the writer can produce: the first three codes of each table, null-terminated for the closest match.
const char* const supportedOrientations[] = { "LAS", "LSA", "ASL", nullptr };
const char* const supportedOrientationsLegacy[] = { "RAS", "RIP", "AIR", nullptr };

/// The grid dimensions and spacings, checked before anything is built from them; one line on failure.
bool
CheckAnalyzeGeometry( const FileConstHeader& header, const std::string& path, short dims[8], float pixdim[8] )
{
  header.GetArray( dims, AnalyzeField::Dim, 8 );
  header.GetArray( pixdim, AnalyzeField::Pixdim, 8 );
  return AnalyzeFamilyGrid::Check( dims, pixdim, path );
}

/// The orientation of the grid by the orient field and the convention that the marker names; empty when the
/// field holds no known code.
std::string
ReadAnalyzeOrientation( const FileConstHeader& header, const std::string& path )
{
  const bool marked = header.CompareFieldStringN( AnalyzeField::Marker, AnalyzeOrientationMarker, 4 );
  const unsigned char orient = header.GetField<unsigned char>( AnalyzeField::Orient );

  std::string code;
  if ( orient < 6 )
    code = marked ? AnalyzeMarkedOrientations[orient] : AnalyzeLegacyOrientations[orient];
  else
    StdErr << "WARNING: unsupported slice orientation " << static_cast<int>( orient ) << " in Analyze file " << path << "\n";

  if ( !marked )
    StdErr << "INFO: reading Analyze hdr/img in legacy orientation mode, assuming " << code << " axes\n";
  return code;
}

/// The data array of the volume, or a report of why there is none.
void
ReadAnalyzeData( const FileConstHeader& header, const std::string& path, const bool bigEndian, UniformVolume& volume )
{
  const short datatype = header.GetField<short>( AnalyzeField::Datatype );
  ScalarDataType type = TYPE_NONE;
  for ( const auto& entry : AnalyzeDataTypes )
    if ( entry.m_Code == datatype )
      type = entry.m_Type;
  if ( type == TYPE_NONE )
    {
      StdErr << "ERROR: unsupported data type " << datatype << " in Analyze file " << path << "\n";
      return;
    }

  const std::optional<std::string> imagePath = VolumeFromFile::GetPairImagePath( path );
  if ( !imagePath )
    {
      StdErr << "ERROR: Analyze header file " << path << " does not end in \".hdr\", so its image file is unknown\n";
      return;
    }

  const float voxOffset = header.GetField<float>( AnalyzeField::VoxOffset );
  if ( !( voxOffset >= 0 && voxOffset < 0x1p62f ) )
    {
      StdErr << "ERROR: data offset " << voxOffset << " in Analyze file " << path << " is not a position in a file\n";
      return;
    }
  const uint64_t offset = static_cast<uint64_t>( voxOffset );

  const TypedArray::SmartPtr data
      = RawDataReader::ReadImageFile( "Analyze", *imagePath, offset, type, volume.GetNumberOfPixels(), bigEndian );
  if ( data )
    volume.SetData( data );
}

} // namespace

UniformVolume::SmartPtr
VolumeFromFile::ReadAnalyzeHdr( const std::string& path, const bool bigEndian, const bool readData )
{
  // A compressed header is never looked into; only its image file may be compressed.
  char buffer[AnalyzeHeaderBytes];
  {
    FILE* const file = fopen( MountPoints::Translate( path ).c_str(), "rb" );
    if ( !file )
      {
        StdErr << "ERROR: could not open Analyze header file " << path << "\n";
        return UniformVolume::SmartPtr::Null();
      }
    const size_t got = fread( buffer, 1, sizeof( buffer ), file );
    fclose( file );
    if ( got != sizeof( buffer ) )
      {
        StdErr << "ERROR: could not read " << sizeof( buffer ) << " bytes from header file " << path << "\n";
        return UniformVolume::SmartPtr::Null();
      }
  }

  const FileConstHeader header( buffer, bigEndian );
  short dims[8];
  float pixdim[8];
  if ( !CheckAnalyzeGeometry( header, path, dims, pixdim ) )
    return UniformVolume::SmartPtr::Null();

  const UniformVolume::SmartPtr volume = AnalyzeFamilyGrid::MakeVolume( dims, pixdim );

  // The default matrix (spacings on the diagonal) lies in the space of the file's orientation; the voxels stay in
  // file order.
  const std::string orientation = ReadAnalyzeOrientation( header, path );
  if ( !orientation.empty() )
    {
      volume->SetMetaInfo( "IMAGE_ORIENTATION", orientation );
      volume->SetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL", orientation );
      volume->SetMetaInfo( "SPACE", orientation );
      volume->SetMetaInfo( "SPACE_ORIGINAL", orientation );
      volume->ChangeCoordinateSpace( AnatomicalOrientationBase::ORIENTATION_STANDARD );
    }

  char description[AnalyzeField::DescripBytes + 1] = {};
  header.GetFieldString( AnalyzeField::Descrip, description, AnalyzeField::DescripBytes );
  if ( description[0] )
    volume->SetMetaInfo( "IMAGE_DESCRIPTION", description );

  if ( readData )
    ReadAnalyzeData( header, path, bigEndian, *volume );
  return volume;
}

namespace
{

/// An integer header field from a value of any range.
int
ClampToAnalyzeInt( const double value )
{
  if ( !( value > std::numeric_limits<int>::min() ) )
    return std::numeric_limits<int>::min();
  if ( !( value < std::numeric_limits<int>::max() ) )
    return std::numeric_limits<int>::max();
  return static_cast<int>( value );
}

void
MakeAnalyzeHeader( char ( &buffer )[AnalyzeHeaderBytes], const UniformVolume& volume, const TypedArray& data, const int orient,
                   const bool legacy )
{
  memset( buffer, 0, sizeof( buffer ) );
  FileHeader header( buffer, false );

  header.StoreField<int>( AnalyzeField::SizeofHdr, AnalyzeHeaderBytes );
  header.StoreField<int>( AnalyzeField::Extents, 16384 );
  header.StoreField<short>( AnalyzeField::SessionError, 0 );
  header.StoreField<char>( AnalyzeField::Regular, 'r' );

  const short dims[8] = {
    4, static_cast<short>( volume.m_Dims[0] ), static_cast<short>( volume.m_Dims[1] ), static_cast<short>( volume.m_Dims[2] ), 1, 0, 0, 0
  };
  for ( int n = 0; n < 8; ++n )
    header.StoreField<short>( AnalyzeField::Dim + 2 * n, dims[n] );
  for ( int axis = 0; axis < 3; ++axis )
    header.StoreField<float>( AnalyzeField::Pixdim + 4 * ( 1 + axis ), static_cast<float>( volume.m_Delta[axis] ) );
  header.StoreField<float>( AnalyzeField::Pixdim + 4 * 4, 1.0f );
  header.StoreField<float>( AnalyzeField::Pixdim + 4 * 5, 1.0f );
  header.StoreField<float>( AnalyzeField::VoxOffset, 0.0f );

  for ( const auto& entry : AnalyzeDataTypes )
    if ( entry.m_Type == data.GetType() )
      {
        header.StoreField<short>( AnalyzeField::Datatype, entry.m_Code );
        header.StoreField<short>( AnalyzeField::Bitpix, entry.m_Bits );
      }

  const Types::Range<double> range = data.GetRange();
  header.StoreField<float>( AnalyzeField::CalMax, static_cast<float>( range.m_UpperBound ) );
  header.StoreField<float>( AnalyzeField::CalMin, static_cast<float>( range.m_LowerBound ) );
  header.StoreField<int>( AnalyzeField::GlMax, ClampToAnalyzeInt( range.m_UpperBound ) );
  header.StoreField<int>( AnalyzeField::GlMin, ClampToAnalyzeInt( range.m_LowerBound ) );

  if ( volume.MetaKeyExists( "IMAGE_DESCRIPTION" ) )
    header.StoreFieldString( AnalyzeField::Descrip, volume.GetMetaInfo( "IMAGE_DESCRIPTION" ).c_str(), AnalyzeField::DescripBytes );

  header.StoreField<unsigned char>( AnalyzeField::Orient, static_cast<unsigned char>( orient ) );
  if ( !legacy )
    memcpy( buffer + AnalyzeField::Marker, AnalyzeOrientationMarker, 4 );
}

/// Writes the staged image file, plain or compressed; false after a message when it could not be written whole.
bool
WriteAnalyzeImageFile( StagedFile& file, const std::string& imagePath, const bool compressed, const TypedArray& data )
{
  const ImageFileWriter::Piece voxels = { data.GetDataPtr(), data.GetDataSizeBytes() };
  if ( compressed )
    {
      struct stat status;
      if ( !stat( imagePath.c_str(), &status ) )
        StdErr << "WARNING: Analyze img file '" << imagePath << "' will be written compressed, but uncompressed file exists!\n";
      return ImageFileWriter::WriteGzipReporting( file, "w9", { voxels } ) == ImageFileWriter::STATUS_OK;
    }

  const ImageFileWriter::Result result = ImageFileWriter::WritePlain( file, { voxels } );
  if ( result.m_Status == ImageFileWriter::STATUS_OK )
    return true;
  if ( result.m_Status == ImageFileWriter::STATUS_CANNOT_OPEN )
    StdErr << "ERROR: could not open file '" << imagePath << "' for writing\n";
  else
    StdErr << "ERROR: could not write file '" << imagePath << "': " << strerror( result.m_Errno ) << "\n";
  return false;
}

} // namespace

bool
VolumeFromFile::WriteAnalyzeHdr( const std::string& pathAsGiven, const UniformVolume& volume )
{
  // A ".gz" after the header name asks for a compressed image file; the header itself is always plain.
  std::string path = pathAsGiven;
  bool compressed = VolumeIO::GetWriteCompressed();
  if ( path.ends_with( ".gz" ) )
    {
      path.resize( path.size() - 3 );
      compressed = true;
    }
  if ( !path.ends_with( ".hdr" ) )
    {
      StdErr << "ERROR: Analyze header file name " << pathAsGiven
             << " does not end in \".hdr\", so its image file would have no name of its own; nothing written\n";
      return false;
    }
  const std::string imagePath = path.substr( 0, path.size() - 4 ) + ".img";

  const bool legacy = getenv( "PLIX_LEGACY_ANALYZE_IO" ) || getenv( "ZEV_LEGACY_ANALYZE_IO" );
  const char* const* const supported = legacy ? supportedOrientationsLegacy : supportedOrientations;
  std::string current = volume.GetMetaInfo( "IMAGE_ORIENTATION" );
  if ( current.empty() )
    current = "LAS";
  std::string original = volume.GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" );
  if ( original.empty() )
    original = current;
  const char* const target = AnatomicalOrientationBase::GetClosestOrientation( original.c_str(), supported );
  int orient = 0;
  while ( strcmp( supported[orient], target ) )
    ++orient;

  // The header holds only an orientation code, so the voxels are brought into an orientation that it can name.
  UniformVolume::SmartConstPtr reoriented;
  const UniformVolume* toWrite = &volume;
  if ( current != target )
    {
      DebugOutput( 2 ) << "INFO: WriteAnalyzeHdr will reorient output volume from '" << current << "' to '" << target << "'\n";
      try
        {
          reoriented = volume.GetReoriented( target );
        }
      catch ( const Exception& ex )
        {
          StdErr << "ERROR: cannot reorient volume from '" << current << "' to '" << target << "' for Analyze file " << pathAsGiven << " ("
                 << ex.what() << "); nothing written\n";
          return false;
        }
      toWrite = reoriented.GetConstPtr();
    }

  const TypedArray::SmartConstPtr& stored = toWrite->GetData();
  if ( !stored )
    return false;

  const UniformVolume::IndexType& dims = toWrite->GetDims();
  if ( dims.MaxValue() > AnalyzeMaxDimension )
    {
      StdErr << "ERROR: cannot write Analyze file " << pathAsGiven << ": its grid of " << dims[0] << " x " << dims[1] << " x " << dims[2]
             << " exceeds the largest dimension " << AnalyzeMaxDimension << " that the header holds\n";
      return false;
    }

  // Analyze has no signed 8-bit type; signed 16-bit holds every value.
  TypedArray::SmartConstPtr data = stored;
  if ( stored->GetType() == TYPE_CHAR )
    {
      StdErr << "WARNING: Analyze files hold no signed 8-bit data; writing signed 16-bit values to " << pathAsGiven << "\n";
      data = stored->Convert( TYPE_SHORT );
    }

  char header[AnalyzeHeaderBytes];
  MakeAnalyzeHeader( header, *toWrite, *data, orient, legacy );

  // Both files are staged and appear together, the image file first, so that a header appears only beside its
  // complete image file.
  StagedFile imageFile( compressed ? imagePath + ".gz" : imagePath );
  if ( !WriteAnalyzeImageFile( imageFile, imagePath, compressed, *data ) )
    return false;

  StagedFile headerFile( path );
  const ImageFileWriter::Result result = ImageFileWriter::WritePlain( headerFile, { { header, sizeof( header ) } } );
  if ( result.m_Status == ImageFileWriter::STATUS_CANNOT_OPEN )
    StdErr << "ERROR: could not open file '" << path << "' for writing\n";
  else if ( result.m_Status != ImageFileWriter::STATUS_OK )
    StdErr << "ERROR: could not write " << AnalyzeHeaderBytes << " bytes to header file " << path << "\n";
  return ( result.m_Status == ImageFileWriter::STATUS_OK ) && ImageFileWriter::CommitReporting( imageFile )
         && ImageFileWriter::CommitReporting( headerFile );
}

} // namespace plix
