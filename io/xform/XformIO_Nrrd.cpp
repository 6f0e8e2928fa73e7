#include <io/xform/XformIO.h>

#include <base/image/AnatomicalOrientation.h>
#include <base/xform/DeformationField.h>

#include <system/Console.h>

#include <teem/nrrd.h>

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace plix
{

namespace
{

/// Teem's accumulated error text of the nrrd library, taken and released.
std::string
NrrdFieldErrorText()
{
  char* const text = biffGetDone( NRRD );
  const std::string result = text ? text : "";
  free( text );
  return result;
}

/// A Teem structure and its I/O state, released together: the data are freed with the structure only when the
/// structure owns them.
class NrrdFieldHandle
{
public:
  explicit NrrdFieldHandle( const bool ownsData ) : m_Nrrd( nrrdNew() ), m_IoState( nrrdIoStateNew() ), m_OwnsData( ownsData ) {}
  ~NrrdFieldHandle()
  {
    if ( m_OwnsData )
      nrrdNuke( m_Nrrd );
    else
      nrrdNix( m_Nrrd );
    nrrdIoStateNix( m_IoState );
  }

  NrrdFieldHandle( const NrrdFieldHandle& ) = delete;
  NrrdFieldHandle& operator=( const NrrdFieldHandle& ) = delete;

  Nrrd* m_Nrrd;
  NrrdIoState* m_IoState;

private:
  bool m_OwnsData;
};

/// Bytes of a regular file, 0 when there is none.
uint64_t
NrrdFieldFileSize( const std::string& path )
{
  struct stat status;
  return ( !stat( path.c_str(), &status ) && S_ISREG( status.st_mode ) ) ? static_cast<uint64_t>( status.st_size ) : 0;
}

/// Whether the files of a header just read (without its data) can hold the data it announces, so that a damaged
/// or hostile header cannot make the library allocate far more memory than the file could ever fill. Data of
/// several numbered files and bzip2 data, whose compression has no useful bound, pass unchecked.
bool
NrrdFieldDataFits( const std::string& path, const NrrdIoState& io, const uint64_t elements, const uint64_t bytes )
{
  if ( io.dataFNFormat )
    return true;

  uint64_t available = 0;
  if ( io.dataFNArr && io.dataFNArr->len )
    {
      // Detached data: relative names are taken from the header's directory, as the library does.
      for ( unsigned int n = 0; n < io.dataFNArr->len; ++n )
        {
          const std::string name = io.dataFN[n] ? io.dataFN[n] : "";
          const bool relative = !name.empty() && name[0] != '/' && io.path && io.path[0];
          available += NrrdFieldFileSize( relative ? std::string( io.path ) + "/" + name : name );
        }
    }
  else
    {
      available = NrrdFieldFileSize( path );
    }

  if ( io.encoding == nrrdEncodingRaw )
    return bytes <= available;
  if ( io.encoding == nrrdEncodingAscii )
    return elements <= available;
  if ( io.encoding == nrrdEncodingHex )
    return bytes <= available / 2;
  // Deflate expands by at most 1032:1.
  if ( io.encoding == nrrdEncodingGzip )
    return bytes / 1032 <= available;
  return true;
}

/// Values of the loaded data converted to double; false for an element type that fields are not stored in.
bool
NrrdFieldConvertData( const Nrrd& nrrd, double* const parameters, const size_t count )
{
  auto convert = [&]( const auto* values ) {
    for ( size_t n = 0; n < count; ++n )
      parameters[n] = static_cast<double>( values[n] );
    return true;
  };

  switch ( nrrd.type )
    {
    case nrrdTypeChar:
      return convert( static_cast<const signed char*>( nrrd.data ) );
    case nrrdTypeUChar:
      return convert( static_cast<const unsigned char*>( nrrd.data ) );
    case nrrdTypeShort:
      return convert( static_cast<const short*>( nrrd.data ) );
    case nrrdTypeUShort:
      return convert( static_cast<const unsigned short*>( nrrd.data ) );
    case nrrdTypeInt:
      return convert( static_cast<const int*>( nrrd.data ) );
    case nrrdTypeFloat:
      return convert( static_cast<const float*>( nrrd.data ) );
    case nrrdTypeDouble:
      return convert( static_cast<const double*>( nrrd.data ) );
    default:
      return false;
    }
}

bool
NrrdFieldTypeSupported( const int type )
{
  switch ( type )
    {
    case nrrdTypeChar:
    case nrrdTypeUChar:
    case nrrdTypeShort:
    case nrrdTypeUShort:
    case nrrdTypeInt:
    case nrrdTypeFloat:
    case nrrdTypeDouble:
      return true;
    default:
      return false;
    }
}

/// The anatomical code of a Teem space (time-extended spaces like their plain ones), null for any other.
const char*
NrrdFieldSpaceCode( const int space )
{
  switch ( space )
    {
    case nrrdSpaceRightAnteriorSuperior:
    case nrrdSpaceRightAnteriorSuperiorTime:
      return "RAS";
    case nrrdSpaceLeftAnteriorSuperior:
    case nrrdSpaceLeftAnteriorSuperiorTime:
      return "LAS";
    case nrrdSpaceLeftPosteriorSuperior:
    case nrrdSpaceLeftPosteriorSuperiorTime:
      return "LPS";
    default:
      return nullptr;
    }
}

/// The header alone, checked for the shape of a deformation field, a supported element type and data the file
/// can hold; false after the message of the first check that fails.
bool
ReadNrrdFieldHeader( const std::string& path )
{
  NrrdFieldHandle header( true );
  header.m_IoState->skipData = AIR_TRUE;
  if ( nrrdLoad( header.m_Nrrd, path.c_str(), header.m_IoState ) )
    {
      StdErr << "ERROR: nrrd library returned error '" << NrrdFieldErrorText() << "'\n";
      return false;
    }

  const Nrrd& nrrd = *header.m_Nrrd;
  if ( nrrd.dim != 4 )
    {
      StdErr << "ERROR: deformation field must be stored as 4-dimensional Nrrd.\n";
      return false;
    }
  if ( nrrd.axis[0].kind != nrrdKindVector )
    {
      StdErr << "ERROR: deformation field vectors in Nrrd must be stored together.\n";
      return false;
    }
  if ( nrrd.axis[0].size != 3 )
    {
      StdErr << "ERROR: deformation field vectors in Nrrd must be three dimensional.\n";
      return false;
    }
  if ( !NrrdFieldTypeSupported( nrrd.type ) )
    {
      StdErr << "ERROR: unsupported data type in nrrd file.\n";
      return false;
    }

  // The field addresses its parameters with int offsets: three per node must fit.
  uint64_t parameters = 3;
  for ( int axis = 1; axis < 4; ++axis )
    {
      const uint64_t size = nrrd.axis[axis].size;
      if ( size < 1 || size > INT_MAX / parameters )
        {
          StdErr << "ERROR: deformation field in Nrrd file '" << path << "' has more grid nodes than supported ("
                 << static_cast<double>( nrrd.axis[1].size ) << " x " << static_cast<double>( nrrd.axis[2].size ) << " x "
                 << static_cast<double>( nrrd.axis[3].size ) << ").\n";
          return false;
        }
      parameters *= size;
    }

  if ( !NrrdFieldDataFits( path, *header.m_IoState, parameters, parameters * nrrdElementSize( &nrrd ) ) )
    {
      StdErr << "ERROR: deformation field in Nrrd file '" << path << "' announces " << static_cast<double>( nrrd.axis[1].size ) << " x "
             << static_cast<double>( nrrd.axis[2].size ) << " x " << static_cast<double>( nrrd.axis[3].size )
             << " nodes, more than its data can hold.\n";
      return false;
    }
  return true;
}

/// The node spacing of a grid axis (1 to 3) and its physical direction times that spacing. An axis without a
/// direction points along its own coordinate axis.
double
NrrdFieldAxisSpacing( const Nrrd& nrrd, const unsigned int axis, double ( &direction )[3] )
{
  double spacing = 1.0;
  double vector[NRRD_SPACE_DIM_MAX];
  const int status = nrrdSpacingCalculate( &nrrd, axis, &spacing, vector );
  const bool hasDirection = ( status == nrrdSpacingStatusDirection );
  switch ( status )
    {
    case nrrdSpacingStatusScalarNoSpace:
    case nrrdSpacingStatusDirection:
      break;
    case nrrdSpacingStatusScalarWithSpace:
      StdErr << "WARNING: nrrdSpacingCalculate returned nrrdSpacingStatusScalarWithSpace\n";
      spacing = nrrd.axis[axis].spacing;
      break;
    default:
      StdErr << "WARNING: no pixel spacings in Nrrd for axis " << static_cast<int>( axis - 1 ) << "; setting to 1.0\n";
      spacing = 1.0;
      break;
    }

  for ( unsigned int dim = 0; dim < 3; ++dim )
    direction[dim] = hasDirection ? vector[dim] * spacing : ( dim + 1 == axis ? spacing : 0.0 );
  return spacing;
}

/// "SPACE", the grid's index-to-physical matrix as initial affine transformation and its orientation.
void
SetNrrdFieldSpace( DeformationField& field, const char* space, const double ( &directions )[3][3], const double ( &origin )[3] )
{
  field.SetMetaInfo( "SPACE", space );
  field.SetMetaInfo( "SPACE_ORIGINAL", space );

  AffineXform::MatrixType matrix = AffineXform::MatrixType::Identity();
  for ( int row = 0; row < 3; ++row )
    {
      for ( int column = 0; column < 3; ++column )
        matrix[row][column] = directions[row][column];
      matrix[3][row] = origin[row];
    }

  try
    {
      field.SetInitialAffineXform( AffineXform::SmartPtr( new AffineXform( matrix ) ) );
    }
  catch ( const AffineXform::MatrixType::SingularMatrixException& )
    {
      StdErr << "ERROR: space directions in Nrrd file cause singular matrix exception in XformIO::ReadNrrd(). Using identity matrix "
                "instead.\n";
    }

  char orientation[4];
  AnatomicalOrientation::GetOrientationFromDirections( orientation, matrix, space );
  field.SetMetaInfo( "IMAGE_ORIENTATION", orientation );
  field.SetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL", orientation );
}

} // namespace

Xform::SmartPtr
XformIO::ReadNrrd( const std::string& path )
{
  if ( !ReadNrrdFieldHeader( path ) )
    return Xform::SmartPtr::Null();

  NrrdFieldHandle loaded( true );
  if ( nrrdLoad( loaded.m_Nrrd, path.c_str(), loaded.m_IoState ) )
    {
      StdErr << "ERROR: nrrd library returned error '" << NrrdFieldErrorText() << "'\n";
      return Xform::SmartPtr::Null();
    }
  const Nrrd& nrrd = *loaded.m_Nrrd;

  DeformationField::GridDimsType dims;
  Xform::SpaceVectorType domain;
  double directions[3][3];
  for ( unsigned int axis = 1; axis < 4; ++axis )
    {
      dims[axis - 1] = static_cast<long long>( nrrd.axis[axis].size );
      domain[axis - 1] = ( dims[axis - 1] - 1 ) * NrrdFieldAxisSpacing( nrrd, axis, directions[axis - 1] );
    }

  // A file without a space has no origin; its nodes start at 0.
  double origin[3];
  for ( int dim = 0; dim < 3; ++dim )
    origin[dim] = ( nrrd.spaceDim >= 3 && std::isfinite( nrrd.spaceOrigin[dim] ) ) ? nrrd.spaceOrigin[dim] : 0.0;

  const DeformationField::SmartPtr field( new DeformationField( domain, dims, origin ) );
  if ( !NrrdFieldConvertData( nrrd, field->GetDisplacements(), field->ParamVectorDim() ) )
    {
      StdErr << "ERROR: unsupported data type in nrrd file.\n";
      return Xform::SmartPtr::Null();
    }

  if ( const char* space = NrrdFieldSpaceCode( nrrd.space ) )
    SetNrrdFieldSpace( *field, space, directions, origin );
  return field;
}

bool
XformIO::WriteNrrd( const Xform* xform, const std::string& path )
{
  const DeformationField* field = dynamic_cast<const DeformationField*>( xform );
  if ( !field )
    {
      StdErr << "ERROR: XformIO::WriteNrrd can only write DeformationField objects so far.\n"
             << "       No data was written.\n";
      return false;
    }

  // The field's parameters are wrapped, not copied; the handle leaves them alone.
  NrrdFieldHandle output( false );
  if ( nrrdEncodingGzip->available() )
    {
      output.m_IoState->encoding = nrrdEncodingGzip;
      output.m_IoState->zlibLevel = 9;
    }
  else
    {
      StdErr << "WARNING: Nrrd library does not support Gzip compression encoding.\n"
             << " Please add -DTEEM_ZLIB to compiler options when building Nrrd library.\n";
    }

  Nrrd* const nrrd = output.m_Nrrd;
  if ( nrrdWrap_va( nrrd, const_cast<double*>( field->GetDisplacements() ), nrrdTypeDouble, 4, size_t( 3 ),
                    static_cast<size_t>( field->m_Dims[0] ), static_cast<size_t>( field->m_Dims[1] ),
                    static_cast<size_t>( field->m_Dims[2] ) )
       || nrrdSpaceSet( nrrd, nrrdSpaceRightAnteriorSuperior ) || nrrdSpaceOriginSet( nrrd, field->m_Offset.begin() ) )
    {
      StdErr << "ERROR: NrrdIO library returned error '" << NrrdFieldErrorText() << "'\n";
      return false;
    }

  nrrdAxisInfoSet_va( nrrd, nrrdAxisInfoKind, nrrdKindVector, nrrdKindDomain, nrrdKindDomain, nrrdKindDomain );
  nrrdAxisInfoSet_va( nrrd, nrrdAxisInfoLabel, "Vx;Vy;Vz", "x", "y", "z" );

  const double none[3] = { AIR_NAN, AIR_NAN, AIR_NAN };
  double directions[3][3] = {};
  for ( int axis = 0; axis < 3; ++axis )
    directions[axis][axis] = field->m_Spacing[axis];
  nrrdAxisInfoSet_va( nrrd, nrrdAxisInfoSpaceDirection, none, directions[0], directions[1], directions[2] );

  if ( field->MetaKeyExists( "SPACE_UNITS_STRING" ) )
    nrrd->spaceUnits[0] = airStrdup( field->GetMetaInfo( "SPACE_UNITS_STRING" ).c_str() );

  if ( nrrdSave( path.c_str(), nrrd, output.m_IoState ) )
    {
      StdErr << "ERROR: NrrdIO library returned error '" << NrrdFieldErrorText() << "'\n";
      return false;
    }
  return true;
}

} // namespace plix
