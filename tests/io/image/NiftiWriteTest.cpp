/*
 * Checks the NIfTI writer mostly by reading its files back with nibabel, an independent
 * implementation, so that a mistake shared by the toolkit's own reader and writer still shows.
 * Real and crafted files pass through ReadOriented and Write into a temporary directory, and
 * ExpectSameForNibabel then compares source and result. Volumes from MakeVolume serve the tests of
 * header fields, coordinate spaces and failing writes, where error text is compared too. Tests
 * that write in this process rely on compressed writing being on, so a volume written as x.nii is
 * looked for as x.nii.gz; plain output is obtained through RewriteUncompressed in a child process.
 */
#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeIO.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/image/NibabelOracle.h>
#include <tests/io/image/NiftiTestFiles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>

namespace
{

using plix::UniformVolume;
using plix::Testing::NibabelView;

using plix::Testing::IllConditionedQuaternionTolerance;
using plix::Testing::MricronTemplates;
using plix::Testing::NibabelData;
using plix::Testing::QuaternionTolerance;

void
ExpectMatrixNear( const double expected[4][4], const double actual[4][4], const char* what, const double tolerance = QuaternionTolerance )
{
  // EXPECT rather than ASSERT lets one run report every entry that is off, which makes a swapped
  // axis or a transposed matrix easy to recognize. The tolerance is absolute, so it applies
  // equally to rotation entries and to offsets in millimetres.
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      EXPECT_NEAR( expected[i][j], actual[i][j], tolerance ) << what << " [" << i << "][" << j << "]";
}

/// What nibabel sees in a written file equals what it sees in the source: data, type, transforms, codes and intent.
void
ExpectSameForNibabel( const std::string& source, const std::string& written, const double qformTolerance = QuaternionTolerance )
{
  NibabelView expected, actual;
  // A fatal failure inside a helper returns only from that helper. The wrapper also ends this
  // function, so that no comparison runs on a view that was not filled.
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( source, expected ) );
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( written, actual ) );

  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_EQ( expected.m_Dims[axis], actual.m_Dims[axis] ) << axis;
  EXPECT_EQ( expected.m_DataType, actual.m_DataType );
  EXPECT_EQ( expected.m_DataHash, actual.m_DataHash ) << "voxel values differ";
  EXPECT_EQ( expected.m_QformCode, actual.m_QformCode );
  EXPECT_EQ( expected.m_SformCode, actual.m_SformCode );
  EXPECT_EQ( expected.m_IntentCode, actual.m_IntentCode );
  // Starts at 1 because entry 0 of a NIfTI pixdim is not a spacing but the handedness sign qfac,
  // whose effect is part of the qform matrix compared below.
  for ( int axis = 1; axis < 4; ++axis )
    EXPECT_FLOAT_EQ( expected.m_Pixdim[axis], actual.m_Pixdim[axis] ) << axis;
  // A code of 0 means that the header defines no such transform, so its matrix carries no meaning
  // to compare. Only the qform takes the caller's tolerance: it is rebuilt from three stored
  // quaternion components, and the fourth, sqrt(1 - b*b - c*c - d*d), magnifies float rounding
  // when it is close to 0. The sform is stored as plain matrix entries.
  if ( expected.m_QformCode > 0 )
    ExpectMatrixNear( expected.m_Qform, actual.m_Qform, "qform", qformTolerance );
  if ( expected.m_SformCode > 0 )
    ExpectMatrixNear( expected.m_Sform, actual.m_Sform, "sform" );
}

struct NiftiRoundTripCase
{
  // Becomes the last part of the test name, so it has to be unique among the cases and consist of
  // letters and digits, as googletest demands.
  const char* m_Name;
  std::string m_Source;
  /// Name given to the writer and the file it must produce, with compressed writing on.
  const char* m_OutputName;
  // Differs from the output name only where that lacks the .gz suffix: "out.nii" gives
  // "out.nii.gz", while "series.nii.gz" stays as it is and gets no second suffix.
  const char* m_WrittenFile;
  // Stands last with a default so that a case can leave it out; only a source whose quaternion is
  // ill-conditioned needs a wider one.
  double m_QformTolerance = QuaternionTolerance;
};

