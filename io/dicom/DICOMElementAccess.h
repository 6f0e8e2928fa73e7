#pragma once

#include <string>

class DcmTagKey;
class DiDocument;

namespace plix
{

/// Values of DICOM elements looked up by tag in a loaded document, the one place that decides how an element's
/// value is taken.
///
/// Elements of a known value representation are converted by the toolkit. Elements whose representation is
/// unknown (private elements that the dictionary lacks, read from implicit-VR files, or written as "UN") are
/// decoded from their raw bytes: text up to the first zero byte with trailing blanks cut, 16-bit integers and
/// 64-bit floating-point numbers little-endian, as the vendors write them.
///
/// Every lookup returns the element's value multiplicity, 0 when the element is absent or holds no value of the
/// kind asked for; the value is set only when the result is not 0 and the position lies below it.
class DICOMElementAccess
{
public:
  explicit DICOMElementAccess( const DiDocument& document ) : m_Document( document ) {}

  /// The whole value as text, values separated by backslashes.
  unsigned long GetText( const DcmTagKey& tag, std::string& text ) const;

  /// One 16-bit unsigned value.
  unsigned long GetUint16( const DcmTagKey& tag, unsigned short& value, const unsigned long position = 0 ) const;

  /// One 16-bit signed value.
  unsigned long GetSint16( const DcmTagKey& tag, short& value, const unsigned long position = 0 ) const;

  /// One value as a number (decimal strings, floating-point values).
  unsigned long GetNumber( const DcmTagKey& tag, double& value, const unsigned long position = 0 ) const;

  /// One value as a signed integer (integer strings, integer values); not decoded from raw bytes.
  unsigned long GetInteger( const DcmTagKey& tag, int& value, const unsigned long position = 0 ) const;

private:
  const DiDocument& m_Document;
};

} // namespace plix
