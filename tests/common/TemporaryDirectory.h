#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

namespace plix
{
namespace Testing
{

/// A fresh directory under /tmp, removed with everything in it when the object goes.
class TemporaryDirectory
{
public:
  TemporaryDirectory()
  {
    char pathTemplate[] = "/tmp/plix-test-XXXXXX";
    if ( !mkdtemp( pathTemplate ) )
      throw std::runtime_error( "cannot create a temporary directory" );
    m_Path = pathTemplate;
  }

  ~TemporaryDirectory()
  {
    std::error_code ignored;
    std::filesystem::remove_all( m_Path, ignored );
  }

  TemporaryDirectory( const TemporaryDirectory& ) = delete;
  TemporaryDirectory& operator=( const TemporaryDirectory& ) = delete;

  const std::string& GetPath() const { return m_Path; }

  /// The path of a name inside the directory.
  std::string operator/( const std::string& name ) const { return m_Path + "/" + name; }

private:
  std::string m_Path;
};

/// Write bytes to a file, replacing it.
inline void
WriteFile( const std::string& path, const std::string& contents )
{
  std::ofstream stream( path, std::ios::binary | std::ios::trunc );
  stream.write( contents.data(), contents.size() );
  if ( !stream )
    throw std::runtime_error( "cannot write " + path );
}

/// All bytes of a file; empty when it cannot be read.
inline std::string
ReadFile( const std::string& path )
{
  std::ifstream stream( path, std::ios::binary );
  return std::string( std::istreambuf_iterator<char>( stream ), std::istreambuf_iterator<char>() );
}

/// Everything below a directory, hidden entries included: the path of each file relative to the directory with its
/// contents, and of each directory with a '/' appended and no contents.
inline std::map<std::string, std::string>
ReadDirectoryTree( const std::string& directory )
{
  std::map<std::string, std::string> tree;
  for ( const auto& entry : std::filesystem::recursive_directory_iterator( directory ) )
    {
      const std::string relative = std::filesystem::relative( entry.path(), directory ).string();
      if ( entry.is_directory() )
        tree[relative + "/"] = "";
      else
        tree[relative] = ReadFile( entry.path().string() );
    }
  return tree;
}

} // namespace Testing
} // namespace plix
