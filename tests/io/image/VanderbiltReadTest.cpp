/*
 * Checks reading of images stored as a text header of "key := value" lines beside a raw file of
 * big-endian 16-bit pixels. Tests write such a pair into a temporary directory or use stored
 * fixtures, then compare grid, spacing, orientation, voxels and the exact text on std::cerr. They
 * read either through VolumeIO::Read, the front end, or directly through
 * VolumeFromFile::ReadVanderbilt, which leaves more of the error handling to its caller. Failures
 * that make the front end end the program are run in a child process, so that exit code and output
 * can be checked.
 */
#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeIO.h>

#include <system/ExitException.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace
{

using plix::UniformVolume;
using plix::VolumeFromFile;

// Fixture names are appended directly, so the trailing slash is needed.
const std::string VanderbiltTestDataDir = std::string( PLIX_TEST_DATA_DIR ) + "/image/";

/// Every value as two bytes, the most significant first.
std::string
VanderbiltBigEndian( const std::vector<int16_t>& values )
{
  std::string bytes;
  bytes.reserve( 2 * values.size() );
  for ( const int16_t value : values )
    {
      // Going through the unsigned type keeps the sign out of the shift: -2 becomes 0xfffe and
      // gives the bytes ff fe.
      const uint16_t u = static_cast<uint16_t>( value );
      bytes += static_cast<char>( u >> 8 );
      bytes += static_cast<char>( u & 0xff );
    }
  return bytes;
}

/// A header named "header" and its data file "image.bin" in the directory; the header's path.
std::string
WriteVanderbiltFixture( const plix::Testing::TemporaryDirectory& directory, const std::string& header, const std::string& data )
{
  // The headers used here do not name their data file; the reader looks for image.bin in the
  // header's directory, so this name cannot be changed freely.
  plix::Testing::WriteFile( directory / "image.bin", data );
  plix::Testing::WriteFile( directory / "header", header );
  return directory / "header";
}

/// A value for every voxel index that uses both bytes and both signs.
int16_t
VanderbiltTestValue( const size_t index )
{
  // The product is cut to its low 16 bits and taken as signed: index 1 gives 40503 - 65536 =
  // -25033, index 2 gives 81006 - 65536 = 15470. The multiplier is odd, so no two voxels of a 256
  // x 256 plane are alike.
  return static_cast<int16_t>( static_cast<uint16_t>( index * 40503u ) );
}

/// Runs the front end in a process of its own, for the paths that end the program.
plix::Testing::ChildResult
RunVanderbiltProbe( const std::string& path )
{
  return plix::Testing::RunChild( { PLIX_VOLUMEIO_PROBE, "read", path } );
}

/// Changes the working directory for its lifetime.
class VanderbiltWorkingDirectory
{
public:
  // The old directory is saved in the initialiser list, before the body leaves it.
  explicit VanderbiltWorkingDirectory( const std::string& path ) : m_Previous( std::filesystem::current_path() )
  {
    std::filesystem::current_path( path );
  }
  ~VanderbiltWorkingDirectory()
  {
    // An exception leaving a destructor would end the program, so the overload with an error code
    // is used and a failed return is ignored.
    std::error_code ignored;
    std::filesystem::current_path( m_Previous, ignored );
  }

private:
  std::filesystem::path m_Previous;
};

} // namespace

