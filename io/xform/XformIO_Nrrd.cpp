#include <io/xform/XformIO.h>

#include <io/image/TeemNrrd.h>
#include <io/image/TeemNrrdDataCheck.h>
#include <io/image/TeemNrrdIoState.h>
#include <io/image/TeemNrrdSave.h>
#include <io/image/TeemNrrdSpace.h>
#include <io/image/TeemNrrdTextCheck.h>

#include <base/image/AnatomicalOrientation.h>
#include <base/xform/DeformationField.h>

#include <system/Console.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

namespace plix
{

namespace
{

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

/// The one line that refuses a file, naming it: its callers, the transformation front end among them, add none.
void
RefuseNrrdField( const std::string& path, const std::string& problem )
{
  StdErr << "ERROR: NRRD file " << path << " " << problem << "\n";
}

/// The header alone, checked for the shape of a deformation field, a supported element type and data the file
/// can hold; false after the message of the first check that fails.
bool
ReadNrrdFieldHeader( const std::string& path )
{
  TeemNrrd header;
  TeemNrrdIoState ioState;
  ioState.SetHeaderOnly();
  if ( !ioState.Load( header, path ) )
    {
      RefuseNrrdField( path, "cannot be read: nrrd library returned error '" + TeemNrrd::TakeErrorText() + "'" );
      return false;
    }

  // What a field is, said with every file that is something else: an image given as a transformation is the likeliest.
  const std::string notAField = ", not a deformation field (a 4-dimensional NRRD whose first axis, of kind vector, holds the 3 "
                                "components of each displacement)";
  const Nrrd& nrrd = *header.Get();
  if ( nrrd.dim != 4 )
    {
      RefuseNrrdField( path, "holds a " + std::to_string( nrrd.dim ) + "-dimensional image" + notAField );
      return false;
    }
  if ( nrrd.axis[0].kind != nrrdKindVector )
    {
      RefuseNrrdField( path, "holds a 4-dimensional image whose first axis is not of kind vector" + notAField );
      return false;
    }
  if ( nrrd.axis[0].size != 3 )
    {
      RefuseNrrdField( path, "holds vectors of " + std::to_string( nrrd.axis[0].size ) + " components" + notAField );
      return false;
    }
  if ( !NrrdFieldTypeSupported( nrrd.type ) )
    {
      RefuseNrrdField( path, "holds a deformation field of an unsupported data type" );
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

  const TeemNrrdDataCheck check( path, nrrd, *ioState.Get() );
  if ( check.GetStatus() == TeemNrrdDataCheck::STATUS_TOO_SHORT )
    {
      StdErr << "ERROR: deformation field in Nrrd file '" << path << "' announces " << static_cast<double>( nrrd.axis[1].size ) << " x "
             << static_cast<double>( nrrd.axis[2].size ) << " x " << static_cast<double>( nrrd.axis[3].size )
             << " nodes, more than its data can hold.\n";
    }
  return check.GetStatus() == TeemNrrdDataCheck::STATUS_FITS;
}

/// The node spacing of a grid axis (1 to 3) and its physical direction times that spacing. An axis without a
/// direction points along its own coordinate axis. False after a message for a direction that spans no distance
/// between nodes: every point would map to NaN.
bool
NrrdFieldAxisSpacing( const Nrrd& nrrd, const unsigned int axis, const std::string& path, double& spacing, double ( &direction )[3] )
{
  spacing = 1.0;
  double vector[NRRD_SPACE_DIM_MAX];
  const int status = nrrdSpacingCalculate( &nrrd, axis, &spacing, vector );
  const bool hasDirection = ( status == nrrdSpacingStatusDirection );
  bool apart = std::isfinite( spacing ) && spacing > 0;
  for ( unsigned int dim = 0; dim < std::min( 3u, nrrd.spaceDim ); ++dim )
    apart = apart && std::isfinite( vector[dim] );
  // A single node spans nothing along its axis, whatever its direction.
  if ( hasDirection && nrrd.axis[axis].size > 1 && !apart )
    {
      const double* const given = nrrd.axis[axis].spaceDirection;
      StdErr << "ERROR: deformation field in Nrrd file '" << path << "' has the space direction (" << given[0] << "," << given[1] << ","
             << given[2] << ") along grid axis " << static_cast<int>( axis - 1 ) << ", but its "
             << static_cast<double>( nrrd.axis[axis].size ) << " nodes must lie apart.\n";
      return false;
    }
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
  return true;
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

/// Fills the record that wraps the field's parameters; false when Teem refused something.
bool
DescribeNrrdField( Nrrd* const nrrd, const DeformationField& field )
{
  if ( nrrdWrap_va( nrrd, const_cast<double*>( field.GetDisplacements() ), nrrdTypeDouble, 4, size_t( 3 ),
                    static_cast<size_t>( field.m_Dims[0] ), static_cast<size_t>( field.m_Dims[1] ), static_cast<size_t>( field.m_Dims[2] ) )
       || nrrdSpaceSet( nrrd, nrrdSpaceRightAnteriorSuperior ) || nrrdSpaceOriginSet( nrrd, field.m_Offset.begin() ) )
    return false;

  nrrdAxisInfoSet_va( nrrd, nrrdAxisInfoKind, nrrdKindVector, nrrdKindDomain, nrrdKindDomain, nrrdKindDomain );
  nrrdAxisInfoSet_va( nrrd, nrrdAxisInfoLabel, "Vx;Vy;Vz", "x", "y", "z" );

  const double none[3] = { AIR_NAN, AIR_NAN, AIR_NAN };
  double directions[3][3] = {};
  for ( int axis = 0; axis < 3; ++axis )
    directions[axis][axis] = field.m_Spacing[axis];
  nrrdAxisInfoSet_va( nrrd, nrrdAxisInfoSpaceDirection, none, directions[0], directions[1], directions[2] );

  if ( field.MetaKeyExists( "SPACE_UNITS_STRING" ) )
    nrrd->spaceUnits[0] = airStrdup( field.GetMetaInfo( "SPACE_UNITS_STRING" ).c_str() );

  return true;
}

} // namespace

Xform::SmartPtr
XformIO::ReadNrrd( const std::string& path )
{
  if ( !TeemNrrdTextCheck::Check( path ) || !ReadNrrdFieldHeader( path ) )
    return Xform::SmartPtr::Null();

  TeemNrrd loaded;
  if ( nrrdLoad( loaded.Get(), path.c_str(), nullptr ) )
    {
      RefuseNrrdField( path, "cannot be read: nrrd library returned error '" + TeemNrrd::TakeErrorText() + "'" );
      return Xform::SmartPtr::Null();
    }
  const Nrrd& nrrd = *loaded.Get();

  DeformationField::GridDimsType dims;
  Xform::SpaceVectorType domain;
  double directions[3][3];
  for ( unsigned int axis = 1; axis < 4; ++axis )
    {
      double spacing;
      if ( !NrrdFieldAxisSpacing( nrrd, axis, path, spacing, directions[axis - 1] ) )
        return Xform::SmartPtr::Null();
      dims[axis - 1] = static_cast<long long>( nrrd.axis[axis].size );
      domain[axis - 1] = ( dims[axis - 1] - 1 ) * spacing;
    }

  // A file without a space has no origin; its nodes start at 0.
  double origin[3];
  for ( int dim = 0; dim < 3; ++dim )
    origin[dim] = ( nrrd.spaceDim >= 3 && std::isfinite( nrrd.spaceOrigin[dim] ) ) ? nrrd.spaceOrigin[dim] : 0.0;

  const DeformationField::SmartPtr field( new DeformationField( domain, dims, origin ) );
  if ( !NrrdFieldConvertData( nrrd, field->GetDisplacements(), field->ParamVectorDim() ) )
    {
      RefuseNrrdField( path, "holds a deformation field of an unsupported data type" );
      return Xform::SmartPtr::Null();
    }

  if ( const char* space = TeemNrrdSpace::GetAnatomicalName( nrrd.space ) )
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

  TeemNrrdIoState ioState;
  ioState.SetGzipEncoding();

  // The record only borrows the field's parameters: they must not be released with it.
  TeemNrrd nrrd;
  const bool described = DescribeNrrdField( nrrd.Get(), *field );
  if ( !described )
    StdErr << "ERROR: NrrdIO library returned error '" << TeemNrrd::TakeErrorText() << "'\n";
  const bool written = described && TeemNrrdSave::Save( nrrd.Get(), ioState.Get(), path );
  nrrd.TakeData();
  return written;
}

} // namespace plix
