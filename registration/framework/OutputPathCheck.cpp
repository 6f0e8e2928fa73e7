#include <registration/framework/OutputPathCheck.h>

#include <registration/framework/PartialResultPath.h>

#include <io/image/VolumeIO.h>

#include <system/Console.h>
#include <system/ExitException.h>
#include <system/FileUtils.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace plix
{

namespace
{

enum OutputPathStatus
{
  OUTPUT_PATH_MISSING,
  OUTPUT_PATH_DIRECTORY,
  OUTPUT_PATH_OTHER
};

OutputPathStatus
OutputPathStatusOf( const std::string& path )
{
  struct stat status;
  if ( stat( path.c_str(), &status ) )
    return OUTPUT_PATH_MISSING;
  return S_ISDIR( status.st_mode ) ? OUTPUT_PATH_DIRECTORY : OUTPUT_PATH_OTHER;
}

/// The directory that holds a path: the text before its last '/' (trailing ones left out), "/" for a path right
/// below the root, "." for a bare name.
std::string
OutputPathFolder( std::string path )
{
  while ( ( path.size() > 1 ) && path.ends_with( '/' ) )
    path.pop_back();
  const size_t slash = path.rfind( '/' );
  if ( slash == std::string::npos )
    return ".";
  return slash ? path.substr( 0, slash ) : "/";
}

/// 0 when the directory exists or was created with its missing parents, and files can be made in it; the reason
/// (an errno value) otherwise. mkdir reports a file of a directory's name as an existing directory, so the
/// directory is looked at itself.
int
OutputPathPrepareFolder( const std::string& folder )
{
  if ( FileUtils::RecursiveMkDir( folder, 0755 ) && ( errno != EEXIST ) )
    return errno;
  if ( OutputPathStatusOf( folder ) != OUTPUT_PATH_DIRECTORY )
    return ENOTDIR;
  if ( access( folder.c_str(), W_OK | X_OK ) )
    return errno;
  return 0;
}

/// The names under which an output is written: the name itself, and its "-partial" name when it may be one.
std::vector<std::string>
OutputPathNames( const OutputPathCheck::Output& output )
{
  std::vector<std::string> names = { output.m_Path };
  if ( output.m_MayBePartial )
    {
      switch ( output.m_Kind )
        {
        case OutputPathCheck::KIND_IMAGE:
          names.push_back( PartialResultPath::Image( output.m_Path, true ) );
          break;
        case OutputPathCheck::KIND_FILE:
          names.push_back( PartialResultPath::ItkTransform( output.m_Path, true ) );
          break;
        case OutputPathCheck::KIND_GZIP_ARCHIVE:
        case OutputPathCheck::KIND_DIRECTORY:
          names.push_back( PartialResultPath::Appended( output.m_Path, true ) );
          break;
        }
    }
  return names;
}

} // namespace

bool
OutputPathCheck::PrepareWritten( const Output& output, const std::string& written, const bool directory )
{
  const char* refusal = nullptr;
  const OutputPathStatus status = OutputPathStatusOf( written );
  if ( !directory && ( ( status == OUTPUT_PATH_DIRECTORY ) || written.ends_with( '/' ) ) )
    refusal = "a directory, not a file";
  else if ( directory && ( status == OUTPUT_PATH_OTHER ) )
    refusal = "a file, not a directory";
  if ( refusal )
    {
      StdErr << "ERROR: " << output.m_Option << " " << output.m_Path;
      if ( written == output.m_Path )
        StdErr << " is " << refusal << "\n";
      else
        StdErr << " would be written as " << written << ", which is " << refusal << "\n";
      return false;
    }

  // An existing directory is written into; anything else goes into the directory that holds it.
  const std::string folder = ( status == OUTPUT_PATH_DIRECTORY ) ? written : OutputPathFolder( written );
  const int error = OutputPathPrepareFolder( folder );
  if ( error )
    {
      StdErr << "ERROR: " << output.m_Option << " " << output.m_Path << " cannot be written: directory " << folder
             << " cannot be created or written (" << strerror( error ) << ")\n";
      return false;
    }
  return true;
}

bool
OutputPathCheck::Prepare( const std::vector<Output>& outputs )
{
  for ( const Output& output : outputs )
    {
      if ( output.m_Path.empty() )
        continue;
      for ( const std::string& name : OutputPathNames( output ) )
        {
          std::vector<std::string> written;
          switch ( output.m_Kind )
            {
            case KIND_FILE:
            case KIND_DIRECTORY:
              written = { name };
              break;
            case KIND_GZIP_ARCHIVE:
              written = { name, name + ".gz" };
              break;
            case KIND_IMAGE:
              written = VolumeIO::GetWrittenFilePaths( name );
              if ( written.empty() )
                {
                  StdErr << "ERROR: " << output.m_Option << " " << output.m_Path
                         << " is no name the image writer can write (an Analyze header name must end in \".hdr\")\n";
                  return false;
                }
              // The name itself, which the writer would pass by for the name with ".gz".
              written.insert( written.begin(), VolumeIO::GetFileName( name ) );
              break;
            }
          for ( const std::string& path : written )
            if ( !PrepareWritten( output, path, output.m_Kind == KIND_DIRECTORY ) )
              return false;
        }
    }
  return true;
}

void
OutputPathCheck::Require( const std::vector<Output>& outputs )
{
  if ( !Prepare( outputs ) )
    throw ExitException( 1 );
}

} // namespace plix