// Found by googletest through argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void
PrintTo( const NiftiRoundTripCase& c, std::ostream* os )
{
  *os << c.m_Name;
}

class RoundTrip : public ::testing::TestWithParam<NiftiRoundTripCase>
{
};

TEST_P( RoundTrip, NibabelSeesTheSourceAgain )
{
  const NiftiRoundTripCase& c = GetParam();
  ASSERT_TRUE( std::filesystem::exists( c.m_Source ) ) << c.m_Source << " is missing: run scripts/install-deps.sh";
  // The expected file names hold only with compression on; an environment that switches it off
  // stops the test here instead of at a puzzling missing file.
  ASSERT_TRUE( plix::VolumeIO::GetWriteCompressed() );

  plix::Testing::TemporaryDirectory directory;
  const UniformVolume::SmartPtr volume = plix::VolumeIO::ReadOriented( c.m_Source );
  // Confirms that the volume in memory is in RAS order whatever the source's order was. The
  // comparison at the end nevertheless expects the source's dimensions and transforms, so writing
  // has to undo the reorientation.
  EXPECT_EQ( "RAS", volume->GetMetaInfo( "IMAGE_ORIENTATION" ) );
  plix::VolumeIO::Write( *volume, directory / c.m_OutputName );

  ASSERT_TRUE( std::filesystem::exists( directory / c.m_WrittenFile ) ) << c.m_WrittenFile;
  ExpectSameForNibabel( c.m_Source, directory / c.m_WrittenFile, c.m_QformTolerance );
}

// The cases differ in what the writer must preserve: handedness, a qform, an sform alone, both
// together, or label data. The last one also names subdirectories that the test does not create,
// so Write has to make them.
INSTANTIATE_TEST_SUITE_P(
    NibabelAndMricronData, RoundTrip,
    ::testing::Values( NiftiRoundTripCase{ "LeftHandedBigEndianToSingleFile", NibabelData + "anatomical.nii", "out.nii", "out.nii.gz" },
                       NiftiRoundTripCase{ "FirstVolumeOfSeries", NibabelData + "example4d.nii.gz", "series.nii.gz", "series.nii.gz",
                                           IllConditionedQuaternionTolerance },
                       NiftiRoundTripCase{ "SformOnly", NibabelData + "standard.nii.gz", "standard.nii.gz", "standard.nii.gz" },
                       NiftiRoundTripCase{ "BrainTemplate", MricronTemplates + "ch2.nii.gz", "ch2.nii", "ch2.nii.gz" },
                       NiftiRoundTripCase{ "LabelAtlas", MricronTemplates + "aal.nii.gz", "aal.nii", "aal.nii.gz" },
                       NiftiRoundTripCase{ "LabelAtlasWithQformAndSform", MricronTemplates + "JHU-WhiteMatter-labels-2mm.nii.gz",
                                           "sub/dir/jhu.nii", "sub/dir/jhu.nii.gz" } ),
    []( const ::testing::TestParamInfo<NiftiRoundTripCase>& info ) { return std::string( info.param.m_Name ); } );

