#include <io/image/VolumeFromFile.h>

#include <io/image/AnalyzeFamilyGrid.h>
#include <io/image/FileConstHeader.h>
#include <io/image/ImageFileWriter.h>
#include <io/image/RawDataReader.h>
#include <io/image/VolumeIO.h>

#include <system/CompressedStream.h>
#include <system/Console.h>
#include <system/StagedFile.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <nifti/nifti1_io.h>

namespace plix
{

namespace
{

static_assert( sizeof( nifti_1_header ) == 348, "the NIfTI-1 header is 348 bytes in every file" );

/// A header with the empty extension flag after it: where the data of a single file begin.
constexpr size_t HeaderWithExtensionBytes = 352;

constexpr short IntentLabel = 1002;
constexpr short IntentNeuroName = 1003;

/// Largest grid dimension that the header's signed 16-bit fields hold.
constexpr long long MaxDimension = 32767;

/// NIfTI data-type codes and the element types they are read as and written from.
const struct
{
  short m_Code;
  short m_Bits;
  ScalarDataType m_Type;
} DataTypes[] = {
  { DT_UNSIGNED_CHAR, 8, TYPE_BYTE }, { DT_INT8, 8, TYPE_CHAR },    { DT_SIGNED_SHORT, 16, TYPE_SHORT }, { DT_UINT16, 16, TYPE_USHORT },
  { DT_SIGNED_INT, 32, TYPE_INT },    { DT_UINT32, 32, TYPE_UINT }, { DT_FLOAT, 32, TYPE_FLOAT },        { DT_DOUBLE, 64, TYPE_DOUBLE },
};

ScalarDataType
ScalarTypeOfNifti( const short datatype )
{
  for ( const auto& entry : DataTypes )
    if ( entry.m_Code == datatype )
      return entry.m_Type;
  return TYPE_NONE;
}

const char* const SpaceUnits[] = { nullptr, "m", "mm", "micron" };

const struct
{
  const char* m_Name;
  char m_Code;
} SliceOrders[] = {
  { "SEQ-INC", NIFTI_SLICE_SEQ_INC }, { "SEQ-DEC", NIFTI_SLICE_SEQ_DEC },   { "ALT-INC", NIFTI_SLICE_ALT_INC },
  { "ALT-DEC", NIFTI_SLICE_ALT_DEC }, { "ALT-INC2", NIFTI_SLICE_ALT_INC2 }, { "ALT-DEC2", NIFTI_SLICE_ALT_DEC2 },
};

/// The header's dimensions and spacings, checked before anything is built from them. On failure one line
/// says what is wrong and false is returned.
bool
CheckGeometry( const FileConstHeader& header, const std::string& path, short dims[8], float pixdim[8] )
{
  header.GetArray( dims, offsetof( nifti_1_header, dim ), 8 );
  header.GetArray( pixdim, offsetof( nifti_1_header, pixdim ), 8 );

  if ( dims[0] < 1 || dims[0] > 7 )
    {
      StdErr << "ERROR: number of dimensions " << dims[0] << " in file " << path << " lies outside 1 to 7 in either byte order\n";
      return false;
    }
  return AnalyzeFamilyGrid::Check( dims, pixdim, path );
}

/// The sform as an index-to-physical matrix (points as row vectors).
UniformVolume::AffineMatrixType
ReadSform( const FileConstHeader& header )
{
  float rows[3][4];
  header.GetArray( rows[0], offsetof( nifti_1_header, srow_x ), 4 );
  header.GetArray( rows[1], offsetof( nifti_1_header, srow_y ), 4 );
  header.GetArray( rows[2], offsetof( nifti_1_header, srow_z ), 4 );

  UniformVolume::AffineMatrixType matrix = UniformVolume::AffineMatrixType::Identity();
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 3; ++j )
      matrix[i][j] = rows[j][i];
  return matrix;
}

/// The qform as an index-to-physical matrix; the quaternion arithmetic works in columns, ours in rows.
UniformVolume::AffineMatrixType
ReadQform( const FileConstHeader& header, const float pixdim[8] )
{
  float q[6];
  header.GetArray( q, offsetof( nifti_1_header, quatern_b ), 6 );
  const float qfac = ( pixdim[0] < 0 ) ? -1.0f : 1.0f;
  const mat44 columns = nifti_quatern_to_mat44( q[0], q[1], q[2], q[3], q[4], q[5], pixdim[1], pixdim[2], pixdim[3], qfac );

  UniformVolume::AffineMatrixType matrix;
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      matrix[i][j] = columns.m[j][i];
  return matrix;
}

/// Whether the header fields of a transform in use (its code positive) are finite numbers; one that is not would
/// place every voxel nowhere. False after a message naming the first field that is not.
bool
CheckTransformFields( const FileConstHeader& header, const char* const transform, const size_t offset, const char* const names[],
                      const int count, const std::string& path )
{
  for ( int n = 0; n < count; ++n )
    {
      const float value = header.GetField<float>( offset + n * sizeof( float ) );
      if ( !std::isfinite( value ) )
        {
          StdErr << "ERROR: " << transform << " field " << names[n] << " is " << value << " in Nifti file " << path
                 << ", but must be finite\n";
          return false;
        }
    }
  return true;
}

/// The sform and qform go into the alternative matrices under minus and plus their codes; which one places
/// the grid follows the codes: a qform of code 1 (scanner space) wins, else an sform of code 1, else whichever
/// exists, and with a negative qform code an sform of another kind is not trusted either. False after a message
/// when a transform in use is not finite.
bool
ReadTransforms( const FileConstHeader& header, const float pixdim[8], const std::string& path, UniformVolume& volume )
{
  const short qformCode = header.GetField<short>( offsetof( nifti_1_header, qform_code ) );
  const short sformCode = header.GetField<short>( offsetof( nifti_1_header, sform_code ) );

  // The three rows of the sform follow each other, as do the quaternion and the offset of the qform.
  static const char* const sformNames[] = { "srow_x[0]", "srow_x[1]", "srow_x[2]", "srow_x[3]", "srow_y[0]", "srow_y[1]",
                                            "srow_y[2]", "srow_y[3]", "srow_z[0]", "srow_z[1]", "srow_z[2]", "srow_z[3]" };
  static const char* const qformNames[] = { "quatern_b", "quatern_c", "quatern_d", "qoffset_x", "qoffset_y", "qoffset_z" };
  static_assert( offsetof( nifti_1_header, srow_z ) - offsetof( nifti_1_header, srow_x ) == 8 * sizeof( float ) );
  static_assert( offsetof( nifti_1_header, qoffset_z ) - offsetof( nifti_1_header, quatern_b ) == 5 * sizeof( float ) );
  if ( ( sformCode > 0 && !CheckTransformFields( header, "sform", offsetof( nifti_1_header, srow_x ), sformNames, 12, path ) )
       || ( qformCode > 0 && !CheckTransformFields( header, "qform", offsetof( nifti_1_header, quatern_b ), qformNames, 6, path ) ) )
    return false;

  if ( sformCode > 0 )
    {
      const UniformVolume::AffineMatrixType sform = ReadSform( header );
      if ( sformCode == 1 || qformCode == 0 )
        volume.m_IndexToPhysicalMatrix = sform;
      volume.m_AlternativeIndexToPhysicalMatrices[-sformCode] = sform;
    }

  if ( qformCode > 0 )
    {
      const UniformVolume::AffineMatrixType qform = ReadQform( header, pixdim );
      if ( qformCode == 1 || sformCode != 1 )
        volume.m_IndexToPhysicalMatrix = qform;
      volume.m_AlternativeIndexToPhysicalMatrices[qformCode] = qform;
    }
  return true;
}

/// Where the data of a single file begin. Old writers left the offset 0, meaning right after the header and its
/// extension flag; other offsets inside the header, or offsets that are no file position at all, are refused.
bool
GetSingleFileDataOffset( const FileConstHeader& header, const std::string& path, uint64_t& offset )
{
  const float voxOffset = header.GetField<float>( offsetof( nifti_1_header, vox_offset ) );
  if ( !( voxOffset >= 0 && voxOffset < 0x1p62f ) )
    {
      StdErr << "ERROR: data offset " << voxOffset << " in Nifti file " << path << " is not a position in a file\n";
      return false;
    }
  if ( voxOffset == 0 )
    {
      offset = HeaderWithExtensionBytes;
      return true;
    }
  if ( voxOffset < HeaderWithExtensionBytes )
    {
      StdErr << "ERROR: data offset " << voxOffset << " in Nifti file " << path << " lies inside the " << HeaderWithExtensionBytes
             << "-byte header\n";
      return false;
    }
  offset = static_cast<uint64_t>( voxOffset );
  return true;
}

/// The image file of a header/image pair, or a report of why there is none.
std::optional<std::string>
PairImagePath( const std::string& headerPath )
{
  const std::optional<std::string> imagePath = VolumeFromFile::GetPairImagePath( headerPath );
  if ( !imagePath )
    StdErr << "ERROR: Nifti header file " << headerPath
           << " of a header/image pair does not end in \".hdr\", so its image file is unknown\n";
  return imagePath;
}

/// The data array of the volume, or a report of why there is none.
void
ReadData( const FileConstHeader& header, const std::string& path, const bool detached, const bool swap, UniformVolume& volume )
{
  const short datatype = header.GetField<short>( offsetof( nifti_1_header, datatype ) );
  const ScalarDataType type = ScalarTypeOfNifti( datatype );
  if ( type == TYPE_NONE )
    {
      StdErr << "ERROR: unsupported data type " << datatype << " in Nifti file " << path << "\n";
      return;
    }

  std::string imagePath = path;
  uint64_t offset = 0;
  if ( detached )
    {
      const std::optional<std::string> pairImagePath = PairImagePath( path );
      if ( !pairImagePath )
        return;
      imagePath = *pairImagePath;
    }
  else if ( !GetSingleFileDataOffset( header, path, offset ) )
    return;

  const TypedArray::SmartPtr data = RawDataReader::ReadImageFile( "Nifti", imagePath, offset, type, volume.GetNumberOfPixels(), swap );
  if ( !data )
    return;

  const short intent = header.GetField<short>( offsetof( nifti_1_header, intent_code ) );
  data->SetDataClass( ( intent == IntentLabel || intent == IntentNeuroName ) ? DATACLASS_LABEL : DATACLASS_GREY );
  volume.SetData( data );
}

} // namespace

