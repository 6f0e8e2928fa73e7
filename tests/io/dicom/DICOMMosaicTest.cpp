/*
 * Checks how a Siemens mosaic, one large image tiled with many slices, is split into a volume, and
 * when it is left as stored. Two tests write fixtures whose pixel values follow from their
 * position, so a misplaced tile shows up as a wrong value, and one compares whole warning texts.
 * The last test has nibabel decode a diffusion file in a child process and takes its printed
 * geometry and dumped tiles as the reference. Fixtures made in one temporary directory share a
 * single raw pixel file. Expected volume positions are RAS, so x and y have the opposite sign of
 * the file's LPS values.
 */
#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeIO.h>

#include <system/CompressedStream.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/dicom/CSABlockBuilder.h>
#include <tests/io/dicom/DICOMFixtures.h>
#include <tests/io/dicom/DICOMTestFiles.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::TypedArray;
using plix::UniformVolume;
using plix::VolumeFromFile;
using plix::Testing::ExpectNear;
using plix::Testing::ReadDicomCapturing;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;

/// The Siemens elements of a mosaic fixture; absent ones are left out of the file.
struct MosaicElements
{
  // Written into every fixture, unlike the optional members. The case table further down fills
  // these members by position, so their order must not change without it.
  std::string m_Manufacturer = "SIEMENS";
  std::optional<std::string> m_ImageType;
  std::optional<int> m_ImagesInMosaic;
  std::optional<std::string> m_MatrixText;
  std::optional<std::string> m_CSAImageHeader;
};

/// Mosaic pixel (x, y): distinct along every row and column of the 384 x 384 image.
int
MosaicPixel( const long long x, const long long y )
{
  // The modulus keeps values within 0 to 32748, which fits signed 16 bits. Pixel (64, 64) gives 64
  // + 24576 = 24640, while (383, 383) gives 147455, which wraps to 16459.
  return static_cast<int>( ( x + 384 * y ) % 32749 );
}

/// A 384 x 384 image of 2 mm pixels with axial directions, its first pixel at (0,0,0) and 3 mm between slices,
/// made from pydicom's MR_small.dcm; the private elements are written as dcmodify writes unknown ones, "UN".
std::string
MakeMosaicFixture( const TemporaryDirectory& directory, const std::string& name, const MosaicElements& elements )
{
  const std::string pixels = directory / "mosaic.raw";
  // The pixels do not depend on the elements, so the first fixture in a directory writes the raw
  // file and later ones reuse it.
  if ( !std::filesystem::exists( pixels ) )
    {
      std::vector<int> values( 384 * 384 );
      for ( size_t n = 0; n < values.size(); ++n )
        values[n] = MosaicPixel( n % 384, n / 384 );
      plix::Testing::WriteFile( pixels, plix::Testing::LittleEndianShorts( values ) );
    }

  // Here "-i" sets an element from text and "-if" takes its value from a file. Rows and columns
  // must match the 384 x 384 values in the raw file.
  std::vector<std::string> options = { "-i",  "(0028,0010)=384",
                                       "-i",  "(0028,0011)=384",
                                       "-i",  "(0028,0030)=2\\2",
                                       "-i",  "(0020,0037)=1\\0\\0\\0\\1\\0",
                                       "-i",  "(0020,0032)=0\\0\\0",
                                       "-i",  "(0018,0088)=3",
                                       "-i",  "(0008,0070)=" + elements.m_Manufacturer,
                                       "-if", "(7fe0,0010)=" + pixels };
  if ( elements.m_ImageType )
    options.insert( options.end(), { "-i", "(0008,0008)=" + *elements.m_ImageType } );
  // Private elements (gggg,10xx) need a creator element (gggg,0010) that reserves their block.
  // Both creators are written even if just one of the two values is present.
  if ( elements.m_ImagesInMosaic || elements.m_MatrixText )
    options.insert( options.end(), { "-i", "(0019,0010)=SIEMENS MR HEADER", "-i", "(0051,0010)=SIEMENS MR HEADER" } );
  if ( elements.m_ImagesInMosaic )
    {
      // The count is stored as two bytes, low byte first, so 36 becomes 24 00 in hexadecimal.
      const char count[2]
          = { static_cast<char>( *elements.m_ImagesInMosaic & 0xff ), static_cast<char>( *elements.m_ImagesInMosaic >> 8 ) };
      options.insert( options.end(), { "-i", "(0019,100a)=" + plix::Testing::DicomHexBytes( std::string( count, 2 ) ) } );
    }
  if ( elements.m_MatrixText )
    {
      // DICOM values have an even length: the 7 characters of "64p*64s" get a trailing space,
      // while "ab" stays as it is.
      const std::string text = *elements.m_MatrixText + ( ( elements.m_MatrixText->size() % 2 ) ? " " : "" );
      options.insert( options.end(), { "-i", "(0051,100b)=" + plix::Testing::DicomHexBytes( text ) } );
    }
  if ( elements.m_CSAImageHeader )
    {
      // The header is binary and therefore goes in through a file. Naming that file after the
      // fixture keeps the headers of several fixtures in one directory apart.
      const std::string csa = directory / ( name + ".csa" );
      plix::Testing::WriteFile( csa, *elements.m_CSAImageHeader );
      options.insert( options.end(), { "-i", "(0029,0010)=SIEMENS CSA HEADER", "-if", "(0029,1010)=" + csa } );
    }

  const std::string path = directory / ( name + ".dcm" );
  // A fatal gtest failure in here ends only the function it occurs in, and the path is returned
  // regardless. Callers therefore have to check HasFatalFailure() before they read the file.
  plix::Testing::MakeDicomFixture( plix::Testing::PydicomData + "MR_small.dcm", path, options );
  return path;
}

