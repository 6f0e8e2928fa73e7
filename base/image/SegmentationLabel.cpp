#include <base/image/SegmentationLabel.h>

namespace plix
{

void
SegmentationLabel::SetName( const char* const name )
{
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

} // namespace plix