UniformVolume::SmartPtr
VolumeFromFile::ReadNifti( const std::string& path, const bool detached, const bool readData )
{
  char buffer[sizeof( nifti_1_header )];
  {
    CompressedStream stream( path );
    if ( !stream.IsValid() )
      {
        StdErr << "ERROR: could not open Nifti header file " << path << "\n";
        return UniformVolume::SmartPtr::Null();
      }
    if ( stream.Read( buffer, 1, sizeof( buffer ) ) != static_cast<ssize_t>( sizeof( buffer ) ) )
      {
        StdErr << "ERROR: could not read " << sizeof( buffer ) << " bytes from header file " << path << "\n";
        return UniformVolume::SmartPtr::Null();
      }
  }

  // The number of dimensions is small in the writer's byte order, so it tells whether every field is swapped.
  const short dim0 = FileConstHeader( buffer, false ).GetField<short>( offsetof( nifti_1_header, dim ) );
  const bool swap = ( dim0 < 1 ) || ( dim0 > 7 );
  const FileConstHeader header( buffer, swap );

  short dims[8];
  float pixdim[8];
  if ( !CheckGeometry( header, path, dims, pixdim ) )
    return UniformVolume::SmartPtr::Null();

  const UniformVolume::SmartPtr volume = AnalyzeFamilyGrid::MakeVolume( dims, pixdim );
  volume->SetMetaInfo( "SPACE", "RAS" );
  volume->SetMetaInfo( "SPACE_ORIGINAL", "RAS" );

  const int spaceUnits = header.GetField<char>( offsetof( nifti_1_header, xyzt_units ) ) & 0x07;
  if ( spaceUnits >= 1 && spaceUnits <= 3 )
    volume->SetMetaInfo( "SPACE_UNITS_STRING", SpaceUnits[spaceUnits] );

  if ( !ReadTransforms( header, pixdim, path, *volume ) )
    return UniformVolume::SmartPtr::Null();

  const std::string orientation = volume->GetOrientationFromDirections();
  volume->SetMetaInfo( "IMAGE_ORIENTATION", orientation );
  volume->SetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL", orientation );

  char description[81] = {};
  header.GetFieldString( offsetof( nifti_1_header, descrip ), description, 80 );
  if ( description[0] )
    volume->SetMetaInfo( "IMAGE_DESCRIPTION", description );

  if ( readData )
    ReadData( header, path, detached, swap, *volume );
  return volume;
}