TEST( DICOMMosaic, StacksTheTilesWithTheCSAImageHeaderWinning )
{
  TemporaryDirectory directory;
  MosaicElements elements;
  // Deliberately contradicts the 36 in the CSA header below. A reader that preferred this element
  // would return 30 slices, and the check of the dimensions would fail.
  elements.m_ImagesInMosaic = 30;
  elements.m_MatrixText = "64p*64s";
  elements.m_CSAImageHeader = plix::Testing::CSABlockBuilder( true, 2 )
                                  .Tag( "NumberOfImagesInMosaic", 1 )
                                  .Item( "36" )
                                  .Tag( "SliceNormalVector", 3 )
                                  .Item( "0" )
                                  .Item( "0" )
                                  .Item( "-1" )
                                  .Append( std::string( 4, '\0' ) )
                                  .Bytes();
  const std::string path = MakeMosaicFixture( directory, "mosaic", elements );
  ASSERT_FALSE( HasFatalFailure() );

  std::string errors;
  const UniformVolume::SmartPtr volume = ReadDicomCapturing( path, errors );
  ASSERT_TRUE( volume ) << errors;
  EXPECT_EQ( "", errors );
  ASSERT_EQ( plix::Testing::Dims( 64, 64, 36 ), volume->GetDims() );

  // Six tiles per row: image 7 is the tile in tile row 1, tile column 1.
  EXPECT_EQ( MosaicPixel( 64, 64 ), volume->GetDataAt( 0, 0, 7 ) );
  // Mismatches are counted so that a wrong tile order gives one failure instead of thousands. The
  // 64 x 64 x 36 voxels cover all 147456 mosaic pixels exactly once.
  size_t mismatches = 0;
  for ( long long z = 0; z < 36; ++z )
    for ( long long y = 0; y < 64; ++y )
      for ( long long x = 0; x < 64; ++x )
        mismatches += volume->GetDataAt( x, y, z ) != MosaicPixel( ( z % 6 ) * 64 + x, ( z / 6 ) * 64 + y );
  EXPECT_EQ( 0u, mismatches );

  // The first tile's first pixel lies 320 mm along both image axes from the mosaic's first pixel (LPS), and the
  // third axis follows the CSA slice normal, not the cross product of the directions.
  ExpectNear( V( -320, -320, 0 ), volume->IndexToPhysical( V( 0, 0, 0 ) ), 1e-9, "first voxel" );
  // One step along each axis adds 2 mm in x and y, negated from LPS to RAS, and 3 mm along the
  // normal (0, 0, -1). The cross product of the directions is (0, 0, 1) and would give +3 instead.
  ExpectNear( V( -322, -322, -3 ), volume->IndexToPhysical( V( 1, 1, 1 ) ), 1e-9, "next voxel" );
  EXPECT_EQ( "LPI", volume->GetMetaInfo( "IMAGE_ORIENTATION" ) );
}