TEST( RoundTrip, SingleSliceKeepsItsSliceSpacingThroughReorientation )
{
  // Left-handed (LAS) by a half turn about y and qfac -1; the qform scales its axes by pixdim.
  plix::Testing::NiftiFields fields;
  fields.m_Dim[1] = 5;
  fields.m_Dim[2] = 6;
  fields.m_Dim[3] = 1;
  // Entry 0 is qfac, the others are the spacings. The half turn about y gives diag(-1, 1, -1),
  // qfac -1 negates the third column, and scaling yields diag(-2, 3, 4): x runs to the left, y to
  // anterior, z to superior.
  const float pixdim[4] = { -1, 2, 3, 4 };
  std::copy( pixdim, pixdim + 4, fields.m_Pixdim );
  fields.m_QformCode = 1;
  const float quatern[6] = { 0, 1, 0, 10, 20, 30 };
  std::copy( quatern, quatern + 6, fields.m_Quatern );

  plix::Testing::TemporaryDirectory directory;
  // 5 x 6 x 1 voxels make the 30 values. With one slice there is no distance between slices from
  // which the spacing of 4 could be recovered, so it has to be carried along by itself.
  plix::Testing::WriteFile( directory / "slice.nii", plix::Testing::MakeNiftiHeader( fields ) + plix::Testing::MakeShortData( 30, false ) );
  const UniformVolume::SmartPtr volume = plix::VolumeIO::ReadOriented( directory / "slice.nii" );
  // Ensures that reading really had to flip an axis; for a source already in RAS order the test
  // would prove nothing about reorientation.
  ASSERT_EQ( "LAS", volume->GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" ) );
  plix::VolumeIO::Write( *volume, directory / "out.nii" );
  ExpectSameForNibabel( directory / "slice.nii", directory / "out.nii.gz" );
}

/// Runs the front-end probe with compressed writing switched off by the environment.
plix::Testing::ChildResult
RewriteUncompressed( const std::string& source, const std::string& target )
{
  // The variable is set for the child alone, so this process keeps writing compressed files as the
  // other tests expect.
  return plix::Testing::RunChild( { PLIX_VOLUMEIO_PROBE, "rewrite", source, target }, { { "PLIX_WRITE_UNCOMPRESSED", "" } } );
}

TEST( WriteNifti, UncompressedPairAndSingleFileHaveTheHeaderLayoutNibabelReads )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string source = NibabelData + "anatomical.nii";
  // 33 x 41 x 25 voxels of two bytes are 67650 bytes, so the single file must be 352 + 67650 =
  // 68002 bytes long.
  const uintmax_t dataBytes = 33 * 41 * 25 * 2;

  for ( const char* name : { "single.nii", "pair.img", "forced.nii.gz" } )
    {
      const auto result = RewriteUncompressed( source, directory / name );
      ASSERT_EQ( 0, result.m_ExitCode ) << name << ": " << result.m_StdErr;
    }

  ASSERT_EQ( 352 + dataBytes, std::filesystem::file_size( directory / "single.nii" ) );
  // 348 bytes of header proper and the 4-byte extension flag, which the header of a pair has as
  // well.
  ASSERT_EQ( 352u, std::filesystem::file_size( directory / "pair.hdr" ) );
  ASSERT_EQ( dataBytes, std::filesystem::file_size( directory / "pair.img" ) );
  // An explicit .gz in the requested name wins over the switched-off compression, and no plain
  // file may appear beside it.
  ASSERT_TRUE( std::filesystem::exists( directory / "forced.nii.gz" ) );
  ASSERT_FALSE( std::filesystem::exists( directory / "forced.nii" ) );

  ExpectSameForNibabel( source, directory / "single.nii" );
  ExpectSameForNibabel( source, directory / "pair.hdr" );
  ExpectSameForNibabel( source, directory / "forced.nii.gz" );

  // vox_offset, a float at byte 108, and the magic at byte 344.
  const std::string single = plix::Testing::ReadFile( directory / "single.nii" );
  const std::string pair = plix::Testing::ReadFile( directory / "pair.hdr" );
  float voxOffset;
  // Copied bytewise because the string's buffer need not be aligned for a float. The value is
  // taken in the host's byte order, so this also expects the file to be written in that order.
  memcpy( &voxOffset, single.data() + 108, 4 );
  EXPECT_EQ( 352, voxOffset );
  memcpy( &voxOffset, pair.data() + 108, 4 );
  // In a pair the voxels start at the beginning of the .img file, whereas in a single file they
  // follow the 352 bytes of header and flag.
  EXPECT_EQ( 0, voxOffset );
  EXPECT_EQ( std::string( "n+1\0", 4 ), single.substr( 344, 4 ) );
  EXPECT_EQ( std::string( "ni1\0", 4 ), pair.substr( 344, 4 ) );
  EXPECT_EQ( std::string( 4, '\0' ), pair.substr( 348 ) );
}