namespace
{

/// Quaternion form of an index-to-physical matrix. The voxel sizes that the conversion finds are dropped:
/// pixdim keeps the volume's spacings, which the matrix was made from.
void
MatrixToNiftiQform( nifti_1_header& header, const UniformVolume::AffineMatrixType& matrix )
{
  mat44 columns;
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      columns.m[i][j] = static_cast<float>( matrix[j][i] );

  float dx, dy, dz;
  nifti_mat44_to_quatern( columns, &header.quatern_b, &header.quatern_c, &header.quatern_d, &header.qoffset_x, &header.qoffset_y,
                          &header.qoffset_z, &dx, &dy, &dz, &header.pixdim[0] );
}

void
MatrixToNiftiSform( nifti_1_header& header, const UniformVolume::AffineMatrixType& matrix )
{
  for ( int i = 0; i < 4; ++i )
    {
      header.srow_x[i] = static_cast<float>( matrix[i][0] );
      header.srow_y[i] = static_cast<float>( matrix[i][1] );
      header.srow_z[i] = static_cast<float>( matrix[i][2] );
    }
}

char
SpaceUnitsCode( const std::string& units )
{
  if ( units == "mm" )
    return NIFTI_UNITS_MM;
  if ( units == "micron" || units == "um" )
    return NIFTI_UNITS_MICRON;
  if ( units == "m" || units == "meter" )
    return NIFTI_UNITS_METER;
  return NIFTI_UNITS_UNKNOWN;
}

/// The qform and sform from the alternative matrices (the largest qform code and the sform code nearest to
/// zero win); without either, the index-to-physical matrix as qform of scanner space.
void
WriteTransforms( nifti_1_header& header, const UniformVolume& volume )
{
  for ( const auto& [key, matrix] : volume.m_AlternativeIndexToPhysicalMatrices )
    {
      if ( key > 0 )
        {
          header.qform_code = static_cast<short>( key );
          MatrixToNiftiQform( header, matrix );
        }
      else if ( key < 0 )
        {
          header.sform_code = static_cast<short>( -key );
          MatrixToNiftiSform( header, matrix );
        }
    }

  if ( !header.qform_code && !header.sform_code )
    {
      header.qform_code = NIFTI_XFORM_SCANNER_ANAT;
      MatrixToNiftiQform( header, volume.m_IndexToPhysicalMatrix );
    }
}

void
WriteSliceInformation( nifti_1_header& header, const UniformVolume& volume )
{
  if ( volume.MetaKeyExists( "IMAGE_SLICE_PEDIRECTION" ) )
    header.dim_info
        = ( volume.GetMetaInfo( "IMAGE_SLICE_PEDIRECTION" ) == "COL" ) ? FPS_INTO_DIM_INFO( 1, 2, 3 ) : FPS_INTO_DIM_INFO( 2, 1, 3 );

  if ( volume.MetaKeyExists( "IMAGE_SLICEORDER" ) )
    {
      if ( !header.dim_info )
        header.dim_info = FPS_INTO_DIM_INFO( 0, 0, 3 );

      const std::string& order = volume.GetMetaInfo( "IMAGE_SLICEORDER" );
      for ( const auto& entry : SliceOrders )
        if ( order == entry.m_Name )
          header.slice_code = entry.m_Code;

      header.slice_start = 0;
      header.slice_end = header.dim[3] - 1;
      header.slice_duration = static_cast<float>( strtod( volume.GetMetaInfo( "IMAGE_SLICEDURATION" ).c_str(), nullptr ) / 1000 );
      header.xyzt_units += NIFTI_UNITS_SEC;
    }
}

nifti_1_header
MakeHeader( const UniformVolume& volume, const TypedArray& data, const bool detached )
{
  nifti_1_header header;
  memset( &header, 0, sizeof( header ) );

  header.sizeof_hdr = sizeof( header );
  header.dim[0] = 3;
  for ( int axis = 0; axis < 3; ++axis )
    {
      header.dim[1 + axis] = static_cast<short>( volume.m_Dims[axis] );
      header.pixdim[1 + axis] = static_cast<float>( volume.m_Delta[axis] );
    }
  for ( int axis = 4; axis < 8; ++axis )
    header.dim[axis] = 1;
  header.pixdim[0] = 1;
  header.xyzt_units = SpaceUnitsCode( volume.GetMetaInfo( "SPACE_UNITS_STRING" ) );

  WriteTransforms( header, volume );

  for ( const auto& entry : DataTypes )
    if ( entry.m_Type == data.GetType() )
      {
        header.datatype = entry.m_Code;
        header.bitpix = entry.m_Bits;
      }
  header.intent_code = ( data.GetDataClass() == DATACLASS_LABEL ) ? IntentLabel : 0;
  const Types::Range<double> range = data.GetRange();
  header.cal_max = static_cast<float>( range.m_UpperBound );
  header.cal_min = static_cast<float>( range.m_LowerBound );

  if ( volume.MetaKeyExists( "IMAGE_DESCRIPTION" ) )
    strncpy( header.descrip, volume.GetMetaInfo( "IMAGE_DESCRIPTION" ).c_str(), sizeof( header.descrip ) - 1 );

  WriteSliceInformation( header, volume );

  memcpy( header.magic, detached ? "ni1" : "n+1", 4 );
  header.vox_offset = detached ? 0 : static_cast<float>( HeaderWithExtensionBytes );
  return header;
}

/// The header followed by the empty extension flag.
std::string
HeaderBytes( const nifti_1_header& header )
{
  std::string bytes( HeaderWithExtensionBytes, '\0' );
  memcpy( bytes.data(), &header, sizeof( header ) );
  return bytes;
}

/// Writes the pieces to a staged plain file; a file that cannot be opened is left to the caller to report in its
/// own words.
ImageFileWriter::Status
WritePlainFile( StagedFile& file, const std::string& header, const TypedArray* data )
{
  const ImageFileWriter::Result result = ImageFileWriter::WritePlain(
      file, { { header.data(), header.size() }, { data ? data->GetDataPtr() : nullptr, data ? data->GetDataSizeBytes() : 0 } } );
  if ( result.m_Status != ImageFileWriter::STATUS_OK && result.m_Status != ImageFileWriter::STATUS_CANNOT_OPEN )
    StdErr << "ERROR: could not write file '" << file.GetFinalPath() << "': " << strerror( result.m_Errno ) << "\n";
  return result.m_Status;
}

/// Writes the header (of a single file; empty for a pair) and the data gzip-compressed to the staged file.
bool
WriteCompressedData( StagedFile& file, const std::string& path, const std::string& pathAsGiven, const std::string& header,
                     const TypedArray& data )
{
  struct stat status;
  if ( !stat( path.c_str(), &status ) )
    StdErr << "WARNING: NIFTI file '" << pathAsGiven << "' will be written compressed, but uncompressed file exists!\n";

  return ImageFileWriter::WriteGzipReporting( file, "w",
                                              { { header.data(), header.size() }, { data.GetDataPtr(), data.GetDataSizeBytes() } } )
         == ImageFileWriter::STATUS_OK;
}

} // namespace

