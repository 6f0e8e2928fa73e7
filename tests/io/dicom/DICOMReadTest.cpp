/*
 * Compares the DICOM reader with pydicom and nibabel as independent references, for pixel values,
 * data types, geometry and error texts. Most tests derive a fixture from a small pydicom file by
 * changing a few elements, read it, and check the result against a table of cases or a reference's
 * output. Three levels are exercised: DICOM::Read, which returns an image in the file's LPS
 * coordinates or throws; VolumeFromFile, which gives a RAS volume or null; and the VolumeIO front
 * end. Since the front end ends the program on unreadable input, its failures are observed in a
 * child process.
 */
#include <io/dicom/DICOM.h>
#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeIO.h>

#include <system/Exception.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/dicom/DICOMFixtures.h>
#include <tests/io/dicom/DICOMTestFiles.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using plix::TypedArray;
using plix::UniformVolume;
using plix::VolumeFromFile;
using plix::Testing::ExpectNear;
using plix::Testing::PydicomData;
using plix::Testing::ReadDicomCapturing;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;

/// Every value of the volume equals pydicom's.
void
ExpectValuesOfPydicom( const std::string& path, const UniformVolume& volume )
{
  plix::Testing::PydicomView view;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithPydicom( path, view ) );
  const TypedArray& data = *volume.GetData();
  // The sizes must agree before the loop indexes both arrays. A failed ASSERT leaves only this
  // helper, so the calling test carries on with its other checks.
  ASSERT_EQ( view.m_Values.size(), data.GetDataSize() ) << path;
  size_t mismatches = 0;
  for ( size_t n = 0; n < data.GetDataSize(); ++n )
    mismatches += ( data.ValueAt( n ) != view.m_Values[n] );
  EXPECT_EQ( 0u, mismatches ) << path;
  // Compares just the first and last values, which is enough to rule out a constant image that
  // would match in any pixel order.
  EXPECT_NE( data.ValueAt( 0 ), data.ValueAt( data.GetDataSize() - 1 ) ) << "the image must not be constant";
}

