/*
 * Holds a 2D pixel array together with its place in space, and mirrors, resamples and samples it.
 * Origin, directions and pixel size tie pixels to physical points, so methods that move or resize
 * pixels update these along with the data. The aspect methods choose an axis and share
 * ResamplingSteps, which gives the source pixel and weight for each new position. Pixel data is
 * not allocated by the constructors, and must be set before mirroring, sampling or resampling.
 */
#include <base/image/ScalarImage.h>

#include <base/numerics/MathUtil.h>
#include <base/numerics/SurfaceNormal.h>

#include <system/Console.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace plix
{

ScalarImage::ScalarImage() : ScalarImage( 0, 0, 1 ) {}

// The default directions are the x and y unit vectors, which gives GetImageOrigin a usable normal
// from the start.
ScalarImage::ScalarImage( const int dimsX, const int dimsY, const int numberOfFrames )
    : m_NumberOfFrames( numberOfFrames ), m_PixelSize( 1.0 ), m_FrameToFrameSpacing( 0 ), m_ImageOrigin( 0.0 ), m_ImageDirectionX( 0.0 ),
      m_ImageDirectionY( 0.0 ), m_ImageSlicePosition( 0 )
{
  m_Dims[0] = dimsX;
  m_Dims[1] = dimsY;
  m_ImageDirectionX[0] = 1;
  m_ImageDirectionY[1] = 1;
}

ScalarImage::ScalarImage( const ScalarImage& other )
    : m_NumberOfFrames( other.m_NumberOfFrames ), m_PixelSize( other.m_PixelSize ), m_FrameToFrameSpacing( other.m_FrameToFrameSpacing ),
      m_ImageOrigin( other.GetImageOrigin( 0 ) ), m_ImageDirectionX( other.m_ImageDirectionX ),
      m_ImageDirectionY( other.m_ImageDirectionY ), m_ImageSlicePosition( other.m_ImageSlicePosition )
{
  this->SetDims( other.m_Dims );
  // Cloned so that in-place changes such as Mirror do not reach the other image's pixels.
  if ( other.m_PixelData )
    m_PixelData = other.m_PixelData->Clone();
}

ScalarImage::SpaceVectorType
ScalarImage::GetImageOrigin( const int frame ) const
{
  if ( m_NumberOfFrames < 2 )
    return m_ImageOrigin;

  const SpaceVectorType normal = SurfaceNormal( m_ImageDirectionX, m_ImageDirectionY ).Get();
  return m_ImageOrigin + ( frame * m_FrameToFrameSpacing / normal.RootSumOfSquares() ) * normal;
}

// Bilinear value at a fractional pixel position. The last column and row are excluded because the
// right and lower neighbours are needed: at width 4, x must be below 3. On failure the value is
// left unchanged. Corners 10, 20, 30, 40 with fx 0.25 and fy 0.5 give 0.5 * 12.5 + 0.5 * 32.5 =
// 22.5.
bool
ScalarImage::GetPixelAt( double& value, const double x, const double y ) const
{
  // Written as a positive test so that a NaN coordinate is outside too.
  if ( !( x >= 0 && x < m_Dims[0] - 1 && y >= 0 && y < m_Dims[1] - 1 ) )
    return false;

  const int X = static_cast<int>( std::floor( x ) );
  const int Y = static_cast<int>( std::floor( y ) );
  const size_t offset = X + static_cast<size_t>( m_Dims[0] ) * Y;

  double a, b, c, d;
  if ( !m_PixelData->Get( a, offset ) || !m_PixelData->Get( b, offset + 1 ) || !m_PixelData->Get( c, offset + m_Dims[0] )
       || !m_PixelData->Get( d, offset + m_Dims[0] + 1 ) )
    return false;

  const double fx = x - X;
  const double fy = y - Y;
  value = ( 1 - fy ) * ( ( 1 - fx ) * a + fx * b ) + fy * ( ( 1 - fx ) * c + fx * d );
  return true;
}

void
ScalarImage::Mirror( const bool horizontal, const bool vertical )
{
  const size_t width = m_Dims[0];
  if ( vertical )
    {
      for ( int row = 0; row < m_Dims[1] / 2; ++row )
        m_PixelData->BlockSwap( row * width, ( m_Dims[1] - 1 - row ) * width, width );
      // The origin moves to the former last row before the direction is reversed, so that each
      // pixel value keeps its physical place. With 5 rows of size 2 it moves by 8; after the
      // reversal the same shift would go the wrong way.
      m_ImageOrigin += ( ( m_Dims[1] - 1 ) * m_PixelSize[1] / m_ImageDirectionY.RootSumOfSquares() ) * m_ImageDirectionY;
      m_ImageDirectionY *= -1.0;
    }

  if ( horizontal )
    {
      for ( int row = 0; row < m_Dims[1]; ++row )
        m_PixelData->BlockReverse( row * width, width );
      m_ImageOrigin += ( ( m_Dims[0] - 1 ) * m_PixelSize[0] / m_ImageDirectionX.RootSumOfSquares() ) * m_ImageDirectionX;
      m_ImageDirectionX *= -1.0;
    }
}

namespace
{

/// Source pixel and weight of each new pixel when an axis of oldCount pixels of size oldSize is resampled to
/// newCount pixels of size newSize. Nearest-pixel sampling starts half a pixel in, so that a new pixel exactly
/// halfway between two old ones takes the upper one.
void
ResamplingSteps( const int oldCount, const double oldSize, const int newCount, const double newSize, const bool interpolate,
                 std::vector<int>& source, std::vector<double>& weight )
{
  source.resize( newCount );
  weight.resize( newCount );

  // Going from 3 pixels of size 2 to 5 of size 1, interpolation gets sources 0, 0, 1, 1, 2 with
  // weights 0, 0.5, 0, 0.5, 0. Nearest-pixel sampling starts at 1 and gets sources 0, 1, 1, 2, 2.
  double position = interpolate ? 0 : oldSize / 2;
  int index = 0;
  for ( int i = 0; i < newCount; ++i )
    {
      source[i] = std::min( index, oldCount - 1 );
      weight[i] = position / oldSize;
      position += newSize;
      // The position stays relative to the current old pixel. A loop is needed because a new pixel
      // larger than the old ones can step over several of them; the index may reach oldCount,
      // which the clamp above brings back to the last pixel.
      while ( ( index < oldCount ) && ( position >= oldSize ) )
        {
          ++index;
          position -= oldSize;
        }
    }
}

} // namespace

void
ScalarImage::AdjustAspectX( const bool interpolate )
{
  if ( m_Dims[1] < 2 )
    return;

  const int width = m_Dims[0];
  const int height = m_Dims[1];
  // The first and last pixel centres span width - 1 steps, and that distance is kept, rounded down
  // to whole new pixels: 3 pixels of size 2 become 5 of size 1.
  const int newWidth = static_cast<int>( ( width - 1 ) * m_PixelSize[0] / m_PixelSize[1] ) + 1;
  TypedArray::SmartPtr newData = TypedArray::Create( m_PixelData->GetType(), static_cast<size_t>( newWidth ) * height );

  std::vector<int> source;
  std::vector<double> weight;
  ResamplingSteps( width, m_PixelSize[0], newWidth, m_PixelSize[1], interpolate, source, weight );

  if ( interpolate )
    {
      std::vector<double> row( width );
      for ( int y = 0; y < height; ++y )
        {
          m_PixelData->GetSubArray( row.data(), static_cast<size_t>( y ) * width, width, 0 );
          for ( int x = 0; x < newWidth; ++x )
            {
              const int q = source[x];
              // The last column has no right neighbour and is taken as it is.
              const double value = ( q + 1 < width ) ? ( 1 - weight[x] ) * row[q] + weight[x] * row[q + 1] : row[q];
              newData->Set( value, static_cast<size_t>( y ) * newWidth + x );
            }
        }
    }
  else
    {
      // Nearest-pixel sampling copies bytes, so values keep their exact form instead of passing
      // through double.
      const size_t itemSize = m_PixelData->GetItemSize();
      const char* from = static_cast<const char*>( m_PixelData->GetDataPtr() );
      char* to = static_cast<char*>( newData->GetDataPtr() );
      for ( int y = 0; y < height; ++y )
        for ( int x = 0; x < newWidth; ++x )
          memcpy( to + ( static_cast<size_t>( y ) * newWidth + x ) * itemSize,
                  from + ( static_cast<size_t>( y ) * width + source[x] ) * itemSize, itemSize );
    }

  // Changed only now, since the new width and the resampling steps depend on the old size.
  m_PixelSize[0] = m_PixelSize[1];
  m_Dims[0] = newWidth;
  m_PixelData = newData;
}

void
ScalarImage::AdjustAspectY( const bool interpolate )
{
  if ( m_Dims[0] < 2 )
    return;

  const int width = m_Dims[0];
  const int height = m_Dims[1];
  const int newHeight = static_cast<int>( ( height - 1 ) * m_PixelSize[1] / m_PixelSize[0] ) + 1;
  TypedArray::SmartPtr newData = TypedArray::Create( m_PixelData->GetType(), static_cast<size_t>( width ) * newHeight );

  std::vector<int> source;
  std::vector<double> weight;
  ResamplingSteps( height, m_PixelSize[1], newHeight, m_PixelSize[0], interpolate, source, weight );

  if ( interpolate )
    {
      std::vector<double> first( width ), second( width );
      for ( int y = 0; y < newHeight; ++y )
        {
          const int q = source[y];
          m_PixelData->GetSubArray( first.data(), static_cast<size_t>( q ) * width, width, 0 );
          // At the last row both buffers hold the same row, so the weighted sum returns it
          // unchanged.
          m_PixelData->GetSubArray( second.data(), static_cast<size_t>( std::min( q + 1, height - 1 ) ) * width, width, 0 );
          for ( int x = 0; x < width; ++x )
            newData->Set( ( 1 - weight[y] ) * first[x] + weight[y] * second[x], static_cast<size_t>( y ) * width + x );
        }
    }
  else
    {
      const size_t rowBytes = m_PixelData->GetItemSize() * width;
      const char* from = static_cast<const char*>( m_PixelData->GetDataPtr() );
      char* to = static_cast<char*>( newData->GetDataPtr() );
      for ( int y = 0; y < newHeight; ++y )
        memcpy( to + y * rowBytes, from + source[y] * rowBytes, rowBytes );
    }

  m_PixelSize[1] = m_PixelSize[0];
  m_Dims[1] = newHeight;
  m_PixelData = newData;
}

// The axis with the larger pixels is refined to the smaller size, so neither axis is coarsened.
// Equal sizes need no work.
void
ScalarImage::AdjustAspect( const bool interpolate )
{
  if ( m_PixelSize[0] < m_PixelSize[1] )
    this->AdjustAspectY( interpolate );
  else if ( m_PixelSize[0] > m_PixelSize[1] )
    this->AdjustAspectX( interpolate );
}

// Handles x first, because the y step then takes the x pixel size as its target. Pixels of 2 by 3
// with a requested size of 1 are resampled to 1 by 3, then to 1 by 1.
void
ScalarImage::AdjustToIsotropic( const double pixelSize, const bool interpolate )
{
  if ( pixelSize < m_PixelSize[0] )
    {
      // AdjustAspectX resamples x to the y pixel size, so y stands in for the requested size meanwhile.
      const double pixelSizeY = m_PixelSize[1];
      m_PixelSize[1] = pixelSize;
      this->AdjustAspectX( interpolate );
      // Without restoring the true y size, the comparison below would find equal sizes and leave y
      // unresampled.
      m_PixelSize[1] = pixelSizeY;
    }

  if ( m_PixelSize[1] > m_PixelSize[0] )
    this->AdjustAspectY( interpolate );
}

// Projects the point onto both image directions and rounds to the nearest pixel; its distance from
// the image plane drops out. With a unit x direction and pixel size 0.5, a point 3 along x from
// the origin gives x = 6. The indices are not limited to the image and may be negative.
void
ScalarImage::ProjectPixel( const SpaceVectorType& point, int& x, int& y ) const
{
  const SpaceVectorType d = point - m_ImageOrigin;
  x = MathUtil::Round( ( d * m_ImageDirectionX ) / ( m_ImageDirectionX.SumOfSquares() * m_PixelSize[0] ) );
  y = MathUtil::Round( ( d * m_ImageDirectionY ) / ( m_ImageDirectionY.SumOfSquares() * m_PixelSize[1] ) );
}

void
ScalarImage::Print() const
{
  StdErr.printf( "ScalarImage at %p\n", static_cast<const void*>( this ) );
  StdErr.indent();
  StdErr.printf( "Dimensions: [%d,%d]\n", m_Dims[0], m_Dims[1] );
  StdErr.printf( "Pixel size: [%f,%f]\n", m_PixelSize[0], m_PixelSize[1] );
  StdErr.printf( "Origin: [%f,%f,%f]\n", m_ImageOrigin[0], m_ImageOrigin[1], m_ImageOrigin[2] );
  StdErr.printf( "DirectionX: [%f,%f,%f]\n", m_ImageDirectionX[0], m_ImageDirectionX[1], m_ImageDirectionX[2] );
  StdErr.printf( "DirectionY: [%f,%f,%f]\n", m_ImageDirectionY[0], m_ImageDirectionY[1], m_ImageDirectionY[2] );
  StdErr.unindent();
}

} // namespace plix
