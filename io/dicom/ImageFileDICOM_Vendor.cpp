/*
 * Fills the acquisition members from vendor elements: dwell time, phase-encoding sign, diffusion
 * weighting, raw data type and slice times. The constructor calls at most one of the three vendor
 * methods, after the document and the stored texts exist, because each method reads both. Except
 * for the Siemens mosaic flag and slice times, nothing is read unless the stored modality is "MR".
 * Siemens values are looked up first as private elements and then in the CSA image header, which
 * is parsed once and passed to the helpers as a pointer that may be null. A value that is not
 * found leaves its member at the default, or at what an earlier step set.
 */
#include <io/dicom/ImageFileDICOM.h>

#include <io/dicom/DICOMElementAccess.h>
#include <io/dicom/SiemensCSAHeader.h>

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/didocu.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace plix
{

namespace
{

/// Private elements of the "SIEMENS MR HEADER" and "SIEMENS CSA HEADER" creators.
const DcmTagKey VendorTagSiemensNumberOfImagesInMosaic( 0x0019, 0x100A );
// The Siemens tags of type DICOMTag are those passed to GetSiemensText; the DcmTagKey ones go
// straight to the toolkit.
constexpr DICOMTag VendorTagSiemensBValue( 0x0019, 0x100C );
constexpr DICOMTag VendorTagSiemensDirectionality( 0x0019, 0x100D );
const DcmTagKey VendorTagSiemensBVector( 0x0019, 0x100E );
const DcmTagKey VendorTagSiemensSliceTimes( 0x0019, 0x1029 );
constexpr DICOMTag VendorTagSiemensPhaseEncodeDirectionPositive( 0x0021, 0x111C );
constexpr DICOMTag VendorTagSiemensRealDwellTime( 0x0021, 0x1142 );
const DcmTagKey VendorTagSiemensCSAImageHeader( 0x0029, 0x1010 );

/// Philips: diffusion b-value and gradient orientation (standard elements) and the private diffusion direction.
const DcmTagKey VendorTagPhilipsBValue( 0x0018, 0x9087 );
const DcmTagKey VendorTagPhilipsGradientOrientation( 0x0018, 0x9089 );
const DcmTagKey VendorTagPhilipsDiffusionDirection( 0x2001, 0x1004 );

/// GE private elements.
const DcmTagKey VendorTagGEDiffusionDirections( 0x0019, 0x10E0 );
const DcmTagKey VendorTagGEGradientX( 0x0019, 0x10BB );
const DcmTagKey VendorTagGEEffectiveEchoSpacing( 0x0043, 0x102C );
const DcmTagKey VendorTagGERawDataType( 0x0043, 0x102F );
const DcmTagKey VendorTagGEBValue( 0x0043, 0x1039 );

const DcmTagKey VendorTagImageType( 0x0008, 0x0008 );

// Keys into the map of stored texts. The echo spacing therefore appears twice in this list: as a
// toolkit key for reading the number and as a map key for storing its text.
constexpr DICOMTag VendorStoredTagModality( 0x0008, 0x0060 );
constexpr DICOMTag VendorStoredTagGEEffectiveEchoSpacing( 0x0043, 0x102C );
constexpr DICOMTag VendorStoredTagGEAccelerationFactors( 0x0043, 0x1083 );

/// GE's raw data type codes 0 to 3.
const char* const RawDataTypeString[4] = { "magnitude", "phase", "real", "imaginary" };

/// The first value of a text, which separates values by backslashes.
std::string
VendorFirstValue( const std::string& text )
{
  // Without a backslash find returns npos and substr gives the whole text, so both "1000" and
  // "1000\0" yield "1000".
  return text.substr( 0, text.find( '\\' ) );
}

/// Item 0 of a CSA tag as the C string it holds (items are padded with zero bytes); false without items.
bool
VendorCSAItem( const SiemensCSAHeader* const csaHeader, const char* const tag, const size_t items, const size_t item, std::string& text )
{
  if ( !csaHeader )
    return false;
  // The items parameter is the least number of items the tag must have, and item must be below it,
  // or the access further down would run past the end.
  const auto it = csaHeader->find( tag );
  if ( it == csaHeader->end() || it->second.size() < items )
    return false;
  // Going through c_str cuts the item at its first zero byte, so the padding does not end up in
  // the text.
  text = it->second[item].c_str();
  return true;
}

} // namespace

bool
ImageFileDICOM::GetSiemensText( const DICOMTag& tag, const SiemensCSAHeader* csaHeader, const char* csaTag, std::string& text ) const
{
  // The element's text is its raw bytes when the toolkit does not know its value representation, which is the
  // usual case for the vendor's private elements; otherwise the toolkit's text.
  std::string elementText;
  // The private element wins over the CSA header. If its first value is empty, the header is asked
  // instead, and if that fails too, text keeps what the caller had in it.
  if ( DICOMElementAccess( *m_Document ).GetText( DcmTagKey( tag.m_Group, tag.m_Element ), elementText ) )
    {
      elementText = VendorFirstValue( elementText );
      if ( !elementText.empty() )
        {
          text = elementText;
          return true;
        }
    }
  return VendorCSAItem( csaHeader, csaTag, 1, 0, text );
}

void
ImageFileDICOM::DoVendorTagsSiemens()
{
  const DICOMElementAccess access( *m_Document );

  std::string imageType;
  access.GetText( VendorTagImageType, imageType );
  // The mere presence of the mosaic element counts, its value is not read; the word MOSAIC in the
  // image type is a second sign that is enough alone.
  m_IsMultislice = ( m_Document->search( VendorTagSiemensNumberOfImagesInMosaic ) != nullptr );
  if ( imageType.find( "MOSAIC" ) != std::string::npos )
    m_IsMultislice = true;

  double sliceTime = 0;
  // The call returns how many values the element has, which is 0 when it is missing, so the list
  // then stays empty. This happens before the modality test and thus for every modality.
  const unsigned long sliceTimes = access.GetNumber( VendorTagSiemensSliceTimes, sliceTime, 0 );
  for ( unsigned long n = 0; n < sliceTimes; ++n )
    if ( access.GetNumber( VendorTagSiemensSliceTimes, sliceTime, n ) )
      m_SliceTimes.push_back( sliceTime );

  if ( this->GetTagValue( VendorStoredTagModality ) != "MR" )
    return;

  // The backslashes on both sides make sure that the letter is a whole value and not part of a
  // word: "ORIGINAL\PRIMARY\M\ND" contains "\M\" and gives "magnitude", whereas the P of PRIMARY
  // does not count as phase.
  if ( imageType.find( "\\P\\" ) != std::string::npos )
    m_RawDataType = "phase";
  else if ( imageType.find( "\\M\\" ) != std::string::npos )
    m_RawDataType = "magnitude";
  else if ( imageType.find( "\\R\\" ) != std::string::npos )
    m_RawDataType = "real";

  std::unique_ptr<SiemensCSAHeader> csaHeader;
  const Uint8* csaBytes = nullptr;
  unsigned long csaLength = 0;
  // The toolkit returns a pointer into the data set and not a copy, so the bytes must not be freed
  // here. Without the element the header stays null and the helpers rely on the private elements
  // alone.
  if ( m_Dataset->findAndGetUint8Array( VendorTagSiemensCSAImageHeader, csaBytes, &csaLength ).good() && csaBytes )
    csaHeader = std::make_unique<SiemensCSAHeader>( reinterpret_cast<const char*>( csaBytes ), csaLength );

  this->DoVendorTagsSiemensDwellTime( csaHeader.get() );
  this->DoVendorTagsSiemensPhaseEncodeDirection( csaHeader.get() );
  const bool foundBValue = this->DoVendorTagsSiemensDiffusionBValue( csaHeader.get() );
  const bool foundBVector = this->DoVendorTagsSiemensDiffusionBVector( csaHeader.get() );

  m_IsDWI |= foundBValue;
  // A b-value alone also sets the flag, in which case the vector may still be zero; the
  // directionality step below can take the flag back.
  m_HasBVector = foundBVector || foundBValue;
  m_IsDWI |= m_HasBVector;

  // Has to run last because it overrides both flags. An isotropic image with a b-value has
  // m_HasBVector set at this point and cleared afterwards.
  this->DoVendorTagsSiemensDirectionality( csaHeader.get() );
}

bool
ImageFileDICOM::DoVendorTagsSiemensDwellTime( const SiemensCSAHeader* csaHeader )
{
  std::string text;
  if ( !this->GetSiemensText( VendorTagSiemensRealDwellTime, csaHeader, "RealDwellTime", text ) )
    return false;
  const double value = atof( text.c_str() );
  // A text of "250000" gives 1 / 250000 = 4e-6. Zero, or a text that is not a number and that atof
  // turns into zero, gives 0 and avoids the division.
  m_DwellTime = ( value != 0 ) ? 1.0 / value : 0.0;
  return true;
}

bool
ImageFileDICOM::DoVendorTagsSiemensPhaseEncodeDirection( const SiemensCSAHeader* csaHeader )
{
  std::string text;
  if ( !this->GetSiemensText( VendorTagSiemensPhaseEncodeDirectionPositive, csaHeader, "PhaseEncodingDirectionPositive", text ) )
    return false;
  // Only the first character decides. An empty text, which can come from the CSA header, gives
  // "UNKNOWN"; when there is no entry at all, the sign stays an empty string.
  const char sign = text.empty() ? 0 : text[0];
  m_PhaseEncodeDirectionSign = ( sign == '0' ) ? "NEG" : ( ( sign == '1' ) ? "POS" : "UNKNOWN" );
  return true;
}

bool
ImageFileDICOM::DoVendorTagsSiemensDiffusionBValue( const SiemensCSAHeader* csaHeader )
{
  std::string text;
  if ( !this->GetSiemensText( VendorTagSiemensBValue, csaHeader, "B_value", text ) )
    return false;
  // The result tells that an entry exists, not that the value is above zero: a b-value of "0" also
  // marks the image as diffusion-weighted in the caller.
  m_BValue = atof( text.c_str() );
  return true;
}

bool
ImageFileDICOM::DoVendorTagsSiemensDiffusionBVector( const SiemensCSAHeader* csaHeader )
{
  // Raw bytes are three 8-byte numbers; a known value representation gives numbers directly.
  const DICOMElementAccess access( *m_Document );
  double component = 0;
  const unsigned long components = access.GetNumber( VendorTagSiemensBVector, component, 0 );
  if ( components )
    {
      m_BVector[0] = component;
      // With fewer than three components the element is not accepted as a vector and the CSA
      // header is tried, which then overwrites all three.
      if ( components >= 3 )
        {
          access.GetNumber( VendorTagSiemensBVector, m_BVector[1], 1 );
          access.GetNumber( VendorTagSiemensBVector, m_BVector[2], 2 );
          return true;
        }
    }

  std::string text;
  for ( int axis = 0; axis < 3; ++axis )
    {
      // Requires three items on every pass, so a header with too few fails at axis 0, before any
      // component has been overwritten.
      if ( !VendorCSAItem( csaHeader, "DiffusionGradientDirection", 3, axis, text ) )
        return false;
      m_BVector[axis] = atof( text.c_str() );
    }
  return true;
}

void
ImageFileDICOM::DoVendorTagsSiemensDirectionality( const SiemensCSAHeader* csaHeader )
{
  std::string directionality;
  if ( !this->GetSiemensText( VendorTagSiemensDirectionality, csaHeader, "DiffusionDirectionality", directionality ) )
    return;

  // The lengths 11 and 9 are those of the two words, so padding after them does not matter. Any
  // other text leaves the flags as the b-value and vector steps set them.
  if ( !directionality.compare( 0, 11, "DIRECTIONAL" ) )
    {
      m_IsDWI = true;
      m_HasBVector = true;
    }
  else if ( !directionality.compare( 0, 9, "ISOTROPIC" ) )
    {
      m_IsDWI = true;
      m_HasBVector = false;
    }
}

void
ImageFileDICOM::DoVendorTagsPhilips()
{
  if ( this->GetTagValue( VendorStoredTagModality ) != "MR" )
    return;

  const DICOMElementAccess access( *m_Document );
  double bValue = 0;
  if ( access.GetNumber( VendorTagPhilipsBValue, bValue ) )
    {
      m_IsDWI = true;
      m_BValue = bValue;
    }

  m_HasBVector = true;
  // Gradient and direction are read only for a positive b-value; an image with b = 0 keeps the
  // zero vector.
  if ( m_BValue > 0 )
    {
      for ( int axis = 0; ( axis < 3 ) && m_IsDWI; ++axis )
        {
          double component = 0;
          // The call returns the number of values, which must exceed the index: axis 2 needs at
          // least three. The first missing component clears m_IsDWI, and that also ends the loop.
          if ( access.GetNumber( VendorTagPhilipsGradientOrientation, component, axis ) > static_cast<unsigned long>( axis ) )
            m_BVector[axis] = component;
          else
            m_IsDWI = false;
        }

      std::string direction;
      if ( access.GetText( VendorTagPhilipsDiffusionDirection, direction ) )
        m_HasBVector = ( direction[0] != 'I' );
    }
}

void
ImageFileDICOM::DoVendorTagsGE()
{
  if ( this->GetTagValue( VendorStoredTagModality ) != "MR" )
    return;

  const DICOMElementAccess access( *m_Document );
  short rawDataType = 0;
  if ( !access.GetSint16( VendorTagGERawDataType, rawDataType ) )
    rawDataType = 0;
  // Clamping keeps the index inside the four names: a code of 7 gives "imaginary", a negative one
  // "magnitude". A missing element was set to 0 above and also gives "magnitude".
  m_RawDataType = RawDataTypeString[std::clamp<int>( rawDataType, 0, 3 )];

  short echoSpacing = 0;
  if ( access.GetSint16( VendorTagGEEffectiveEchoSpacing, echoSpacing ) )
    {
      // The element holds a binary number, so its text is stored here, for GetTagValue to find it
      // like the other elements.
      m_TagToStringMap[VendorStoredTagGEEffectiveEchoSpacing] = std::to_string( echoSpacing );
      m_DwellTime = echoSpacing * 1e-6;

      const std::string factors = this->GetTagValue( VendorStoredTagGEAccelerationFactors );
      float factor = 0;
      // The first number is enough for a result of 1; the backslash and what follows may be
      // missing. A spacing of 700 with factors "0.5\1" gives 700 * 1e-6 * 0.5 = 0.00035.
      if ( !factors.empty() && sscanf( factors.c_str(), "%10f\\%*c", &factor ) >= 1 )
        m_DwellTime *= factor;
    }

  m_IsDWI = false;
  std::string text;
  // Without at least one diffusion direction the image is not diffusion-weighted, and the b-value
  // and vector keep their defaults.
  if ( !access.GetText( VendorTagGEDiffusionDirections, text ) || atoi( text.c_str() ) < 1 )
    return;
  m_IsDWI = true;

  int bValue = 0;
  // Takes the first value only: "1000\8\0\0" gives 1000. If it cannot be read, the image still
  // counts as diffusion-weighted, but without b-value and vector.
  if ( !access.GetText( VendorTagGEBValue, text ) || sscanf( text.c_str(), "%10d\\%*c", &bValue ) < 1 )
    return;
  m_BValue = bValue;
  m_HasBVector = true;

  for ( int axis = 0; axis < 3; ++axis )
    {
      // The three gradient components lie in consecutive elements, so axes 0, 1 and 2 read 10BB,
      // 10BC and 10BD of group 0019.
      const DcmTagKey gradient( VendorTagGEGradientX.getGroup(), static_cast<Uint16>( VendorTagGEGradientX.getElement() + axis ) );
      if ( access.GetText( gradient, text ) )
        m_BVector[axis] = atof( text.c_str() );
      else
        {
          // One missing component makes the whole vector count as absent, but the loop goes on and
          // the others are still stored.
          m_BVector[axis] = 0;
          m_HasBVector = false;
        }
    }
  // The third component is kept with the opposite sign of the file's, so 0.5 is stored as -0.5. A
  // missing one becomes negative zero, which compares equal to zero in Match.
  m_BVector[2] = -m_BVector[2];
}

} // namespace plix
