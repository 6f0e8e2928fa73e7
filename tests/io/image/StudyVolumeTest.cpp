/*
 * Checks how a study loads, keeps and rereads its volume, and how a volume is built from a study
 * that is either one file or a set of slice files. A helper writes a small ramp volume, so value
 * range and dimensions can be predicted from the voxel index. Files written by the tests go to
 * temporary directories. The slice set test also moves the process to another current directory
 * for one call and then returns.
 */
#include <io/image/Study.h>
#include <io/image/StudyImageSet.h>
#include <io/image/VolumeFromStudy.h>
#include <io/image/VolumeIO.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/dicom/DICOMTestFiles.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace
{

using plix::Study;
using plix::StudyImageSet;
using plix::UniformVolume;
using plix::VolumeFromStudy;
using plix::Testing::TemporaryDirectory;

/// A 4 x 3 x 5 volume whose voxels count from offset on.
void
StudyVolumeTestWrite( const std::string& path, const double offset )
{
  // 4 * 3 * 5 = 60 voxels: offset 0 gives the values 0 to 59, offset 100 gives 100 to 159, hence
  // the maxima 59 and 159 expected below.
  UniformVolume volume( plix::Testing::Dims( 4, 3, 5 ), 1, 1, 2 );
  volume.CreateDataArray( plix::TYPE_FLOAT );
  for ( size_t n = 0; n < volume.GetNumberOfPixels(); ++n )
    volume.SetDataAt( offset + n, n );
  volume.SetMetaInfo( "SPACE", "RAS" );
  volume.SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );
  volume.SetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL", "RAS" );
  plix::VolumeIO::Write( volume, path );
}

TEST( Study, ReadsItsVolumeOnceAndAgainWhenAsked )
{
  TemporaryDirectory directory;
  const std::string path = directory / "ramp.nii";
  StudyVolumeTestWrite( path, 0 );

  Study study( path );
  // These differ from what is expected after loading, so the later checks show that ReadVolume
  // resets the colormap settings.
  study.SetStandardColormap( 3 );
  study.SetReverseColormap( true );
  EXPECT_EQ( -1, study.GetDisplayedImage() );
  ASSERT_TRUE( study.ReadVolume() );

  // Holding this pointer keeps the first volume alive, so a newly read one cannot reuse its
  // address and the pointer comparisons below mean something.
  const UniformVolume::SmartPtr first = study.GetVolume();
  EXPECT_EQ( 4, study.GetDims()[0] );
  EXPECT_EQ( 3, study.GetDims()[1] );
  EXPECT_EQ( 5, study.GetDims()[2] );
  // The middle of the planes 0 to 4; before loading the index was -1.
  EXPECT_EQ( 2, study.GetDisplayedImage() );
  EXPECT_EQ( 0, study.GetMinimumValue() );
  EXPECT_EQ( 59, study.GetMaximumValue() );
  // The display window ends within 5% of the value range from its ends (percentiles are bin centres).
  EXPECT_GT( study.GetBlack(), -3 );
  EXPECT_LT( study.GetBlack(), 3 );
  EXPECT_GT( study.GetWhite(), 56 );
  EXPECT_LT( study.GetWhite(), 62 );
  EXPECT_EQ( 0, study.GetStandardColormap() );
  EXPECT_FALSE( study.GetReverseColormap() );

  // Without reRead nothing is read, even when the file has changed.
  StudyVolumeTestWrite( path, 100 );
  EXPECT_TRUE( study.ReadVolume() );
  EXPECT_EQ( first.GetPtr(), study.GetVolume().GetPtr() );
  EXPECT_EQ( 59, study.GetMaximumValue() );

  ASSERT_TRUE( study.ReadVolume( true, "LPS" ) );
  EXPECT_NE( first.GetPtr(), study.GetVolume().GetPtr() );
  EXPECT_EQ( 159, study.GetMaximumValue() );
  EXPECT_EQ( "LPS", study.GetVolume()->GetMetaInfo( "IMAGE_ORIENTATION" ) );
}

TEST( Study, KeepsAVolumeWithoutDataThatItWasGiven )
{
  Study study( "/nonexistent/image.nii" );
  const UniformVolume::SmartPtr grid( new UniformVolume( plix::Testing::Dims( 2, 2, 2 ), 1, 1, 1 ) );
  // The grid has no data array and the path names no file to load one from, so ReadVolume must
  // fail without dropping the grid.
  study.SetVolume( grid );
  EXPECT_FALSE( study.ReadVolume() );
  EXPECT_EQ( grid.GetPtr(), study.GetVolume().GetPtr() );
}

TEST( VolumeFromStudy, ReadsSlicesOfASetAndOtherStudiesThroughTheVolumeReader )
{
  EXPECT_FALSE( VolumeFromStudy::Read( nullptr ) );

  TemporaryDirectory directory;
  StudyVolumeTestWrite( directory / "ramp.nii", 0 );
  const Study plain( directory / "ramp.nii" );
  const UniformVolume::SmartPtr volume = VolumeFromStudy::Read( &plain );
  ASSERT_TRUE( volume );
  EXPECT_EQ( 60u, volume->GetNumberOfPixels() );

  // pydicom's five CT slices; an image set without directory holds files of the current directory.
  const std::string series = plix::Testing::PydicomData + "dicomdirtests/98892001/CT5N";
  StudyImageSet slices;
  slices.SetMultiFile( true );
  for ( const char* name : { "2062", "2392", "2693", "3023", "3353" } )
    slices.push_back( name );
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path( series );
  const UniformVolume::SmartPtr stacked = VolumeFromStudy::Read( &slices, 1e-5 );
  // Restored before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would run in the wrong directory.
  std::filesystem::current_path( previous );
  ASSERT_TRUE( stacked );
  EXPECT_EQ( 5, stacked->GetDims()[2] );
  EXPECT_DOUBLE_EQ( 2.5, stacked->m_Delta[2] );

  // A file that is no DICOM image ends the assembly.
  plix::Testing::WriteFile( directory / "notes.txt", "no image\n" );
  StudyImageSet broken;
  broken.SetImageDirectory( directory.GetPath() );
  broken.SetMultiFile( true );
  broken.push_back( "notes.txt" );
  plix::Testing::StreamCapture errors( std::cerr );
  EXPECT_FALSE( VolumeFromStudy::Read( &broken, 1e-5 ) );
  EXPECT_EQ( "ERROR: volume assembly failed in directory " + directory.GetPath() + "\n", errors.GetText() );
}

} // namespace
