#pragma once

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

  /// The name, or no name for null.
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

} // namespace plix