bool
VolumeFromFile::WriteNifti( const std::string& pathAsGiven, const UniformVolume& volume )
{
  std::string path = pathAsGiven;
  bool compressed = VolumeIO::GetWriteCompressed();
  if ( path.ends_with( ".gz" ) )
    {
      path.resize( path.size() - 3 );
      compressed = true;
    }
  const bool detached = path.ends_with( ".img" );
  const std::string headerPath = detached ? path.substr( 0, path.size() - 4 ) + ".hdr" : path;

  const TypedArray::SmartConstPtr& data = volume.GetData();
  if ( !data )
    return false;

  const UniformVolume::IndexType& dims = volume.GetDims();
  if ( dims.MaxValue() > MaxDimension )
    {
      StdErr << "ERROR: cannot write Nifti file " << pathAsGiven << ": its grid of " << dims[0] << " x " << dims[1] << " x " << dims[2]
             << " exceeds the largest dimension " << MaxDimension << " that the header holds\n";
      return false;
    }

  // Only the matrices need converting, so the copy leaves the data shared.
  const UniformVolume::SmartPtr grid = volume.CloneGrid();
  grid->ChangeCoordinateSpace( "RAS" );
  const std::string header = HeaderBytes( MakeHeader( *grid, *data, detached ) );

  // Both files of a pair are staged and appear together, the image file first, so that a header never stands beside
  // a missing or an older image file.
  bool written = true;
  std::optional<StagedFile> headerFile;
  if ( detached )
    {
      headerFile.emplace( headerPath );
      const ImageFileWriter::Status status = WritePlainFile( *headerFile, header, nullptr );
      if ( status == ImageFileWriter::STATUS_CANNOT_OPEN )
        StdErr << "ERROR: NIFTI header file '" << headerPath << "' could not be opened for writing!\n";
      written = ( status == ImageFileWriter::STATUS_OK );
    }

  const std::string singleFileHeader = detached ? std::string() : header;
  StagedFile dataFile( compressed ? path + ".gz" : path );
  if ( compressed )
    {
      written = WriteCompressedData( dataFile, path, pathAsGiven, singleFileHeader, *data ) && written;
    }
  else
    {
      const ImageFileWriter::Status status = WritePlainFile( dataFile, singleFileHeader, data.GetConstPtr() );
      if ( status == ImageFileWriter::STATUS_CANNOT_OPEN )
        StdErr << "ERROR: could not open file '" << path << "' for writing\n";
      written = ( status == ImageFileWriter::STATUS_OK ) && written;
    }
  return written && ImageFileWriter::CommitReporting( dataFile ) && ( !headerFile || ImageFileWriter::CommitReporting( *headerFile ) );
}

} // namespace plix