/// A small grid of 3 x 4 x 5 voxels with distinct values and spacings, in the given space (none when empty).
UniformVolume
MakeVolume( const plix::ScalarDataType type = plix::TYPE_SHORT, const std::string& space = "RAS" )
{
  UniformVolume::IndexType dims;
  dims[0] = 3;
  dims[1] = 4;
  dims[2] = 5;
  UniformVolume volume( dims, 1.5, 2, 2.5 );
  plix::TypedArray& data = *volume.CreateDataArray( type );
  // The 60 values run from -20 to 39: they fit even a signed 8-bit type, and the negative ones
  // reveal data written or read as unsigned.
  for ( size_t n = 0; n < volume.GetNumberOfPixels(); ++n )
    data.Set( static_cast<double>( n ) - 20, n );
  // An empty name leaves the key unset rather than storing an empty value, which is what the test
  // of a volume without space needs.
  if ( !space.empty() )
    volume.SetMetaInfo( "SPACE", space );
  return volume;
}

TEST( WriteNifti, WritesMetaInformationThatNibabelAndTheReaderUnderstand )
{
  UniformVolume volume = MakeVolume( plix::TYPE_CHAR );
  volume.GetData()->SetDataClass( plix::DATACLASS_LABEL );
  // Longer than the header's 80-byte description field. As the last byte is kept for the
  // terminating NUL, 79 characters are expected back.
  volume.SetMetaInfo( "IMAGE_DESCRIPTION", std::string( 100, 'z' ) );
  volume.SetMetaInfo( "SPACE_UNITS_STRING", "micron" );
  volume.SetMetaInfo( "IMAGE_SLICEORDER", "ALT-INC" );
  volume.SetMetaInfo( "IMAGE_SLICEDURATION", "50ms" );
  volume.SetMetaInfo( "IMAGE_SLICE_PEDIRECTION", "COL" );

  plix::Testing::TemporaryDirectory directory;
  plix::VolumeIO::Write( volume, directory / "meta.nii" );

  NibabelView view;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( directory / "meta.nii.gz", view, true ) );
  EXPECT_EQ( "int8", view.m_DataType );
  EXPECT_EQ( 1002, view.m_IntentCode );
  EXPECT_EQ( std::string( 79, 'z' ), view.m_Description );
  EXPECT_EQ( 3 + 8, view.m_XyztUnits ) << "microns, and seconds for the slice timing";
  // Three two-bit axis numbers, lowest bits first: 0x39 is binary 11 10 01, that is frequency axis
  // 1, phase axis 2 (the columns named by "COL") and slice axis 3.
  EXPECT_EQ( 0x39, view.m_DimInfo );
  // NIfTI's code for alternating increasing slice order, from "ALT-INC".
  EXPECT_EQ( 3, view.m_SliceCode );
  EXPECT_EQ( 1, view.m_QformCode ) << "a volume without header transforms is written with its own matrix as qform";
  EXPECT_EQ( 0, view.m_SformCode );
  const double expected[4][4] = { { 1.5, 0, 0, 0 }, { 0, 2, 0, 0 }, { 0, 0, 2.5, 0 }, { 0, 0, 0, 1 } };
  ExpectMatrixNear( expected, view.m_Qform, "qform" );
  for ( size_t n = 0; n < view.m_Data.size(); ++n )
    ASSERT_EQ( static_cast<double>( n ) - 20, view.m_Data[n] ) << n;

  const UniformVolume::SmartPtr reread = plix::VolumeFromFile::ReadNifti( directory / "meta.nii.gz", false );
  ASSERT_TRUE( reread && reread->GetData() );
  EXPECT_EQ( plix::TYPE_CHAR, reread->GetData()->GetType() );
  EXPECT_EQ( plix::DATACLASS_LABEL, reread->GetData()->GetDataClass() );
  EXPECT_EQ( std::string( 79, 'z' ), reread->GetMetaInfo( "IMAGE_DESCRIPTION" ) );
  EXPECT_EQ( "micron", reread->GetMetaInfo( "SPACE_UNITS_STRING" ) );
}