TEST( DICOMRead, ReadsPydicomsSmallImagesInEveryTransferSyntax )
{
  const struct
  {
    const char* m_Name;
    double m_Spacing;
    /// Without Spacing Between Slices the third axis has no length, and no direction to name.
    double m_SliceSpacing;
    // First voxel in RAS millimetres, so x and y have the opposite sign of the position in the
    // file.
    double m_Origin[3];
    /// Signed 16 bits stored shifted by the CT's intercept of -1024 reach below the range of 16 bits.
    plix::ScalarDataType m_Type;
  } cases[] = {
    { "MR_small.dcm", 0.3125, 0, { 83.9063, 91.2, 6.6406 }, plix::TYPE_SHORT },
    { "MR_small_implicit.dcm", 0.3125, 0, { 83.9063, 91.2, 6.6406 }, plix::TYPE_SHORT },
    { "MR_small_bigendian.dcm", 0.3125, 0, { 83.9063, 91.2, 6.6406 }, plix::TYPE_SHORT },
    { "CT_small.dcm", 0.661468, 5, { 158.135803, 179.035797, -75.699997 }, plix::TYPE_INT },
  };
  for ( const auto& c : cases )
    {
      const std::string path = PydicomData + c.m_Name;
      std::string errors;
      const UniformVolume::SmartPtr volume = ReadDicomCapturing( path, errors );
      ASSERT_TRUE( volume ) << c.m_Name << ": " << errors;
      EXPECT_EQ( "", errors ) << c.m_Name;

      EXPECT_EQ( c.m_Type, volume->GetData()->GetType() ) << c.m_Name;
      ExpectValuesOfPydicom( path, *volume );
      EXPECT_EQ( c.m_Spacing, volume->m_Delta[0] ) << c.m_Name;
      EXPECT_EQ( c.m_Spacing, volume->m_Delta[1] ) << c.m_Name;
      ExpectNear( V( c.m_Origin[0], c.m_Origin[1], c.m_Origin[2] ), volume->IndexToPhysical( V( 0, 0, 0 ) ), 1e-9, c.m_Name );
      // One step along both image axes lowers x and y by the spacing, because rows run to the left
      // and columns to the back. For the MR files x goes from 83.9063 to 83.5938.
      ExpectNear( V( c.m_Origin[0] - c.m_Spacing, c.m_Origin[1] - c.m_Spacing, c.m_Origin[2] ), volume->IndexToPhysical( V( 1, 1, 0 ) ),
                  1e-9, c.m_Name );
      EXPECT_EQ( "RAS", volume->GetMetaInfo( "SPACE" ) ) << c.m_Name;
      EXPECT_EQ( "LPS", volume->GetMetaInfo( "SPACE_ORIGINAL" ) ) << c.m_Name;
      EXPECT_EQ( "mm", volume->GetMetaInfo( "SPACE_UNITS_STRING" ) ) << c.m_Name;
      // Only the CT case has a positive slice spacing. For the others the third axis has zero
      // length, so no orientation letters are expected of them.
      if ( c.m_SliceSpacing > 0 )
        {
          EXPECT_EQ( "LPS", volume->GetMetaInfo( "IMAGE_ORIENTATION" ) ) << c.m_Name;
          EXPECT_EQ( "LPS", volume->GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" ) ) << c.m_Name;
        }
    }
}

TEST( DICOMRead, RescalesToFloatForAFractionalSlopeOrAFractionalInterceptThatLeavesTheStoredRange )
{
  TemporaryDirectory directory;
  const struct
  {
    // Selects the change made to the fixture and also names its file, so the names must be unique
    // within the table.
    const char* m_Change;
    plix::ScalarDataType m_Type;
  } cases[] = {
    { "slope", plix::TYPE_FLOAT },      { "intercept", plix::TYPE_FLOAT }, { "intercept12", plix::TYPE_USHORT },
    { "ow8unsigned", plix::TYPE_BYTE }, { "ow8signed", plix::TYPE_CHAR },
  };
  // All fixtures are collected first and made in one call. The reading loop below builds the same
  // paths again, so the two expressions must stay alike.
  plix::Testing::PydicomFixtureList fixtures;
  for ( const auto& c : cases )
    fixtures.emplace_back( directory / ( std::string( c.m_Change ) + ".dcm" ), c.m_Change );
  ASSERT_NO_FATAL_FAILURE( plix::Testing::MakePydicomFixtures( PydicomData + "MR_small.dcm", fixtures ) );

  for ( const auto& c : cases )
    {
      const std::string path = directory / ( std::string( c.m_Change ) + ".dcm" );
      const UniformVolume::SmartPtr volume = VolumeFromFile::ReadDICOM( path );
      ASSERT_TRUE( volume ) << c.m_Change;
      const TypedArray& data = *volume->GetData();
      EXPECT_EQ( c.m_Type, data.GetType() ) << c.m_Change;

      plix::Testing::PydicomView view;
      ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithPydicom( path, view ) );
      ASSERT_EQ( view.m_Values.size(), data.GetDataSize() );
      size_t mismatches = 0, fractional = 0;
      for ( size_t n = 0; n < data.GetDataSize(); ++n )
        {
          // Where every value of 12 unsigned stored bits fits 16 bits after the rescale, an integral slope keeps
          // the integer type, so a fractional intercept rounds, halves upward.
          const double expected = ( c.m_Type == plix::TYPE_FLOAT ) ? view.m_Values[n] : std::floor( view.m_Values[n] + 0.5 );
          // The tolerance is relative, to allow for the single precision of the float cases: a
          // value of 1000 may be off by 0.1. For magnitudes below 10000 an integer that is off by
          // one still counts as a mismatch, and an expected 0 must be met exactly.
          mismatches += std::fabs( data.ValueAt( n ) - expected ) > 1e-4 * std::fabs( expected );
          fractional += view.m_Values[n] != std::floor( view.m_Values[n] );
        }
      EXPECT_EQ( 0u, mismatches ) << c.m_Change;
      // Only these changes are meant to give fractions. The 8-bit cases are left out of this check
      // because they test the choice of byte type.
      if ( c.m_Type == plix::TYPE_FLOAT || c.m_Type == plix::TYPE_USHORT )
        {
          EXPECT_GT( fractional, 100u ) << c.m_Change << ": the lookup must give fractions for the test to mean anything";
        }
    }
}

