/*
 * Looks up elements by tag in a document and takes each value by one of two paths. Text, 16-bit
 * and floating-point lookups first ask for the raw bytes of an element with unknown
 * representation; if there are none, the document's own conversion supplies the value. Integer
 * lookups go straight to that conversion. Nothing is cached between calls, and the caller's
 * variable doubles as its default, since an absent element leaves it untouched.
 */
#include <io/dicom/DICOMElementAccess.h>

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/didocu.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace plix
{

namespace
{

/// The raw bytes of an element whose value representation the toolkit does not know; null for every other
/// element and for an empty one.
const unsigned char*
GetUnknownElementBytes( DcmElement* const element, size_t& length )
{
  if ( !element )
    return nullptr;
  const DcmEVR vr = element->getVR();
  if ( vr != EVR_UN && vr != EVR_UNKNOWN && vr != EVR_UNKNOWN2B )
    return nullptr;

  Uint8* bytes = nullptr;
  if ( element->getUint8Array( bytes ).bad() || !bytes )
    return nullptr;
  // Set only on success, so callers start from a length of 0.
  length = element->getLengthField();
  return bytes;
}

uint64_t
LittleEndianValue( const unsigned char* const bytes, const size_t width )
{
  // Starting at the last byte makes the result independent of the machine's byte order and of
  // alignment: 0x34 0x12 gives 0x1234.
  uint64_t value = 0;
  for ( size_t byte = width; byte-- > 0; )
    value = ( value << 8 ) | bytes[byte];
  return value;
}

/// The value at a position of an element and the element's multiplicity: from its little-endian bytes of TBits'
/// width when the toolkit does not know its value representation, else as the toolkit decodes it into TDocument.
template <class TDocument, class TBits, class TValue>
unsigned long
GetDICOMElementAccessValue( const DiDocument& document, const DcmTagKey& tag, TValue& value, const unsigned long position )
{
  size_t length = 0;
  const unsigned char* const bytes = GetUnknownElementBytes( document.search( tag ), length );
  if ( !bytes )
    {
      // A separate variable keeps the caller's value intact when the lookup finds nothing.
      TDocument documentValue = 0;
      const unsigned long multiplicity = document.getValue( tag, documentValue, position );
      if ( multiplicity )
        value = documentValue;
      return multiplicity;
    }

  // Trailing bytes short of a whole value are not counted: 20 bytes read as doubles give 2. A
  // position past the end still returns the multiplicity.
  const unsigned long multiplicity = length / sizeof( TBits );
  if ( position < multiplicity )
    value = std::bit_cast<TValue>( static_cast<TBits>( LittleEndianValue( bytes + position * sizeof( TBits ), sizeof( TBits ) ) ) );
  return multiplicity;
}

} // namespace

unsigned long
DICOMElementAccess::GetText( const DcmTagKey& tag, std::string& text ) const
{
  size_t length = 0;
  const unsigned char* const bytes = GetUnknownElementBytes( m_Document.search( tag ), length );
  if ( !bytes )
    {
      const char* value = nullptr;
      const unsigned long multiplicity = m_Document.getValue( tag, value );
      if ( multiplicity && value )
        text = value;
      return value ? multiplicity : 0;
    }

  const char* const characters = reinterpret_cast<const char*>( bytes );
  // The raw bytes need not end in a zero, so the search stops at the element's length.
  size_t used = strnlen( characters, length );
  while ( used && characters[used - 1] == ' ' )
    --used;
  // A value of blanks alone counts as absent and leaves the text unchanged.
  if ( !used )
    return 0;
  text.assign( characters, used );
  // Two backslashes separate three values.
  return 1 + std::count( text.begin(), text.end(), '\\' );
}

unsigned long
DICOMElementAccess::GetUint16( const DcmTagKey& tag, unsigned short& value, const unsigned long position ) const
{
  return GetDICOMElementAccessValue<Uint16, uint16_t>( m_Document, tag, value, position );
}

unsigned long
DICOMElementAccess::GetSint16( const DcmTagKey& tag, short& value, const unsigned long position ) const
{
  // The unsigned bits are reinterpreted as signed, so 0xFFFF reads as -1.
  return GetDICOMElementAccessValue<Sint16, uint16_t>( m_Document, tag, value, position );
}

unsigned long
DICOMElementAccess::GetNumber( const DcmTagKey& tag, double& value, const unsigned long position ) const
{
  return GetDICOMElementAccessValue<double, uint64_t>( m_Document, tag, value, position );
}

unsigned long
DICOMElementAccess::GetInteger( const DcmTagKey& tag, int& value, const unsigned long position ) const
{
  Sint32 documentValue = 0;
  const unsigned long multiplicity = m_Document.getValue( tag, documentValue, position );
  if ( multiplicity )
    value = documentValue;
  return multiplicity;
}

} // namespace plix