TEST( WriteNifti, ConvertsMatricesOfAnotherSpaceWithoutChangingTheCallersVolume )
{
  UniformVolume volume = MakeVolume();
  volume.SetMetaInfo( "SPACE", "LPS" );
  // Each of the first three rows is the physical step along one grid axis, and the last row is the
  // offset. The axes are permuted and one is negative, so a mix-up of rows, columns or signs
  // cannot cancel out; the step lengths 1.5, 2 and 2.5 match the grid spacings.
  const double lps[4][4] = { { 0, 0, 1.5, 0 }, { 2, 0, 0, 0 }, { 0, -2.5, 0, 0 }, { 4, 5, 6, 1 } };
  volume.m_IndexToPhysicalMatrix = plix::Matrix4x4<double>( lps );
  // The key is the NIfTI transform code under which the matrix is written, expected back below as
  // qform code 3.
  volume.m_AlternativeIndexToPhysicalMatrices[3] = plix::Matrix4x4<double>( lps );

  plix::Testing::TemporaryDirectory directory;
  plix::VolumeIO::Write( volume, directory / "lps.nii" );
  EXPECT_EQ( "LPS", volume.GetMetaInfo( "SPACE" ) );
  // Row 3 holds the offset, so this is its x component. It would be -4 if the writer had converted
  // the caller's matrix in place instead of a copy.
  EXPECT_EQ( 4, volume.m_AlternativeIndexToPhysicalMatrices.at( 3 )[3][0] );

  NibabelView view;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( directory / "lps.nii.gz", view ) );
  EXPECT_EQ( 3, view.m_QformCode );
  // RAS flips the first two space axes of LPS; nibabel's matrix has the axes as columns.
  const double ras[4][4] = { { 0, -2, 0, -4 }, { 0, 0, 2.5, -5 }, { 1.5, 0, 0, 6 }, { 0, 0, 0, 1 } };
  ExpectMatrixNear( ras, view.m_Qform, "qform" );
}

TEST( WriteNifti, VolumeWithoutSpaceIsWrittenAsItStandsAfterWarning )
{
  UniformVolume volume = MakeVolume( plix::TYPE_SHORT, "" );
  const double matrix[4][4] = { { 1.5, 0, 0, 0 }, { 0, 2, 0, 0 }, { 0, 0, 2.5, 0 }, { 7, 8, 9, 1 } };
  volume.m_IndexToPhysicalMatrix = plix::Matrix4x4<double>( matrix );

  plix::Testing::TemporaryDirectory directory;
  plix::Testing::StreamCapture errors( std::cerr );
  plix::VolumeIO::Write( volume, directory / "nospace.nii" );
  EXPECT_EQ( "WARNING: trying to change image coordinate space, but no current space is defined. Coordinate system of the resulting image "
             "is very likely incorrect.\n",
             errors.GetText() );

  NibabelView view;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( directory / "nospace.nii.gz", view ) );
  // The same matrix transposed to nibabel's layout, with the offset 7, 8, 9 in the last column and
  // no sign changed, since no conversion is possible without a known space.
  const double columns[4][4] = { { 1.5, 0, 0, 7 }, { 0, 2, 0, 8 }, { 0, 0, 2.5, 9 }, { 0, 0, 0, 1 } };
  ExpectMatrixNear( columns, view.m_Qform, "qform" );
}