TEST( DICOMMosaic, LeavesImagesThatAreNoMosaicOrDoNotFitAsStored )
{
  TemporaryDirectory directory;
  const std::string warning = "WARNING: Siemens mosaic of ";
  // Builds the warning expected for a mosaic that does not fit. The sizes are given as count,
  // columns and rows, so a matrix text of "400p*64s" appears as "64 x 400".
  const auto fitWarning = [&]( const std::string& sizes, const std::string& name ) {
    return warning + sizes + " pixels does not fit the 384 x 384 image of DICOM file " + directory / ( name + ".dcm" )
           + "; the image is read as stored\n";
  };

  // The first two cases are not taken for mosaics at all and must stay silent. The others are
  // recognised but cannot fit: a 6 x 6 grid of 64-pixel tiles has no room for a 37th, 400 rows
  // exceed 384, and "ab" yields a size of 0 x 0. The count of 1e12 is expected to be clamped to
  // 2147483647, the largest 32-bit int.
  const struct
  {
    const char* m_Name;
    MosaicElements m_Elements;
    // The complete captured output, so an additional message fails the case just as a missing one
    // does.
    std::string m_Errors;
  } cases[] = {
    { "mixedcase", { "Siemens", {}, 36, "64p*64s", {} }, "" },
    { "notype", { "SIEMENS", "ORIGINAL\\PRIMARY", {}, "64p*64s", {} }, "" },
    { "toomany", { "SIEMENS", {}, 37, "64p*64s", {} }, fitWarning( "37 images of 64 x 64", "toomany" ) },
    { "tootall", { "SIEMENS", {}, 36, "400p*64s", {} }, fitWarning( "36 images of 64 x 400", "tootall" ) },
    { "unparsable",
      { "SIEMENS", {}, 36, "ab", {} },
      "ERROR: unable to parse mosaic size from (0x0051,0x100b): ab\n" + fitWarning( "36 images of 0 x 0", "unparsable" ) },
    { "hugecount",
      { "SIEMENS",
        {},
        36,
        "64p*64s",
        plix::Testing::CSABlockBuilder( false, 1 ).Tag( "NumberOfImagesInMosaic", 1 ).Item( "1e12" ).Append( "pad." ).Bytes() },
      fitWarning( "2147483647 images of 64 x 64", "hugecount" ) },
  };
  for ( const auto& c : cases )
    {
      const std::string path = MakeMosaicFixture( directory, c.m_Name, c.m_Elements );
      ASSERT_FALSE( HasFatalFailure() ) << c.m_Name;
      std::string errors;
      const UniformVolume::SmartPtr volume = ReadDicomCapturing( path, errors );
      ASSERT_TRUE( volume ) << c.m_Name << ": " << errors;
      EXPECT_EQ( c.m_Errors, errors ) << c.m_Name;
      EXPECT_EQ( plix::Testing::Dims( 384, 384, 1 ), volume->GetDims() ) << c.m_Name;
      EXPECT_EQ( MosaicPixel( 383, 383 ), volume->GetDataAt( 383, 383, 0 ) ) << c.m_Name;
      // The position must be the file's own, with zero tolerance: an image read as stored must not
      // get the 320 mm shift that is applied to a mosaic's first tile.
      ExpectNear( V( 0, 0, 0 ), volume->IndexToPhysical( V( 0, 0, 0 ) ), 0, c.m_Name );
    }

  // Image Type alone marks a mosaic; its image count is then the number of frames.
  MosaicElements typed;
  // No image count is set here, so the single frame gives one slice. The matrix text also lacks
  // the "p" of the other cases and must still parse as 64 x 64.
  typed.m_ImageType = "ORIGINAL\\PRIMARY\\M\\ND\\MOSAIC";
  typed.m_MatrixText = "64*64s";
  const std::string typedPath = MakeMosaicFixture( directory, "typed", typed );
  ASSERT_FALSE( HasFatalFailure() );
  const UniformVolume::SmartPtr single = VolumeFromFile::ReadDICOM( typedPath );
  ASSERT_TRUE( single );
  EXPECT_EQ( plix::Testing::Dims( 64, 64, 1 ), single->GetDims() );
  // The last voxel comes from mosaic pixel (63, 63), 63 + 24192 = 24255, so the slice is the top
  // left tile and the remaining tiles are not read.
  EXPECT_EQ( MosaicPixel( 63, 63 ), single->GetDataAt( 63, 63, 0 ) );
}

/// nibabel's reading of a Siemens mosaic: the position of the first voxel (LPS), the slice normal and the
/// tiles, x fastest.
const char* const NibabelMosaicScript = R"PY(
import sys, warnings
import numpy as np
warnings.simplefilter('ignore')
import nibabel.nicom.dicomwrappers as dw
w = dw.wrapper_from_file(sys.argv[1])
print('class', type(w).__name__)
print('position', *[repr(float(x)) for x in w.image_position])
print('normal', *[repr(float(x)) for x in w.slice_normal])
data = w.get_data()
print('shape', *data.shape)
np.asarray(data, dtype='<f8').transpose(1, 0, 2).ravel(order='F').tofile(sys.argv[2])
)PY";

