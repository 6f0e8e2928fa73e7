/*
 * Checks two-dimensional images: interpolated lookup, mirroring, resampling to square pixels,
 * frame positions, projection of points and copying. ImageOf builds an image from a plain list of
 * values and PixelsOf turns one back into such a list, so the tests can compare whole images.
 * Pixels are stored row by row with x running fastest, which the expected lists rely on. Geometry
 * is checked along with pixel values, because mirroring and resampling have to change both
 * together.
 */
#include <base/image/ScalarImage.h>

#include "ImageTestHelpers.h"

#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <iostream>
#include <vector>

using plix::ScalarImage;
using plix::Testing::V;

namespace
{

// The list must hold width * height values, since its length alone sets the size of the pixel
// array.
ScalarImage
ImageOf( const int width, const int height, const std::vector<double>& values, const plix::ScalarDataType type = plix::TYPE_DOUBLE )
{
  ScalarImage image( width, height );
  plix::TypedArray::SmartPtr pixels = plix::TypedArray::Create( type, values.size() );
  for ( size_t n = 0; n < values.size(); ++n )
    pixels->Set( values[n], n );
  image.SetPixelData( pixels );
  return image;
}

std::vector<double>
PixelsOf( const ScalarImage& image )
{
  std::vector<double> values( image.GetDims()[0] * image.GetDims()[1] );
  for ( size_t n = 0; n < values.size(); ++n )
    values[n] = image.GetPixelData()->ValueAt( n );
  return values;
}

} // namespace

TEST( ScalarImageTest, BilinearProbeInsideAndFalseOnTheLastColumnOrNextToPadding )
{
  // The pixel at (x, y) holds x + 10 * y, so an interpolated value tells which neighbours went
  // into it.
  ScalarImage image = ImageOf( 4, 3, { 0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23 }, plix::TYPE_SHORT );
  double value;
  ASSERT_TRUE( image.GetPixelAt( value, 2.5, 1.5 ) );
  EXPECT_DOUBLE_EQ( ( 12 + 13 + 22 + 23 ) / 4.0, value );
  ASSERT_TRUE( image.GetPixelAt( value, 0.25, 0 ) );
  EXPECT_DOUBLE_EQ( 0.25, value );
  // Interpolation needs the columns x and x + 1. At x = 3 the second would be column 4 of a 4-wide
  // image, so the lookup fails even though pixel 3 exists; the same holds for row 2 of 3.
  EXPECT_FALSE( image.GetPixelAt( value, 3.0, 1 ) );
  EXPECT_FALSE( image.GetPixelAt( value, 1, 2.0 ) );
  EXPECT_FALSE( image.GetPixelAt( value, -0.1, 1 ) );

  image.GetPixelData()->SetPaddingValue( 13 );
  // The value 13 sits at (3, 1), a corner of the cell around (2.5, 0.5). The cell around (1.5,
  // 0.5) uses columns 1 and 2 only and stays valid.
  EXPECT_FALSE( image.GetPixelAt( value, 2.5, 0.5 ) );
  EXPECT_TRUE( image.GetPixelAt( value, 1.5, 0.5 ) );
}

TEST( ScalarImageTest, MirroringKeepsEveryPixelAtItsPhysicalLocation )
{
  ScalarImage image = ImageOf( 5, 2, { 0, 1, 2, 3, 4, 10, 11, 12, 13, 14 } );
  image.SetImageOrigin( V( 0, 0, 0 ) );
  image.SetImageDirectionX( V( 2, 0, 0 ) );
  image.SetImageDirectionY( V( 0, 0, 1 ) );
  image.SetPixelSize( 0.5, 3 );

  const ScalarImage original( image );
  image.Mirror( true, false );
  // The origin moves to the former last column, 4 * 0.5 = 2 along x. The direction vector has
  // length 2, so it must be normalised for the step and yet keep its length when its sign flips.
  EXPECT_TRUE( image.GetImageOrigin() == V( 2, 0, 0 ) );
  EXPECT_TRUE( image.GetImageDirectionX() == V( -2, 0, 0 ) );
  EXPECT_EQ( ( std::vector<double>{ 4, 3, 2, 1, 0, 14, 13, 12, 11, 10 } ), PixelsOf( image ) );

  // Mirroring x again undoes the first flip, which leaves only y flipped and the origin one row, 3
  // units, along z.
  image.Mirror( true, true );
  EXPECT_EQ( ( std::vector<double>{ 10, 11, 12, 13, 14, 0, 1, 2, 3, 4 } ), PixelsOf( image ) );
  EXPECT_TRUE( image.GetImageOrigin() == V( 0, 0, 3 ) );

  image.Mirror( false, true );
  EXPECT_EQ( PixelsOf( original ), PixelsOf( image ) );
  EXPECT_TRUE( image.GetImageOrigin() == original.GetImageOrigin() );
  EXPECT_TRUE( image.GetImageDirectionY() == original.GetImageDirectionY() );
}