TEST( DICOMRead, RefusesFilesItCannotReadWithOneError )
{
  TemporaryDirectory directory;
  // The pixel data hold 64 x 64 values of 2 bytes, 8192 bytes in all, so 65 rows would need 8320.
  // Two billion frames would need far more than a 32-bit size can express and must end in the same
  // plain error. In the messages the columns come first, hence "0 x 64" for a missing width.
  const struct
  {
    const char* m_Case;
    // Options for MakeDicomFixture: "-i" sets an element and "-e" erases it.
    std::vector<std::string> m_Changes;
    std::string m_Error;
  } cases[] = {
    { "one pixel spacing value", { "-i", "(0028,0030)=0.5" }, "DICOM file does not have two elements in pixel size tag" },
    { "no pixel spacing", { "-e", "(0028,0030)" }, "DICOM file does not specify pixel size" },
    { "more rows than the pixel data hold", { "-i", "(0028,0010)=65" }, "Could not read pixel data from DICOM file" },
    { "more frames than the pixel data hold", { "-i", "(0028,0008)=2000000000" }, "Could not read pixel data from DICOM file" },
    { "a negative number of frames",
      { "-i", "(0028,0008)=-5" },
      "DICOM file has an image of 64 x 64 pixels in -5 frames; every size must be at least 1" },
    { "no columns", { "-i", "(0028,0011)=0" }, "DICOM file has an image of 0 x 64 pixels in 1 frames; every size must be at least 1" },
    { "no pixel data", { "-e", "(7fe0,0010)" }, "Could not read pixel data from DICOM file" },
    { "12 bits allocated", { "-i", "(0028,0100)=12" }, "DICOM file has 12 bits allocated per pixel; only 8 and 16 bits can be read" },
  };
  for ( const auto& c : cases )
    {
      // The same file is overwritten in each pass. Every fixture starts again from MR_small.dcm,
      // so changes do not add up from case to case.
      const std::string path = directory / "fixture.dcm";
      ASSERT_NO_FATAL_FAILURE( plix::Testing::MakeDicomFixture( PydicomData + "MR_small.dcm", path, c.m_Changes ) );
      std::string errors;
      EXPECT_FALSE( ReadDicomCapturing( path, errors ) ) << c.m_Case;
      // Compares the whole captured output, which proves that the failure is reported once and not
      // again by a higher level.
      EXPECT_EQ( "ERROR: " + c.m_Error + "\n", errors ) << c.m_Case;
      // At this level the same failure is an exception. The delete frees the image in case the
      // call returns one after all, so a failing test does not leak it.
      EXPECT_THROW( delete plix::DICOM::Read( path.c_str() ), plix::Exception ) << c.m_Case;
    }
}

TEST( DICOMRead, KeepsDefaultsForIncompletePositionAndPaddingPixelsAsStored )
{
  TemporaryDirectory directory;
  const std::string path = directory / "padded.dcm";
  const std::string pixels = directory / "pixels.raw";
  std::vector<int> values( 64 * 64 );
  // Every seventh pixel, starting with the first, holds the padding value. The others stay below
  // 1000 and so cannot be mistaken for it.
  for ( size_t n = 0; n < values.size(); ++n )
    values[n] = ( n % 7 ) ? static_cast<int>( n % 1000 ) : 0xFFFF;
  plix::Testing::WriteFile( pixels, plix::Testing::LittleEndianShorts( values ) );

  // Signed 16 stored bits shifted by the intercept need 32 bits; 12 stored bits keep their 16.
  const struct
  {
    const char* m_BitsStored;
    plix::ScalarDataType m_Type;
  } cases[] = { { "16", plix::TYPE_INT }, { "12", plix::TYPE_SHORT } };
  for ( const auto& c : cases )
    {
      // The position has two numbers instead of three, the padding value is given as unsigned
      // 65535, and the intercept of 10 makes rescaled values differ from stored ones.
      ASSERT_NO_FATAL_FAILURE( plix::Testing::MakeDicomFixture(
          PydicomData + "MR_small.dcm", path,
          { "-i", "(0020,0032)=1\\2", "-i", "(0028,0120)=65535", "-i", "(0028,1052)=10", "-i", "(0028,1053)=1", "-i",
            std::string( "(0028,0101)=" ) + c.m_BitsStored, "-if", "(7fe0,0010)=" + pixels } ) );

      const UniformVolume::SmartPtr volume = VolumeFromFile::ReadDICOM( path );
      ASSERT_TRUE( volume ) << c.m_BitsStored;
      ExpectNear( V( 0, 0, 0 ), volume->IndexToPhysical( V( 0, 0, 0 ) ), 0, "a position of two numbers" );

      const TypedArray& data = *volume->GetData();
      ASSERT_EQ( c.m_Type, data.GetType() ) << c.m_BitsStored;
      ASSERT_TRUE( data.GetPaddingFlag() );
      // The pixels are signed, so 65535 has to be read as -1. It must also stay unshifted: with
      // the intercept added it would be 9.
      EXPECT_EQ( -1, data.GetPaddingValue() ) << c.m_BitsStored;
      size_t mismatches = 0;
      for ( size_t n = 0; n < values.size(); ++n )
        {
          double value;
          const bool isValue = data.Get( value, n );
          // An ordinary pixel must be valid and carry the intercept, so n = 8 with stored 8 reads
          // as 18. A padding pixel such as n = 7 must be reported as no value, and ValueAt must
          // return the substitute 99999, which no real pixel reaches.
          mismatches += ( n % 7 ) ? !( isValue && value == values[n] + 10 ) : ( isValue || data.ValueAt( n, 99999 ) != 99999 );
        }
      EXPECT_EQ( 0u, mismatches ) << c.m_BitsStored;
    }
}

