/*
 * Ties an image path to a name, a volume and display settings. Construction only describes the
 * path and derives a name from it; ReadVolume loads the image later and resets the settings that
 * depend on its values.
 */
#include <io/image/Study.h>

#include <io/image/FileFormat.h>
#include <io/image/VolumeIO.h>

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
  // The path must be set by now, because an empty name is made from it.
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

  // SetFileSystemPath stores a path as given, so trailing slashes are cut here again.
  const std::string base = FileUtils::Basename( WithoutTrailingSlashes( m_FileSystemPath ) );
  // Without a '.', find returns npos and substr keeps the whole component. "/data/head.nii.gz"
  // with suffix 2 becomes "head<2>", while a component that starts with '.' leaves only the
  // suffix.
  m_Name = base.substr( 0, base.find( '.' ) ) + suffixText;
  return m_Name;
}

bool
Study::ReadVolume( const bool reRead, const std::string& orientation )
{
  // Holds the old volume during a re-read, so that it can be put back if the new one turns out
  // unusable.
  UniformVolume::SmartPtr previous;
  if ( m_Volume && reRead )
    {
      previous = m_Volume;
      m_Volume = UniformVolume::SmartPtr::Null();
    }

  const bool readNow = !m_Volume;
  if ( readNow )
    {
      m_Volume = orientation.empty() ? VolumeIO::Read( m_FileSystemPath ) : VolumeIO::ReadOriented( m_FileSystemPath, orientation );
      if ( m_Volume )
        {
          m_Dims = m_Volume->GetDims();
          // Integer division picks the slice: 35 slices give index 17, and a single slice gives 0.
          m_DisplayedImage = static_cast<int>( m_Dims[2] / 2 );
          m_ZoomFactor = 1;

          if ( const TypedArray::SmartConstPtr data = m_Volume->GetData() )
            {
              const Types::Range<double> range = data->GetRange();
              m_MinimumValue = range.m_LowerBound;
              m_MaximumValue = range.m_UpperBound;
              m_Black = data->GetPercentile( 0.01, 1024 );
              m_White = data->GetPercentile( 0.99, 1024 );
              m_StandardColormap = 0;
              m_ReverseColormap = false;
            }
        }
    }

  if ( m_Volume && m_Volume->GetData() )
    return true;

  // A volume without data that the study had before this call stays; one read now gives way to the one set
  // aside.
  if ( readNow )
    m_Volume = previous;
  return false;
}

// Gamma is copied too, although ReadVolume leaves it alone; the slice shown, zoom factor and slice
// normal stay this study's own.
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