TEST( VanderbiltRead, ReadsAHeaderAndItsBigEndianDataThroughTheFrontEnd )
{
  plix::Testing::TemporaryDirectory directory;
  // Must agree with the columns, rows and slices in the header below: 1966080 pixels, or 3932160
  // bytes of data.
  const size_t pixels = 256 * 256 * 30;
  std::vector<int16_t> values( pixels );
  for ( size_t i = 0; i < pixels; ++i )
    values[i] = VanderbiltTestValue( i );
  const std::string header = WriteVanderbiltFixture( directory,
                                                     "Modality := MR\nColumns := 256\nRows := 256\nSlices := 30\nPixel size := 0.9 : 0.9\n"
                                                     "Slice thickness := 4\nPatient orientation := L : P : F\n",
                                                     VanderbiltBigEndian( values ) );

  plix::Testing::StreamCapture errors( std::cerr );
  const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( header );
  EXPECT_EQ( "", errors.GetText() );

  EXPECT_EQ( plix::Testing::Dims( 256, 256, 30 ), volume->GetDims() );
  EXPECT_DOUBLE_EQ( 0.9, volume->m_Delta[0] );
  EXPECT_DOUBLE_EQ( 0.9, volume->m_Delta[1] );
  EXPECT_DOUBLE_EQ( 4.0, volume->m_Delta[2] );
  // Each header letter is turned into the opposite side: L, P, F become R, A, S.
  EXPECT_EQ( "RAS", volume->GetMetaInfo( "IMAGE_ORIENTATION" ) );
  EXPECT_EQ( "RAS", volume->GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" ) );
  EXPECT_FALSE( volume->MetaKeyExists( "SPACE" ) );

  ASSERT_EQ( plix::TYPE_SHORT, volume->GetData()->GetType() );
  const int16_t* const read = static_cast<const int16_t*>( volume->GetData()->GetDataPtr() );
  // Mismatches are counted and checked once, so a wrong byte order gives one failure instead of
  // nearly two million.
  size_t mismatches = 0;
  for ( size_t i = 0; i < pixels; ++i )
    mismatches += ( read[i] != values[i] );
  EXPECT_EQ( 0u, mismatches );
}

TEST( VanderbiltRead, StoresTheMostSignificantByteFirst )
{
  plix::Testing::TemporaryDirectory directory;
  // Rows and slices are left out and count as 1, so two columns need just these four bytes.
  const std::string header = WriteVanderbiltFixture( directory, "Modality := MR\nColumns := 2\n", std::string( "\x01\x02\xff\xfe", 4 ) );

  const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( header );
  // 0x01 * 256 + 0x02 = 258, while the opposite byte order would give 513. The second pair,
  // 0xfffe, is -2 in two's complement.
  EXPECT_EQ( 258, volume->GetDataAt( 0, 0, 0 ) );
  EXPECT_EQ( -2, volume->GetDataAt( 1, 0, 0 ) );
}

TEST( VanderbiltRead, HeaderLinesSetGridSpacingAndOrientation )
{
  // Each case adds its lines to a header that holds only the modality, so whatever a case leaves
  // out shows its default: 1 for a dimension, 0 for a spacing, RAS for the orientation.
  const struct
  {
    const char* m_Name;
    // The blank before ":=" is part of the syntax: "Columns:=256" is passed over without a warning
    // and the grid keeps one column. When a key is repeated, the last line counts.
    std::string m_Lines;
    long long m_Dims[3];
    // A pixel size with a single number is not used for either axis; both in-plane spacings become
    // 1, with a warning, and the slice spacing stays 0.
    double m_Spacing[3];
    // R : A : H gives LPI and A : F : R gives PSL, the opposite side of each letter in the order
    // given. Repeated axes, small letters and S, for which the header uses H, fall back to RAS
    // with a warning.
    const char* m_Orientation;
    /// Printed on the error console; "HEADER" stands for the header's path.
    std::string m_Warning;
  } cases[] = {
    { "Defaults", "", { 1, 1, 1 }, { 0, 0, 0 }, "RAS", "" },
    { "OneNumberPixelSize",
      "Pixel size := 0.9\n",
      { 1, 1, 1 },
      { 1, 1, 0 },
      "RAS",
      "WARNING: could not determine pixel size from line 'Pixel size := 0.9\n'\n" },
    { "NoBlankBeforeTheMarker", "Columns:=256\nRows := 2\n", { 1, 2, 1 }, { 0, 0, 0 }, "RAS", "" },
    { "WithoutPixelSize", "Slice thickness := 2.5\nSlices := 2\n", { 1, 1, 2 }, { 0, 0, 2.5 }, "RAS", "" },
    { "OtherKeysIgnored", "Study date := 1999.01.02\nColumns := 2\n", { 2, 1, 1 }, { 0, 0, 0 }, "RAS", "" },
    { "LaterLinesOverride", "Columns := 3\nColumns := 2\nPixel size := 1.5 : 0.5\n", { 2, 1, 1 }, { 1.5, 0.5, 0 }, "RAS", "" },
    { "RightAnteriorHead", "Patient orientation := R : A : H\n", { 1, 1, 1 }, { 0, 0, 0 }, "LPI", "" },
    { "AnteriorFootRight", "Patient orientation := A : F : R\n", { 1, 1, 1 }, { 0, 0, 0 }, "PSL", "" },
    { "RepeatedAxis",
      "Patient orientation := L : L : F\n",
      { 1, 1, 1 },
      { 0, 0, 0 },
      "RAS",
      "WARNING: patient orientation 'LLF' in Vanderbilt header HEADER does not name three different anatomical axes; assuming RAS\n" },
    { "SuperiorIsNoHeaderLetter",
      "Patient orientation := S : A : R\n",
      { 1, 1, 1 },
      { 0, 0, 0 },
      "RAS",
      "WARNING: patient orientation 'SAR' in Vanderbilt header HEADER does not name three different anatomical axes; assuming RAS\n" },
    { "SmallLetter",
      "Patient orientation := l : P : F\n",
      { 1, 1, 1 },
      { 0, 0, 0 },
      "RAS",
      "WARNING: patient orientation 'lPF' in Vanderbilt header HEADER does not name three different anatomical axes; assuming RAS\n" },
  };

  for ( const auto& c : cases )
    {
      plix::Testing::TemporaryDirectory directory;
      // Eight zero bytes hold four pixels, enough because no case has more than two voxels. With
      // too few bytes the volume would come back without data and fail the last check of the loop.
      const std::string header = WriteVanderbiltFixture( directory, "Modality := MR\n" + c.m_Lines, std::string( 8, '\0' ) );

      plix::Testing::StreamCapture errors( std::cerr );
      const UniformVolume::SmartPtr volume = VolumeFromFile::ReadVanderbilt( header );
      ASSERT_TRUE( volume ) << c.m_Name;

      // The temporary path is unknown when the table is built, so it is put in here; 6 is the
      // length of the placeholder.
      std::string warning = c.m_Warning;
      const size_t placeholder = warning.find( "HEADER" );
      if ( placeholder != std::string::npos )
        warning.replace( placeholder, 6, header );
      EXPECT_EQ( warning, errors.GetText() ) << c.m_Name;

      for ( int axis = 0; axis < 3; ++axis )
        {
          EXPECT_EQ( c.m_Dims[axis], volume->GetDims()[axis] ) << c.m_Name << " axis " << axis;
          EXPECT_DOUBLE_EQ( c.m_Spacing[axis], volume->m_Delta[axis] ) << c.m_Name << " axis " << axis;
        }
      EXPECT_EQ( c.m_Orientation, volume->GetMetaInfo( "IMAGE_ORIENTATION" ) ) << c.m_Name;
      EXPECT_TRUE( volume->GetData() ) << c.m_Name;
    }
}

TEST( VanderbiltRead, FindsTheDataBesideAHeaderNamedWithoutDirectoryAndCompressed )
{
  plix::Testing::TemporaryDirectory directory;
  // Includes both ends of the 16-bit range, and values such as 258 that change when their bytes
  // are swapped.
  const std::vector<int16_t> values = { 1, -300, 7, 32767, -32768, 258 };
  WriteVanderbiltFixture( directory, "Modality := MR\nColumns := 3\nRows := 2\n", VanderbiltBigEndian( values ) );

  // The plain round must come first: gzip replaces image.bin by image.bin.gz, so the second round
  // succeeds only if the reader finds the compressed file in place of the plain one.
  for ( const bool compressed : { false, true } )
    {
      if ( compressed )
        {
          ASSERT_EQ( 0, plix::Testing::RunChild( { "/usr/bin/gzip", directory / "image.bin" } ).m_ExitCode );
        }

      // The name "header" has no directory part, so the data file must be found in the current
      // directory. The object goes out of scope at the end of each round, which restores the old
      // directory before the temporary one is removed.
      VanderbiltWorkingDirectory inside( directory.GetPath() );
      const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( "header" );
      for ( size_t i = 0; i < values.size(); ++i )
        EXPECT_EQ( values[i], volume->GetDataAt( i ) ) << "compressed " << compressed << " voxel " << i;
    }
}

TEST( VanderbiltRead, AMissingDataFileEndsTheProgramAndAShortOneGivesNoVolume )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string header = directory / "header";
  plix::Testing::WriteFile( header, "Modality := MR\nColumns := 2\n" );
  const std::string dataFile = directory / "image.bin";

  {
    plix::Testing::StreamCapture errors( std::cerr );
    // Inside this process the fatal error arrives as an exception that can be caught; in the probe
    // the same failure becomes exit code 1 with the same message.
    EXPECT_THROW( VolumeFromFile::ReadVanderbilt( header ), plix::ExitException );
    EXPECT_EQ( "ERROR: cannot open image file " + dataFile + "\n", errors.GetText() );
  }
  const auto missing = RunVanderbiltProbe( header );
  EXPECT_EQ( 1, missing.m_ExitCode );
  EXPECT_EQ( "ERROR: cannot open image file " + dataFile + "\n", missing.m_StdErr );

  // Four pixels need 4 * 2 = 8 bytes and the file holds 5. ReadVanderbilt reports this and returns
  // a grid without data; the front end then adds the second message and ends the program.
  const std::string shortHeader = VanderbiltTestDataDir + "vanderbilt-data-cut-short/header";
  const auto cutShort = RunVanderbiltProbe( shortHeader );
  EXPECT_EQ( 1, cutShort.m_ExitCode );
  EXPECT_EQ( "ERROR: Vanderbilt image file " + VanderbiltTestDataDir
                 + "vanderbilt-data-cut-short/image.bin holds 5 bytes, too few for 4 pixels of 2 bytes each from byte 0\n"
                   "ERROR: could not read image data from "
                 + shortHeader + "\n",
             cutShort.m_StdErr );
  EXPECT_EQ( "", cutShort.m_StdOut );
}