/// A multi-frame, oblique fixture with non-square pixels: every axis of the geometry differs.
void
MakeObliqueMultiFrameFixture( const TemporaryDirectory& directory, const std::string& path )
{
  const std::string pixels = directory / "frames.raw";
  std::vector<int> values( 64 * 64 * 3 );
  // Values repeat after 4093 pixels while a frame has 4096, so the same pixel differs between
  // neighbouring frames and a wrong frame order is noticed.
  for ( size_t n = 0; n < values.size(); ++n )
    values[n] = static_cast<int>( ( n * 7919 ) % 4093 );
  plix::Testing::WriteFile( pixels, plix::Testing::LittleEndianShorts( values ) );
  // Row direction (0.8, 0.6, 0) and column direction (0, 0, -1) are unit vectors at right angles
  // with the normal (-0.6, 0.8, 0). With the spacings 0.5, 0.8 and 2.5 all different, swapped axes
  // or spacings cannot cancel out. The ASSERT ends only this helper, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE again.
  ASSERT_NO_FATAL_FAILURE( plix::Testing::MakeDicomFixture( PydicomData + "MR_small.dcm", path,
                                                            { "-i", "(0028,0008)=3", "-i", "(0018,0088)=2.5", "-i", "(0028,0030)=0.5\\0.8",
                                                              "-i", "(0020,0037)=0.8\\0.6\\0\\0\\0\\-1", "-i", "(0020,0032)=-10\\20\\30",
                                                              "-i", "(0020,1041)=12.5", "-if", "(7fe0,0010)=" + pixels } ) );
}

TEST( DICOMRead, ReadsASliceImageWithItsGeometryAndFrames )
{
  TemporaryDirectory directory;
  const std::string path = directory / "frames.dcm";
  ASSERT_NO_FATAL_FAILURE( MakeObliqueMultiFrameFixture( directory, path ) );

  // DICOM::Read hands over a raw pointer that the caller owns, so it goes straight into a
  // unique_ptr.
  const std::unique_ptr<plix::ScalarImage> image( plix::DICOM::Read( path.c_str() ) );
  EXPECT_EQ( 64, image->GetDims()[0] );
  EXPECT_EQ( 64, image->GetDims()[1] );
  EXPECT_EQ( 3, image->GetNumberOfFrames() );
  EXPECT_EQ( 0.8, image->GetPixelSize( 0 ) ) << "the distance between columns comes second in the file";
  EXPECT_EQ( 0.5, image->GetPixelSize( 1 ) );
  EXPECT_EQ( 2.5, image->GetFrameToFrameSpacing() );
  EXPECT_EQ( 12.5, image->GetImageSlicePosition() );
  // A slice image keeps the coordinates of the file, so the signs are those of the DICOM elements
  // and not flipped to RAS as in a volume.
  ExpectNear( V( -10, 20, 30 ), image->GetImageOrigin(), 0, "origin" );
  ExpectNear( V( 0.8, 0.6, 0 ), image->GetImageDirectionX(), 0, "row direction" );
  ExpectNear( V( 0, 0, -1 ), image->GetImageDirectionY(), 0, "column direction" );
  // Frame 1 lies 2.5 mm along the normal (-0.6, 0.8, 0), which is an offset of (-1.5, 2, 0) from
  // the origin.
  ExpectNear( V( -10 - 1.5, 20 + 2, 30 ), image->GetImageOrigin( 1 ), 1e-12, "frame 1 along the normal" );

  plix::Testing::PydicomView view;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithPydicom( path, view ) );
  ASSERT_EQ( 3, view.m_Frames );
  const TypedArray& data = *image->GetPixelData();
  ASSERT_EQ( view.m_Values.size(), data.GetDataSize() );
  size_t mismatches = 0;
  for ( size_t n = 0; n < data.GetDataSize(); ++n )
    mismatches += data.ValueAt( n ) != view.m_Values[n];
  EXPECT_EQ( 0u, mismatches );
}

