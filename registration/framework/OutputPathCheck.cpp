#include <registration/framework/OutputPathCheck.h>

#include <registration/framework/PartialResultPath.h>

#include <io/image/VolumeIO.h>

#include <system/Console.h>
#include <system/ExitException.h>
#include <system/FileUtils.h>
#include <system/StagedFile.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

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

/// The name of a directory or file: the text after its last '/', trailing ones left out.
std::string
OutputPathLastName( std::string path )
{
  while ( ( path.size() > 1 ) && path.ends_with( '/' ) )
    path.pop_back();
  return path.substr( path.rfind( '/' ) + 1 );
}

/// The longest file name that a folder's file system holds; for a folder not yet created, that of the nearest
/// folder above it that exists.
long
OutputPathNameMax( std::string folder )
{
  for ( ;; )
    {
      const long limit = pathconf( folder.c_str(), _PC_NAME_MAX );
      if ( limit > 0 )
        return limit;
      if ( ( folder == "." ) || ( folder == "/" ) )
        return NAME_MAX;
      folder = OutputPathFolder( folder );
    }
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

void
OutputPathCheck::Report( const Output& output )
{
  StdErr << "ERROR: " << output.m_Option << " " << output.m_Path;
}

std::vector<OutputPathCheck::Written>
OutputPathCheck::GetWritten( const Output& output, const std::string& name, const bool partial )
{
  switch ( output.m_Kind )
    {
    case KIND_FILE:
      return { { name, false, true, partial } };
    case KIND_DIRECTORY:
      return { { name, true, true, partial } };
    case KIND_GZIP_ARCHIVE:
      return { { name, false, false, partial }, { name + ".gz", false, true, partial } };
    case KIND_IMAGE:
      break;
    }

  const std::vector<std::string> files = VolumeIO::GetWrittenFilePaths( name );
  if ( files.empty() )
    {
      Report( output );
      StdErr << " is no name the image writer can write (an Analyze header name must end in \".hdr\")\n";
      return {};
    }
  // The name itself, which the writer would pass by for the name with ".gz".
  std::vector<Written> written = { { VolumeIO::GetFileName( name ), false, false, partial } };
  for ( const std::string& file : files )
    written.push_back( { file, false, true, partial } );
  return written;
}

bool
OutputPathCheck::CheckWritten( const Output& output, const Written& written, std::string& folder )
{
  const char* refusal = nullptr;
  const OutputPathStatus status = OutputPathStatusOf( written.m_Path );
  // An existing directory is written into; anything else goes into the directory that holds it.
  folder = ( status == OUTPUT_PATH_DIRECTORY ) ? written.m_Path : OutputPathFolder( written.m_Path );
  if ( !written.m_Directory && ( ( status == OUTPUT_PATH_DIRECTORY ) || written.m_Path.ends_with( '/' ) ) )
    refusal = "a directory, not a file";
  else if ( written.m_Directory && ( status == OUTPUT_PATH_OTHER ) )
    refusal = "a file, not a directory";
  if ( refusal )
    {
      Report( output );
      if ( written.m_Path == output.m_Path )
        StdErr << " is " << refusal << "\n";
      else
        StdErr << " would be written as " << written.m_Path << ", which is " << refusal << "\n";
      return false;
    }
  if ( !written.m_Replaced )
    return true;

  if ( written.m_Directory )
    {
      // The files of an existing directory are replaced one by one, each by a file of the same name.
      if ( status == OUTPUT_PATH_DIRECTORY )
        for ( const std::string& file : output.m_Files )
          if ( !CheckReplaced( output, written.m_Path + "/" + file ) )
            return false;
      return written.m_Partial || CheckNameLength( output, written.m_Path );
    }

  // The writers write the file that a symbolic link points to, into the link target's directory.
  const std::string target = StagedFile::FollowLinks( written.m_Path );
  if ( target.empty() )
    {
      Report( output );
      StdErr << " cannot be written: " << written.m_Path << " (" << strerror( errno ) << ")\n";
      return false;
    }
  folder = OutputPathFolder( target );
  return CheckReplaced( output, target ) && ( written.m_Partial || CheckNameLength( output, target ) );
}

bool
OutputPathCheck::CheckReplaced( const Output& output, const std::string& path )
{
  struct stat status;
  if ( StagedFile::MayReplace( path, status ) )
    return true;
  Report( output );
  StdErr << " cannot be written: " << path << " may not be replaced (" << strerror( errno ) << ")\n";
  return false;
}

bool
OutputPathCheck::CheckNameLength( const Output& output, const std::string& path )
{
  const std::string name = OutputPathLastName( path );
  const std::string folder = OutputPathFolder( path );
  const long limit = OutputPathNameMax( folder );
  if ( static_cast<long>( name.size() ) <= limit )
    return true;
  Report( output );
  StdErr << " cannot be written: the name of " << path << " has " << name.size() << " characters, more than the " << limit
         << " that directory " << folder << " holds (" << strerror( ENAMETOOLONG ) << ")\n";
  return false;
}

bool
OutputPathCheck::PrepareFolder( const Output& output, const std::string& folder )
{
  const int error = OutputPathPrepareFolder( folder );
  if ( error )
    {
      Report( output );
      StdErr << " cannot be written: directory " << folder << " cannot be created or written (" << strerror( error ) << ")\n";
      return false;
    }
  return true;
}

bool
OutputPathCheck::Prepare( const std::vector<Output>& outputs )
{
  // Everything is looked at before any folder is made, so that a run refused for what is there makes nothing.
  std::vector<std::pair<const Output*, std::string>> folders;
  for ( const Output& output : outputs )
    {
      if ( output.m_Path.empty() )
        continue;
      const std::vector<std::string> names = OutputPathNames( output );
      for ( size_t idx = 0; idx < names.size(); ++idx )
        {
          const std::vector<Written> written = GetWritten( output, names[idx], idx > 0 );
          if ( written.empty() )
            return false;
          for ( const Written& path : written )
            {
              std::string folder;
              if ( !CheckWritten( output, path, folder ) )
                return false;
              folders.emplace_back( &output, folder );
            }
        }
    }

  for ( const auto& [output, folder] : folders )
    if ( !PrepareFolder( *output, folder ) )
      return false;
  return true;
}

void
OutputPathCheck::Require( const std::vector<Output>& outputs )
{
  if ( !Prepare( outputs ) )
    throw ExitException( 1 );
}

} // namespace plix
