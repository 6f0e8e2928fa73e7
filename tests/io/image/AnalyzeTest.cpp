/*
 * Checks reading and writing of Analyze 7.5 header and image pairs, both through VolumeIO and by
 * calling VolumeFromFile::ReadAnalyzeHdr directly. The read tests take files from nibabel or build
 * headers byte by byte from AnalyzeFields, so the reader is not judged by the project's own
 * writer. The write tests compare the header with such hand-built bytes, or read the pair back
 * with nibabel or the project's reader. Messages are part of what is tested: a StreamCapture on
 * std::cerr has to exist before the call under test, and its text is compared afterwards.
 */
#include <io/image/FileFormat.h>
#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeIO.h>

#include <system/ExitException.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/image/NiftiTestFiles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

namespace
{

using plix::UniformVolume;
using plix::VolumeFromFile;
using plix::Testing::TemporaryDirectory;

/// The header fields that the tests vary; the defaults describe a little-endian header of this system (with
/// the marker) for 2 x 3 x 4 signed 16-bit voxels of 1 mm in orientation "LAS".
struct AnalyzeFields
{
  // Element 0 is the number of dimensions and elements 1 to 3 are the grid size, so the default is
  // a 4-D header of one volume. Its 2 x 3 x 4 = 24 voxels of 2 bytes give the 48 image bytes that
  // the damaged cases start from.
  short m_Dim[8] = { 4, 2, 3, 4, 1, 0, 0, 0 };
  // Runs parallel to m_Dim: elements 1 to 3 are the x, y and z spacings, and element 0 is not a
  // spacing.
  float m_Pixdim[8] = { 0, 1, 1, 1, 1, 1, 0, 0 };
  short m_Datatype = 4;
  float m_VoxOffset = 0;
  // Selects an entry in the orientation list of the convention in force, so 0 means "LAS" with the
  // marker but "RAS" without it.
  unsigned char m_Orient = 0;
  bool m_Marker = true;
  // Text beyond 80 characters is dropped when the header is built.
  std::string m_Description;
  bool m_BigEndian = false;
};

/// The 348 header bytes at the published offsets.
std::string
MakeAnalyzeHeader( const AnalyzeFields& f )
{
  // Starts from zeros, so a field that is not stored below reads as zero, and a missing marker is
  // four NUL bytes.
  std::string header( 348, '\0' );
  // The auto parameter keeps the argument's type, so an element of m_Dim arrives as a short and
  // the literal 348 as an int. Passing another type would change how many bytes the value has.
  const auto store
      = [&]( const size_t offset, const auto value ) { plix::Testing::StoreInByteOrder( header, offset, value, f.m_BigEndian ); };
  store( 0, 348 );
  // The dimensions fill bytes 40 to 55 and the pixel sizes bytes 76 to 107; n = 3, for example,
  // goes to offsets 46 and 88.
  for ( int n = 0; n < 8; ++n )
    {
      store( 40 + 2 * n, f.m_Dim[n] );
      store( 76 + 4 * n, f.m_Pixdim[n] );
    }
  store( 70, f.m_Datatype );
  store( 108, f.m_VoxOffset );
  // The number of bytes replaced equals the number inserted, which keeps the header at 348 bytes
  // and the later fields at their offsets. A text of 90 characters replaces 80 bytes with its
  // first 80, and a shorter one leaves zeros behind it.
  header.replace( 148, std::min<size_t>( f.m_Description.size(), 80 ), f.m_Description.substr( 0, 80 ) );
  header[252] = static_cast<char>( f.m_Orient );
  // These are the last four bytes of the header, and they are written the same way in both byte
  // orders.
  if ( f.m_Marker )
    header.replace( 344, 4, "VKD1" );
  return header;
}

/// A header and image file pair named name.hdr and name.img; returns the header's path.
std::string
WriteAnalyzePair( const TemporaryDirectory& directory, const std::string& name, const AnalyzeFields& fields, const std::string& image )
{
  // The two names may differ only in their suffix, because the reader is given the header's path
  // alone and derives the image's path from it.
  plix::Testing::WriteFile( directory / ( name + ".hdr" ), MakeAnalyzeHeader( fields ) );
  plix::Testing::WriteFile( directory / ( name + ".img" ), image );
  return directory / ( name + ".hdr" );
}

// Expected for a header without the marker whose orientation code is 0, which is what the nibabel
// files turn out to be.
const std::string LegacyRasNote = "INFO: reading Analyze hdr/img in legacy orientation mode, assuming RAS axes\n";

// Writes ten pairs, five types in two byte orders, named like int16_big.hdr; the reading test
// rebuilds these names. Fortran order makes x run fastest, so voxel n holds 3n + 1, from 1 to 70,
// which fits even the unsigned 8-bit type.
const char* const NibabelAnalyzeScript = R"PY(
import sys
import numpy as np
import nibabel as nib
for order, tag in (('<', 'little'), ('>', 'big')):
    for dtype in ('uint8', 'int16', 'int32', 'float32', 'float64'):
        data = (np.arange(24).reshape((2, 3, 4), order='F') * 3 + 1).astype(dtype)
        header = nib.AnalyzeHeader(endianness=order)
        header.set_data_dtype(dtype)
        header.set_data_shape(data.shape)
        header.set_zooms((1.5, 2.0, 2.5))
        nib.save(nib.AnalyzeImage(data, None, header), '%s/%s_%s.hdr' % (sys.argv[1], dtype, tag))
)PY";

