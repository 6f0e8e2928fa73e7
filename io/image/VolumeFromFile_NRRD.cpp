#include <io/image/VolumeFromFile.h>

#include <io/image/TeemNrrd.h>
#include <io/image/VolumeIO.h>

#include <base/image/AnatomicalOrientationBase.h>

#include <system/Console.h>
#include <system/MountPoints.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <bzlib.h>
#include <zlib.h>

namespace plix
{

namespace
{

const struct
{
  int m_NrrdType;
  ScalarDataType m_Type;
} NrrdImageDataTypes[] = {
  { nrrdTypeChar, TYPE_CHAR }, { nrrdTypeUChar, TYPE_BYTE }, { nrrdTypeShort, TYPE_SHORT }, { nrrdTypeUShort, TYPE_USHORT },
  { nrrdTypeInt, TYPE_INT },   { nrrdTypeUInt, TYPE_UINT },  { nrrdTypeFloat, TYPE_FLOAT }, { nrrdTypeDouble, TYPE_DOUBLE },
};

/// The NRRD spaces that the volume's "SPACE" names; the anatomical ones also name the reference space of the
/// orientation code. Their time variants are read like them but never written.
const struct
{
  int m_NrrdSpace;
  const char* m_Space;
  bool m_Anatomical;
  bool m_Written;
} NrrdImageSpaces[] = {
  { nrrdSpaceRightAnteriorSuperior, "RAS", true, true }, { nrrdSpaceRightAnteriorSuperiorTime, "RAS", true, false },
  { nrrdSpaceLeftAnteriorSuperior, "LAS", true, true },  { nrrdSpaceLeftAnteriorSuperiorTime, "LAS", true, false },
  { nrrdSpaceLeftPosteriorSuperior, "LPS", true, true }, { nrrdSpaceLeftPosteriorSuperiorTime, "LPS", true, false },
  { nrrdSpace3DRightHanded, "3DRH", false, true },       { nrrdSpace3DLeftHanded, "3DLH", false, true },
  { nrrdSpace3DRightHandedTime, "3DRHT", false, true },  { nrrdSpace3DLeftHandedTime, "3DLHT", false, true },
};

/// An I/O state that stops reading after the header and keeps the single data file open at the start of the
/// data, so that the data's size can be checked before anything is allocated for them.
class NrrdImageHeaderOnlyState : private CannotBeCopied
{
public:
  NrrdImageHeaderOnlyState() : m_IoState( nrrdIoStateNew() )
  {
    nrrdIoStateSet( m_IoState, nrrdIoStateSkipData, AIR_TRUE );
    nrrdIoStateSet( m_IoState, nrrdIoStateKeepNrrdDataFileOpen, AIR_TRUE );
  }

  ~NrrdImageHeaderOnlyState()
  {
    // Teem leaves the kept data file (the header file itself for an attached header) to its caller.
    if ( m_Loaded && m_IoState->dataFile )
      fclose( m_IoState->dataFile );
    nrrdIoStateNix( m_IoState );
  }

  /// False after Teem's error, which it keeps for TeemNrrd::TakeErrorText.
  bool Load( TeemNrrd& nrrd, const std::string& path )
  {
    m_Loaded = !nrrdLoad( nrrd.Get(), path.c_str(), m_IoState );
    return m_Loaded;
  }

