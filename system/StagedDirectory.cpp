#include <system/StagedDirectory.h>

#include <system/FileUtils.h>
#include <system/StagedFile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plix
{

StagedDirectory::StagedDirectory( const std::string& finalPath ) : m_FinalPath( finalPath )
{
  while ( m_FinalPath.size() > 1 && m_FinalPath.ends_with( '/' ) )
    m_FinalPath.pop_back();

  if ( FileUtils::RecursiveMkPrefixDir( m_FinalPath, 0755 ) )
    {
      m_Errno = errno;
      m_FolderFailure = true;
      return;
    }

  struct stat status;
  if ( !stat( m_FinalPath.c_str(), &status ) )
    {
      if ( !S_ISDIR( status.st_mode ) )
        {
          m_Errno = ENOTDIR;
          return;
        }
      m_Existed = true;
      m_Path = StagedFile::CreateStagingEntry( m_FinalPath + "/", "staging", true );
    }
  else
    {
      // Beside the final directory, so that one rename puts it in place; a bare name has no folder (npos + 1 is 0).
      const size_t slash = m_FinalPath.rfind( '/' );
      m_Path = StagedFile::CreateStagingEntry( m_FinalPath.substr( 0, slash + 1 ), m_FinalPath.substr( slash + 1 ), true );
    }
  if ( m_Path.empty() )
    m_Errno = errno;
}

StagedDirectory::~StagedDirectory()
{
  if ( m_Path.empty() )
    return;
  std::error_code ignored;
  if ( !m_Committed )
    std::filesystem::remove_all( m_Path, ignored );
}

bool
StagedDirectory::Commit( const std::vector<std::string>& lastNames )
{
  if ( m_Errno )
    {
      errno = m_Errno;
      return false;
    }
  if ( m_Committed )
    return true;

  if ( m_Existed ? !this->MoveEntriesIn( lastNames ) : ( rename( m_Path.c_str(), m_FinalPath.c_str() ) != 0 ) )
    {
      m_Errno = errno;
      std::error_code ignored;
      std::filesystem::remove_all( m_Path, ignored );
      m_Path.clear();
      errno = m_Errno;
      return false;
    }
  m_Committed = true;
  return true;
}

bool
StagedDirectory::MoveEntriesIn( const std::vector<std::string>& lastNames )
{
  std::vector<std::string> names;
  if ( DIR* const directory = opendir( m_Path.c_str() ) )
    {
      while ( const dirent* const entry = readdir( directory ) )
        {
          const std::string name = entry->d_name;
          if ( name != "." && name != ".." )
            names.push_back( name );
        }
      closedir( directory );
    }
  else
    {
      return false;
    }

  // The others in a fixed order, then the last names in theirs.
  std::sort( names.begin(), names.end() );
  std::vector<std::string> ordered;
  for ( const std::string& name : names )
    if ( std::find( lastNames.begin(), lastNames.end(), name ) == lastNames.end() )
      ordered.push_back( name );
  for ( const std::string& name : lastNames )
    if ( std::binary_search( names.begin(), names.end(), name ) )
      ordered.push_back( name );

  // Neither a directory nor a file that may not be written is replaced: refused before the first file moves, so that
  // nothing is half in place. A replaced file passes its permission bits on, as a single staged file does.
  for ( const std::string& name : ordered )
    {
      struct stat status;
      if ( !StagedFile::MayReplace( m_FinalPath + "/" + name, status ) )
        return false;
      StagedFile::KeepMode( m_Path + "/" + name, status );
    }

  for ( const std::string& name : ordered )
    if ( rename( ( m_Path + "/" + name ).c_str(), ( m_FinalPath + "/" + name ).c_str() ) )
      return false;
  rmdir( m_Path.c_str() );
  return true;
}

} // namespace plix