/// Shape, element type and spacings of an Analyze file as nibabel reads it, then its voxels, x fastest.
const char* const NibabelAnalyzeReadScript = R"PY(
import sys
import numpy as np
import nibabel as nib
image = nib.AnalyzeImage.from_filename(sys.argv[1])
print(image.shape, image.get_data_dtype().name, tuple(float(z) for z in image.header.get_zooms()))
print(' '.join(repr(float(v)) for v in np.asanyarray(image.dataobj).ravel(order='F')))
)PY";

// Lets an independent writer make the files and expects the same 24 values for every type and byte
// order, so a missed byte swap shows up as wrong voxels.
TEST( ReadAnalyze, FilesThatNibabelWritesInBothByteOrdersGiveTheSameVoxels )
{
  TemporaryDirectory directory;
  // After "-c" and the script, the next argument becomes sys.argv[1], the folder the script writes
  // to.
  const auto written = plix::Testing::RunChild( { "/usr/bin/python3", "-c", NibabelAnalyzeScript, directory.GetPath() } );
  ASSERT_EQ( 0, written.m_ExitCode ) << written.m_StdErr;

  const std::map<std::string, plix::ScalarDataType> types = {
    { "uint8", plix::TYPE_BYTE },    { "int16", plix::TYPE_SHORT },    { "int32", plix::TYPE_INT },
    { "float32", plix::TYPE_FLOAT }, { "float64", plix::TYPE_DOUBLE },
  };
  for ( const auto& [name, type] : types )
    for ( const bool bigEndian : { false, true } )
      {
        const std::string path = directory / ( name + ( bigEndian ? "_big.hdr" : "_little.hdr" ) );
        // The byte order is recognised from the header alone, and the two orders have format codes
        // of their own.
        ASSERT_EQ( bigEndian ? plix::FILEFORMAT_ANALYZE_HDR_BIGENDIAN : plix::FILEFORMAT_ANALYZE_HDR, plix::FileFormat::Identify( path ) )
            << path;

        // Declared inside the loop so that the text of one file is not mixed with that of the
        // next.
        plix::Testing::StreamCapture errors( std::cerr );
        const UniformVolume::SmartPtr volume = plix::VolumeIO::Read( path );
        EXPECT_EQ( LegacyRasNote, errors.GetText() ) << path;
        EXPECT_EQ( bigEndian ? "Analyze 7.5 file [Header+Binary File/Big Endian]." : "Analyze 7.5 file [Header+Binary File/Little Endian].",
                   volume->GetMetaInfo( "FILEFORMAT_ORIGINAL" ) );
        EXPECT_EQ( "RAS", volume->GetMetaInfo( "IMAGE_ORIENTATION" ) ) << path;
        ASSERT_EQ( type, volume->GetData()->GetType() ) << path;
        ASSERT_EQ( 24u, volume->GetNumberOfPixels() ) << path;
        EXPECT_EQ( 4, volume->GetDims()[2] ) << path;
        EXPECT_EQ( 2.5, volume->Deltas()[2] ) << path;
        // The index follows the order in the file, so voxel 5 has to be 16.
        for ( size_t n = 0; n < 24; ++n )
          ASSERT_EQ( 3.0 * n + 1, volume->GetDataAt( n ) ) << path << " voxel " << n;

        const UniformVolume::SmartPtr grid = plix::VolumeIO::ReadGrid( path );
        EXPECT_FALSE( grid->GetData() ) << "the grid comes without the data";
      }
}

