#include <base/image/SegmentationLabel.h>

#include <cstddef>

namespace plix
{

namespace
{

typedef std::array<std::array<unsigned char, 3>, 256> SegmentationLabelColorTable;

/// Colours that users of the table know by value.
constexpr struct
{
  int m_Value;
  std::array<unsigned char, 3> m_RGB;
} SegmentationLabelFixedColors[] = {
  { 0, { 0, 0, 0 } },       { 1, { 255, 128, 255 } }, { 2, { 177, 18, 255 } },   { 3, { 45, 255, 47 } },    { 4, { 106, 209, 255 } },
  { 5, { 122, 255, 158 } }, { 10, { 255, 152, 0 } },  { 100, { 222, 255, 50 } }, { 200, { 146, 20, 255 } }, { 255, { 255, 81, 194 } },
};

/// Steps around the hue circle red, yellow, green, cyan, blue, magenta and back to red, 255 per sixth.
constexpr int SegmentationLabelHueSteps = 6 * 255;

/// Coprime with the number of hue steps, so that the values 1 to 255 land on distinct hues, and close to
/// 5/8 of the circle, so that neighbouring values get clearly different colours.
constexpr int SegmentationLabelHueStride = 953;

/// The fully saturated, fully bright colour at a step of the hue circle.
constexpr std::array<unsigned char, 3>
SegmentationLabelHue( const int step )
{
  const int sixth = step / 255;
  const unsigned char rise = static_cast<unsigned char>( step % 255 );
  const unsigned char fall = static_cast<unsigned char>( 255 - rise );
  switch ( sixth )
    {
    case 0:
      return { 255, rise, 0 };
    case 1:
      return { fall, 255, 0 };
    case 2:
      return { 0, 255, rise };
    case 3:
      return { 0, fall, 255 };
    case 4:
      return { rise, 0, 255 };
    default:
      return { 255, 0, fall };
    }
}

/// Value i gets the hue at step (953 i) mod 1530 unless it has a fixed colour; that no colour repeats is checked
/// when the table is compiled.
constexpr SegmentationLabelColorTable
MakeSegmentationLabelColorTable()
{
  SegmentationLabelColorTable table{};
  for ( int value = 0; value < 256; ++value )
    table[value] = SegmentationLabelHue( ( value * SegmentationLabelHueStride ) % SegmentationLabelHueSteps );
  for ( const auto& fixed : SegmentationLabelFixedColors )
    table[fixed.m_Value] = fixed.m_RGB;
  return table;
}

constexpr bool
SegmentationLabelColorsDistinct( const SegmentationLabelColorTable& table )
{
  for ( size_t i = 0; i < table.size(); ++i )
    for ( size_t j = i + 1; j < table.size(); ++j )
      if ( table[i] == table[j] )
        return false;
  return true;
}

} // namespace

const SegmentationLabelColorTable labelRGB = MakeSegmentationLabelColorTable();

static_assert( SegmentationLabelColorsDistinct( MakeSegmentationLabelColorTable() ), "built-in label colours must differ" );

} // namespace plix
