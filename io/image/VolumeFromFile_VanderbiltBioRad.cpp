#include <io/image/VolumeFromFile.h>

#include <io/image/FileConstHeader.h>
#include <io/image/RawDataReader.h>

#include <base/image/AnatomicalOrientationBase.h>

#include <system/CompressedStream.h>
#include <system/Console.h>
#include <system/ExitException.h>
#include <system/MountPoints.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plix
{

namespace
{

/// The number of voxels of a grid whose dimensions come from a file, or 0 when a dimension is below 1 or the
/// count of bytes would not fit a 64-bit number (with an error line either way).
uint64_t
CheckLegacyGrid( const char* formatName, const std::string& path, const long long ( &dims )[3], const size_t itemSize )
{
  if ( dims[0] < 1 || dims[1] < 1 || dims[2] < 1 )
    {
      StdErr << "ERROR: " << formatName << " file " << path << " gives grid dimensions " << dims[0] << " x " << dims[1] << " x " << dims[2]
             << ", but each must be at least 1\n";
      return 0;
    }

  uint64_t pixels = 1;
  uint64_t bytes = 0;
  for ( const long long dim : dims )
    if ( __builtin_mul_overflow( pixels, static_cast<uint64_t>( dim ), &pixels ) )
      pixels = 0;
  if ( !pixels || __builtin_mul_overflow( pixels, static_cast<uint64_t>( itemSize ), &bytes ) || static_cast<size_t>( pixels ) != pixels )
    {
      StdErr << "ERROR: " << formatName << " file " << path << " gives grid dimensions " << dims[0] << " x " << dims[1] << " x " << dims[2]
             << ", more voxels than memory can hold\n";
      return 0;
    }
  return pixels;
}

/// The orientation letters of a Vanderbilt header name where each axis comes from; the grid code names where it
/// points. Head and foot stand for superior and inferior; any other capital letter becomes small, which no
/// valid code holds.
char
VanderbiltOppositeDirection( const char letter )
{
  switch ( letter )
    {
    case 'A':
      return 'P';
    case 'P':
      return 'A';
    case 'L':
      return 'R';
    case 'R':
      return 'L';
    case 'H':
      return 'I';
    case 'F':
      return 'S';
    default:
      return ( letter >= 'A' && letter <= 'Z' ) ? static_cast<char>( letter - 'A' + 'a' ) : letter;
    }
}

/// What a Vanderbilt header says about the grid.
struct VanderbiltHeader
{
  long long m_Dims[3] = { 1, 1, 1 };
  double m_Spacing[3] = { 0, 0, 0 };
  std::string m_Orientation = AnatomicalOrientationBase::ORIENTATION_STANDARD;
};

/// An integer value of the header; the text holds only digits, '.', ':' and blanks, so it is never negative.
long long
VanderbiltInteger( const char* value )
{
  return strtoll( value, nullptr, 10 );
}

/// One line of the header (or a piece of a long one), applied to what was read before.
void
ApplyVanderbiltLine( const char* line, const std::string& path, VanderbiltHeader& header )
{
  char key[33];
  char value[65];
  if ( sscanf( line, "%32[a-zA-Z ]:= %64[0-9.: ]", key, value ) == 2 )
    {
      if ( !strcmp( key, "Columns " ) )
        header.m_Dims[0] = VanderbiltInteger( value );
      else if ( !strcmp( key, "Rows " ) )
        header.m_Dims[1] = VanderbiltInteger( value );
      else if ( !strcmp( key, "Slices " ) )
        header.m_Dims[2] = VanderbiltInteger( value );
      else if ( !strcmp( key, "Pixel size " ) )
        {
          if ( sscanf( value, "%lf : %lf", &header.m_Spacing[0], &header.m_Spacing[1] ) != 2 )
            {
              StdErr << "WARNING: could not determine pixel size from line '" << line << "'\n";
              header.m_Spacing[0] = header.m_Spacing[1] = 1.0;
            }
        }
      else if ( !strcmp( key, "Slice thickness " ) )
        header.m_Spacing[2] = strtod( value, nullptr );
      return;
    }

  char letters[3];
  if ( sscanf( line, "Patient orientation := %c : %c : %c", &letters[0], &letters[1], &letters[2] ) == 3 )
    {
      std::string code;
      for ( const char letter : letters )
        code += VanderbiltOppositeDirection( letter );
      if ( AnatomicalOrientationBase::IsValidOrientation( code.c_str() ) )
        header.m_Orientation = code;
      else
        {
          StdErr << "WARNING: patient orientation '" << std::string( letters, 3 ) << "' in Vanderbilt header " << path
                 << " does not name three different anatomical axes; assuming " << AnatomicalOrientationBase::ORIENTATION_STANDARD << "\n";
          header.m_Orientation = AnatomicalOrientationBase::ORIENTATION_STANDARD;
        }
    }
}

/// The header path up to and including its last '/', plus the fixed name of the data file.
std::string
VanderbiltDataPath( const std::string& headerPath )
{
  const size_t slash = headerPath.rfind( '/' );
  return ( slash == std::string::npos ? std::string() : headerPath.substr( 0, slash + 1 ) ) + "image.bin";
}

} // namespace

UniformVolume::SmartPtr
VolumeFromFile::ReadVanderbilt( const std::string& path )
{
  VanderbiltHeader header;
  {
    FILE* const file = fopen( MountPoints::Translate( path ).c_str(), "r" );
    if ( !file )
      return UniformVolume::SmartPtr::Null();

    // Lines are taken in pieces of at most 95 characters; the rest of a longer line is read as a line of its own.
    char line[96];
    while ( fgets( line, sizeof( line ), file ) )
      ApplyVanderbiltLine( line, path, header );
    fclose( file );
  }

  const uint64_t pixels = CheckLegacyGrid( "Vanderbilt header", path, header.m_Dims, sizeof( int16_t ) );
  if ( !pixels )
    return UniformVolume::SmartPtr::Null();

  const UniformVolume::IndexType dims = UniformVolume::IndexType::FromPointer( header.m_Dims );
  UniformVolume::SmartPtr volume( new UniformVolume( dims, header.m_Spacing[0], header.m_Spacing[1], header.m_Spacing[2] ) );
  volume->SetMetaInfo( "IMAGE_ORIENTATION", header.m_Orientation );
  volume->SetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL", header.m_Orientation );

  const std::string dataPath = VanderbiltDataPath( path );
  const RawDataReader::Result read
      = RawDataReader::Read( dataPath, 0, TYPE_SHORT, static_cast<size_t>( pixels ), std::endian::native == std::endian::little );
  RawDataReader::ReportFailure( "Vanderbilt image file", dataPath, 0, TYPE_SHORT, static_cast<size_t>( pixels ), read, false );
  const TypedArray::SmartPtr data = read.m_Data;
  if ( read.m_Status == RawDataReader::STATUS_CANNOT_OPEN )
    {
      StdErr << "ERROR: cannot open image file " << dataPath << "\n";
      throw ExitException( 1 );
    }
  if ( data )
    volume->SetData( data );
  return volume;
}

namespace
{

constexpr size_t BioRadHeaderBytes = 76;

/// Byte offsets of the header fields that are read.
namespace BioRadField
{
constexpr size_t Nx = 0;
constexpr size_t Ny = 2;
constexpr size_t Npic = 4;
constexpr size_t ByteFormat = 14;
constexpr size_t FileId = 54;
} // namespace BioRadField

constexpr uint16_t BioRadFileId = 12345;

/// Each note is a header of its own and a text of fixed length, not necessarily terminated.
constexpr size_t BioRadNoteHeaderBytes = 16;
constexpr size_t BioRadNoteTextBytes = 80;

/// The notes that give the spacing of the x, y and z axis as their third number.
const char* const BioRadAxisNoteFormats[3] = { "AXIS_2 %20lf %20lf %20lf", "AXIS_3 %20lf %20lf %20lf", "AXIS_4 %20lf %20lf %20lf" };

/// The spacings that the notes after the data give, and which axes run backward; a note cut short by the end of
/// the file is not read.
void
ReadBioRadNotes( const std::string& path, const uint64_t notesOffset, double ( &spacing )[3], bool ( &reversed )[3] )
{
  CompressedStream stream( path );
  if ( !stream.IsValid() || stream.Seek( static_cast<int64_t>( notesOffset ), SEEK_CUR ) < 0 )
    return;

  char note[BioRadNoteHeaderBytes + BioRadNoteTextBytes];
  while ( stream.Read( note, sizeof( note ), 1 ) == 1 )
    {
      char text[BioRadNoteTextBytes + 1];
      memcpy( text, note + BioRadNoteHeaderBytes, BioRadNoteTextBytes );
      text[BioRadNoteTextBytes] = 0;

      for ( int axis = 0; axis < 3; ++axis )
        {
          double first, second, third;
          if ( sscanf( text, BioRadAxisNoteFormats[axis], &first, &second, &third ) != 3 )
            continue;
          if ( !std::isfinite( third ) )
            {
              StdErr << "WARNING: ignoring axis note '" << text << "' of BioRad file " << path << ": its spacing is not a finite number\n";
              continue;
            }
          spacing[axis] = std::fabs( third );
          reversed[axis] = ( third < 0 );
        }
    }
}

} // namespace

UniformVolume::SmartPtr
VolumeFromFile::ReadBioRad( const std::string& path )
{
  char buffer[BioRadHeaderBytes];
  {
    CompressedStream stream( path );
    if ( !stream.IsValid() || stream.Read( buffer, sizeof( buffer ), 1 ) != 1 )
      {
        StdErr << "ERROR: cannot read header from BioRad file " << path << ". Bailing out.\n";
        return UniformVolume::SmartPtr::Null();
      }
  }

  const FileConstHeader header( buffer, std::endian::native != std::endian::little );
  if ( header.GetField<uint16_t>( BioRadField::FileId ) != BioRadFileId )
    {
      StdErr << "ERROR: BioRad file " << path << " has invalid magic number. Bailing out.\n";
      return UniformVolume::SmartPtr::Null();
    }

  const long long dimsRead[3] = { header.GetField<uint16_t>( BioRadField::Nx ), header.GetField<uint16_t>( BioRadField::Ny ),
                                  header.GetField<int16_t>( BioRadField::Npic ) };
  const ScalarDataType type = header.GetField<int16_t>( BioRadField::ByteFormat ) ? TYPE_BYTE : TYPE_USHORT;
  const uint64_t pixels = CheckLegacyGrid( "BioRad", path, dimsRead, TypeItemSize( type ) );
  if ( !pixels )
    return UniformVolume::SmartPtr::Null();

  const RawDataReader::Result read
      = RawDataReader::Read( path, BioRadHeaderBytes, type, static_cast<size_t>( pixels ), std::endian::native != std::endian::little );
  RawDataReader::ReportFailure( "BioRad file", path, BioRadHeaderBytes, type, static_cast<size_t>( pixels ), read, false );
  const TypedArray::SmartPtr data = read.m_Data;
  if ( read.m_Status == RawDataReader::STATUS_CANNOT_OPEN )
    StdErr << "ERROR: cannot open BioRad file " << path << " again to read its data\n";

  double spacing[3] = { 1.0, 1.0, 1.0 };
  bool reversed[3] = { false, false, false };
  if ( data )
    ReadBioRadNotes( path, BioRadHeaderBytes + pixels * TypeItemSize( type ), spacing, reversed );

  const UniformVolume::IndexType dims = UniformVolume::IndexType::FromPointer( dimsRead );
  UniformVolume::SmartPtr volume( new UniformVolume( dims, spacing[0], spacing[1], spacing[2], data ) );
  if ( data )
    {
      const char axisNames[3] = { 'x', 'y', 'z' };
      for ( int axis = 0; axis < 3; ++axis )
        if ( reversed[axis] )
          {
            StdErr << "WARNING: " << axisNames[axis] << " pixel spacing is negative. Resulting volume will be mirrored accordingly.\n";
            volume->ApplyMirrorPlane( axis );
          }
    }
  return volume;
}

} // namespace plix
