#include <base/image/SegmentationLabel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace plix
{

void
SegmentationLabel::SetName( const char* const name )
{
  if ( name && m_Name && !strcmp( name, m_Name->c_str() ) )
    return;

  if ( name )
    m_Name = name;
  else
    m_Name.reset();
}

void
SegmentationLabel::SetRGB( const unsigned char red, const unsigned char green, const unsigned char blue )
{
  m_RGB[0] = red;
  m_RGB[1] = green;
  m_RGB[2] = blue;
}

namespace
{

/// The low 8 bits of the integer a colour word begins with. strtol saturates where atoi would overflow.
unsigned char
SegmentationLabelColorComponent( const std::string& word )
{
  return static_cast<unsigned char>( strtol( word.c_str(), nullptr, 10 ) & 0xff );
}

} // namespace

std::istream&
operator>>( std::istream& stream, std::map<int, SegmentationLabel>& labelMap )
{
  std::string line;
  while ( std::getline( stream, line ) )
    {
      // Without this a blank line of a table with DOS line ends would be read as label 0 with an empty name.
      if ( !line.empty() && line.back() == '\r' )
        line.pop_back();
      if ( line.empty() || line[0] == '#' )
        continue;

      std::istringstream words( line );
      int value = 0;
      std::string name, red, green, blue, ignored;
      if ( !( words >> value ) )
        value = 0;
      words >> name >> red >> green >> blue >> ignored;

      SegmentationLabel& label = labelMap[value];
      label.SetName( name.c_str() );
      label.SetRGB( SegmentationLabelColorComponent( red ), SegmentationLabelColorComponent( green ),
                    SegmentationLabelColorComponent( blue ) );
    }
  return stream;
}

void
CreateSystemLabelColorMap( std::map<int, SegmentationLabel>& labelMap )
{
  for ( int value = 0; value < static_cast<int>( labelRGB.size() ); ++value )
    {
      char name[24];
      snprintf( name, sizeof( name ), "label%03d", value );
      SegmentationLabel& label = labelMap[value];
      label.SetName( name );
      label.SetRGB( labelRGB[value][0], labelRGB[value][1], labelRGB[value][2] );
    }
}

} // namespace plix
