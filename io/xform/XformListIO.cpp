/*
 * Consumes the words from left to right, each step taking a path with the inverse marker that may
 * precede it and adding one entry to the list. The list is returned once the words are used up; a
 * failure throws ExitException, so a partial chain does not reach the caller.
 */
#include <io/xform/XformListIO.h>

#include <io/xform/XformIO.h>

#include <base/numerics/Matrix3x3.h>
#include <base/numerics/Matrix4x4.h>

#include <system/Console.h>
#include <system/ExitException.h>

namespace plix
{

XformList
XformListIO::MakeFromStringList( const std::vector<std::string>& words )
{
  XformList list( InversionAccuracy );
  for ( size_t n = 0; n < words.size(); ++n )
    {
      const bool inverse = ( words[n] == "-i" || words[n] == "--inverse" );
      // The increment runs only after a marker. For "-i a" the index goes from 0 to 1 and a is
      // read inverted; for a lone "-i" it reaches the size, 1, and the error comes before words[n]
      // is read.
      if ( inverse && ++n == words.size() )
        {
          StdErr << "ERROR: '--inverse' / '-i' must be followed by at least one more transformation\n";
          throw ExitException( 1 );
        }

      const std::string& path = words[n];
      try
        {
          // The front end has said why it read nothing.
          const Xform::SmartPtr xform = XformIO::Read( path );
          if ( !xform )
            throw ExitException( 1 );
          list.Add( xform, inverse, 1.0 );
        }
      catch ( const Matrix4x4<double>::SingularMatrixException& )
        {
          StdErr << "ERROR: singular matrix encountered reading transformation from " << path << "\n";
          throw ExitException( 1 );
        }
      catch ( const Matrix3x3<double>::SingularMatrixException& )
        {
          StdErr << "ERROR: singular matrix encountered reading transformation from " << path << "\n";
          throw ExitException( 1 );
        }
    }
  return list;
}

} // namespace plix