TEST( VanderbiltRead, DamagedHeadersEndCleanly )
{
  const struct
  {
    const char* m_Fixture;
    // Whether a grid comes back. Impossible dimensions or a missing header give none, while too
    // little data still gives the grid, only without a data array.
    bool m_Volume;
    // The grid of 281474976710656 = 2^48 pixels needs 2^49 bytes, which a 64-bit size can express,
    // so it passes the dimension check and fails on the four-byte data file. The product of the
    // overflowing sizes fits no such type and is refused from the header alone. A missing header
    // is reported by the null result, without a message.
    std::string m_Error;
  } cases[] = {
    { "vanderbilt-columns-zero", false,
      "ERROR: Vanderbilt header file HEADER gives grid dimensions 0 x 2 x 1, but each must be at least 1\n" },
    { "vanderbilt-sizes-overflowing", false,
      "ERROR: Vanderbilt header file HEADER gives grid dimensions 9223372036854775807 x 4294967296 x 4294967296, more voxels than "
      "memory can hold\n" },
    { "vanderbilt-huge-grid-on-tiny-data", true,
      "ERROR: Vanderbilt image file DATA holds 4 bytes, too few for 281474976710656 pixels of 2 bytes each from byte 0\n" },
    { "vanderbilt-data-cut-short", true,
      "ERROR: Vanderbilt image file DATA holds 5 bytes, too few for 4 pixels of 2 bytes each from byte 0\n" },
    { "vanderbilt-header-missing", false, "" },
  };

  for ( const auto& c : cases )
    {
      const std::string directory = VanderbiltTestDataDir + c.m_Fixture + "/";
      std::string error = c.m_Error;
      // A message holds one of the two placeholders or, for the missing header, neither, so one
      // replacement for each is enough.
      for ( const auto& [placeholder, path] : { std::pair<std::string, std::string>( "HEADER", directory + "header" ),
                                                std::pair<std::string, std::string>( "DATA", directory + "image.bin" ) } )
        {
          const size_t at = error.find( placeholder );
          if ( at != std::string::npos )
            error.replace( at, placeholder.size(), path );
        }

      plix::Testing::StreamCapture errors( std::cerr );
      const UniformVolume::SmartPtr volume = VolumeFromFile::ReadVanderbilt( directory + "header" );
      EXPECT_EQ( error, errors.GetText() ) << c.m_Fixture;
      EXPECT_EQ( c.m_Volume, bool( volume ) ) << c.m_Fixture;
      if ( volume )
        {
          EXPECT_FALSE( volume->GetData() ) << c.m_Fixture;
        }
    }
}
