/*
 * Creates directory trees and takes paths apart, as text and through plain system calls.
 * RecursiveMkDir builds the parents with RecursiveMkPrefixDir and then adds the last component
 * itself, stopping at the first failure so that errno still describes it.
 */
#include <system/FileUtils.h>

#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace plix
{

int
FileUtils::RecursiveMkPrefixDir( const std::string& path, const int permissions )
{
  // A path is a C string to the system: an embedded NUL ends it.
  const std::string walked = path.substr( 0, path.find( '\0' ) );
  for ( size_t slash = walked.find( '/' ); slash != std::string::npos; slash = walked.find( '/', slash + 1 ) )
    {
      // For "/a/b/c" the calls are for "/", "/a" and "/a/b"; a slash at position 0 would otherwise
      // give an empty name.
      const std::string prefix = slash ? walked.substr( 0, slash ) : "/";
      const int result = mkdir( prefix.c_str(), permissions );
      if ( result && errno != EEXIST && errno != EISDIR )
        return result;
    }
  return 0;
}

int
FileUtils::RecursiveMkDir( const std::string& path, const int permissions )
{
  const int result = RecursiveMkPrefixDir( path, permissions );
  if ( result )
    return result;
  return mkdir( path.c_str(), permissions );
}

std::string
FileUtils::GetAbsolutePath( const std::string& path )
{
  if ( path.starts_with( '/' ) )
    return path;

  std::vector<char> buffer( 1024 );
  while ( !getcwd( buffer.data(), buffer.size() ) )
    {
      if ( errno != ERANGE )
        return path;
      // ERANGE means only that the buffer is too small, so a doubled one is tried.
      buffer.resize( 2 * buffer.size() );
    }

  std::string absolute( buffer.data() );
  if ( !absolute.ends_with( '/' ) )
    absolute += '/';
  return absolute + path;
}

std::string
FileUtils::Basename( const std::string& path, const std::string& suffix )
{
  std::string name = path;
  // The suffix goes first, then the directories: "a/b.txt" with ".txt" gives "b". A path ending in
  // '/' gives an empty name.
  if ( !suffix.empty() && name.ends_with( suffix ) )
    name.resize( name.size() - suffix.size() );

  const size_t slash = name.rfind( '/' );
  return ( slash == std::string::npos ) ? name : name.substr( slash + 1 );
}

} // namespace plix