/// nibabel's view of a NIfTI file against the geometry that pydicom's tags of the DICOM file give: the largest
/// deviation of the affine (RAS, voxel to millimetres) and whether the voxels equal pydicom's pixels.
const char* const DicomToNiftiCheckScript = R"PY(
import sys
import numpy as np
import nibabel as nib
import pydicom
d = pydicom.dcmread(sys.argv[1])
row = np.array(d.ImageOrientationPatient[:3], float)
col = np.array(d.ImageOrientationPatient[3:], float)
row /= np.linalg.norm(row)
col /= np.linalg.norm(col)
normal = np.cross(row, col)
affine = np.eye(4)
affine[:3, 0] = row * float(d.PixelSpacing[1])
affine[:3, 1] = col * float(d.PixelSpacing[0])
affine[:3, 2] = normal * float(d.SpacingBetweenSlices)
affine[:3, 3] = np.array(d.ImagePositionPatient, float)
affine = np.diag([-1, -1, 1, 1]) @ affine
img = nib.load(sys.argv[2])
print('deviation', np.abs(img.affine - affine).max())
pixels = d.pixel_array.reshape(-1, d.Rows, d.Columns)
print('same', int(np.array_equal(np.asanyarray(img.dataobj), pixels.transpose(2, 1, 0))))
)PY";

