#pragma once

#include <array>
#include <istream>
#include <map>
#include <optional>
#include <string>

namespace plix
{

/// Name and display colour of one value of a label volume. A label without a name differs from one with an
/// empty name.
class SegmentationLabel
{
public:
  /// No name, black.
  SegmentationLabel() = default;

  /// The name, or no name for null. Setting the current name again keeps the stored text as it is, so a name
  /// passed back from GetName stays valid.
  void SetName( const char* const name );

  /// The name, or null when the label has none.
  const char* GetName() const { return m_Name ? m_Name->c_str() : nullptr; }

  void SetRGB( const unsigned char red, const unsigned char green, const unsigned char blue );

  /// Red, green and blue.
  const unsigned char* GetRGB() const { return m_RGB; }

private:
  std::optional<std::string> m_Name;
  unsigned char m_RGB[3] = { 0, 0, 0 };
};

/// Built-in display colours of the label values 0 to 255 (red, green, blue): black for 0, bright and pairwise
/// distinct colours for the others.
extern const std::array<std::array<unsigned char, 3>, 256> labelRGB;

/// Reads a label table text into the map, adding to and overwriting its entries. One label per line: the value,
/// then the words name, red, green, blue and a sixth that is ignored, separated by white space. Empty lines and
/// lines whose first character is '#' are skipped; one trailing carriage return per line is dropped, so tables
/// with DOS line ends read like others. Nothing is validated: a missing word reads as empty (an empty name, a
/// colour component 0), a first word that is no integer gives value 0, and a colour word keeps the low 8 bits
/// of its leading integer (300 gives 44, a word without digits 0).
std::istream& operator>>( std::istream& stream, std::map<int, SegmentationLabel>& labelMap );

/// Names the entries 0 to 255 "label000" to "label255" and colours them from labelRGB; other entries are left
/// as they are.
void CreateSystemLabelColorMap( std::map<int, SegmentationLabel>& labelMap );

} // namespace plix
