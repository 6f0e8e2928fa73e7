#include <io/dicom/DICOM.h>

#include <io/dicom/CornerToCenterTranslation.h>
#include <io/dicom/DICOMElementAccess.h>
#include <io/dicom/SiemensCSAHeader.h>

#include <base/numerics/SurfaceNormal.h>

#include <system/Console.h>

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/didocu.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace plix
{

namespace
{

/// Private elements of the "SIEMENS MR HEADER" and "SIEMENS CSA HEADER" creators.
const DcmTagKey SiemensTagNumberOfImagesInMosaic( 0x0019, 0x100A );
const DcmTagKey SiemensTagAcquisitionMatrixText( 0x0051, 0x100B );
const DcmTagKey SiemensTagCSASeriesHeader( 0x0029, 0x1020 );
const DcmTagKey SiemensTagCSAImageHeader( 0x0029, 0x1010 );

/// Tile rows and columns from an acquisition matrix text such as "64p*64s" or "64*64s"; nothing changes
/// unless both numbers are found.
bool
ParseSiemensMosaicSize( const char* const text, int& tileRows, int& tileColumns )
{
  int rows, columns;
  if ( sscanf( text, "%6dp*%6ds", &rows, &columns ) != 2 && sscanf( text, "%6d*%6ds", &rows, &columns ) != 2 )
    return false;
  tileRows = rows;
  tileColumns = columns;
  return true;
}

/// A decimal image count truncated toward zero; counts beyond an int stay beyond every image size.
int
TruncateSiemensImageCount( const double count )
{
  if ( std::isnan( count ) )
    return 0;
  return static_cast<int>( std::clamp( count, static_cast<double>( INT_MIN ), static_cast<double>( INT_MAX ) ) );
}

} // namespace

DICOM::SpaceVectorType
DICOM::DemosaicAndGetNormal( const OrientationType& orientation, const SpaceVectorType& pixelSize, DimsType& dims,
                             TypedArray::SmartPtr& pixelData, SpaceVectorType& origin )
{
  SpaceVectorType normal = SurfaceNormal( orientation[0], orientation[1] ).Get();

  const DICOMElementAccess access( *m_Document );
  std::string manufacturer;
  if ( !access.GetText( DCM_Manufacturer, manufacturer ) || manufacturer.compare( 0, 7, "SIEMENS" ) )
    return normal;

  // Sizes found in the file go into local values first: the image is changed only when they describe a tile grid
  // that lies inside it.
  int imageCount = dims[2];
  unsigned short mosaicImages = 0;
  bool isMosaic = false;
  if ( access.GetUint16( SiemensTagNumberOfImagesInMosaic, mosaicImages ) )
    {
      imageCount = mosaicImages;
      isMosaic = true;
    }
  else
    {
      std::string imageType;
      isMosaic = access.GetText( DCM_ImageType, imageType ) && imageType.find( "MOSAIC" ) != std::string::npos;
    }
  if ( !isMosaic )
    return normal;

  int tileRows = 0, tileColumns = 0;
  std::string matrixText;
  if ( access.GetText( SiemensTagAcquisitionMatrixText, matrixText )
       && !ParseSiemensMosaicSize( matrixText.c_str(), tileRows, tileColumns ) )
    StdErr << "ERROR: unable to parse mosaic size from (0x0051,0x100b): " << matrixText << "\n";

  // The image header comes second, so that its values win over those of the series header.
  this->ParseSiemensCSA( SiemensTagCSASeriesHeader, tileColumns, tileRows, imageCount, normal );
  this->ParseSiemensCSA( SiemensTagCSAImageHeader, tileColumns, tileRows, imageCount, normal );

  const int columns = dims[0];
  const int rows = dims[1];
  bool fits = tileColumns >= 1 && tileColumns <= columns && tileRows >= 1 && tileRows <= rows && imageCount >= 1;
  const int tilesPerRow = fits ? columns / tileColumns : 1;
  if ( fits )
    {
      const long long rowsOfTiles = ( static_cast<long long>( imageCount ) + tilesPerRow - 1 ) / tilesPerRow;
      fits = rowsOfTiles <= rows / tileRows;
    }
  if ( !fits )
    {
      StdErr << "WARNING: Siemens mosaic of " << imageCount << " images of " << tileColumns << " x " << tileRows
             << " pixels does not fit the " << columns << " x " << rows << " image of DICOM file " << m_Path
             << "; the image is read as stored\n";
      return normal;
    }

  origin += CornerToCenterTranslation( orientation[0], orientation[1], pixelSize, dims );

  DimsType stackDims;
  stackDims[0] = tileColumns;
  stackDims[1] = tileRows;
  stackDims[2] = imageCount;
  const size_t tilePixels = static_cast<size_t>( tileColumns ) * tileRows;
  const TypedArray::SmartPtr stack = TypedArray::CreateLike( *pixelData, tilePixels * imageCount );

  // Rows of the mosaic are as long as the image; for the tile grids that scanners write that is exactly the
  // tiles of one row.
  const size_t mosaicRow = static_cast<size_t>( columns );
  size_t toOffset = 0;
  for ( int image = 0; image < imageCount; ++image )
    {
      const size_t tileOrigin
          = static_cast<size_t>( image / tilesPerRow ) * tileRows * mosaicRow + static_cast<size_t>( image % tilesPerRow ) * tileColumns;
      for ( int row = 0; row < tileRows; ++row, toOffset += tileColumns )
        pixelData->BlockCopy( *stack, toOffset, tileOrigin + row * mosaicRow, tileColumns );
    }

  pixelData = stack;
  dims = stackDims;
  origin -= CornerToCenterTranslation( orientation[0], orientation[1], pixelSize, dims );
  return normal;
}

int
DICOM::ParseSiemensCSA( const DcmTagKey& tag, int& tileColumns, int& tileRows, int& imageCount, SpaceVectorType& normal )
{
  const Uint8* bytes = nullptr;
  unsigned long length = 0;
  const OFCondition status = m_Dataset->findAndGetUint8Array( tag, bytes, &length );
  if ( status.bad() )
    return status.code() ? status.code() : -1;

  const SiemensCSAHeader csa( reinterpret_cast<const char*>( bytes ), bytes ? length : 0 );

  const auto matrix = csa.find( "AcquisitionMatrixText" );
  if ( matrix != csa.end() && !matrix->second.empty() && !ParseSiemensMosaicSize( matrix->second[0].c_str(), tileRows, tileColumns ) )
    {
      StdErr << "ERROR: unable to parse mosaic size from CSA field AcquisitionMatrixText: " << matrix->second[0].c_str() << " in file "
             << m_Path << "\n";
    }

  const auto images = csa.find( "NumberOfImagesInMosaic" );
  if ( images != csa.end() && !images->second.empty() )
    imageCount = TruncateSiemensImageCount( strtod( images->second[0].c_str(), nullptr ) );

  const auto sliceNormal = csa.find( "SliceNormalVector" );
  if ( sliceNormal != csa.end() && sliceNormal->second.size() >= 3 )
    {
      for ( int axis = 0; axis < 3; ++axis )
        normal[axis] = strtod( sliceNormal->second[axis].c_str(), nullptr );
    }
  return 0;
}

} // namespace plix