// Runs codes 0 to 7 with and without the marker. The same code can mean different axes: 1 is "LSA"
// with the marker and "RIP" without it, while 5 is "AIL" in both. Codes 6 and 7 name no
// orientation; the volume is still returned, but with a warning and without orientation entries.
TEST( ReadAnalyze, OrientCodeNamesTheOrientationByTheConventionThatTheMarkerShows )
{
  // The position in these lists is the orientation code stored in the header.
  const char* const marked[] = { "LAS", "LSA", "ASL", "LPS", "LIA", "AIL" };
  const char* const legacy[] = { "RAS", "RIP", "AIR", "RAI", "RSA", "AIL" };

  TemporaryDirectory directory;
  for ( const bool withMarker : { true, false } )
    for ( unsigned char orient = 0; orient < 8; ++orient )
      {
        AnalyzeFields fields;
        fields.m_Orient = orient;
        fields.m_Marker = withMarker;
        // Three different spacings make a mix-up of axes visible, and axis + 2 gives the expected
        // length further down.
        fields.m_Pixdim[1] = 2;
        fields.m_Pixdim[2] = 3;
        fields.m_Pixdim[3] = 4;
        const std::string path = WriteAnalyzePair( directory, "oriented", fields, plix::Testing::MakeShortData( 24, false ) );

        plix::Testing::StreamCapture errors( std::cerr );
        const UniformVolume::SmartPtr volume = VolumeFromFile::ReadAnalyzeHdr( path, false, false );
        ASSERT_TRUE( volume );
        const std::string code = ( orient < 6 ) ? ( withMarker ? marked : legacy )[orient] : "";
        // The order matters, since the whole text is compared: the warning about the code comes
        // before the note about the legacy mode.
        std::string expectedErrors
            = ( orient < 6 ) ? ""
                             : "WARNING: unsupported slice orientation " + std::to_string( orient ) + " in Analyze file " + path + "\n";
        if ( !withMarker )
          expectedErrors += "INFO: reading Analyze hdr/img in legacy orientation mode, assuming " + code + " axes\n";
        EXPECT_EQ( expectedErrors, errors.GetText() );

        if ( code.empty() )
          {
            EXPECT_FALSE( volume->MetaKeyExists( "IMAGE_ORIENTATION" ) ) << int( orient );
            EXPECT_FALSE( volume->MetaKeyExists( "SPACE" ) ) << int( orient );
            continue;
          }
        EXPECT_EQ( code, volume->GetMetaInfo( "IMAGE_ORIENTATION" ) ) << int( orient );
        EXPECT_EQ( code, volume->GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" ) ) << int( orient );
        EXPECT_EQ( code, volume->GetMetaInfo( "SPACE_ORIGINAL" ) ) << int( orient );
        EXPECT_EQ( "RAS", volume->GetMetaInfo( "SPACE" ) ) << int( orient );
        // The grid axes point where the code says, in the standard space, each as long as its spacing.
        EXPECT_EQ( code, volume->GetOrientationFromDirections() ) << int( orient );
        // An axis of such a code runs along one standard axis, so one entry of its row is non-zero
        // and the sum is that entry. The absolute value removes the sign of axes that point to L,
        // P or I: the first axis of "LAS" gives -2, and 2 is expected.
        for ( int axis = 0; axis < 3; ++axis )
          EXPECT_EQ( axis + 2.0, std::abs( volume->m_IndexToPhysicalMatrix[axis][0] + volume->m_IndexToPhysicalMatrix[axis][1]
                                           + volume->m_IndexToPhysicalMatrix[axis][2] ) )
              << int( orient ) << " axis " << axis;
      }
}

/// A damaged pair, named after what it breaks, and what reading it must give.
struct DamagedAnalyzeCase
{
  // Also becomes the last part of the test's name, so it has to be unique and made of letters,
  // digits or underscores.
  const char* m_Name;
  // Changes the valid big-endian fields in place, so that a case states just what it breaks.
  std::function<void( AnalyzeFields& )> m_Damage;
  /// Bytes of the image file (the valid default needs 48).
  size_t m_ImageBytes;
  // Replaces the image file by its gzip version, whose size on disk does not tell how many voxels
  // it holds.
  bool m_ImageCompressed;
  /// Header bytes kept (348 for all).
  size_t m_HeaderBytes;
  /// The header is refused (null) or only the data (a volume without data).
  bool m_HeaderRefused;
  // The start of the error after "ERROR: ". It stops before the path, which differs from run to
  // run.
  std::string m_Message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would print the parameter as raw bytes.
void
PrintTo( const DamagedAnalyzeCase& c, std::ostream* os )
{
  *os << c.m_Name;
}

// Has no state of its own; it ties the parameter type to the suite name that TEST_P and the
// instantiation share.
class RefusesDamagedAnalyzeFile : public ::testing::TestWithParam<DamagedAnalyzeCase>
{
};

// Reads the same damaged pair twice. The direct call has to report one line and return either null
// or a volume without data, and the front end has to turn both outcomes into an ExitException.
TEST_P( RefusesDamagedAnalyzeFile, WithOneErrorAndNoCrash )
{
  const DamagedAnalyzeCase& c = GetParam();
  AnalyzeFields fields;
  // Big-endian headers show that values are swapped before they are checked and printed: -5 is
  // stored as FF FB, which would read as -1025 if left unswapped.
  fields.m_BigEndian = true;
  c.m_Damage( fields );

  TemporaryDirectory directory;
  const std::string path = directory / "damaged.hdr";
  // Cutting happens after the header is built, so 347 drops just its last byte.
  plix::Testing::WriteFile( path, MakeAnalyzeHeader( fields ).substr( 0, c.m_HeaderBytes ) );
  plix::Testing::WriteFile( directory / "damaged.img", std::string( c.m_ImageBytes, '\x7f' ) );
  if ( c.m_ImageCompressed )
    {
      ASSERT_EQ( 0, plix::Testing::RunChild( { "/usr/bin/gzip", directory / "damaged.img" } ).m_ExitCode );
    }
  const std::string message = "ERROR: " + c.m_Message;

  {
    plix::Testing::StreamCapture errors( std::cerr );
    // The second argument has to match m_BigEndian above.
    const UniformVolume::SmartPtr volume = VolumeFromFile::ReadAnalyzeHdr( path, true );
    EXPECT_EQ( c.m_HeaderRefused, !volume );
    if ( volume )
      {
        EXPECT_FALSE( volume->GetData() );
      }
    // Position 0 means that the error comes first; the comparison below then finds the first
    // newline at the very end, so nothing follows that line.
    EXPECT_EQ( 0u, errors.GetText().find( message ) ) << errors.GetText();
    EXPECT_EQ( errors.GetText().size() - 1, errors.GetText().find( '\n' ) ) << "one line: " << errors.GetText();
  }

  // The first capture ended with its block, so this one holds the front end's text alone.
  plix::Testing::StreamCapture errors( std::cerr );
  try
    {
      plix::VolumeIO::Read( path );
      // Reached only if Read returns; without it a front end that accepts the file would pass the
      // exit code check unnoticed.
      ADD_FAILURE() << "the front end read a damaged file";
    }
  catch ( const plix::ExitException& ex )
    {
      EXPECT_EQ( 1, ex.ExitCode() );
    }
  // Looks for the message anywhere, which leaves room for further lines from the front end.
  EXPECT_NE( std::string::npos, errors.GetText().find( message ) ) << errors.GetText();
}

// NaN compares false with every number, so a plain test for "not above zero" would let it through;
// the NotANumberPixelSize case covers this. Being at namespace scope, it can be used in a lambda
// that captures nothing.
const float AnalyzeNaN = std::numeric_limits<float>::quiet_NaN();

// After the name and the damage come the image bytes, whether the image is compressed, the header
// bytes and whether the header is refused. Bad dimensions, bad pixel sizes and a short header give
// no volume at all. A bad data offset, an unsupported type or too few image bytes cost only the
// data, since the grid can still be built.
INSTANTIATE_TEST_SUITE_P(
    CraftedHeaders, RefusesDamagedAnalyzeFile,
    ::testing::Values( DamagedAnalyzeCase{ "ZeroDimension", []( AnalyzeFields& f ) { f.m_Dim[2] = 0; }, 48, false, 348, true,
                                           "grid dimension 2 is 0 in file " },
                       DamagedAnalyzeCase{ "NegativeDimension", []( AnalyzeFields& f ) { f.m_Dim[1] = -5; }, 48, false, 348, true,
                                           "grid dimension 1 is -5 in file " },
                       DamagedAnalyzeCase{ "TwoDimensions", []( AnalyzeFields& f ) { f.m_Dim[0] = 2; }, 48, false, 348, true,
                                           "image dimension 2 is smaller than 3 in file " },
                       DamagedAnalyzeCase{ "NotANumberPixelSize", []( AnalyzeFields& f ) { f.m_Pixdim[3] = AnalyzeNaN; }, 48, false, 348,
                                           true, "pixel size 3 is nan in file " },
                       DamagedAnalyzeCase{ "ZeroPixelSize", []( AnalyzeFields& f ) { f.m_Pixdim[1] = 0; }, 48, false, 348, true,
                                           "pixel size 1 is 0 in file " },
                       DamagedAnalyzeCase{ "HeaderCutShort", []( AnalyzeFields& ) {}, 48, false, 347, true,
                                           "could not read 348 bytes from header file " },
                       DamagedAnalyzeCase{ "AbsurdSizeOnTinyFile",
                                           []( AnalyzeFields& f ) {
                                             // The largest value a short holds, three times: 32767
                                             // x 32767 x 32767 = 35181150961663 voxels, a count
                                             // that overflows 32 bits, against an image file of 48
                                             // bytes.
                                             f.m_Dim[1] = f.m_Dim[2] = f.m_Dim[3] = 32767;
                                             f.m_Datatype = 64;
                                           },
                                           48, false, 348, false, "Analyze image file " },
                       DamagedAnalyzeCase{ "AbsurdSizeOnTinyCompressedFile",
                                           []( AnalyzeFields& f ) {
                                             // The same header as in the case before, but with a
                                             // compressed image the expected error is a failed
                                             // read that names the voxel count.
                                             f.m_Dim[1] = f.m_Dim[2] = f.m_Dim[3] = 32767;
                                             f.m_Datatype = 64;
                                           },
                                           48, true, 348, false, "could not read 35181150961663 pixels from Analyze image file " },
                       DamagedAnalyzeCase{ "ImageCutShort", []( AnalyzeFields& ) {}, 47, false, 348, false, "Analyze image file " },
                       DamagedAnalyzeCase{ "CompressedImageCutShort", []( AnalyzeFields& ) {}, 47, true, 348, false,
                                           "could not read 24 pixels from Analyze image file " },
                       DamagedAnalyzeCase{ "NegativeDataOffset", []( AnalyzeFields& f ) { f.m_VoxOffset = -4; }, 48, false, 348, false,
                                           "data offset -4 in Analyze file " },
                       DamagedAnalyzeCase{ "HugeDataOffset", []( AnalyzeFields& f ) { f.m_VoxOffset = 1e30f; }, 48, false, 348, false,
                                           "data offset 1e+30 in Analyze file " },
                       DamagedAnalyzeCase{ "DataOffsetBeyondImage", []( AnalyzeFields& f ) { f.m_VoxOffset = 4096; }, 48, false, 348, false,
                                           "Analyze image file " },
                       DamagedAnalyzeCase{ "UnsupportedDataType", []( AnalyzeFields& f ) { f.m_Datatype = 128; }, 48, false, 348, false,
                                           "unsupported data type 128 in Analyze file " } ),
    []( const ::testing::TestParamInfo<DamagedAnalyzeCase>& info ) { return std::string( info.param.m_Name ); } );

// The 4-byte unsigned voxels come back as TYPE_INT. The values 0 to 23 are the same in both types.
TEST( ReadAnalyze, HoldsUnsignedIntegersAsSignedOnes )
{
  TemporaryDirectory directory;
  AnalyzeFields fields;
  fields.m_Datatype = 136;
  // Four bytes per voxel in little-endian order: only the lowest byte is set, at offset 4n, and
  // the rest stay zero.
  std::string image( 4 * 24, '\0' );
  for ( int n = 0; n < 24; ++n )
    image[4 * n] = static_cast<char>( n );
  const UniformVolume::SmartPtr volume = VolumeFromFile::ReadAnalyzeHdr( WriteAnalyzePair( directory, "uint", fields, image ), false );
  ASSERT_TRUE( volume && volume->GetData() );
  EXPECT_EQ( plix::TYPE_INT, volume->GetData()->GetType() );
  for ( size_t n = 0; n < 24; ++n )
    ASSERT_EQ( static_cast<double>( n ), volume->GetDataAt( n ) ) << n;
}

// The image's path comes from replacing ".hdr", so a header with another name yields a grid
// without data. A compressed header is recognised by Identify, yet ReadAnalyzeHdr does not open
// it.
TEST( ReadAnalyze, NeedsAPlainHeaderNamedDotHdrToFindTheImageFile )
{
  TemporaryDirectory directory;
  const std::string image = plix::Testing::MakeShortData( 24, false );
  // The voxels directly follow the header here, to show that they are not taken from the header
  // file itself.
  plix::Testing::WriteFile( directory / "noname", MakeAnalyzeHeader( {} ) + image );
  plix::Testing::WriteFile( directory / "packed.hdr", MakeAnalyzeHeader( {} ) );
  // gzip leaves packed.hdr.gz in place of packed.hdr, so the name used below no longer exists as a
  // plain file.
  ASSERT_EQ( 0, plix::Testing::RunChild( { "/usr/bin/gzip", directory / "packed.hdr" } ).m_ExitCode );
  ASSERT_EQ( plix::FILEFORMAT_ANALYZE_HDR, plix::FileFormat::Identify( directory / "packed.hdr" ) );

  plix::Testing::StreamCapture errors( std::cerr );
  const UniformVolume::SmartPtr unnamed = VolumeFromFile::ReadAnalyzeHdr( directory / "noname", false );
  ASSERT_TRUE( unnamed );
  EXPECT_FALSE( unnamed->GetData() ) << "the header is no image file of its own";
  EXPECT_FALSE( VolumeFromFile::ReadAnalyzeHdr( directory / "packed.hdr", false ) ) << "headers are read only as plain files";
  // The operator / binds tighter than +, so each path is complete before the text is joined. The
  // errors appear in the order of the two calls.
  EXPECT_EQ( "ERROR: Analyze header file " + directory / "noname" + " does not end in \".hdr\", so its image file is unknown\n"
                 + "ERROR: could not open Analyze header file " + directory / "packed.hdr" + "\n",
             errors.GetText() );
}

/// A small grid of 3 x 4 x 5 voxels with distinct values in the given orientation, placed as the code says.
UniformVolume::SmartPtr
MakeAnalyzeTestVolume( const plix::ScalarDataType type, const char* orientation )
{
  // Three different sizes and spacings make swapped axes visible. Reoriented to "ASL", for
  // example, the grid becomes 4 x 5 x 3.
  UniformVolume::IndexType dims;
  dims[0] = 3;
  dims[1] = 4;
  dims[2] = 5;
  UniformVolume::SmartPtr ras( new UniformVolume( dims, 1.5, 2, 2.5 ) );
  plix::TypedArray& data = *ras->CreateDataArray( type );
  // The 60 voxels get the values -20 to 39, so both signs occur and the minimum and maximum are
  // known to the header test.
  for ( size_t n = 0; n < ras->GetNumberOfPixels(); ++n )
    data.Set( static_cast<double>( n ) - 20, n );
  // The axes have to be named before GetReoriented is called, since the new orientation is
  // relative to this one.
  ras->SetMetaInfo( "SPACE", "RAS" );
  ras->SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );
  return ras->GetReoriented( orientation );
}

// Builds the expected 348 bytes by hand and compares them one by one, then lets nibabel read the
// voxels, so neither half relies on the project's own reader.
TEST( WriteAnalyze, WritesEveryHeaderFieldAtItsOffsetAndNibabelReadsTheData )
{
  const UniformVolume::SmartPtr volume = MakeAnalyzeTestVolume( plix::TYPE_SHORT, "LAS" );
  // Ten characters longer than the field, so the written text has to be cut at 80 without spilling
  // into the next field.
  volume->SetMetaInfo( "IMAGE_DESCRIPTION", std::string( 90, 'd' ) );
  TemporaryDirectory directory;
  {
    plix::Testing::StreamCapture errors( std::cerr );
    plix::VolumeIO::Write( *volume, directory / "out.hdr" );
    EXPECT_EQ( "", errors.GetText() );
  }

  AnalyzeFields fields;
  const short dims[8] = { 4, 3, 4, 5, 1, 0, 0, 0 };
  const float pixdim[8] = { 0, 1.5, 2, 2.5, 1, 1, 0, 0 };
  std::copy( dims, dims + 8, fields.m_Dim );
  std::copy( pixdim, pixdim + 8, fields.m_Pixdim );
  fields.m_Description = std::string( 80, 'd' );
  std::string expected = MakeAnalyzeHeader( fields );
  // Copies values in the byte order of the machine, for fields that MakeAnalyzeHeader leaves at
  // zero but the writer fills.
  const auto store = [&expected]( const size_t offset, const auto value ) { memcpy( expected.data() + offset, &value, sizeof( value ) ); };
  store( 32, 16384 );
  expected[38] = 'r';
  // The bits per voxel of the signed 16-bit data.
  store( 72, short( 16 ) );
  // The largest and smallest voxel values, 59 - 20 = 39 and 0 - 20 = -20, go in twice, first as
  // floats and then as integers.
  store( 124, 39.0f );
  store( 128, -20.0f );
  store( 140, 39 );
  store( 144, -20 );

  const std::string header = plix::Testing::ReadFile( directory / "out.hdr" );
  // Has to stop the test on a wrong size, because the loop uses the same index for both strings.
  ASSERT_EQ( 348u, header.size() );
  for ( size_t n = 0; n < header.size(); ++n )
    EXPECT_EQ( expected[n], header[n] ) << "byte " << n;

  ASSERT_TRUE( std::filesystem::exists( directory / "out.img.gz" ) );
  // The writer compresses the image; unpacking it gives nibabel the plain out.img beside the
  // header.
  ASSERT_EQ( 0, plix::Testing::RunChild( { "/usr/bin/gzip", "-d", directory / "out.img.gz" } ).m_ExitCode );
  const auto nibabel = plix::Testing::RunChild( { "/usr/bin/python3", "-c", NibabelAnalyzeReadScript, directory / "out.hdr" } );
  ASSERT_EQ( 0, nibabel.m_ExitCode ) << nibabel.m_StdErr;
  std::istringstream lines( nibabel.m_StdOut );
  std::string line;
  std::getline( lines, line );
  EXPECT_EQ( "(3, 4, 5, 1) int16 (1.5, 2.0, 2.5, 1.0)", line ) << "a 4-D header of one volume";
  std::getline( lines, line );
  std::istringstream values( line );
  double value;
  size_t n = 0;
  // Stops at the first text that is not a number, so the count of 60 checked after it proves that
  // no voxel was skipped.
  for ( ; values >> value; ++n )
    EXPECT_EQ( volume->GetDataAt( n ), value ) << n;
  EXPECT_EQ( 60u, n );
}

/// What the probe's rewrite (read oriented, then write) gives with the environment, read back.
struct RewriteCase
{
  // The source orientation and the environment go in; the orientation code, the marker and the
  // orientation read back are what has to come out.
  const char* m_Name;
  // Applies to the probe process alone, so the reads in this test run without it.
  plix::Testing::EnvironmentChanges m_Environment;
  const char* m_SourceOrientation;
  unsigned char m_Orient;
  bool m_Marker;
  const char* m_ReadBack;
};

// Checks that a change of orientation moves the voxels along with the axes, so the name in the
// header and the data still agree.
TEST( WriteAnalyze, WritesTheClosestOrientationItsConventionNamesAndKeepsEveryVoxelInPlace )
{
  // "RAS" is not in the marked list and turns into "LAS", code 0, while the legacy list has it as
  // code 0. "RIP" is legacy code 1 and "ASL" marked code 2, so both stay. Two variable names lead
  // to the legacy convention.
  const RewriteCase cases[] = {
    { "RasBecomesLas", {}, "RAS", 0, true, "LAS" },
    { "LegacyKeepsRas", { { "PLIX_LEGACY_ANALYZE_IO", "" } }, "RAS", 0, false, "RAS" },
    { "LegacyKeepsRip", { { "ZEV_LEGACY_ANALYZE_IO", "1" } }, "RIP", 1, false, "RIP" },
    { "AslKept", {}, "ASL", 2, true, "ASL" },
    { "LpsBecomesLas", {}, "LPS", 0, true, "LAS" },
  };

  TemporaryDirectory directory;
  for ( const RewriteCase& c : cases )
    {
      // A NIfTI source, whose orientation the writer restores before it picks the Analyze one.
      const UniformVolume::SmartPtr source = MakeAnalyzeTestVolume( plix::TYPE_FLOAT, c.m_SourceOrientation );
      plix::VolumeIO::Write( *source, directory / "source.nii" );
      const auto result = plix::Testing::RunChild( { PLIX_VOLUMEIO_PROBE, "rewrite", directory / "source.nii.gz", directory / "out.hdr" },
                                                   c.m_Environment );
      ASSERT_EQ( 0, result.m_ExitCode ) << c.m_Name << ": " << result.m_StdErr;
      EXPECT_EQ( "", result.m_StdErr ) << c.m_Name;

      const std::string header = plix::Testing::ReadFile( directory / "out.hdr" );
      ASSERT_EQ( 348u, header.size() ) << c.m_Name;
      EXPECT_EQ( c.m_Orient, static_cast<unsigned char>( header[252] ) ) << c.m_Name;
      EXPECT_EQ( c.m_Marker ? "VKD1" : std::string( 4, '\0' ), header.substr( 344 ) ) << c.m_Name;

      // Takes up the note that reading an unmarked file prints; its text is not compared here.
      plix::Testing::StreamCapture errors( std::cerr );
      const UniformVolume::SmartPtr written = plix::VolumeIO::Read( directory / "out.hdr" );
      EXPECT_EQ( c.m_ReadBack, written->GetMetaInfo( "IMAGE_ORIENTATION" ) ) << c.m_Name;
      // Bringing both files to the same orientation makes voxel n the same place in each, whatever
      // order they are stored in.
      const UniformVolume::SmartPtr a = plix::VolumeIO::ReadOriented( directory / "out.hdr" );
      const UniformVolume::SmartPtr b = plix::VolumeIO::ReadOriented( directory / "source.nii.gz" );
      ASSERT_EQ( b->GetNumberOfPixels(), a->GetNumberOfPixels() ) << c.m_Name;
      for ( size_t n = 0; n < a->GetNumberOfPixels(); ++n )
        ASSERT_EQ( b->GetDataAt( n ), a->GetDataAt( n ) ) << c.m_Name << " voxel " << n;
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_EQ( b->Deltas()[axis], a->Deltas()[axis] ) << c.m_Name << " axis " << axis;
    }
}

// Signed bytes have no Analyze type and are widened with a warning; the other three types have to
// come back unchanged and without a message.
TEST( WriteAnalyze, WritesSignedBytesAsShortsAndUnsignedShortsWithTheirOwnCode )
{
  TemporaryDirectory directory;
  for ( const plix::ScalarDataType type : { plix::TYPE_CHAR, plix::TYPE_USHORT, plix::TYPE_INT, plix::TYPE_DOUBLE } )
    {
      const UniformVolume::SmartPtr volume = MakeAnalyzeTestVolume( type, "LAS" );
      plix::Testing::StreamCapture errors( std::cerr );
      plix::VolumeIO::Write( *volume, directory / "typed.hdr" );
      EXPECT_EQ( type == plix::TYPE_CHAR
                     ? "WARNING: Analyze files hold no signed 8-bit data; writing signed 16-bit values to " + directory / "typed.hdr" + "\n"
                     : "",
                 errors.GetText() );

      const UniformVolume::SmartPtr reread = VolumeFromFile::ReadAnalyzeHdr( directory / "typed.hdr", false );
      ASSERT_TRUE( reread && reread->GetData() ) << type;
      EXPECT_EQ( type == plix::TYPE_CHAR ? plix::TYPE_SHORT : type, reread->GetData()->GetType() );
      // Compares with the volume in memory rather than with n - 20, because the values there are
      // already those that the type could hold.
      for ( size_t n = 0; n < volume->GetNumberOfPixels(); ++n )
        ASSERT_EQ( volume->GetDataAt( n ), reread->GetDataAt( n ) ) << type << " voxel " << n;
    }
}

// Makes one write fail per file of the pair, and one more by name. In none of these cases may a
// lone file remain, and Write reports the failure without throwing.
TEST( WriteAnalyze, WritesBothFilesOfThePairOrNeither )
{
  TemporaryDirectory directory;
  const UniformVolume::SmartPtr volume = MakeAnalyzeTestVolume( plix::TYPE_SHORT, "LAS" );
  // /dev/full can be opened but refuses data for lack of space, so this error appears while
  // writing and not on opening.
  std::filesystem::create_symlink( "/dev/full", directory / "full.img.gz" );
  // A folder in the place of a file makes opening it for writing fail, here for the header and
  // below for the image.
  std::filesystem::create_directory( directory / "taken.hdr" );
  std::filesystem::create_directory( directory / "blocked.img.gz" );

  plix::Testing::StreamCapture errors( std::cerr );
  plix::VolumeIO::Write( *volume, directory / "full.hdr" );
  EXPECT_FALSE( std::filesystem::exists( directory / "full.hdr" ) );
  plix::VolumeIO::Write( *volume, directory / "blocked.hdr" );
  EXPECT_FALSE( std::filesystem::exists( directory / "blocked.hdr" ) );
  plix::VolumeIO::Write( *volume, directory / "taken.hdr" );
  EXPECT_FALSE( std::filesystem::exists( directory / "taken.img.gz" ) ) << "no image file without its header";
  // The prefix selects the format despite the ".nii" suffix, which is how a header name without
  // ".hdr" reaches the writer.
  plix::VolumeIO::Write( *volume, "ANALYZE:" + directory / "out.nii" );
  EXPECT_FALSE( std::filesystem::exists( directory / "out.nii" ) );

  EXPECT_EQ( "ERROR: could not finish writing file '" + directory / "full.img.gz" + "'\n" + "ERROR: could not open file '"
                 + directory / "blocked.img.gz" + "' for writing\n" + "ERROR: could not open file '" + directory / "taken.hdr"
                 + "' for writing\n" + "ERROR: Analyze header file name " + directory / "out.nii"
                 + " does not end in \".hdr\", so its image file would have no name of its own; nothing written\n",
             errors.GetText() );
}

} // namespace
