#include <io/dicom/DICOM.h>

#include <io/dicom/DICOMElementAccess.h>
#include <io/dicom/DICOMToolkit.h>

#include <base/numerics/SurfaceNormal.h>

#include <system/CompressedStream.h>
#include <system/Exception.h>
#include <system/Memory.h>
#include <system/MountPoints.h>

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmimgle/didocu.h>
#include <dcmtk/dcmimgle/diutils.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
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

/// The pixels copied into an array of their own: the toolkit's buffer stays with the toolkit, which made it.
/// The padding value is given by its stored bits, taken as the element type.
template <class T>
TypedArray::SmartPtr
CopyDicomPixels( const ScalarDataType type, const void* const bytes, const size_t count, const bool padding, const uint16_t paddingBits )
{
  std::unique_ptr<T[]> buffer( new T[count] );
  memcpy( buffer.get(), bytes, count * sizeof( T ) );
  const T paddingValue = static_cast<T>( paddingBits );
  const TypedArray::SmartPtr array
      = TypedArray::Create( type, buffer.get(), count, padding, &paddingValue, &Memory::ArrayCXX::DeleteWrapper<T> );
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

  double intercept = 0, slope = 1;
  const bool hasIntercept = access.GetNumber( DCM_RescaleIntercept, intercept ) != 0;
  const bool hasSlope = access.GetNumber( DCM_RescaleSlope, slope ) != 0;
  unsigned short representation = 0;
  const bool isSigned = ( access.GetUint16( DCM_PixelRepresentation, representation ) && representation == 1 ) || ( intercept < 0 );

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
  if ( width == 16 )
    pixels = isSigned ? CopyDicomPixels<short>( TYPE_SHORT, bytes, pixelCount, padding, paddingBits )
                      : CopyDicomPixels<unsigned short>( TYPE_USHORT, bytes, pixelCount, padding, paddingBits );
  else
    pixels = isSigned ? CopyDicomPixels<signed char>( TYPE_CHAR, bytes, pixelCount, padding, paddingBits )
                      : CopyDicomPixels<unsigned char>( TYPE_BYTE, bytes, pixelCount, padding, paddingBits );

  if ( hasIntercept || hasSlope )
    {
      // A fractional slope needs floating-point values; an integral one keeps the integer type, also with a
      // fractional intercept (rounded).
      double integral;
      const double fraction = std::modf( slope, &integral );
      if ( std::fabs( fraction / slope ) > 1e-5 )
        pixels = pixels->Convert( TYPE_FLOAT );
      pixels->Rescale( slope, intercept );
    }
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
