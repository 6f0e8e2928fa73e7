#include <system/StagedFile.h>

#include <system/FileUtils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plix
{

namespace
{

/// Letters for a staging name. They only make a collision unlikely; the exclusive creation is what prevents one.
std::string
StagedFileRandomLetters( const size_t count )
{
  static std::atomic<uint64_t> counter( 0 );
  uint64_t state = ( static_cast<uint64_t>( getpid() ) << 32 )
                   ^ static_cast<uint64_t>( std::chrono::steady_clock::now().time_since_epoch().count() )
                   ^ ( counter.fetch_add( 1 ) * 0x9E3779B97F4A7C15ull );

  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  for ( size_t n = 0; n < count; ++n )
    {
      // splitmix64: every step mixes the whole state into the next letter.
      state += 0x9E3779B97F4A7C15ull;
      uint64_t z = state;
      z = ( z ^ ( z >> 30 ) ) * 0xBF58476D1CE4E5B9ull;
      z = ( z ^ ( z >> 27 ) ) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      text += letters[z % ( sizeof( letters ) - 1 )];
    }
  return text;
}

} // namespace

std::string
StagedFile::CreateStagingEntry( const std::string& folder, const std::string& name, const bool directory )
{
  static const std::string prefix = ".plix-";
  const size_t letters = 6;
  // The folder's own limit, which some file systems set below NAME_MAX: a name that fits there must be stageable.
  const long limit = pathconf( folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX );
  const size_t nameMax = ( limit > 0 ) ? std::min<size_t>( limit, NAME_MAX ) : NAME_MAX;
  const size_t fixed = prefix.size() + letters + 1;
  const size_t maxTail = ( nameMax > fixed ) ? nameMax - fixed : 0;
  const std::string tail = ( name.size() > maxTail ) ? name.substr( name.size() - maxTail ) : name;

  for ( int attempt = 0; attempt < 100; ++attempt )
    {
      const std::string path = folder + prefix + StagedFileRandomLetters( letters ) + "-" + tail;
      if ( directory )
        {
          if ( !mkdir( path.c_str(), 0755 ) )
            return path;
        }
      else
        {
          const int fd = open( path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666 );
          if ( fd >= 0 )
            {
              close( fd );
              return path;
            }
        }
      if ( errno != EEXIST )
        return std::string();
    }
  errno = EEXIST;
  return std::string();
}

std::string
StagedFile::FollowLinks( const std::string& path )
{
  std::string target = path;
  // As many links as the kernel follows in one path before it gives up with ELOOP.
  for ( int link = 0; link <= 40; ++link )
    {
      struct stat status;
      if ( lstat( target.c_str(), &status ) || !S_ISLNK( status.st_mode ) )
        return target;
      char text[PATH_MAX];
      const ssize_t length = readlink( target.c_str(), text, sizeof( text ) );
      if ( length < 0 || static_cast<size_t>( length ) >= sizeof( text ) )
        return target;
      // A bare name has no folder (npos + 1 is 0).
      target = ( text[0] == '/' ) ? std::string( text, length ) : target.substr( 0, target.rfind( '/' ) + 1 ) + std::string( text, length );
    }
  errno = ELOOP;
  return std::string();
}

bool
StagedFile::MayReplace( const std::string& path, struct stat& status )
{
  if ( stat( path.c_str(), &status ) )
    {
      status.st_mode = 0;
      return true;
    }
  if ( S_ISDIR( status.st_mode ) )
    {
      errno = EISDIR;
      return false;
    }
  return !access( path.c_str(), W_OK );
}

void
StagedFile::KeepMode( const std::string& staged, const struct stat& replaced )
{
  if ( S_ISREG( replaced.st_mode ) )
    chmod( staged.c_str(), replaced.st_mode & 0777 );
}

StagedFile::StagedFile( const std::string& finalPath ) : m_FinalPath( finalPath )
{
  if ( FileUtils::RecursiveMkPrefixDir( finalPath, 0755 ) )
    {
      m_Errno = errno;
      m_FolderFailure = true;
      return;
    }

  // Writing through a link writes the file it points to, also a new one; the rename must replace that file, not the
  // link.
  m_Target = FollowLinks( finalPath );
  if ( m_Target.empty() )
    {
      m_Errno = errno;
      return;
    }
  if ( ( m_Target != finalPath ) && FileUtils::RecursiveMkPrefixDir( m_Target, 0755 ) )
    {
      m_Errno = errno;
      m_FolderFailure = true;
      return;
    }

  struct stat status;
  if ( !MayReplace( m_Target, status ) )
    {
      m_Errno = errno;
      return;
    }
  if ( status.st_mode && !S_ISREG( status.st_mode ) )
    {
      m_InPlace = true;
      m_Path = finalPath;
      return;
    }

  // In the folder of the file it replaces, so that one rename puts it in place; a bare name has no folder (npos + 1
  // is 0).
  const size_t slash = m_Target.rfind( '/' );
  m_Path = CreateStagingEntry( m_Target.substr( 0, slash + 1 ), m_Target.substr( slash + 1 ), false );
  if ( m_Path.empty() )
    {
      m_Errno = errno;
      return;
    }
  KeepMode( m_Path, status );
}

StagedFile::~StagedFile()
{
  if ( !m_Committed && !m_InPlace && !m_Path.empty() )
    unlink( m_Path.c_str() );
}

bool
StagedFile::Commit()
{
  if ( m_Errno )
    {
      errno = m_Errno;
      return false;
    }
  if ( m_InPlace || m_Committed )
    return true;

  if ( rename( m_Path.c_str(), m_Target.c_str() ) )
    {
      m_Errno = errno;
      unlink( m_Path.c_str() );
      m_Path.clear();
      errno = m_Errno;
      return false;
    }
  m_Committed = true;
  return true;
}

} // namespace plix
