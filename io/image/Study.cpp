#include <io/image/Study.h>

#include <io/image/FileFormat.h>

#include <system/FileUtils.h>

namespace plix
{

namespace
{

std::string
WithoutTrailingSlashes( std::string path )
{
  while ( !path.empty() && path.back() == '/' )
    path.pop_back();
  return path;
}

} // namespace

Study::Study( const std::string& fileSystemPath, const std::string& name )
{
  if ( fileSystemPath.empty() )
    return;

  m_Description = FileFormat::Describe( fileSystemPath );
  m_FileSystemPath = WithoutTrailingSlashes( fileSystemPath );
  this->SetMakeName( name );
}

Study::SmartPtr
Study::Read( const std::string& path )
{
  return SmartPtr( new Study( path ) );
}

std::string
Study::SetMakeName( const std::string& name, const int suffix )
{
  const std::string suffixText = suffix ? "<" + std::to_string( suffix ) + ">" : "";
  if ( !name.empty() )
    {
      m_Name = name + suffixText;
      return m_Name;
    }

  const std::string base = FileUtils::Basename( WithoutTrailingSlashes( m_FileSystemPath ) );
  m_Name = base.substr( 0, base.find( '.' ) ) + suffixText;
  return m_Name;
}

void
Study::CopyColormap( const Study& other )
{
  m_MinimumValue = other.m_MinimumValue;
  m_MaximumValue = other.m_MaximumValue;
  m_StandardColormap = other.m_StandardColormap;
  m_ReverseColormap = other.m_ReverseColormap;
  m_Black = other.m_Black;
  m_White = other.m_White;
  m_Gamma = other.m_Gamma;
}

} // namespace plix
