/*
 * Checks how slice images are stacked into a uniform volume. Tests describe slices as small
 * records, which become images with predictable pixels and go to VolumeFromSlices in a fixed
 * order: InitSequence with the first image, FillPlane for each image, and FinishVolume if none was
 * refused. Problems show up as a text returned by FillPlane, as a message on std::cerr, or as
 * both, and the result record keeps the two apart. A table covers accepted and refused stacks; two
 * further tests check the placement in space and images with several frames.
 */
#include <io/image/VolumeFromSlices.h>

#include <base/image/ScalarImage.h>
#include <base/numerics/TypedArray.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace
{

using plix::ScalarImage;
using plix::TypedArray;
using plix::UniformVolume;
using plix::VolumeFromSlices;

typedef ScalarImage::SpaceVectorType SlicesTestVector;
using plix::Testing::V;

/// One slice image as a test describes it; the pixels of frame f hold 1000 * plane + 100 * f + pixel index.
struct SlicesTestSlice
{
  // Position of the first pixel in LPS coordinates, in millimetres.
  SlicesTestVector m_Origin;
  double m_PixelSize = 0.5;
  int m_Columns = 3;
  int m_Rows = 2;
  int m_Frames = 1;
  plix::ScalarDataType m_Type = plix::TYPE_SHORT;
  SlicesTestVector m_DirectionX = V( 1, 0, 0 );
  SlicesTestVector m_DirectionY = V( 0, 1, 0 );
  // Stays 0 for slices of one frame, where the plane spacing comes from the origins of successive
  // slices.
  double m_FrameSpacing = 0;
};

SlicesTestSlice
SlicesTestAt( const double x, const double y, const double z )
{
  // The other fields keep their defaults: 3 x 2 pixels of size 0.5, one frame of shorts, rows
  // along x and columns along y.
  SlicesTestSlice slice;
  slice.m_Origin = V( x, y, z );
  return slice;
}

ScalarImage
SlicesTestImage( const SlicesTestSlice& slice, const int index )
{
  ScalarImage image( slice.m_Columns, slice.m_Rows, slice.m_Frames );
  image.SetPixelSize( slice.m_PixelSize, slice.m_PixelSize );
  image.SetImageOrigin( slice.m_Origin );
  image.SetImageDirectionX( slice.m_DirectionX );
  image.SetImageDirectionY( slice.m_DirectionY );
  image.SetFrameToFrameSpacing( slice.m_FrameSpacing );

  const size_t planePixels = static_cast<size_t>( slice.m_Columns ) * slice.m_Rows;
  // One array holds the frames one after another. With 6 pixels per plane, pixel 2 of frame 1 has
  // the index 1 * 6 + 2 = 8 and, in slice 0, the value 102.
  const TypedArray::SmartPtr pixels = TypedArray::Create( slice.m_Type, planePixels * slice.m_Frames );
  for ( int frame = 0; frame < slice.m_Frames; ++frame )
    for ( size_t n = 0; n < planePixels; ++n )
      pixels->Set( 1000 * index + 100 * frame + n, frame * planePixels + n );
  image.SetPixelData( pixels );
  return image;
}

struct SlicesTestResult
{
  /// The first error text of FillPlane, empty when none.
  std::string m_Error;
  // Filled even when FillPlane returned an error, because some refusals also print the numbers
  // behind them.
  std::string m_StdErr;
  UniformVolume::SmartPtr m_Volume;
};

/// Assembles the slices as the study reader does, stopping at the first error text.
SlicesTestResult
SlicesTestAssemble( const std::vector<SlicesTestSlice>& slices, const double tolerance, const int announcedPlanes = -1 )
{
  SlicesTestResult result;
  plix::Testing::StreamCapture capture( std::cerr );
  VolumeFromSlices assembly( tolerance );
  // FillPlane takes this by reference and moves it past the planes it has filled, so the loop must
  // not advance it as well.
  unsigned int plane = 0;
  for ( size_t index = 0; index < slices.size(); ++index )
    {
      const ScalarImage image = SlicesTestImage( slices[index], index );
      // The first image sets the size, pixel size, directions and data type that later ones are
      // compared with. By default one plane per slice is announced, so an image with several
      // frames needs an explicit number.
      if ( !index )
        assembly.InitSequence( &image, ( announcedPlanes < 0 ) ? slices.size() : announcedPlanes );
      // A null pointer means that the slice was accepted.
      if ( const char* const error = assembly.FillPlane( plane, &image ) )
        {
          result.m_Error = error;
          break;
        }
    }
  // After a refusal the volume is never finished and m_Volume stays null.
  if ( result.m_Error.empty() )
    result.m_Volume = assembly.FinishVolume();
  // Fetched after FinishVolume, so that its messages are included.
  result.m_StdErr = capture.GetText();
  return result;
}

TEST( VolumeFromSlices, ChecksEverySliceAgainstTheFirstAndTheStack )
{
  SlicesTestSlice bigger = SlicesTestAt( 0, 0, 1.5 );
  bigger.m_Columns = 4;
  SlicesTestSlice coarser = SlicesTestAt( 0, 0, 1.5 );
  // Pixel sizes are compared with a margin of 1e-5: a difference of 2e-5 must be refused, the 5e-6
  // of the next slice accepted.
  coarser.m_PixelSize = 0.5 + 2e-5;
  SlicesTestSlice nearlyEqual = SlicesTestAt( 0, 0, 1.5 );
  nearlyEqual.m_PixelSize = 0.5 + 5e-6;
  SlicesTestSlice tilted = SlicesTestAt( 0, 0, 1.5 );
  // Leans the columns about 6 degrees out of the plane of the first slice.
  tilted.m_DirectionY = V( 0, 0.99, 0.1 );
  SlicesTestSlice ofFloats = SlicesTestAt( 0, 0, 1.5 );
  ofFloats.m_Type = plix::TYPE_FLOAT;
  SlicesTestSlice tooFewColumns = SlicesTestAt( 0, 0, 0 );
  tooFewColumns.m_Columns = 1;

  // Directions far shorter than a millimetre let a sideways step pass the orthogonality check, so that only the
  // comparison with the first step catches it.
  std::vector<SlicesTestSlice> shortDirections = { SlicesTestAt( 0, 0, 0 ), SlicesTestAt( 0, 0, 1 ), SlicesTestAt( 0.5, 0, 2 ) };
  // Projected on a direction of length 1e-4, the sideways step of 0.5 shrinks to 5e-5, below the
  // threshold of 0.001 that the drift case prints.
  for ( auto& slice : shortDirections )
    {
      slice.m_DirectionX = V( 1e-4, 0, 0 );
      slice.m_DirectionY = V( 0, 1e-4, 0 );
    }

  const struct
  {
    const char* m_Name;
    std::vector<SlicesTestSlice> m_Slices;
    // The positions 0, 1.5, 3 and 5 give steps of 1.5, 1.5 and 2, an error of 0.5. That is refused
    // at a tolerance of 0.1 and accepted at 0.5, so a deviation equal to the tolerance still
    // passes.
    double m_Tolerance;
    /// Announced planes; -1 for one per slice.
    int m_Planes;
    // Empty for uneven spacing, missing planes and a single slice too: these are reported on
    // std::cerr alone, without a text from FillPlane.
    const char* m_Error;
    /// What the error console must show; empty for nothing.
    const char* m_StdErr;
    bool m_Volume;
  } cases[] = {
    { "evenly spaced", { SlicesTestAt( 0, 0, 0 ), SlicesTestAt( 0, 0, 1.5 ), SlicesTestAt( 0, 0, 3 ) }, 1e-5, -1, "", "", true },
    { "uneven beyond the tolerance",
      { SlicesTestAt( 0, 0, 0 ), SlicesTestAt( 0, 0, 1.5 ), SlicesTestAt( 0, 0, 3 ), SlicesTestAt( 0, 0, 5 ) },
      0.1,
      -1,
      "",
      "ERROR: not a uniform volume (error = 0.5)\n",
      false },
    { "uneven within the tolerance",
      { SlicesTestAt( 0, 0, 0 ), SlicesTestAt( 0, 0, 1.5 ), SlicesTestAt( 0, 0, 3 ), SlicesTestAt( 0, 0, 5 ) },
      0.5,
      -1,
      "",
      "",
      true },
    { "two slices at one position",
      { SlicesTestAt( 0, 0, 0 ), SlicesTestAt( 0, 0, 1 ), SlicesTestAt( 0, 0, 1 ) },
      1e-5,
      -1,
      "Encountered two slices in identical location.",
      "Two slices at position (0.000000,0.000000,1.000000)\n",
      false },
    { "sideways drift",
      { SlicesTestAt( 0, 0, 0 ), SlicesTestAt( 0.01, 0, 1 ) },
      1e-5,
      -1,
      "Data grid must be orthogonal.",
      "errX = 0.010000, errY = 0.000000, thresh = 0.001000\n",
      false },
    { "stepping back",
      { SlicesTestAt( 0, 0, 0 ), SlicesTestAt( 0, 0, 1 ), SlicesTestAt( 0, 0, 0.5 ) },
      1e-5,
      -1,
      "Encountered altering slice direction.",
      "",
      false },
    { "stepping aside", shortDirections, 1e-5, -1, "Field-of-view mismatch", "", false },
    { "another size", { SlicesTestAt( 0, 0, 0 ), bigger }, 1e-5, -1, "Image size mismatch", "", false },
    { "another pixel size", { SlicesTestAt( 0, 0, 0 ), coarser }, 1e-5, -1, "Calibration mismatch", "", false },
    { "a pixel size within 1e-5", { SlicesTestAt( 0, 0, 0 ), nearlyEqual }, 1e-5, -1, "", "", true },
    { "tilted plane", { SlicesTestAt( 0, 0, 0 ), tilted }, 1e-5, -1, "Non-parallel image planes", "", false },
    { "another element type", { SlicesTestAt( 0, 0, 0 ), ofFloats }, 1e-5, -1, "Image data type mismatch", "", false },
    { "more slices than announced",
      { SlicesTestAt( 0, 0, 0 ), SlicesTestAt( 0, 0, 1 ), SlicesTestAt( 0, 0, 2 ) },
      1e-5,
      2,
      "More image planes than announced",
      "",
      false },
    { "fewer slices than announced",
      { SlicesTestAt( 0, 0, 0 ), SlicesTestAt( 0, 0, 1 ) },
      1e-5,
      3,
      "",
      "ERROR: 2 of 3 announced image planes were filled\n",
      false },
    { "a single slice", { SlicesTestAt( 0, 0, 0 ) }, 1e-5, -1, "", "ERROR: a volume needs at least 2 image planes, not 1\n", false },
    { "a single column", { tooFewColumns, tooFewColumns }, 1e-5, -1, "Image must have at least 2 pixels per row and column", "", false },
  };

  for ( const auto& c : cases )
    {
      const SlicesTestResult result = SlicesTestAssemble( c.m_Slices, c.m_Tolerance, c.m_Planes );
      EXPECT_EQ( c.m_Error, result.m_Error ) << c.m_Name;
      EXPECT_EQ( c.m_StdErr, result.m_StdErr ) << c.m_Name;
      EXPECT_EQ( c.m_Volume, static_cast<bool>( result.m_Volume ) ) << c.m_Name;
    }
}

TEST( VolumeFromSlices, PlacesTheStackInStandardSpace )
{
  // Slices stepping 1.5 mm toward the feet ("LPS" z falling) from (-100, -120, 50), rows along x, columns along y.
  const SlicesTestResult result
      = SlicesTestAssemble( { SlicesTestAt( -100, -120, 50 ), SlicesTestAt( -100, -120, 48.5 ), SlicesTestAt( -100, -120, 47 ) }, 1e-5 );
  ASSERT_TRUE( result.m_Volume ) << result.m_StdErr;
  const UniformVolume& volume = *result.m_Volume;

  EXPECT_EQ( 3, volume.GetDims()[0] );
  EXPECT_EQ( 2, volume.GetDims()[1] );
  EXPECT_EQ( 3, volume.GetDims()[2] );
  EXPECT_DOUBLE_EQ( 0.5, volume.m_Delta[0] );
  EXPECT_DOUBLE_EQ( 0.5, volume.m_Delta[1] );
  EXPECT_DOUBLE_EQ( 1.5, volume.m_Delta[2] );
  // The slices come in LPS, but the volume is expressed in RAS and keeps the name of the first
  // space as SPACE_ORIGINAL.
  EXPECT_EQ( "RAS", volume.GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( "LPS", volume.GetMetaInfo( "SPACE_ORIGINAL" ) );
  EXPECT_EQ( "mm", volume.GetMetaInfo( "SPACE_UNITS_STRING" ) );
  // In "RAS" the rows run to the left, the columns to the back, the planes down.
  EXPECT_EQ( "LPI", volume.GetMetaInfo( "IMAGE_ORIENTATION" ) );
  EXPECT_EQ( "LPI", volume.GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" ) );

  // Voxel (i, j, k) lies at LPS (-100 + 0.5 i, -120 + 0.5 j, 50 - 1.5 k), which is RAS (100 - 0.5 i, 120 - 0.5 j, ...).
  for ( const auto& [i, j, k] : { std::tuple<int, int, int>( 0, 0, 0 ), { 2, 1, 2 }, { 1, 0, 1 } } )
    {
      // Going from LPS to RAS changes the sign of x and y but not of z. Voxel (2, 1, 2) lies at
      // (99, 119.5, 47) and holds 1000 * 2 + 2 + 3 * 1 = 2005, which also shows that the pixels
      // were not mirrored on the way.
      const UniformVolume::CoordinateVectorType location = volume.IndexToPhysical( V( i, j, k ) );
      EXPECT_NEAR( 100 - 0.5 * i, location[0], 1e-9 );
      EXPECT_NEAR( 120 - 0.5 * j, location[1], 1e-9 );
      EXPECT_NEAR( 50 - 1.5 * k, location[2], 1e-9 );
      EXPECT_EQ( 1000 * k + i + 3 * j, volume.GetDataAt( i, j, k ) );
    }
}

TEST( VolumeFromSlices, FillsOnePlanePerFrame )
{
  SlicesTestSlice frames = SlicesTestAt( 0, 0, 0 );
  frames.m_Frames = 3;
  frames.m_FrameSpacing = 2;
  // A single image is enough here because its three frames count as three planes, which must be
  // announced explicitly.
  const SlicesTestResult result = SlicesTestAssemble( { frames }, 1e-5, 3 );
  ASSERT_TRUE( result.m_Volume ) << result.m_StdErr;
  const UniformVolume& volume = *result.m_Volume;
  ASSERT_EQ( 3, volume.GetDims()[2] );
  // There is no second origin to measure a step from, so the spacing comes from the frame spacing
  // of the image.
  EXPECT_DOUBLE_EQ( 2, volume.m_Delta[2] );
  // Pixel n lies in column n % 3 and row n / 3. Pixel 4 of frame 2, for example, is voxel (1, 1,
  // 2) with the value 204.
  for ( int k = 0; k < 3; ++k )
    for ( int n = 0; n < 6; ++n )
      EXPECT_EQ( 100 * k + n, volume.GetDataAt( n % 3, n / 3, k ) ) << "frame " << k << " pixel " << n;
}

} // namespace
