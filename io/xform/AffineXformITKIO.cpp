#include <io/xform/AffineXformITKIO.h>

#include <base/image/AnatomicalOrientationBase.h>

#include <system/CompressedStream.h>
#include <system/Console.h>
#include <system/StagedFile.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace plix
{

namespace
{

/// Longest header line the reader takes: far beyond any affine file, so that a file without line breaks is not
/// read whole.
constexpr size_t ItkTransformFileMaxLineLength = 1 << 16;

/// The types of transform the reader takes, as the "Transform:" line names them.
constexpr const char* ItkTransformFileAffineTypes[] = { "AffineTransform_double_3_3", "AffineTransform_float_3_3" };

/// Longest transform type quoted in a message.
constexpr size_t ItkTransformFileMaxQuotedType = 128;

/// The next line without its line end, a line feed or the carriage return and line feed of a file written on another
/// system, and without the blanks and tabs that an editor may leave before it, which ITK's own reader passes over too;
/// false at the end of the data or for a line that is too long.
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
        break;
      if ( line.size() >= ItkTransformFileMaxLineLength )
        return false;
      line.push_back( c );
    }
  while ( !line.empty() && ( line.back() == '\r' || line.back() == ' ' || line.back() == '\t' ) )
    line.pop_back();
  return any;
}

/// The transform type of line 3 is one the reader takes; false after an "ERROR: " line naming the file, the type and
/// the types that are read.
bool
CheckItkTransformFileType( const std::string& path, const std::string& line )
{
  const std::string where = "ERROR: ITK transform file " + path + ", line 3: ";
  const std::string label = "Transform: ";
  if ( !line.starts_with( label ) )
    {
      StdErr << where << "expected '" << label << "' and the type of the transform\n";
      return false;
    }
  const std::string type = line.substr( label.size() );
  for ( const char* const affineType : ItkTransformFileAffineTypes )
    if ( type == affineType )
      return true;
  StdErr << where << "the transform type '" << type.substr( 0, ItkTransformFileMaxQuotedType ) << "' is not read; the types read are "
         << ItkTransformFileAffineTypes[0] << " and " << ItkTransformFileAffineTypes[1] << "\n";
  return false;
}

/// The number a word spells, and nothing else; ITK never writes a "+", but a hand-made file may.
bool
ParseItkTransformFileNumber( const std::string& word, double& value )
{
  const char* first = word.data();
  const char* const last = word.data() + word.size();
  if ( ( last - first > 1 ) && ( first[0] == '+' ) && ( first[1] != '-' ) )
    ++first;
  const std::from_chars_result result = std::from_chars( first, last, value );
  return ( result.ec == std::errc() ) && ( result.ptr == last );
}

/// Exactly N finite numbers after the label of a "Label: v0 v1 ..." line into values; false after an "ERROR: " line
/// naming the file, the line and what is wrong, since a transformation made of the numbers that could be read and
/// identity values for the rest would look like a result.
template <size_t N>
bool
ReadItkTransformFileValues( const std::string& path, const size_t lineNumber, const std::string& line, const char* const label,
                            double ( &values )[N] )
{
  const std::string where = "ERROR: ITK transform file " + path + ", line " + std::to_string( lineNumber ) + ": ";
  if ( !line.starts_with( label ) )
    {
      StdErr << where << "expected '" << label << "' followed by " << N << " numbers\n";
      return false;
    }

  std::istringstream words( line.substr( strlen( label ) ) );
  size_t count = 0;
  for ( std::string word; words >> word; ++count )
    {
      double value = 0;
      if ( !ParseItkTransformFileNumber( word, value ) || !std::isfinite( value ) )
        {
          // Cut so that a damaged file cannot flood the console.
          StdErr << where << "'" << word.substr( 0, 32 ) << "' in '" << label << "' is not a finite number\n";
          return false;
        }
      if ( count < N )
        values[count] = value;
    }
  if ( count != N )
    {
      StdErr << where << "'" << label << "' holds " << count << " numbers; expected " << N << "\n";
      return false;
    }
  return true;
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
  return WriteFile( path, [&affineXform]( std::ostream& stream ) { Write( stream, affineXform, 0 ); } );
}

bool
AffineXformITKIO::WriteFile( const std::string& path, const std::function<void( std::ostream& )>& writeTransforms )
{
  StagedFile file( path );
  std::ofstream stream;
  if ( file.IsValid() )
    stream.open( file.GetPath(), std::ios::out | std::ios::trunc );
  if ( !file.IsValid() || !stream )
    {
      StdErr << "ERROR: could not open ITK transform file '" << path
             << "' for writing: " << strerror( file.IsValid() ? errno : file.GetErrno() ) << "\n";
      return false;
    }

  stream << "#Insight Transform File V1.0\n";
  writeTransforms( stream );
  errno = 0;
  stream.close();
  const bool written = static_cast<bool>( stream );
  if ( !written || !file.Commit() )
    {
      const int error = written ? file.GetErrno() : errno;
      StdErr << "ERROR: could not write ITK transform file '" << path << "'" << ( error ? std::string( ": " ) + strerror( error ) : "" )
             << "\n";
      return false;
    }
  return true;
}

AffineXform::SmartPtr
AffineXformITKIO::Read( const std::string& path )
{
  CompressedStream stream( "" );
  if ( !stream.Open( path ) )
    {
      StdErr << "ERROR: could not open ITK transform file " << path << "\n";
      return AffineXform::SmartPtr::Null();
    }

  const std::string where = "ERROR: ITK transform file " + path + ", line ";
  std::string line;
  if ( !ReadItkTransformFileLine( stream, line ) || line != "#Insight Transform File V1.0" )
    {
      StdErr << where << "1: expected '#Insight Transform File V1.0'\n";
      return AffineXform::SmartPtr::Null();
    }

  // ITK itself writes the index line without the blank.
  if ( !ReadItkTransformFileLine( stream, line ) || ( line != "# Transform 0" && line != "#Transform 0" ) )
    {
      StdErr << where << "2: expected '#Transform 0', the first transform of the file\n";
      return AffineXform::SmartPtr::Null();
    }

  if ( !ReadItkTransformFileLine( stream, line ) )
    line.clear();
  if ( !CheckItkTransformFileType( path, line ) )
    return AffineXform::SmartPtr::Null();

  double parameters[12] = {};
  if ( !ReadItkTransformFileLine( stream, line ) )
    line.clear();
  if ( !ReadItkTransformFileValues( path, 4, line, "Parameters:", parameters ) )
    return AffineXform::SmartPtr::Null();

  // Without fixed parameters, ITK's centre is the origin.
  double center[3] = {};
  if ( ReadItkTransformFileLine( stream, line ) && line.starts_with( "FixedParameters:" )
       && !ReadItkTransformFileValues( path, 5, line, "FixedParameters:", center ) )
    return AffineXform::SmartPtr::Null();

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
      StdErr << where << "4: the matrix is singular\n";
    }
  return AffineXform::SmartPtr::Null();
}

} // namespace plix