TEST( DICOMRead, WritesNiftiWhoseVoxelsLieWherePydicomPlacesThem )
{
  TemporaryDirectory directory;
  const std::string path = directory / "frames.dcm";
  ASSERT_NO_FATAL_FAILURE( MakeObliqueMultiFrameFixture( directory, path ) );

  const UniformVolume::SmartPtr volume = plix::VolumeIO::ReadOriented( path );
  // The volume has been reordered to RAS by now. The file's own order differs, so the write below
  // has to undo a real reordering for the voxels to match pydicom's.
  ASSERT_EQ( "RAS", volume->GetMetaInfo( "IMAGE_ORIENTATION" ) );
  EXPECT_NE( "RAS", volume->GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" ) ) << "writing must restore the file's order";
  EXPECT_EQ( "DICOM image file [File].", volume->GetMetaInfo( "FILEFORMAT_ORIGINAL" ) );
  plix::VolumeIO::Write( *volume, directory / "frames.nii" );

  // The volume is written under the name frames.nii, but the file to look for is the compressed
  // frames.nii.gz.
  const plix::Testing::ChildResult check
      = plix::Testing::RunChild( { "/usr/bin/python3", "-c", DicomToNiftiCheckScript, path, directory / "frames.nii.gz" } );
  ASSERT_EQ( 0, check.m_ExitCode ) << check.m_StdErr;
  std::istringstream lines( check.m_StdOut );
  std::string key;
  // The starting values are failing ones: if the script prints nothing, the extraction leaves them
  // untouched and both checks below fail.
  double deviation = 1;
  int same = 0;
  lines >> key >> deviation >> key >> same;
  // NIfTI headers hold the affine in single precision, so an exact match with pydicom's doubles
  // cannot be expected.
  EXPECT_LT( deviation, 1e-5 ) << check.m_StdOut;
  EXPECT_EQ( 1, same ) << check.m_StdOut;
}

/// The volume front end in a process of its own, as the programs use it.
plix::Testing::ChildResult
ReadWithProbe( const std::string& path )
{
  // The front end exits on a file it cannot read. Called directly, it would take the test program
  // down with it; in a child the exit code and both output streams can be checked.
  return plix::Testing::RunChild( { PLIX_VOLUMEIO_PROBE, "read", path } );
}

TEST( DICOMRead, FrontEndEndsTheProgramForFilesItCannotRead )
{
  const std::string nibabel = plix::Testing::NibabelDicomData;
  const struct
  {
    // The full path, since the front end's second error line repeats it word for word.
    std::string m_Path;
    std::string m_Error;
  } cases[] = {
    { PydicomData + "MR_truncated.dcm", "Cannot read DICOM file.." },
    { PydicomData + "JPEG2000.dcm", "Could not read pixel data from DICOM file" },
    { PydicomData + "rtdose.dcm", "DICOM file has 32 bits allocated per pixel; only 8 and 16 bits can be read" },
    { PydicomData + "SC_rgb_small_odd.dcm", "DICOM file has 3 samples per pixel; only grey images of one sample can be read" },
    { nibabel + "philips_mprage.dcm.gz", "DICOM file does not specify pixel size" },
  };
  for ( const auto& c : cases )
    {
      const plix::Testing::ChildResult result = ReadWithProbe( c.m_Path );
      EXPECT_EQ( 1, result.m_ExitCode ) << c.m_Path;
      // Two lines are expected in this order: first the reader's reason, then the front end's
      // message that names the file.
      EXPECT_EQ( "ERROR: " + c.m_Error + "\nERROR: could not read image geometry from " + c.m_Path + "\n", result.m_StdErr );
      EXPECT_EQ( "", result.m_StdOut ) << c.m_Path;
    }

  // Here 48 tiles of 128 x 128 cannot fit an image of 256 x 256, which has room for four. That is
  // only a warning: the exit code stays 0 and the image comes out as a single slice of its stored
  // size.
  const plix::Testing::ChildResult mosaic = ReadWithProbe( nibabel + "0.dcm" );
  EXPECT_EQ( 0, mosaic.m_ExitCode );
  EXPECT_EQ( "256 256 1 data\n", mosaic.m_StdOut );
  EXPECT_EQ( "WARNING: Siemens mosaic of 48 images of 128 x 128 pixels does not fit the 256 x 256 image of DICOM file " + nibabel
                 + "0.dcm; the image is read as stored\n",
             mosaic.m_StdErr );
}

TEST( DICOMRead, FrontEndRefusesDegenerateGeometry )
{
  TemporaryDirectory directory;
  const struct
  {
    const char* m_Case;
    std::vector<std::string> m_Changes;
    // Only the part after "has degenerate geometry: "; the comparison below adds the common text
    // around it.
    std::string m_Error;
  } cases[] = {
    { "zero pixel spacing", { "-i", "(0028,0030)=0\\0" }, "pixel size 0 x 0; both must be finite and above 0" },
    { "no orientation", { "-i", "(0020,0037)=0\\0\\0\\0\\0\\0" }, "row direction (0, 0, 0); it must be finite and of non-zero length" },
    { "parallel directions",
      { "-i", "(0020,0037)=0\\1\\0\\0\\-1\\0" },
      "row direction (0, 1, 0) and column direction (0, -1, 0) are parallel; they must span a plane" },
    { "an infinite position", { "-i", "(0020,0032)=0\\0\\inf" }, "image position (0, 0, inf); every coordinate must be finite" },
    { "a slice spacing that is no number", { "-i", "(0018,0088)=nan" }, "spacing between slices nan; it must be finite" },
  };
  for ( const auto& c : cases )
    {
      const std::string path = directory / "fixture.dcm";
      ASSERT_NO_FATAL_FAILURE( plix::Testing::MakeDicomFixture( PydicomData + "MR_small.dcm", path, c.m_Changes ) );
      const plix::Testing::ChildResult result = ReadWithProbe( path );
      EXPECT_EQ( 1, result.m_ExitCode ) << c.m_Case;
      // The path occurs twice, in the reader's reason and in the front end's closing line, and
      // nothing else may be printed to the error stream.
      EXPECT_EQ( "ERROR: DICOM file " + path + " has degenerate geometry: " + c.m_Error + "\nERROR: could not read image geometry from "
                     + path + "\n",
                 result.m_StdErr )
          << c.m_Case;
      EXPECT_EQ( "", result.m_StdOut ) << c.m_Case;
    }

  // Without a spacing between slices the volume's third axis has no length, which is no reason to refuse it.
  const plix::Testing::ChildResult single = ReadWithProbe( PydicomData + "MR_small.dcm" );
  // Guards against a geometry check that is too strict: a slice spacing of 0 is accepted, whereas
  // the nan above is refused.
  EXPECT_EQ( 0, single.m_ExitCode ) << single.m_StdErr;
  EXPECT_EQ( "64 64 1 data\n", single.m_StdOut );
}

} // namespace
