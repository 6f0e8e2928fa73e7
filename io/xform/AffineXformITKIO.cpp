#include <io/xform/AffineXformITKIO.h>

#include <base/image/AnatomicalOrientationBase.h>

#include <system/CompressedStream.h>
#include <system/Console.h>

#include <fstream>
#include <sstream>

namespace plix
{

namespace
{

/// Longest header line the reader takes: far beyond any affine file, so that a file without line breaks is not
/// read whole.
constexpr size_t ItkTransformFileMaxLineLength = 1 << 16;

/// The next line without its line feed; false at the end of the data or for a line that is too long.
bool
ReadItkTransformFileLine( CompressedStream& stream, std::string& line )
{
  line.clear();
  char c;
  bool any = false;
  while ( stream.Get( c ) )
    {
      any = true;
      if ( c == '\n' )
        return true;
      if ( line.size() >= ItkTransformFileMaxLineLength )
        return false;
      line.push_back( c );
    }
  return any;
}

/// The numbers of a "Label: v0 v1 ..." line into values; the values from the first one that cannot be read on
/// keep what they held.
template <size_t N>
void
ReadItkTransformFileValues( const std::string& line, double ( &values )[N] )
{
  std::istringstream stream( line.substr( std::min( line.size(), line.find( ' ' ) + 1 ) ) );
  for ( double& value : values )
    if ( !( stream >> value ) )
      return;
}

} // namespace

std::ostream&
AffineXformITKIO::Write( std::ostream& stream, const AffineXform& affineXform, const size_t index )
{
  const AffineXform::MatrixType& matrix = affineXform.GetMatrix();
  stream << "# Transform " << index << "\n";
  stream << "Transform: AffineTransform_double_3_3\n";
  stream << "Parameters: ";
  for ( int row = 0; row < 3; ++row )
    for ( int column = 0; column < 3; ++column )
      stream << matrix[column][row] << " ";
  for ( int axis = 0; axis < 3; ++axis )
    stream << matrix[3][axis] << " ";
  stream << "\n";
  stream << "FixedParameters: 0 0 0\n";
  return stream;
}

bool
AffineXformITKIO::Write( const std::string& path, const AffineXform& affineXform )
{
  std::ofstream stream( path, std::ios::out | std::ios::trunc );
  if ( !stream )
    {
      StdErr << "ERROR: could not open ITK transform file '" << path << "' for writing\n";
      return false;
    }

  stream << "#Insight Transform File V1.0\n";
  Write( stream, affineXform, 0 );
  stream.close();
  if ( !stream )
    {
      StdErr << "ERROR: could not write ITK transform file '" << path << "'\n";
      return false;
    }
  return true;
}

AffineXform::SmartPtr
AffineXformITKIO::Read( const std::string& path )
{
  CompressedStream stream( "" );
  if ( !stream.Open( path ) )
    return AffineXform::SmartPtr::Null();

  std::string line;
  if ( !ReadItkTransformFileLine( stream, line ) || line != "#Insight Transform File V1.0" )
    return AffineXform::SmartPtr::Null();

  // ITK itself writes the index line without the blank.
  if ( !ReadItkTransformFileLine( stream, line ) || ( line != "# Transform 0" && line != "#Transform 0" ) )
    return AffineXform::SmartPtr::Null();

  if ( !ReadItkTransformFileLine( stream, line )
       || ( line != "Transform: AffineTransform_double_3_3" && line != "Transform: AffineTransform_float_3_3" ) )
    return AffineXform::SmartPtr::Null();

  double parameters[12] = {};
  if ( ReadItkTransformFileLine( stream, line ) )
    ReadItkTransformFileValues( line, parameters );

  double center[3] = {};
  if ( ReadItkTransformFileLine( stream, line ) && line.starts_with( "FixedParameters:" ) )
    ReadItkTransformFileValues( line, center );

  // ITK maps x to M ( x - c ) + c + t with its column-vector matrix M; as a row-vector matrix the linear block is
  // M transposed and the translation c + t - M c.
  AffineXform::MatrixType matrix = AffineXform::MatrixType::Identity();
  for ( int row = 0; row < 3; ++row )
    for ( int column = 0; column < 3; ++column )
      matrix[column][row] = parameters[3 * row + column];
  for ( int row = 0; row < 3; ++row )
    {
      matrix[3][row] = parameters[9 + row] + center[row];
      for ( int column = 0; column < 3; ++column )
        matrix[3][row] -= parameters[3 * row + column] * center[column];
    }

  try
    {
      AffineXform::SmartPtr affineXform( new AffineXform( matrix ) );
      affineXform->SetMetaInfo( "SPACE", AnatomicalOrientationBase::SPACE_ITK );
      return affineXform;
    }
  catch ( const AffineXform::MatrixType::SingularMatrixException& )
    {
      StdErr << "ERROR: singular matrix in plix::AffineXformITKIO::Read()\n";
    }
  return AffineXform::SmartPtr::Null();
}

} // namespace plix
