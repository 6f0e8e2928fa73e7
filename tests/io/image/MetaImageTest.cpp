/*
 * Writes small volumes as MetaImage files and compares the bytes on disk with a golden text header
 * and with the voxels that numpy reads behind it. MakeMetaImageTestVolume supplies the volume and
 * GoldenHeader the expected text, whose length then serves as the offset of the voxel data. The
 * failure test captures std::cerr instead, because the writer reports its errors there.
 */
#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeIO.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

namespace
{

using plix::UniformVolume;
using plix::Testing::TemporaryDirectory;

/// 3 x 2 x 2 voxels of the given type with values n - 5, spacings 1, 1, 2, axis-aligned in the given space.
UniformVolume
MakeMetaImageTestVolume( const plix::ScalarDataType type, const std::string& space )
{
  UniformVolume::IndexType dims;
  dims[0] = 3;
  dims[1] = 2;
  dims[2] = 2;
  UniformVolume volume( dims, 1, 1, 2 );
  plix::TypedArray& data = *volume.CreateDataArray( type );
  // The 12 values run from -5 to 6, so signed types store negative numbers; the numpy comparison
  // uses what the array holds afterwards, not n - 5, which also suits the unsigned types.
  for ( size_t n = 0; n < volume.GetNumberOfPixels(); ++n )
    data.Set( static_cast<double>( n ) - 5, n );
  if ( !space.empty() )
    volume.SetMetaInfo( "SPACE", space );
  return volume;
}

// Byte order, spacing and dimensions are fixed to those of MakeMetaImageTestVolume, so a change to
// that volume needs the same change here.
std::string
GoldenHeader( const std::string& matrix, const std::string& offset, const std::string& orientation, const std::string& elementType )
{
  return "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\nElementByteOrderMSB = False\n"
         "TransformMatrix = "
         + matrix + "\nOffset = " + offset
         + "\nCenterOfRotation = 0 0 0\nElementSpacing = 1.000000 1.000000 2.000000\nDimSize = 3 2 2\nAnatomicalOrientation = "
         + orientation + "\nElementNumberOfChannels = 1\nElementType = " + elementType + "\nElementDataFile = LOCAL\n";
}

/// numpy's view of the voxels after the header: their values, x fastest.
const char* const NumpyMetaImageScript = R"PY(
import sys
import numpy as np
values = np.fromfile(sys.argv[1], dtype=sys.argv[2], offset=int(sys.argv[3]))
print(' '.join(repr(float(v)) for v in values))
)PY";

TEST( WriteMetaImage, WritesTheGoldenHeaderAndTheVoxelsThatNumpyReads )
{
  const struct
  {
    plix::ScalarDataType m_Type;
    const char* m_Word;
    const char* m_NumpyType;
  } types[] = {
    { plix::TYPE_BYTE, "MET_UCHAR", "<u1" },    { plix::TYPE_CHAR, "MET_CHAR", "<i1" }, { plix::TYPE_SHORT, "MET_SHORT", "<i2" },
    { plix::TYPE_USHORT, "MET_USHORT", "<u2" }, { plix::TYPE_INT, "MET_INT", "<i4" },   { plix::TYPE_FLOAT, "MET_FLOAT", "<f4" },
    { plix::TYPE_DOUBLE, "MET_DOUBLE", "<f8" },
  };

  TemporaryDirectory directory;
  // Without compression switched on, the missing ".gz" file below would prove nothing.
  ASSERT_TRUE( plix::VolumeIO::GetWriteCompressed() );
  for ( const auto& t : types )
    {
      const UniformVolume volume = MakeMetaImageTestVolume( t.m_Type, "RAS" );
      plix::VolumeIO::Write( volume, directory / "out.mha" );
      ASSERT_FALSE( std::filesystem::exists( directory / "out.mha.gz" ) ) << "never compressed";

      const std::string file = plix::Testing::ReadFile( directory / "out.mha" );
      const std::string header = GoldenHeader( "1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000",
                                               "0.000000 0.000000 0.000000", "RAS", t.m_Word );
      ASSERT_EQ( header, file.substr( 0, header.size() ) ) << t.m_Word;
      // The voxels must follow the header directly and end the file: 12 shorts, for example, add
      // exactly 24 bytes. This also bounds the number of values numpy can print below.
      ASSERT_EQ( header.size() + volume.GetData()->GetDataSizeBytes(), file.size() ) << t.m_Word;

      const auto numpy = plix::Testing::RunChild(
          { "/usr/bin/python3", "-c", NumpyMetaImageScript, directory / "out.mha", t.m_NumpyType, std::to_string( header.size() ) } );
      ASSERT_EQ( 0, numpy.m_ExitCode ) << numpy.m_StdErr;
      std::istringstream values( numpy.m_StdOut );
      double value;
      size_t n = 0;
      // The loop ends at the first failed extraction, so the count after it catches output that is
      // too short or unreadable.
      for ( ; values >> value; ++n )
        EXPECT_EQ( volume.GetDataAt( n ), value ) << t.m_Word << " voxel " << n;
      EXPECT_EQ( volume.GetNumberOfPixels(), n ) << t.m_Word;
    }
}

TEST( WriteMetaImage, WritesUnitDirectionsAndOffsetOfTheMatrixAsTheyStandInTheVolumesSpace )
{
  UniformVolume volume = MakeMetaImageTestVolume( plix::TYPE_SHORT, "" );
  // Rows 0 to 2 are the steps along the grid axes and row 3 is the offset. The third step has
  // length 2, but the header must hold the unit direction 0 0 1, with the 2 appearing in
  // ElementSpacing.
  const double matrix[4][4] = { { 0, -1, 0, 0 }, { 1, 0, 0, 0 }, { 0, 0, 2, 0 }, { 10.5, -20.25, 30, 1 } };
  volume.m_IndexToPhysicalMatrix = plix::Matrix4x4<double>( matrix );

  TemporaryDirectory directory;
  plix::VolumeFromFile::WriteMetaImage( directory / "plain.mha", volume );
  const std::string header = GoldenHeader( "0.000000 -1.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000",
                                           "10.500000 -20.250000 30.000000", "", "MET_SHORT" );
  EXPECT_EQ( header, plix::Testing::ReadFile( directory / "plain.mha" ).substr( 0, header.size() ) );
}

TEST( WriteMetaImage, ReportsFilesThatCannotBeOpenedOrWritten )
{
  TemporaryDirectory directory;
  std::filesystem::create_directory( directory / "taken.mha" );
  // A directory cannot be opened as a file, while /dev/full opens normally and then fails on
  // writing with "No space left on device", so the two links of the error path are reached
  // separately.
  std::filesystem::create_symlink( "/dev/full", directory / "full.mha" );

  plix::Testing::StreamCapture errors( std::cerr );
  plix::VolumeFromFile::WriteMetaImage( directory / "taken.mha", MakeMetaImageTestVolume( plix::TYPE_SHORT, "RAS" ) );
  plix::VolumeFromFile::WriteMetaImage( directory / "full.mha", MakeMetaImageTestVolume( plix::TYPE_SHORT, "RAS" ) );
  // Both calls must return after reporting, and the exact text also fixes the order of the
  // messages.
  EXPECT_EQ( "Could not open file " + directory / "taken.mha" + " for writing.\nERROR: could not write file '" + directory / "full.mha"
                 + "': No space left on device\n",
             errors.GetText() );
}

} // namespace