TEST( DICOMMosaic, ReadsSiemensDiffusionMosaicAsNibabelDoes )
{
  TemporaryDirectory directory;
  // The test file comes with its pixels zeroed; a fixture with distinct pixels shows the tile order.
  const std::string compressed = plix::Testing::NibabelDicomData + "siemens_dwi_1000.dcm.gz";
  plix::CompressedStream stream( compressed );
  // The buffer of 2 MiB must hold the whole decompressed file, whose 896 x 896 pixels alone take
  // 1605632 bytes. With an item size of 1 the result of Read is a byte count, to which the string
  // is then cut.
  std::string bytes( 1 << 21, '\0' );
  bytes.resize( stream.Read( bytes.data(), 1, bytes.size() ) );
  const std::string plain = directory / "dwi.dcm";
  plix::Testing::WriteFile( plain, bytes );

  // Seven tiles of 128 pixels per row and column make 896, so the grid has 49 places for the 48
  // slices.
  std::vector<int> values( 896 * 896 );
  // The factor is no multiple of the prime 4093, so any 4093 consecutive pixels have different
  // values, and a shifted or swapped tile cannot match by accident.
  for ( size_t n = 0; n < values.size(); ++n )
    values[n] = static_cast<int>( ( n * 7919 ) % 4093 );
  const std::string pixels = directory / "dwi.raw";
  plix::Testing::WriteFile( pixels, plix::Testing::LittleEndianShorts( values ) );
  const std::string fixture = directory / "distinct.dcm";
  ASSERT_NO_FATAL_FAILURE( plix::Testing::MakeDicomFixture( plain, fixture, { "-if", "(7fe0,0010)=" + pixels } ) );

  const std::string dump = directory / "tiles.f8";
  const plix::Testing::ChildResult oracle = plix::Testing::RunChild( { "/usr/bin/python3", "-c", NibabelMosaicScript, fixture, dump } );
  ASSERT_EQ( 0, oracle.m_ExitCode ) << oracle.m_StdErr;
  std::istringstream lines( oracle.m_StdOut );
  std::string key, mosaicClass;
  double position[3], normal[3];
  long long shape[3];
  // Follows the order of the script's print calls; key just swallows the label in front of each
  // group. A change to the script's output has to be repeated here.
  lines >> key >> mosaicClass >> key >> position[0] >> position[1] >> position[2] >> key >> normal[0] >> normal[1] >> normal[2] >> key
      >> shape[0] >> shape[1] >> shape[2];
  // Makes sure that nibabel itself treated the fixture as a mosaic; otherwise its shape and tiles
  // would be no reference for the unpacking.
  ASSERT_EQ( "MosaicWrapper", mosaicClass );
  const std::string tileBytes = plix::Testing::ReadFile( dump );
  std::vector<double> tiles( tileBytes.size() / sizeof( double ) );
  // The script writes little-endian 64-bit floats, so copying the raw bytes needs a host with the
  // same layout of double.
  memcpy( tiles.data(), tileBytes.data(), tiles.size() * sizeof( double ) );

  // The compressed file read by its name, by its name without ".gz", and the fixture with distinct pixels.
  std::filesystem::copy_file( compressed, directory / "renamed.dcm.gz" );
  for ( const std::string& path : { compressed, directory / "renamed.dcm", fixture } )
    {
      const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( path );
      ASSERT_EQ( plix::Testing::Dims( 128, 128, 48 ), volume->GetDims() ) << path;
      ASSERT_EQ( plix::Testing::Dims( shape[0], shape[1], shape[2] ), volume->GetDims() ) << path;
      ExpectNear( V( -position[0], -position[1], position[2] ), volume->IndexToPhysical( V( 0, 0, 0 ) ), 1e-4, path );
      // Fixed numbers in addition to nibabel's, so that an error shared by both readers would
      // still be noticed.
      ExpectNear( V( 115, 135.028779, -78.710481 ), volume->IndexToPhysical( V( 0, 0, 0 ) ), 1e-4, path );

      const plix::FixedVector<3, double> sliceStep = volume->IndexToPhysical( V( 0, 0, 1 ) ) - volume->IndexToPhysical( V( 0, 0, 0 ) );
      // The slice step is the normal times 3 mm, again with x and y negated from LPS to RAS.
      ExpectNear( V( -3 * normal[0], -3 * normal[1], 3 * normal[2] ), sliceStep, 1e-6, path );
    }

  const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( fixture );
  const TypedArray& data = *volume->GetData();
  ASSERT_EQ( tiles.size(), data.GetDataSize() );
  // The count of nonzero tile values guards the comparison: two all-zero images would agree
  // whatever the tile order. Only every 4093rd fixture pixel is zero, so more than half must be
  // nonzero.
  size_t mismatches = 0, nonzero = 0;
  for ( size_t n = 0; n < tiles.size(); ++n )
    {
      mismatches += data.ValueAt( n ) != tiles[n];
      nonzero += tiles[n] != 0;
    }
  EXPECT_EQ( 0u, mismatches );
  EXPECT_GT( nonzero, tiles.size() / 2 );
}

} // namespace