TEST( ScalarImageTest, AspectAdjustmentResamplesTheCoarserAxis )
{
  struct Case
  {
    bool m_Interpolate;
    std::vector<double> m_Expected;
  };
  // Three columns 2 units apart span 4 units, which takes 5 columns at spacing 1. Halfway between
  // 2 and 4 the first case picks the upper neighbour, 4, and the second the mean, 3.
  const Case cases[] = {
    { false, { 2, 4, 4, 8, 8, 20, 40, 40, 80, 80 } },
    { true, { 2, 3, 4, 6, 8, 20, 30, 40, 60, 80 } },
  };
  for ( const Case& c : cases )
    {
      ScalarImage image = ImageOf( 3, 2, { 2, 4, 8, 20, 40, 80 } );
      image.SetPixelSize( 2, 1 );
      image.AdjustAspect( c.m_Interpolate );
      EXPECT_EQ( 5, image.GetDims()[0] );
      EXPECT_EQ( 1.0, image.GetPixelSize( 0 ) );
      EXPECT_EQ( c.m_Expected, PixelsOf( image ) );

      // The same along y, on the transposed image.
      ScalarImage transposed = ImageOf( 2, 3, { 2, 20, 4, 40, 8, 80 } );
      transposed.SetPixelSize( 1, 2 );
      transposed.AdjustAspect( c.m_Interpolate );
      ASSERT_EQ( 5, transposed.GetDims()[1] );
      EXPECT_EQ( 1.0, transposed.GetPixelSize( 1 ) );
      // The expected list is stored by rows of five, so swapping x and y in its index reads it as
      // the transposed image.
      for ( int y = 0; y < 5; ++y )
        for ( int x = 0; x < 2; ++x )
          EXPECT_EQ( c.m_Expected[y + 5 * x], transposed.GetPixelData()->ValueAt( x + 2 * y ) );
    }
}

TEST( ScalarImageTest, AspectAdjustmentLeavesSingleRowsColumnsAndEqualSizesAlone )
{
  ScalarImage row = ImageOf( 3, 1, { 1, 2, 3 } );
  row.SetPixelSize( 2, 1 );
  // One row spans no distance in y, so the pixels stay 2 wide although the sizes differ.
  row.AdjustAspectX();
  EXPECT_EQ( 3, row.GetDims()[0] );
  EXPECT_EQ( 2.0, row.GetPixelSize( 0 ) );

  ScalarImage column = ImageOf( 1, 3, { 1, 2, 3 } );
  column.SetPixelSize( 1, 2 );
  column.AdjustAspectY();
  EXPECT_EQ( 3, column.GetDims()[1] );

  ScalarImage square = ImageOf( 2, 2, { 1, 2, 3, 4 } );
  square.AdjustAspect();
  EXPECT_EQ( 2, square.GetDims()[0] );
  EXPECT_EQ( 2, square.GetDims()[1] );
}

TEST( ScalarImageTest, IsotropicAdjustmentRefinesBothAxesToTheRequestedSize )
{
  ScalarImage image = ImageOf( 3, 3, std::vector<double>( 9, 1.0 ) );
  image.SetPixelSize( 2, 4 );
  image.AdjustToIsotropic( 1 );
  EXPECT_EQ( 1.0, image.GetPixelSize( 0 ) );
  EXPECT_EQ( 1.0, image.GetPixelSize( 1 ) );
  // The extents between first and last pixel stay fixed: (3 - 1) * 2 / 1 + 1 = 5 columns and (3 -
  // 1) * 4 / 1 + 1 = 9 rows.
  EXPECT_EQ( 5, image.GetDims()[0] );
  EXPECT_EQ( 9, image.GetDims()[1] );
}

TEST( ScalarImageTest, FrameOriginAndPixelProjection )
{
  ScalarImage image( 4, 4, 3 );
  image.SetImageOrigin( V( 1, 2, 3 ) );
  image.SetImageDirectionX( V( 1, 0, 0 ) );
  image.SetImageDirectionY( V( 0, 1, 0 ) );
  image.SetFrameToFrameSpacing( 1.5 );
  // Frames are stacked along the image normal: 3 + 2 * 1.5 = 6.
  EXPECT_TRUE( image.GetImageOrigin( 2 ) == V( 1, 2, 6 ) );

  image.SetPixelSize( 0.5, 2 );
  int x, y;
  image.ProjectPixel( V( 1 + 3 * 0.5, 2, 3 ), x, y );
  EXPECT_EQ( 3, x );
  EXPECT_EQ( 0, y );
  // The pixel is rounded to the nearest: 0.2 / 0.5 = 0.4 gives 0 and 5.1 / 2 = 2.55 gives 3. The
  // distance of 4 from the image plane does not count.
  image.ProjectPixel( V( 1.2, 2 + 2 * 2 + 1.1, 7 ), x, y );
  EXPECT_EQ( 0, x );
  EXPECT_EQ( 3, y );
}

TEST( ScalarImageTest, CopyClonesPixelsAndPrintWritesTheGeometry )
{
  ScalarImage image = ImageOf( 2, 1, { 5, 6 } );
  const ScalarImage copy( image );
  image.GetPixelData()->Set( 7, 0 );
  EXPECT_EQ( 5, copy.GetPixelData()->ValueAt( 0 ) );

  // Print writes to std::cerr, so the capture has to be in place before the call.
  plix::Testing::StreamCapture capture( std::cerr );
  copy.Print();
  const std::string text = capture.GetText();
  EXPECT_NE( std::string::npos, text.find( "\n  Dimensions: [2,1]\n  Pixel size: [1.000000,1.000000]\n" ) ) << text;
}
