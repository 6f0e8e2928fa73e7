// The fixtures are written by tests/data/image/make-biorad-fixtures.py with numpy, independently of the reader.

#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeIO.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

namespace
{

using plix::UniformVolume;
using plix::VolumeFromFile;

// Ends in a slash, so file names are appended directly.
const std::string BioRadTestDataDir = std::string( PLIX_TEST_DATA_DIR ) + "/image/";

/// The fixtures' voxels, by index in the file (x fastest on the 3 x 2 x 2 grid).
double
BioRadRamp8( const long long index )
{
  // The 12 voxels of the 8-bit fixtures hold 0 to 11.
  return static_cast<double>( index );
}

// Runs from 1000 to 4300, beyond the range of one byte, so swapped or dropped bytes would show.
double
BioRadRamp16( const long long index )
{
  return 1000.0 + 300.0 * index;
}

} // namespace

// Reads plain and compressed fixtures through VolumeIO and checks type, spacing, voxels and the
// exact messages. Axis notes set the spacing, and an axis without a usable note keeps 1.
TEST( BioRadRead, ReadsDataAndTheAxisNotesThroughTheFrontEnd )
{
  const std::string reversedY = BioRadTestDataDir + "biorad-16bit-y-reversed.pic";
  plix::Testing::TemporaryDirectory directory;
  const std::string compressed = directory / "y-reversed.pic";
  // Works on a copy because gzip replaces its input, which must not happen to the fixture itself.
  // The test then asks for the name without ".gz".
  std::filesystem::copy_file( reversedY, compressed );
  ASSERT_EQ( 0, plix::Testing::RunChild( { "/usr/bin/gzip", compressed } ).m_ExitCode );

  const std::string mirrorWarning = "WARNING: y pixel spacing is negative. Resulting volume will be mirrored accordingly.\n";
  const struct
  {
    std::string m_Path;
    plix::ScalarDataType m_Type;
    // Holds positive values even for the reversed axis, whose sign shows up as mirrored rows
    // instead.
    double m_Spacing[3];
    bool m_MirroredY;
    // Maps an index in the file to its value, whatever the orientation of the volume.
    std::function<double( long long )> m_FileValue;
    std::string m_Warnings;
  } cases[] = {
    { BioRadTestDataDir + "biorad-8bit-no-notes.pic", plix::TYPE_BYTE, { 1, 1, 1 }, false, BioRadRamp8, "" },
    { reversedY, plix::TYPE_USHORT, { 0.5, 0.25, 1 }, true, BioRadRamp16, mirrorWarning },
    { compressed, plix::TYPE_USHORT, { 0.5, 0.25, 1 }, true, BioRadRamp16, mirrorWarning },
    { BioRadTestDataDir + "biorad-note-without-nul.pic", plix::TYPE_BYTE, { 1, 1, 2 }, false, BioRadRamp8, "" },
    { BioRadTestDataDir + "biorad-note-cut-short.pic", plix::TYPE_BYTE, { 0.5, 1, 1 }, false, BioRadRamp8, "" },
    { BioRadTestDataDir + "biorad-note-spacing-not-finite.pic",
      plix::TYPE_BYTE,
      { 1, 1, 1 },
      false,
      BioRadRamp8,
      "WARNING: ignoring axis note 'AXIS_2 001 0.000000e+00 nan microns' of BioRad file " + BioRadTestDataDir
          + "biorad-note-spacing-not-finite.pic: its spacing is not a finite number\n"
            "WARNING: ignoring axis note 'AXIS_3 001 0.000000e+00 1e999 microns' of BioRad file "
          + BioRadTestDataDir + "biorad-note-spacing-not-finite.pic: its spacing is not a finite number\n" },
  };

  // In the last case one note holds "nan" and the other 1e999, which is too large for a double;
  // both are reported and ignored, so these axes keep 1.
  for ( const auto& c : cases )
    {
      plix::Testing::StreamCapture errors( std::cerr );
      const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( c.m_Path );
      EXPECT_EQ( c.m_Warnings, errors.GetText() ) << c.m_Path;

      EXPECT_EQ( plix::Testing::Dims( 3, 2, 2 ), volume->GetDims() ) << c.m_Path;
      ASSERT_EQ( c.m_Type, volume->GetData()->GetType() ) << c.m_Path;
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_EQ( c.m_Spacing[axis], volume->m_Delta[axis] ) << c.m_Path << " axis " << axis;
      EXPECT_FALSE( volume->MetaKeyExists( "IMAGE_ORIENTATION" ) ) << c.m_Path;

      for ( long long z = 0; z < 2; ++z )
        for ( long long y = 0; y < 2; ++y )
          for ( long long x = 0; x < 3; ++x )
            {
              // With two rows, mirroring swaps 0 and 1. Voxel (0, 0, 0) of the reversed file
              // therefore comes from index 3 and has to be 1000 + 300 x 3 = 1900.
              const long long fileY = c.m_MirroredY ? 1 - y : y;
              EXPECT_EQ( c.m_FileValue( x + 3 * ( fileY + 2 * z ) ), volume->GetDataAt( x, y, z ) ) << c.m_Path << " " << x << y << z;
            }
    }
}