TEST( WriteNifti, RefusesGridTooLargeForTheHeader )
{
  UniformVolume::IndexType dims;
  // One more than a signed 16-bit dimension field can hold. The other dimensions are tiny, so the
  // grid takes just 65536 bytes.
  dims[0] = 32768;
  dims[1] = 1;
  dims[2] = 2;
  UniformVolume volume( dims, 1, 1, 1 );
  volume.CreateDataArray( plix::TYPE_BYTE, true );

  plix::Testing::TemporaryDirectory directory;
  plix::Testing::StreamCapture errors( std::cerr );
  plix::VolumeFromFile::WriteNifti( directory / "wide.nii", volume );
  EXPECT_EQ( "ERROR: cannot write Nifti file " + directory / "wide.nii"
                 + ": its grid of 32768 x 1 x 2 exceeds the largest dimension 32767 that the header holds\n",
             errors.GetText() );
  // The refusal has to come before the output is opened, so not even an empty or partial file is
  // left behind.
  EXPECT_TRUE( std::filesystem::is_empty( directory.GetPath() ) );
}

TEST( WriteNifti, ReportsFailedWritesOfCompressedAndPlainFiles )
{
  plix::Testing::TemporaryDirectory directory;
  // Opening /dev/full succeeds, but writing to it fails with "no space left", so the error arises
  // during the write or on closing. The link bears the .gz name because that is the file actually
  // opened.
  std::filesystem::create_symlink( "/dev/full", directory / "full.nii.gz" );
  {
    // The block ends this capture before the later one starts on the same stream.
    plix::Testing::StreamCapture errors( std::cerr );
    plix::VolumeIO::Write( MakeVolume(), directory / "full.nii" );
    EXPECT_EQ( 0u, errors.GetText().find( "ERROR: " ) ) << errors.GetText();
    EXPECT_NE( std::string::npos, errors.GetText().find( directory / "full.nii.gz" ) ) << errors.GetText();
  }

  std::filesystem::create_symlink( "/dev/full", directory / "plain.nii" );
  const auto result = RewriteUncompressed( NibabelData + "anatomical.nii", directory / "plain.nii" );
  EXPECT_EQ( 1, result.m_ExitCode );
  EXPECT_NE( std::string::npos,
             result.m_StdErr.find( "ERROR: could not write file '" + directory / "plain.nii" + "': No space left on device\n" ) )
      << result.m_StdErr;

  // Directories in the way cannot be opened as files, whatever the privileges.
  std::filesystem::create_directory( directory / "pair.hdr" );
  std::filesystem::create_directory( directory / "pair.img.gz" );
  plix::Testing::StreamCapture errors( std::cerr );
  // Only the image of a pair is compressed, hence pair.hdr beside pair.img.gz. Both messages are
  // expected in this order, so a header that cannot be opened does not keep the writer from trying
  // the image.
  plix::VolumeIO::Write( MakeVolume(), directory / "pair.img" );
  EXPECT_EQ( "ERROR: NIFTI header file '" + directory / "pair.hdr" + "' could not be opened for writing!\nERROR: could not open file '"
                 + directory / "pair.img.gz' for writing\n",
             errors.GetText() );
}

TEST( WriteNifti, LeavesAnExistingUncompressedFileAloneWithWarning )
{
  plix::Testing::TemporaryDirectory directory;
  plix::Testing::WriteFile( directory / "old.nii", "keep me" );
  plix::Testing::StreamCapture errors( std::cerr );
  plix::VolumeIO::Write( MakeVolume(), directory / "old.nii" );
  EXPECT_EQ( "WARNING: NIFTI file '" + directory / "old.nii" + "' will be written compressed, but uncompressed file exists!\n",
             errors.GetText() );
  // The old file must keep its contents even though the new volume was written under the same
  // requested name; the new data goes to the .gz file beside it.
  EXPECT_EQ( "keep me", plix::Testing::ReadFile( directory / "old.nii" ) );
  EXPECT_TRUE( std::filesystem::exists( directory / "old.nii.gz" ) );
}

} // namespace
