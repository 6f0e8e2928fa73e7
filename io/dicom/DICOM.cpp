#include <io/dicom/DICOM.h>

#include <io/dicom/DICOMElementAccess.h>
#include <io/dicom/DICOMToolkit.h>

#include <base/numerics/DataTypeTraits.h>
#include <base/numerics/ScalarDataType.h>
#include <base/numerics/SurfaceNormal.h>

#include <system/CompressedStream.h>
#include <system/Exception.h>
#include <system/Memory.h>
#include <system/MountPoints.h>

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmimgle/didocu.h>
#include <dcmtk/dcmimgle/diutils.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace plix
{

namespace
{

/// A plain file is loaded by the toolkit itself, which defers large values until they are used; a compressed one
/// is decompressed into memory and parsed from there, since the toolkit reads plain files only.
OFCondition
LoadDicomFileFormat( const std::string& path, DcmFileFormat& fileFormat )
{
  CompressedStream stream( path );
  if ( !stream.IsValid() )
    return EC_InvalidFilename;
  if ( !stream.IsCompressed() )
    {
      stream.Close();
      return fileFormat.loadFile( OFFilename( MountPoints::Translate( path ).c_str() ) );
    }

  std::vector<char> bytes;
  constexpr size_t chunk = 1 << 20;
  for ( ;; )
    {
      const size_t used = bytes.size();
      bytes.resize( used + chunk );
      const ssize_t read = stream.Read( bytes.data() + used, 1, chunk );
      if ( read < 0 )
        return EC_InvalidStream;
      bytes.resize( used + static_cast<size_t>( read ) );
      if ( read == 0 )
        break;
    }

  DcmInputBufferStream input;
  input.setBuffer( bytes.data(), static_cast<offile_off_t>( bytes.size() ) );
  input.setEos();
  fileFormat.transferInit();
  const OFCondition status = fileFormat.read( input );
  fileFormat.transferEnd();
  return status;
}

/// Retired elements that older files use in place of the current ones.
const DcmTagKey DicomTagImagePositionRetired( 0x2020, 0x0010 );
const DcmTagKey DicomTagImageOrientationRetired( 0x0020, 0x0035 );
const DcmTagKey DicomTagLocationRetired( 0x0020, 0x0050 );
const DcmTagKey DicomTagVariablePixelData( 0x7F00, 0x0010 );

/// How the stored pixel words hold their values, and the modality rescale that turns them into output values.
struct DicomPixelCoding
{
  /// Bits per stored word, 8 or 16.
  unsigned int m_Width = 16;

  /// The low bits of a word that hold the value, two's complement when signed; the others are not part of it.
  unsigned int m_BitsStored = 16;
  bool m_Signed = false;

  double m_Slope = 1;
  double m_Intercept = 0;
};

/// The value that a stored word holds: its bits under the mask, sign-extended from the sign bit (0 when unsigned).
inline int
DicomStoredValue( const unsigned int word, const unsigned int mask, const unsigned int signBit )
{
  return static_cast<int>( ( word & mask ) ^ signBit ) - static_cast<int>( signBit );
}

/// The element type that holds every output value the coding allows, decided from the range of stored values, not
/// from the values present, so that every file of a series gives the same type. Where that range fits the stored
/// width (signed for signed pixels or a negative intercept), the pixels keep it, as files always have; else
/// integers widen to 32 bits and fractions go to float.
ScalarDataType
ChooseDicomValueType( const DicomPixelCoding& coding, const bool rescaled )
{
  const ScalarDataType stored = SelectDataTypeInteger( coding.m_Width / 8, coding.m_Signed );
  if ( !rescaled )
    return stored;

  // A fractional slope makes fractions of nearly every stored value.
  double integral;
  if ( std::fabs( std::modf( coding.m_Slope, &integral ) / coding.m_Slope ) > 1e-5 )
    return TYPE_FLOAT;

  const double lowest = coding.m_Signed ? -std::ldexp( 1.0, coding.m_BitsStored - 1 ) : 0.0;
  const double highest = coding.m_Signed ? std::ldexp( 1.0, coding.m_BitsStored - 1 ) - 1 : std::ldexp( 1.0, coding.m_BitsStored ) - 1;
  const double ends[2] = { std::floor( lowest * coding.m_Slope + coding.m_Intercept + 0.5 ),
                           std::floor( highest * coding.m_Slope + coding.m_Intercept + 0.5 ) };
  const double low = std::min( ends[0], ends[1] ), high = std::max( ends[0], ends[1] );

  const ScalarDataType present = SelectDataTypeInteger( coding.m_Width / 8, coding.m_Signed || ( coding.m_Intercept < 0 ) );
  bool fits = false;
  VisitScalarDataType( present,
                       [&]<class T>() { fits = ( low >= std::numeric_limits<T>::min() ) && ( high <= std::numeric_limits<T>::max() ); } );
  if ( fits )
    return present;

  const bool integers = ( coding.m_Slope == std::floor( coding.m_Slope ) ) && ( coding.m_Intercept == std::floor( coding.m_Intercept ) );
  const bool fitsInt = ( low >= std::numeric_limits<int>::min() ) && ( high <= std::numeric_limits<int>::max() );
  return ( integers && fitsInt ) ? TYPE_INT : TYPE_FLOAT;
}

/// The values that the words hold, without rescale. Blocks of fixed length let the compiler turn the loop into
/// vector code, which plain loops of unknown length do not get at the usual optimisation level; most files of 12
/// stored bits pass here.
template <class TWord, class T>
void
DicomStoredValues( const TWord* __restrict const words, T* __restrict const values, const size_t count, const unsigned int mask,
                   const unsigned int signBit )
{
  constexpr size_t block = 64;
  size_t n = 0;
  for ( ; n + block <= count; n += block )
    for ( size_t k = 0; k < block; ++k )
      values[n + k] = static_cast<T>( DicomStoredValue( words[n + k], mask, signBit ) );
  for ( ; n < count; ++n )
    values[n] = static_cast<T>( DicomStoredValue( words[n], mask, signBit ) );
}

/// Whether the words are the values as they stand, as in most files without a rescale: words of the value's type
/// whose every bit is part of the value.
template <class TWord, class T>
bool
DicomWordsAreValues( const DicomPixelCoding& coding, const bool rescale )
{
  if constexpr ( std::is_integral_v<T> && sizeof( T ) == sizeof( TWord ) )
    return !rescale && ( coding.m_BitsStored == coding.m_Width ) && ( std::is_signed_v<T> == coding.m_Signed );
  else
    return false;
}

/// The stored words as output values of type T in an array of their own: the toolkit's buffer stays with the
/// toolkit, which made it. Padding words keep their value and are not rescaled; the padding value is the stored
/// word taken as T where T has the word's width (as the files that use it expect), else the word's value.
template <class TWord, class T>
TypedArray::SmartPtr
CopyDicomPixels( const void* const bytes, const size_t count, const DicomPixelCoding& coding, const bool rescale, const bool padding,
                 const uint16_t paddingBits )
{
  const TWord* const words = static_cast<const TWord*>( bytes );
  const TWord paddingWord = static_cast<TWord>( paddingBits );
  T paddingValue;
  if constexpr ( std::is_integral_v<T> && sizeof( T ) == sizeof( TWord ) )
    paddingValue = static_cast<T>( paddingWord );
  else
    paddingValue = static_cast<T>( coding.m_Signed ? static_cast<long>( static_cast<std::make_signed_t<TWord>>( paddingWord ) )
                                                   : static_cast<long>( paddingWord ) );

  std::unique_ptr<T[]> buffer( new T[count] );
  const unsigned int mask = ( 1u << coding.m_BitsStored ) - 1;
  const unsigned int signBit = coding.m_Signed ? ( 1u << ( coding.m_BitsStored - 1 ) ) : 0;
  if ( DicomWordsAreValues<TWord, T>( coding, rescale ) )
    {
      memcpy( buffer.get(), words, count * sizeof( T ) );
    }
  else if ( !rescale && !padding )
    {
      DicomStoredValues( words, buffer.get(), count, mask, signBit );
    }
  else
    {
      const double slope = coding.m_Slope, intercept = coding.m_Intercept;
      for ( size_t n = 0; n < count; ++n )
        {
          const int value = DicomStoredValue( words[n], mask, signBit );
          if ( padding && ( words[n] == paddingWord ) )
            buffer[n] = paddingValue;
          else
            buffer[n] = rescale ? DataTypeTraits<T>::Convert( slope * value + intercept ) : static_cast<T>( value );
        }
    }

  const TypedArray::SmartPtr array = TypedArray::Create( DataTypeTraits<T>::DataTypeID, buffer.get(), count, padding, &paddingValue,
                                                         &Memory::ArrayCXX::DeleteWrapper<T> );
  buffer.release();
  return array;
}

/// Bits per pixel: Bits Allocated; without it the storage that Bits Stored needs; without either the width of
/// the element's value representation.
unsigned int
GetDicomPixelWidth( const DiDocument& document, DcmElement& pixelElement )
{
  Uint16 bits = 0;
  if ( DcmElement* const allocated = document.search( DCM_BitsAllocated ) )
    {
      allocated->getUint16( bits, 0 );
      return bits;
    }
  if ( DcmElement* const stored = document.search( DCM_BitsStored ) )
    {
      stored->getUint16( bits, 0 );
      return ( bits >= 1 && bits <= 8 ) ? 8 : ( ( bits > 8 && bits <= 16 ) ? 16 : bits );
    }
  return ( pixelElement.getVR() == EVR_OW ) ? 16 : 8;
}

/// The pixel element's value as bytes of pixels of the given width in the machine's order; null when the
/// toolkit cannot give it.
const void*
GetDicomPixelBytes( DcmElement& pixelElement, const unsigned int width )
{
  Uint8* bytes = nullptr;
  Uint16* words = nullptr;
  if ( width == 16 && pixelElement.getUint16Array( words ).good() && words )
    return words;
  if ( pixelElement.getUint8Array( bytes ).good() && bytes )
    return bytes;
  // Bytes packed in 16-bit words (8-bit pixels stored as OW) are in file order once the words are in the
  // machine's order, on the little-endian machines that we build for.
  if ( pixelElement.getUint16Array( words ).good() && words )
    return words;
  return nullptr;
}

} // namespace

DICOM::DICOM( const std::string& path ) { this->InitFromFile( path ); }

DICOM::~DICOM() = default;

void
DICOM::InitFromFile( const std::string& path )
{
  m_Path = path;
  DICOMToolkit::SilenceLog();

  DcmFileFormat fileFormat;
  if ( LoadDicomFileFormat( path, fileFormat ).bad() )
    throw Exception( "Cannot read DICOM file.." );

  m_Dataset.reset( fileFormat.getAndRemoveDataset() );
  if ( !m_Dataset )
    throw Exception( "File format has NULL dataset." );

  m_Document = std::make_unique<DiDocument>( m_Dataset.get(), m_Dataset->getOriginalXfer(), CIF_AcrNemaCompatibility, 0, 0 );
  if ( !m_Document->good() )
    throw Exception( "Could not create document representation." );
}

DICOM::DimsType
DICOM::GetDims() const
{
  const DICOMElementAccess access( *m_Document );
  DimsType dims( 0 );
  unsigned short size = 0;
  if ( access.GetUint16( DCM_Columns, size ) )
    dims[0] = size;
  if ( access.GetUint16( DCM_Rows, size ) )
    dims[1] = size;

  int frames = 1;
  dims[2] = access.GetInteger( DCM_NumberOfFrames, frames ) ? frames : 1;
  return dims;
}

size_t
DICOM::GetPixelCount( const DimsType& dims )
{
  if ( dims[0] < 1 || dims[1] < 1 || dims[2] < 1 )
    {
      throw Exception( "DICOM file has an image of " + std::to_string( dims[0] ) + " x " + std::to_string( dims[1] ) + " pixels in "
                       + std::to_string( dims[2] ) + " frames; every size must be at least 1" );
    }
  // At most 2^16 x 2^16 x 2^31 pixels, which a size_t holds.
  return static_cast<size_t>( dims[0] ) * static_cast<size_t>( dims[1] ) * static_cast<size_t>( dims[2] );
}

DICOM::SpaceVectorType
DICOM::GetPixelSize() const
{
  const DICOMElementAccess access( *m_Document );
  // The element holds the distance between rows first, which is the pixel size along a column (y), then the
  // distance between columns, the size along a row (x).
  SpaceVectorType pixelSize( 0.0 );
  const unsigned long values = access.GetNumber( DCM_PixelSpacing, pixelSize[1], 0 );
  if ( !values )
    throw Exception( "DICOM file does not specify pixel size" );
  if ( values < 2 || !access.GetNumber( DCM_PixelSpacing, pixelSize[0], 1 ) )
    throw Exception( "DICOM file does not have two elements in pixel size tag" );

  access.GetNumber( DCM_SpacingBetweenSlices, pixelSize[2] );
  return pixelSize;
}

DICOM::SpaceVectorType
DICOM::GetImageOrigin() const
{
  const DICOMElementAccess access( *m_Document );
  SpaceVectorType origin( 0.0 );
  std::string text;
  if ( access.GetText( DCM_ImagePositionPatient, text ) || access.GetText( DicomTagImagePositionRetired, text ) )
    {
      double xyz[3];
      if ( sscanf( text.c_str(), "%20lf%*c%20lf%*c%20lf", xyz, xyz + 1, xyz + 2 ) == 3 )
        origin = SpaceVectorType::FromPointer( xyz );
    }
  return origin;
}

DICOM::OrientationType
DICOM::GetImageOrientation() const
{
  OrientationType orientation;
  orientation[0] = SpaceVectorType( 0.0 );
  orientation[1] = SpaceVectorType( 0.0 );
  orientation[0][0] = orientation[1][1] = 1;

  const DICOMElementAccess access( *m_Document );
  std::string text;
  if ( access.GetText( DicomTagImageOrientationRetired, text ) || access.GetText( DCM_ImageOrientationPatient, text ) )
    {
      double xyz[6];
      if ( sscanf( text.c_str(), "%20lf%*c%20lf%*c%20lf%*c%20lf%*c%20lf%*c%20lf", xyz, xyz + 1, xyz + 2, xyz + 3, xyz + 4, xyz + 5 ) == 6 )
        {
          orientation[0] = SpaceVectorType::FromPointer( xyz );
          orientation[1] = SpaceVectorType::FromPointer( xyz + 3 );
        }
    }
  return orientation;
}

TypedArray::SmartPtr
DICOM::GetPixelDataArray( const size_t pixelCount )
{
  const DICOMElementAccess access( *m_Document );

  unsigned short samples = 1;
  if ( access.GetUint16( DCM_SamplesPerPixel, samples ) && samples > 1 )
    throw Exception( "DICOM file has " + std::to_string( samples ) + " samples per pixel; only grey images of one sample can be read" );

  DcmElement* pixelElement = m_Document->search( DicomTagVariablePixelData );
  if ( !pixelElement )
    pixelElement = m_Document->search( DCM_PixelData );
  // Without codecs, pixel data of an encapsulated transfer syntax exist only compressed.
  if ( !pixelElement || DcmXfer( m_Dataset->getOriginalXfer() ).isEncapsulated() )
    throw Exception( "Could not read pixel data from DICOM file" );

  const unsigned int width = GetDicomPixelWidth( *m_Document, *pixelElement );
  if ( width != 8 && width != 16 )
    throw Exception( "DICOM file has " + std::to_string( width ) + " bits allocated per pixel; only 8 and 16 bits can be read" );

  DicomPixelCoding coding;
  coding.m_Width = width;
  const bool hasIntercept = access.GetNumber( DCM_RescaleIntercept, coding.m_Intercept ) != 0;
  const bool hasSlope = access.GetNumber( DCM_RescaleSlope, coding.m_Slope ) != 0;
  const bool rescale = hasIntercept || hasSlope;
  unsigned short representation = 0;
  coding.m_Signed = access.GetUint16( DCM_PixelRepresentation, representation ) && ( representation == 1 );
  // Without a usable Bits Stored every bit of the word belongs to the value.
  unsigned short bitsStored = 0;
  coding.m_BitsStored = ( access.GetUint16( DCM_BitsStored, bitsStored ) && bitsStored >= 1 && bitsStored <= width ) ? bitsStored : width;

  // The padding value is unsigned or signed by the pixel representation; its 16 bits are taken either way.
  Uint16 paddingBits = 0;
  bool padding = m_Dataset->findAndGetUint16( DCM_PixelPaddingValue, paddingBits ).good();
  if ( !padding )
    {
      Sint16 signedPadding = 0;
      padding = m_Dataset->findAndGetSint16( DCM_PixelPaddingValue, signedPadding ).good();
      paddingBits = static_cast<Uint16>( signedPadding );
    }

  const size_t itemSize = width / 8;
  const void* const bytes = GetDicomPixelBytes( *pixelElement, width );
  if ( !bytes || pixelCount > std::numeric_limits<size_t>::max() / itemSize || pixelElement->getLengthField() < pixelCount * itemSize )
    throw Exception( "Could not read pixel data from DICOM file" );

  TypedArray::SmartPtr pixels;
  VisitScalarDataType( ChooseDicomValueType( coding, rescale ), [&]<class T>() {
    pixels = ( width == 16 ) ? CopyDicomPixels<uint16_t, T>( bytes, pixelCount, coding, rescale, padding, paddingBits )
                             : CopyDicomPixels<uint8_t, T>( bytes, pixelCount, coding, rescale, padding, paddingBits );
  } );
  return pixels;
}

ScalarImage*
DICOM::Read( const char* path )
{
  DICOM dicom( path );
  const DimsType dims = dicom.GetDims();
  const SpaceVectorType pixelSize = dicom.GetPixelSize();

  const size_t pixelCount = GetPixelCount( dims );

  std::unique_ptr<ScalarImage> image( new ScalarImage( dims[0], dims[1], dims[2] ) );
  image->SetPixelSize( pixelSize[0], pixelSize[1] );
  image->SetFrameToFrameSpacing( pixelSize[2] );
  image->SetPixelData( dicom.GetPixelDataArray( pixelCount ) );

  const DICOMElementAccess access( dicom.Document() );
  double slicePosition = 0;
  if ( !access.GetNumber( DCM_SliceLocation, slicePosition ) )
    access.GetNumber( DicomTagLocationRetired, slicePosition );
  image->SetImageSlicePosition( slicePosition );

  image->SetImageOrigin( dicom.GetImageOrigin() );
  const OrientationType orientation = dicom.GetImageOrientation();
  image->SetImageDirectionX( orientation[0] );
  image->SetImageDirectionY( orientation[1] );
  return image.release();
}

} // namespace plix
