#include <system/StagedFile.h>

#include <system/FileUtils.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
  const size_t maxTail = NAME_MAX - prefix.size() - letters - 1;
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

StagedFile::StagedFile( const std::string& finalPath ) : m_FinalPath( finalPath ), m_Target( finalPath )
{
  if ( FileUtils::RecursiveMkPrefixDir( finalPath, 0755 ) )
    {
      m_Errno = errno;
      m_FolderFailure = true;
      return;
    }

  // Writing through a link writes the file it points to; the rename must replace that file, not the link.
  struct stat status;
  if ( !lstat( finalPath.c_str(), &status ) && S_ISLNK( status.st_mode ) )
    {
      if ( char* const resolved = realpath( finalPath.c_str(), nullptr ) )
        {
          m_Target = resolved;
          free( resolved );
        }
    }

  const bool exists = !stat( m_Target.c_str(), &status );
  if ( exists && S_ISDIR( status.st_mode ) )
    {
      m_Errno = EISDIR;
      return;
    }
  if ( exists && !S_ISREG( status.st_mode ) )
    {
      m_InPlace = true;
      m_Path = finalPath;
      return;
    }
  // A file that could not be opened for writing is not replaced either.
  if ( exists && access( m_Target.c_str(), W_OK ) )
    {
      m_Errno = errno;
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
  if ( exists )
    chmod( m_Path.c_str(), status.st_mode & 0777 );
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
