#include <io/image/VolumeFromFile.h>

#include <io/image/TeemNrrd.h>
#include <io/image/TeemNrrdDataCheck.h>
#include <io/image/TeemNrrdIoState.h>
#include <io/image/TeemNrrdSave.h>
#include <io/image/TeemNrrdSpace.h>
#include <io/image/TeemNrrdTextCheck.h>
#include <io/image/VolumeIO.h>

#include <base/image/AnatomicalOrientationBase.h>

#include <system/Console.h>
#include <system/MountPoints.h>

#include <cmath>
#include <limits>
#include <string>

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

/// Reports data that the data file cannot hold, in terms of the bytes they need; false then.
bool
CheckNrrdImageDataSize( const std::string& path, const Nrrd& header, const NrrdIoState& ioState )
{
  const TeemNrrdDataCheck check( path, header, ioState );
  if ( check.GetStatus() == TeemNrrdDataCheck::STATUS_TOO_SHORT )
    StdErr << "ERROR: NRRD file " << path << " needs " << check.GetNeededBytes() << " bytes of data, more than the "
           << check.GetAvailableBytes() << " bytes of " << ioState.encoding->name << "-encoded data in its data file can hold\n";
  return check.GetStatus() == TeemNrrdDataCheck::STATUS_FITS;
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

  if ( const char* const space = TeemNrrdSpace::GetName( nrrd.space ) )
    volume->SetMetaInfo( "SPACE", space );
  volume->SetMetaInfo( "SPACE_ORIGINAL", volume->GetMetaInfo( "SPACE" ) );

  if ( TeemNrrdSpace::GetAnatomicalName( nrrd.space ) )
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
  if ( !TeemNrrdTextCheck::Check( translated ) )
    return UniformVolume::SmartPtr::Null();

  // The header alone first: Teem allocates all the data that a header claims before reading any of them.
  TeemNrrd header;
  TeemNrrdIoState ioState;
  ioState.SetHeaderOnly();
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

  if ( !CheckNrrdImageDataSize( path, *header.Get(), *ioState.Get() ) )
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
  if ( const int nrrdSpace = TeemNrrdSpace::GetForWriting( space ) )
    return nrrdSpace;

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

} // namespace

bool
VolumeFromFile::WriteNRRD( const std::string& path, const UniformVolume& volume )
{
  const TypedArray::SmartConstPtr& data = volume.GetData();
  if ( !data )
    return false;

  int type = nrrdTypeUnknown;
  for ( const auto& entry : NrrdImageDataTypes )
    if ( entry.m_Type == data->GetType() )
      type = entry.m_NrrdType;

  // Only the matrices and meta information change, so the copy shares the voxels.
  const UniformVolume::SmartPtr copy = volume.CloneGrid();
  const std::string originalSpace = copy->GetMetaInfo( "SPACE_ORIGINAL" );
  if ( AnatomicalOrientationBase::IsValidOrientation( originalSpace.c_str() ) && originalSpace != copy->GetMetaInfo( "SPACE" ) )
    copy->ChangeCoordinateSpace( originalSpace );

  TeemNrrdIoState ioState;
  if ( VolumeIO::GetWriteCompressed() )
    ioState.SetGzipEncoding();

  // The record only borrows the voxels: they must not be released with it.
  TeemNrrd nrrd;
  const bool described = DescribeNrrdImageVolume( nrrd.Get(), *copy, *data, type );
  if ( !described )
    StdErr << "ERROR: NrrdIO library returned error '" << TeemNrrd::TakeErrorText() << "'\n";
  const bool written = described && TeemNrrdSave::Save( nrrd.Get(), ioState.Get(), path );
  nrrd.TakeData();
  return written;
}

} // namespace plix