// A header that cannot be used gives no volume, while missing voxels give the grid without data.
// Either way exactly one error is expected.
TEST( BioRadRead, DamagedFilesEndCleanly )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string hugeCompressed = directory / "huge.pic";
  std::filesystem::copy_file( BioRadTestDataDir + "biorad-huge-grid-on-tiny-file.pic", hugeCompressed );
  // Compressed, the same file has to fail with a different message: the read comes up short, where
  // the plain file is refused by its size of 100 bytes.
  ASSERT_EQ( 0, plix::Testing::RunChild( { "/usr/bin/gzip", hugeCompressed } ).m_ExitCode );

  const struct
  {
    std::string m_Path;
    // True where the header is good enough for a grid and only the voxels are refused. The file
    // cut short holds 91 bytes, but 76 + 12 x 2 = 100 are needed.
    bool m_Volume;
    /// "FILE" stands for the path.
    std::string m_Error;
  } cases[] = {
    { BioRadTestDataDir + "biorad-header-cut-short.pic", false, "ERROR: cannot read header from BioRad file FILE. Bailing out.\n" },
    { directory / "missing.pic", false, "ERROR: cannot read header from BioRad file FILE. Bailing out.\n" },
    { BioRadTestDataDir + "biorad-bad-identifier.pic", false, "ERROR: BioRad file FILE has invalid magic number. Bailing out.\n" },
    { BioRadTestDataDir + "biorad-npic-negative.pic", false,
      "ERROR: BioRad file FILE gives grid dimensions 3 x 2 x -1, but each must be at least 1\n" },
    { BioRadTestDataDir + "biorad-nx-zero.pic", false,
      "ERROR: BioRad file FILE gives grid dimensions 0 x 2 x 2, but each must be at least 1\n" },
    { BioRadTestDataDir + "biorad-huge-grid-on-tiny-file.pic", true,
      "ERROR: BioRad file FILE holds 100 bytes, too few for 140728898584575 pixels of 2 bytes each from byte 76\n" },
    { hugeCompressed, true, "ERROR: could not read 140728898584575 pixels from BioRad file FILE\n" },
    { BioRadTestDataDir + "biorad-data-cut-short.pic", true,
      "ERROR: BioRad file FILE holds 91 bytes, too few for 12 pixels of 2 bytes each from byte 76\n" },
  };

  for ( const auto& c : cases )
    {
      std::string error = c.m_Error;
      // Each message has to contain "FILE" in capitals, or find returns npos and replace throws.
      error.replace( error.find( "FILE" ), 4, c.m_Path );

      plix::Testing::StreamCapture errors( std::cerr );
      // Calls the reader itself, so that null and a volume without data can be told apart.
      const UniformVolume::SmartPtr volume = VolumeFromFile::ReadBioRad( c.m_Path );
      EXPECT_EQ( error, errors.GetText() ) << c.m_Path;
      EXPECT_EQ( c.m_Volume, bool( volume ) ) << c.m_Path;
      if ( volume )
        {
          EXPECT_FALSE( volume->GetData() ) << c.m_Path;
        }
    }
}