  const NrrdIoState& Get() const { return *m_IoState; }

private:
  NrrdIoState* m_IoState;
  bool m_Loaded = false;
};

/// Decompresses gzip (or zlib) data from the file's current position, discarding them, until wanted bytes arrived
/// or the data end or break off; returns the bytes that arrived.
uint64_t
CountNrrdImageGzipBytes( FILE* const file, const uint64_t wanted )
{
  z_stream stream = {};
  // 32 more window bits accept the gzip and the zlib wrapping alike.
  if ( inflateInit2( &stream, MAX_WBITS + 32 ) != Z_OK )
    return 0;

  std::vector<unsigned char> input( 1 << 16 ), output( 1 << 16 );
  uint64_t arrived = 0;
  int status = Z_OK;
  while ( arrived < wanted && status == Z_OK )
    {
      if ( !stream.avail_in )
        {
          stream.next_in = input.data();
          stream.avail_in = static_cast<uInt>( fread( input.data(), 1, input.size(), file ) );
          if ( !stream.avail_in )
            break;
        }
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>( output.size() );
      status = inflate( &stream, Z_NO_FLUSH );
      arrived += output.size() - stream.avail_out;
    }
  inflateEnd( &stream );
  return arrived;
}

/// The same for bzip2 data.
uint64_t
CountNrrdImageBzip2Bytes( FILE* const file, const uint64_t wanted )
{
  int status = BZ_OK;
  BZFILE* const stream = BZ2_bzReadOpen( &status, file, 0, 0, nullptr, 0 );
  if ( status != BZ_OK )
    {
      BZ2_bzReadClose( &status, stream );
      return 0;
    }

  std::vector<char> output( 1 << 16 );
  uint64_t arrived = 0;
  while ( arrived < wanted && status == BZ_OK )
    {
      const int got = BZ2_bzRead( &status, stream, output.data(), static_cast<int>( output.size() ) );
      if ( got > 0 )
        arrived += static_cast<uint64_t>( got );
    }
  BZ2_bzReadClose( &status, stream );
  return arrived;
}

/// Whether the data that the header describes can be in its data file, checked before Teem allocates their
/// bytes; one line when not.
bool
CheckNrrdImageDataSize( const std::string& path, const Nrrd& header, const NrrdIoState& ioState )
{
  FILE* const dataFile = ioState.dataFile;
  if ( !dataFile )
    {
      StdErr << "ERROR: NRRD file " << path << " spreads its data over several data files; only a single data file is read\n";
      return false;
    }

  struct stat status;
  if ( fstat( fileno( dataFile ), &status ) || !S_ISREG( status.st_mode ) )
    {
      StdErr << "ERROR: the data of NRRD file " << path << " are not in a regular file\n";
      return false;
    }
  const long position = ftell( dataFile );
  const uint64_t fileBytes = static_cast<uint64_t>( status.st_size );
  const uint64_t available = ( position >= 0 && static_cast<uint64_t>( position ) < fileBytes ) ? fileBytes - position : 0;

  uint64_t needed;
  const uint64_t elements = nrrdElementNumber( &header );
  if ( __builtin_mul_overflow( elements, static_cast<uint64_t>( nrrdElementSize( &header ) ), &needed ) )
    needed = std::numeric_limits<uint64_t>::max();

  const NrrdEncoding* const encoding = ioState.encoding;
  bool fits = false;
  if ( encoding == nrrdEncodingRaw )
    fits = needed <= ( ioState.byteSkip < 0 ? fileBytes : available );
  else if ( encoding == nrrdEncodingAscii )
    fits = elements <= available; // every value takes at least one character
  else if ( encoding == nrrdEncodingHex )
    fits = needed <= available / 2;
  else if ( encoding == nrrdEncodingGzip || encoding == nrrdEncodingBzip2 )
    {
      // Compressed data are counted by decompressing them: a ratio bound would be too loose for long runs of one value,
      // and data that break off would reach Teem, which does not release its decompressor then. The byte skip applies to
      // the decompressed bytes.
      const uint64_t skip = static_cast<uint64_t>( std::max<long>( ioState.byteSkip, 0 ) );
      const uint64_t wanted
          = ( needed > std::numeric_limits<uint64_t>::max() - skip ) ? std::numeric_limits<uint64_t>::max() : needed + skip;
      fits = wanted <= ( encoding == nrrdEncodingGzip ? CountNrrdImageGzipBytes( dataFile, wanted )
                                                      : CountNrrdImageBzip2Bytes( dataFile, wanted ) );
    }
  else
    {
      StdErr << "ERROR: NRRD file " << path << " uses the " << encoding->name << " encoding, whose data are not read\n";
      return false;
    }

  if ( !fits )
    StdErr << "ERROR: NRRD file " << path << " needs " << needed << " bytes of data, more than the " << available << " bytes of "
           << encoding->name << "-encoded data in its data file can hold\n";
  return fits;
}

/// Spacing and grid direction of one axis: the length and unit vector of the space direction, or the scalar
/// spacing along the grid axis; 1.0 along the grid axis when neither is usable.
void
GetNrrdImageAxisGeometry( const Nrrd& nrrd, const unsigned int axis, double& spacing, double direction[3] )
{
  for ( int n = 0; n < 3; ++n )
    direction[n] = ( static_cast<unsigned int>( n ) == axis ) ? 1.0 : 0.0;
  spacing = 1.0;
  if ( axis >= nrrd.dim )
    return;

  double length;
  double vector[NRRD_SPACE_DIM_MAX];
  const int status = nrrdSpacingCalculate( &nrrd, axis, &length, vector );
  if ( status == nrrdSpacingStatusDirection && std::isfinite( length ) && length > 0 )
    {
      spacing = length;
      // Components beyond the space's dimension do not exist.
      for ( unsigned int n = 0; n < 3; ++n )
        direction[n] = ( n < nrrd.spaceDim ) ? vector[n] : 0.0;
      return;
    }

  if ( status == nrrdSpacingStatusScalarWithSpace )
    StdErr << "WARNING: nrrdSpacingCalculate returned nrrdSpacingStatusScalarWithSpace\n";
  if ( ( status == nrrdSpacingStatusScalarNoSpace || status == nrrdSpacingStatusScalarWithSpace ) && std::isfinite( length )
       && length != 0 )
    {
      // A negative spacing runs the grid axis backwards.
      spacing = std::fabs( length );
      direction[axis] = ( length < 0 ) ? -1.0 : 1.0;
      return;
    }

  StdErr << "WARNING: no pixel spacings in Nrrd for axis " << axis << "; setting to 1.0\n";
}

/// The volume's grid, geometry and meta information from the header, without data; null after a message when
/// the grid cannot be held.
UniformVolume::SmartPtr
MakeNrrdImageVolume( const Nrrd& nrrd, const std::string& path )
{
  UniformVolume::IndexType dims;
  double spacing[3];
  UniformVolume::AffineMatrixType matrix = UniformVolume::AffineMatrixType::Identity();
  for ( unsigned int axis = 0; axis < 3; ++axis )
    {
      const size_t size = ( axis < nrrd.dim ) ? nrrd.axis[axis].size : 1;
      if ( size > static_cast<size_t>( std::numeric_limits<long long>::max() ) )
        {
          StdErr << "ERROR: NRRD file " << path << " has " << size << " samples along axis " << axis << ", more than a volume holds\n";
          return UniformVolume::SmartPtr::Null();
        }
      dims[axis] = static_cast<long long>( size );

      double direction[3];
      GetNrrdImageAxisGeometry( nrrd, axis, spacing[axis], direction );
      for ( int n = 0; n < 3; ++n )
        matrix[axis][n] = direction[n] * spacing[axis];
    }
  for ( int n = 0; n < 3; ++n )
    matrix[3][n] = std::isfinite( nrrd.spaceOrigin[n] ) ? nrrd.spaceOrigin[n] : 0.0;

  UniformVolume::SmartPtr volume( new UniformVolume( dims, spacing[0], spacing[1], spacing[2] ) );
  volume->m_IndexToPhysicalMatrix = matrix;

  const char* referenceSpace = nullptr;
  for ( const auto& entry : NrrdImageSpaces )
    if ( entry.m_NrrdSpace == nrrd.space )
      {
        volume->SetMetaInfo( "SPACE", entry.m_Space );
        if ( entry.m_Anatomical )
          referenceSpace = entry.m_Space;
      }
  volume->SetMetaInfo( "SPACE_ORIGINAL", volume->GetMetaInfo( "SPACE" ) );

  if ( referenceSpace )
    {
      const std::string orientation = volume->GetOrientationFromDirections();
      volume->SetMetaInfo( "IMAGE_ORIENTATION", orientation );
      volume->SetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL", orientation );
      volume->ChangeCoordinateSpace( AnatomicalOrientationBase::ORIENTATION_STANDARD );
    }

  if ( nrrd.spaceUnits[0] )
    volume->SetMetaInfo( "SPACE_UNITS_STRING", nrrd.spaceUnits[0] );

  char* const description = nrrdKeyValueGet( &nrrd, "description" );
  if ( description )
    {
      volume->SetMetaInfo( "IMAGE_DESCRIPTION", description );
      airFree( description );
    }
  return volume;
}

} // namespace

UniformVolume::SmartPtr
VolumeFromFile::ReadNRRD( const std::string& path )
{
  const std::string translated = MountPoints::Translate( path );

  // The header alone first: Teem allocates all the data that a header claims before reading any of them.
  TeemNrrd header;
  NrrdImageHeaderOnlyState ioState;
  if ( !ioState.Load( header, translated ) )
    {
      StdErr << "ERROR: nrrd library returned error '" << TeemNrrd::TakeErrorText() << "'\n";
      return UniformVolume::SmartPtr::Null();
    }

  if ( header->dim > 3 )
    {
      StdErr << "ERROR: for now, nrrd input can only handle data with dimension 3 or less.\n";
      return UniformVolume::SmartPtr::Null();
    }

  const UniformVolume::SmartPtr volume = MakeNrrdImageVolume( *header.Get(), path );
  if ( !volume )
    return volume;

  ScalarDataType type = TYPE_NONE;
  for ( const auto& entry : NrrdImageDataTypes )
    if ( entry.m_NrrdType == header->type )
      type = entry.m_Type;
  if ( type == TYPE_NONE )
    {
      StdErr << "ERROR: unsupported data type in nrrd file.\n";
      return volume;
    }

  if ( !CheckNrrdImageDataSize( path, *header.Get(), ioState.Get() ) )
    return volume;

  TeemNrrd full;
  if ( nrrdLoad( full.Get(), translated.c_str(), nullptr ) )
    {
      StdErr << "ERROR: nrrd library returned error '" << TeemNrrd::TakeErrorText() << "'\n";
      return volume;
    }
  if ( full->type != header->type || nrrdElementNumber( full.Get() ) != volume->GetNumberOfPixels() )
    {
      StdErr << "ERROR: NRRD file " << path << " changed while it was read\n";
      return volume;
    }

  volume->SetData( TypedArray::Create( type, full.TakeData(), volume->GetNumberOfPixels(), false, nullptr, &TeemNrrd::FreeData ) );
  return volume;
}

namespace
{

/// Teem's space for the volume's "SPACE"; an orientation code that NRRD does not name first moves the volume's
/// matrices into "RAS". Unknown when the volume has no usable space.
int
GetNrrdImageSpaceForWriting( UniformVolume& volume )
{
  const std::string space = volume.GetMetaInfo( "SPACE" );
  for ( const auto& entry : NrrdImageSpaces )
    if ( entry.m_Written && space == entry.m_Space )
      return entry.m_NrrdSpace;

  if ( AnatomicalOrientationBase::IsValidOrientation( space.c_str() ) )
    {
      volume.ChangeCoordinateSpace( AnatomicalOrientationBase::ORIENTATION_STANDARD );
      return nrrdSpaceRightAnteriorSuperior;
    }
  return nrrdSpaceUnknown;
}

/// Fills the record that wraps the voxels; false when Teem refused something.
bool
DescribeNrrdImageVolume( Nrrd* const nrrd, UniformVolume& volume, const TypedArray& data, const int type )
{
  const UniformVolume::IndexType& dims = volume.GetDims();
  // Teem only reads the voxels when saving them in the machine's byte order.
  if ( nrrdWrap_va( nrrd, const_cast<void*>( data.GetDataPtr() ), type, 3, static_cast<size_t>( dims[0] ), static_cast<size_t>( dims[1] ),
                    static_cast<size_t>( dims[2] ) ) )
    return false;

  const int space = GetNrrdImageSpaceForWriting( volume );
  if ( space == nrrdSpaceUnknown )
    nrrdSpaceDimensionSet( nrrd, 3 );
  else
    nrrdSpaceSet( nrrd, space );

  if ( volume.MetaKeyExists( "SPACE_UNITS_STRING" ) )
    for ( int n = 0; n < 3; ++n )
      nrrd->spaceUnits[n] = airStrdup( volume.GetMetaInfo( "SPACE_UNITS_STRING" ).c_str() );
  if ( volume.MetaKeyExists( "IMAGE_DESCRIPTION" ) )
    nrrdKeyValueAdd( nrrd, "description", volume.GetMetaInfo( "IMAGE_DESCRIPTION" ).c_str() );
  nrrdAxisInfoSet_va( nrrd, nrrdAxisInfoKind, nrrdKindDomain, nrrdKindDomain, nrrdKindDomain );

  // The time spaces have a fourth coordinate, 0 for a volume.
  double directions[NRRD_DIM_MAX][NRRD_SPACE_DIM_MAX] = {};
  double origin[NRRD_SPACE_DIM_MAX] = {};
  for ( int i = 0; i < 3; ++i )
    {
      for ( int n = 0; n < 3; ++n )
        directions[i][n] = volume.m_IndexToPhysicalMatrix[i][n];
      origin[i] = volume.m_IndexToPhysicalMatrix[3][i];
    }
  nrrdAxisInfoSet_nva( nrrd, nrrdAxisInfoSpaceDirection, directions );
  if ( nrrdSpaceOriginSet( nrrd, origin ) )
    return false;

  nrrdAxisInfoSet_va( nrrd, nrrdAxisInfoLabel, "x", "y", "z" );
  return true;
}

/// Owner of an I/O state for writing.
class NrrdImageWriteState : private CannotBeCopied
{
public:
  NrrdImageWriteState() : m_IoState( nrrdIoStateNew() ) {}
  ~NrrdImageWriteState() { nrrdIoStateNix( m_IoState ); }
  NrrdIoState* Get() const { return m_IoState; }

private:
  NrrdIoState* m_IoState;
};

} // namespace

void
VolumeFromFile::WriteNRRD( const std::string& path, const UniformVolume& volume )
{
  const TypedArray::SmartConstPtr& data = volume.GetData();
  if ( !data )
    return;

  int type = nrrdTypeUnknown;
  for ( const auto& entry : NrrdImageDataTypes )
    if ( entry.m_Type == data->GetType() )
      type = entry.m_NrrdType;

  // Only the matrices and meta information change, so the copy shares the voxels.
  const UniformVolume::SmartPtr copy = volume.CloneGrid();
  const std::string originalSpace = copy->GetMetaInfo( "SPACE_ORIGINAL" );
  if ( AnatomicalOrientationBase::IsValidOrientation( originalSpace.c_str() ) && originalSpace != copy->GetMetaInfo( "SPACE" ) )
    copy->ChangeCoordinateSpace( originalSpace );

  NrrdImageWriteState ioState;
  if ( VolumeIO::GetWriteCompressed() )
    {
      if ( nrrdEncodingGzip->available() )
        {
          nrrdIoStateEncodingSet( ioState.Get(), nrrdEncodingGzip );
          nrrdIoStateSet( ioState.Get(), nrrdIoStateZlibLevel, 9 );
        }
      else
        {
          StdErr << "WARNING: Nrrd library does not support Gzip compression encoding.\n"
                 << " Please add -DTEEM_ZLIB to compiler options when building Nrrd library.\n";
        }
    }

  // The record only borrows the voxels: they must not be released with it.
  TeemNrrd nrrd;
  const bool written = DescribeNrrdImageVolume( nrrd.Get(), *copy, *data, type ) && !nrrdSave( path.c_str(), nrrd.Get(), ioState.Get() );
  nrrd.TakeData();
  if ( !written )
    StdErr << "ERROR: NrrdIO library returned error '" << TeemNrrd::TakeErrorText() << "'\n";
}

} // namespace plix
