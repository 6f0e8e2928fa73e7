/*
 * Stores the outcome of a pairwise registration as a set of archives and reads the transformation
 * part back. Reading brings both archive forms to one record whose transformation runs from
 * reference to floating space, and reports failure by exception. Writing uses one stream that is
 * opened and closed for one archive after another inside a staged directory; a single flag gathers
 * the outcome, and the directory is committed only while that flag still holds. Reader, writer and
 * file list share the name constants, so they agree on the names.
 */
#include <registration/framework/ResultArchiveDirectory.h>

#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>

#include <system/CompressedStream.h>
#include <system/Console.h>
#include <system/Exception.h>
#include <system/ExitException.h>
#include <system/MountPoints.h>
#include <system/StagedDirectory.h>

#include <cstring>

namespace plix
{

namespace
{

/// The archives of the directory, by their names there.
const char* const ResultArchiveStudylist = "studylist";
const char* const ResultArchiveRegistration = "registration";
const char* const ResultArchiveSettings = "settings";
const char* const ResultArchiveStatistics = "statistics";

} // namespace

ResultArchiveDirectory::Registration
ResultArchiveDirectory::Read( const std::string& path, const std::string& cannotOpenMessage, const std::string& singularMessage )
{
  ClassStreamInput stream( MountPoints::Translate( path ), ResultArchiveRegistration );
  if ( !stream.IsValid() )
    {
      // A damaged archive has been refused as such: the hint of the message would mislead.
      if ( !stream.HasRefusal() )
        StdErr << cannotOpenMessage;
      throw ExitException( 1 );
    }

  Registration registration;
  stream.Seek( "registration" );
  registration.m_ReferencePath = stream.ReadStdString( "reference_study" );
  registration.m_FloatingPath = stream.ReadStdString( "floating_study" );
  // An empty floating path is the sole sign of the legacy form, whose transformation runs the
  // other way.
  if ( registration.m_FloatingPath.empty() )
    {
      registration.m_FloatingPath = stream.ReadStdString( "model_study" );
      AffineXform::SmartPtr legacy;
      stream >> legacy;
      // Without a transformation there is nothing to invert, and m_Xform stays null.
      if ( legacy )
        {
          try
            {
              // A legacy scaling by 2 about the origin, for example, is returned as a scaling by
              // 0.5.
              registration.m_Xform = AffineXform::SmartPtr( legacy->MakeInverse() );
            }
          catch ( const Exception& )
            {
              StdErr << singularMessage;
              throw ExitException( 1 );
            }
        }
    }
  else
    {
      stream >> registration.m_Xform;
    }
  // A refused transformation has been reported; starting from the identity instead would look like a success.
  if ( stream.HasRefusal() )
    throw ExitException( 1 );
  stream.Close();
  return registration;
}

bool
ResultArchiveDirectory::Write( const std::string& path, const std::string& referencePath, const std::string& floatingPath,
                               const WriterType& writeTransformations, const bool compressRegistration, const WriterType& writeSettings,
                               const WriterType& writeStatistics )
{
  // Staged, so that a directory holding empty or cut archives never passes for a result.
  StagedDirectory directory( path );
  ClassStreamOutput stream;
  // The directory is tested first, so the stream is opened only in a valid one; the system's
  // reason is added below only when the directory itself was at fault.
  if ( !directory.IsValid() || !stream.Open( directory, ResultArchiveStudylist, ClassStreamOutput::CREATE_PLAIN ) )
    {
      StdErr << "ERROR: could not write the result archive directory " << path;
      if ( !directory.IsValid() )
        StdErr << ": " << strerror( directory.GetErrno() );
      StdErr << "\n";
      return false;
    }

  // Taken once and used in both the studylist and the registration archive, so that the two name
  // the images alike.
  const std::string reference = CompressedStream::GetBaseName( referencePath );
  const std::string floating = CompressedStream::GetBaseName( floatingPath );
  stream.Begin( "studylist" );
  stream.WriteInt( "num_sources", 2 );
  stream.End();
  for ( const std::string& study : { reference, floating } )
    {
      stream.Begin( "source" );
      stream.WriteString( "studyname", study );
      stream.End();
    }
  // Starts the flag that the later archives can lower but never raise again.
  bool success = stream.Close();

  if ( writeTransformations )
    {
      // The call stands to the left of the flag: with the operands swapped, an earlier failure
      // would short-circuit it and the archive would not be opened.
      success = stream.Open( directory, ResultArchiveRegistration,
                             compressRegistration ? ClassStreamOutput::CREATE_GZIP : ClassStreamOutput::CREATE_PLAIN )
                && success;
      if ( stream.IsValid() )
        {
          stream.Begin( "registration" );
          stream.WriteString( "reference_study", reference );
          stream.WriteString( "floating_study", floating );
          writeTransformations( stream );
          stream.End();
        }
      success = stream.Close() && success;
    }

  // From here on the same stream is used again, which is why the registration archive had to be
  // closed first.
  success = stream.Open( directory, ResultArchiveSettings, ClassStreamOutput::CREATE_PLAIN ) && success;
  writeSettings( stream );
  success = stream.Close() && success;

  success = stream.Open( directory, ResultArchiveStatistics, ClassStreamOutput::CREATE_PLAIN ) && success;
  writeStatistics( stream );
  success = stream.Close() && success;

  // The studylist archive, by which readers know the directory, goes in last.
  if ( success && !directory.Commit( { ResultArchiveStudylist } ) )
    {
      StdErr << "ERROR: could not move the archives into the result archive directory " << path << ": " << strerror( directory.GetErrno() )
             << "\n";
      // The flag is still true here, so without this return a failed commit would be passed on as
      // a success.
      return false;
    }
  if ( !success )
    StdErr << "ERROR: could not write the result archive directory " << path << " completely; no archive of it was written\n";
  return success;
}

std::vector<std::string>
ResultArchiveDirectory::GetFileNames( const bool compressRegistration )
{
  // A compressed archive is stored with ".gz" appended (ClassStreamOutput::CREATE_GZIP).
  return { ResultArchiveStudylist, std::string( ResultArchiveRegistration ) + ( compressRegistration ? ".gz" : "" ), ResultArchiveSettings,
           ResultArchiveStatistics };
}

} // namespace plix
