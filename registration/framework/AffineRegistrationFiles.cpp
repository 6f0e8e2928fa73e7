/*
 * Reads the starting transformation of an affine registration and writes its results as matrix,
 * parameter, time and ITK files and a result directory. The three text writers hand a small
 * printing function to one helper, which stages the file and reports errors; the other two
 * delegate to their own writers. A failed text write returns false and leaves the decision to the
 * caller, while an unusable initial transformation or a singular matrix ends in an ExitException.
 */
#include <registration/framework/AffineRegistrationFiles.h>
#include <registration/framework/ResultArchiveDirectory.h>

#include <base/image/AnatomicalOrientationBase.h>
#include <base/xform/TransformChangeFromSpaceAffine.h>
#include <base/xform/TransformChangeToSpaceAffine.h>

#include <io/archive/ClassStreamOutput.h>
#include <io/xform/AffineXformITKIO.h>
#include <io/xform/XformIO.h>

#include <system/Console.h>
#include <system/Exception.h>
#include <system/ExitException.h>
#include <system/StagedFile.h>

#include <sys/utsname.h>

#include <cstdio>
#include <functional>

namespace plix
{

namespace
{

// The message must bring its own line end. As this never returns, WriteItkFile needs no return
// value after its handler.
[[noreturn]] void
AffineRegistrationFilesFail( const std::string& message )
{
  StdErr << message;
  throw ExitException( 1 );
}

/// Writes a text output file through write, staged so that it appears only whole; false after an "ERROR: " line,
/// openMessage and the path when it cannot be opened. The buffered lines reach the disk only at the close, so a full
/// disk often shows only then.
bool
AffineRegistrationFilesWriteText( const std::string& path, const char* const openMessage, const char* const what,
                                  const std::function<void( FILE* )>& write )
{
  // Failed staging and a failed open share one path: no file, one message, false.
  StagedFile staged( path );
  FILE* const file = staged.IsValid() ? fopen( staged.GetPath().c_str(), "w" ) : nullptr;
  if ( !file )
    {
      StdErr << openMessage << path << "\n";
      return false;
    }
  write( file );
  // ferror has to be asked before fclose ends the stream. In the condition below fclose stands
  // first so that it runs even after a failed write, and Commit is reached only when both went
  // well.
  const bool written = !ferror( file );
  if ( ( fclose( file ) == 0 ) && written && staged.Commit() )
    return true;
  StdErr << "ERROR: could not write " << what << " file " << path << "\n";
  return false;
}

} // namespace

// Callers need no null check: a file that cannot be read, a transformation that is not affine and
// a singular matrix each throw ExitException.
AffineXform::SmartPtr
AffineRegistrationFiles::ReadInitialTransformation( const std::string& path, const UniformVolume& reference, const UniformVolume& floating,
                                                    const std::string& context )
{
  // The front end has said why it read nothing.
  const Xform::SmartPtr xform = XformIO::Read( path );
  if ( !xform )
    throw ExitException( 1 );

  const AffineXform::SmartPtr affine = AffineXform::SmartPtr::DynamicCastFrom( xform );
  if ( !affine )
    AffineRegistrationFilesFail( "ERROR: transformation " + path + " is not affine.\n" );

  // The two images matter only for this change of space; a transformation already marked as
  // standard is returned as read.
  if ( affine->GetMetaInfo( "SPACE", "" ) != AnatomicalOrientationBase::ORIENTATION_STANDARD )
    {
      try
        {
          *affine = TransformChangeFromSpaceAffine::InStandardSpace( *affine, reference, floating );
        }
      catch ( const Exception& )
        {
          AffineRegistrationFilesFail( "ERROR: singular matrix cannot be inverted to change transformation to standard space in " + context
                                       + " constructor.\n" );
        }
    }
  return affine;
}

bool
AffineRegistrationFiles::WriteMatrixFile( const std::string& path, const AffineXform& xform )
{
  return AffineRegistrationFilesWriteText( path, "ERROR: could not open matrix file ", "matrix", [&xform]( FILE* const file ) {
    const AffineXform::MatrixType& matrix = xform.GetMatrix();
    // Each line holds one matrix column, so the file shows the transpose of the stored matrix.
    // Locations multiply as rows from the left, so the translation in row 3 becomes the last
    // number of the first three lines.
    for ( int column = 0; column < 4; ++column )
      fprintf( file, "%e\t%e\t%e\t%e\n", static_cast<float>( matrix[0][column] ), static_cast<float>( matrix[1][column] ),
               static_cast<float>( matrix[2][column] ), static_cast<float>( matrix[3][column] ) );
  } );
}

// Indices count from 0 and values carry six decimals: a first parameter of 1.5 gives the line "#0:
// 1.500000".
bool
AffineRegistrationFiles::WriteParameterFile( const std::string& path, const Vector<double>& v )
{
  return AffineRegistrationFilesWriteText( path, "ERROR: could not open parameter file ", "parameter", [&v]( FILE* const file ) {
    for ( size_t idx = 0; idx < v.Dim(); ++idx )
      fprintf( file, "#%u: %f\n", static_cast<unsigned int>( idx ), v[idx] );
  } );
}

bool
AffineRegistrationFiles::WriteTimeFile( const std::string& path, const int seconds )
{
  return AffineRegistrationFilesWriteText( path, "ERROR: Could not open time file ", "time",
                                           [seconds]( FILE* const file ) { fprintf( file, "%d\n", seconds ); } );
}

// Fails in two ways: false when the ITK writer reports it, but an ExitException when the change of
// space throws, as for a singular matrix.
bool
AffineRegistrationFiles::WriteItkFile( const std::string& path, const AffineXform& xform, const UniformVolume& reference,
                                       const UniformVolume& floating, const std::string& context )
{
  try
    {
      const TransformChangeToSpaceAffine toITK( xform, reference, floating, AnatomicalOrientationBase::SPACE_ITK );
      return AffineXformITKIO::Write( path, toITK.GetTransformation() );
    }
  catch ( const Exception& )
    {
      AffineRegistrationFilesFail( "ERROR: singular matrix cannot be inverted to change transformation to standard space in " + context
                                   + "::OutputResult\n" );
    }
}

bool
AffineRegistrationFiles::WriteResultDirectory( const std::string& path, const std::string& referencePath, const std::string& floatingPath,
                                               const AffineXform& xform, const std::function<void( ClassStreamOutput& )>& writeSettings,
                                               const double time, const double walltime, const double threadTime )
{
  return ResultArchiveDirectory::Write(
      path, referencePath, floatingPath, [&]( ClassStreamOutput& stream ) { stream << xform; }, false, writeSettings,
      [&]( ClassStreamOutput& stream ) {
        stream.WriteDouble( "time", time );
        stream.WriteDouble( "walltime", walltime );
        stream.WriteDouble( "thread_time", threadTime );
        struct utsname name;
        // When uname fails, the host and system entries are left out and the timings already
        // written stay.
        if ( uname( &name ) >= 0 )
          {
            stream.WriteString( "host", name.nodename );
            stream.WriteString( "system", name.sysname );
          }
      } );
}

} // namespace plix
