/*
 * Checks the front end that reads and writes volumes in several formats: how it chooses format and
 * file names, how it treats mount points, orientation and compression, and what it prints when it
 * fails. Inputs are nibabel's sample images or small NIfTI files built in a temporary directory.
 * Behaviour that ends the program or needs its own environment runs in a probe program, whose exit
 * code and output are compared; the rest calls VolumeIO directly. Tests that change the
 * environment or the current directory of this process undo the change after the calls that need
 * it.
 */
#include <io/image/FileFormatID.h>
#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeIO.h>

#include <system/ExitException.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/image/NibabelOracle.h>
#include <tests/io/image/NiftiTestFiles.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

using plix::UniformVolume;
using plix::VolumeIO;

using plix::Testing::NibabelData;

// Runs the probe program with the arguments. The environment changes reach the child alone, so the
// test process keeps its own settings.
plix::Testing::ChildResult
RunProbe( const std::vector<std::string>& arguments, const plix::Testing::EnvironmentChanges& environment = {} )
{
  std::vector<std::string> argv = { PLIX_VOLUMEIO_PROBE };
  argv.insert( argv.end(), arguments.begin(), arguments.end() );
  return plix::Testing::RunChild( argv, environment );
}

TEST( VolumeIO, ReadingEndsTheProgramWithOneErrorPerProblem )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string missing = directory / "missing.nii";
  const std::string text = directory / "notes.txt";
  plix::Testing::WriteFile( text, "not an image\n" );
  plix::Testing::NiftiFields rgb;
  rgb.m_Datatype = 128;
  const std::string unsupported = directory / "rgb.nii";
  // Data type 128 is NIfTI's RGB type with three bytes per voxel, so the 2 x 3 x 4 grid needs 24 *
  // 3 = 72 bytes. The file is complete, and the type is the only reason to refuse it.
  plix::Testing::WriteFile( unsupported, plix::Testing::MakeNiftiHeader( rgb ) + std::string( 72, '\0' ) );
  // The image file of this pair is absent, so its grid can be read but its data cannot.
  const std::string analyze = NibabelData + "analyze.hdr";
  const std::string legacyNote = "INFO: reading Analyze hdr/img in legacy orientation mode, assuming RAS axes\n";

  const struct
  {
    // "read" needs the voxels and "readgrid" only the header, so the same file can fail with one
    // and succeed with the other.
    const char* m_Command;
    std::string m_Path;
    int m_ExitCode;
    // The complete error output, so a repeated or additional message fails the case as well.
    std::string m_StdErr;
  } cases[] = {
    { "read", missing, 1, "ERROR: could not find file " + missing + "\n" },
    { "readgrid", missing, 1, "ERROR: could not find file " + missing + "\nERROR: could not read image from " + missing + "\n" },
    { "read", text, 1, "ERROR: unidentified format of file " + text + "\n" },
    { "read", analyze, 1,
      legacyNote + "ERROR: could not open Analyze image file " + NibabelData + "analyze.img\nERROR: could not read image data from "
          + analyze + "\n" },
    { "readgrid", analyze, 0, legacyNote },
    { "read", unsupported, 1,
      "ERROR: unsupported data type 128 in Nifti file " + unsupported + "\nERROR: could not read image data from " + unsupported + "\n" },
    { "readgrid", unsupported, 0, "" },
  };
  for ( const auto& c : cases )
    {
      const auto result = RunProbe( { c.m_Command, c.m_Path } );
      EXPECT_EQ( c.m_ExitCode, result.m_ExitCode ) << c.m_Command << " " << c.m_Path;
      EXPECT_EQ( c.m_StdErr, result.m_StdErr ) << c.m_Command << " " << c.m_Path;
    }
  EXPECT_EQ( "2 3 4 grid\n", RunProbe( { "readgrid", unsupported } ).m_StdOut );
}

TEST( VolumeIO, RecordsThePathAsGivenWhenMountPointsMoveTheFile )
{
  plix::Testing::TemporaryDirectory directory;
  plix::Testing::WriteFile( directory / "image.nii", plix::Testing::MakeNiftiHeader( {} ) + plix::Testing::MakeShortData( 24, false ) );
  const std::string recorded = "/recorded-mount/image.nii";

  // The rule has the form search=replacement and sends /recorded-mount/image.nii to image.nii in
  // the temporary directory. The recorded path itself need not exist.
  setenv( "PLIX_MOUNTPOINTS", ( "^/recorded-mount=" + directory.GetPath() ).c_str(), 1 );
  const UniformVolume::SmartPtr volume = VolumeIO::Read( recorded );
  const UniformVolume::SmartPtr grid = VolumeIO::ReadGrid( recorded );
  // The variable belongs to the whole process, so later tests would inherit the rule if it stayed
  // set.
  unsetenv( "PLIX_MOUNTPOINTS" );

  EXPECT_EQ( recorded, volume->GetMetaInfo( "FILESYSTEM_PATH" ) );
  EXPECT_EQ( "NIFTI single file [File]", volume->GetMetaInfo( "FILEFORMAT_ORIGINAL" ) );
  EXPECT_EQ( recorded, grid->GetMetaInfo( "FILESYSTEM_PATH" ) );
  EXPECT_FALSE( grid->GetData() );
}

TEST( VolumeIO, AppliesAMountPointRuleWhoseReplacementHoldsItsSearchTextOnce )
{
  // Applied twice, the rule would turn <dir>/data/x into <dir>/data2/old2/old/x, where nothing is.
  plix::Testing::TemporaryDirectory directory;
  const std::string search = directory / "data";
  const std::string moved = directory / "data2/old";
  std::filesystem::create_directories( moved );
  plix::Testing::NiftiFields pairHeader;
  pairHeader.m_VoxOffset = 0;
  // "ni1" marks a header with a separate image file, whose data starts at byte 0. The explicit
  // length keeps the closing zero byte, which belongs to the four-byte magic and would be lost
  // when converting from a plain literal.
  pairHeader.m_Magic = std::string( "ni1\0", 4 );
  plix::Testing::WriteFile( moved + "/single.nii", plix::Testing::MakeNiftiHeader( {} ) + plix::Testing::MakeShortData( 24, false ) );
  plix::Testing::WriteFile( moved + "/pair.hdr", plix::Testing::MakeNiftiHeader( pairHeader ) );
  plix::Testing::WriteFile( moved + "/pair.img", plix::Testing::MakeShortData( 24, false ) );

  setenv( "PLIX_MOUNTPOINTS", ( search + "=" + moved ).c_str(), 1 );
  // The pair is tested too because reading it opens a second file, pair.img, whose path must also
  // be translated exactly once.
  for ( const char* name : { "single.nii", "pair.hdr" } )
    {
      const std::string recorded = search + "/" + name;
      const UniformVolume::SmartPtr volume = VolumeIO::Read( recorded );
      ASSERT_TRUE( volume->GetData() ) << name;
      // The last of the 24 values, each of which equals its index.
      EXPECT_EQ( 23, volume->GetDataAt( static_cast<size_t>( 23 ) ) ) << name;
      EXPECT_EQ( recorded, volume->GetMetaInfo( "FILESYSTEM_PATH" ) ) << name;
      EXPECT_EQ( recorded, VolumeIO::ReadGrid( recorded )->GetMetaInfo( "FILESYSTEM_PATH" ) ) << name;
    }
  unsetenv( "PLIX_MOUNTPOINTS" );
}

TEST( VolumeIO, ReadsOrientedIntoStandardOrientationAndKeepsTheOriginal )
{
  const std::string path = NibabelData + "anatomical.nii";
  const UniformVolume::SmartPtr asStored = VolumeIO::Read( path );
  const UniformVolume::SmartPtr oriented = VolumeIO::ReadOriented( path );
  const UniformVolume::SmartPtr grid = VolumeIO::ReadGridOriented( path, "LPS" );

  ASSERT_EQ( "LAS", asStored->GetMetaInfo( "IMAGE_ORIENTATION" ) );
  EXPECT_EQ( "RAS", oriented->GetMetaInfo( "IMAGE_ORIENTATION" ) );
  EXPECT_EQ( "LAS", oriented->GetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL" ) );
  EXPECT_EQ( "LPS", grid->GetMetaInfo( "IMAGE_ORIENTATION" ) );
  EXPECT_FALSE( grid->GetData() );

  const long long nx = asStored->GetDims()[0];
  size_t mismatches = 0, distinct = 0;
  // LAS and RAS differ in the first axis alone, so stored voxel i must reappear at nx - 1 - i:
  // with nx = 10, voxel 0 would move to 9. Every third plane is compared.
  for ( long long k = 0; k < asStored->GetDims()[2]; k += 3 )
    for ( long long j = 0; j < asStored->GetDims()[1]; ++j )
      for ( long long i = 0; i < nx; ++i )
        {
          mismatches += asStored->GetDataAt( i, j, k ) != oriented->GetDataAt( nx - 1 - i, j, k );
          // Counts voxels that differ from their mirror image. If there were none, the comparison
          // above would pass even without a flip.
          distinct += asStored->GetDataAt( i, j, k ) != asStored->GetDataAt( nx - 1 - i, j, k );
        }
  EXPECT_EQ( 0u, mismatches );
  EXPECT_GT( distinct, 1000u ) << "the image must not be symmetric for the flip to show";

  // Voxel 0 of the reoriented grid is the last voxel of the stored row. Both must give the same
  // point, since reorienting changes the numbering of voxels and not where they lie.
  const UniformVolume::CoordinateVectorType a = oriented->IndexToPhysical( plix::Testing::V( 0, 0, 0 ) );
  const UniformVolume::CoordinateVectorType b = asStored->IndexToPhysical( plix::Testing::V( static_cast<double>( nx - 1 ), 0, 0 ) );
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( b[axis], a[axis], 1e-9 ) << "the same voxel keeps its physical place";
}

/// What writing under a name gives, with compressed writing on: the files that appear and what is printed.
struct WriteNameCase
{
  // A plain name is placed in the temporary directory; one with a colon already holds a full path
  // behind its format prefix.
  std::string m_Name;
  std::set<std::string> m_Files;
  std::string m_StdErr;
};

TEST( VolumeIO, ChoosesFormatAndFileNameFromTheNameGiven )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string d = directory.GetPath() + "/";
  const std::string fallback = "Fileformat not recognized; writing single-file NIFTI instead.\n";
  // With compression on, out.nii gains ".gz", while of a header and image pair only the image file
  // does. A known prefix such as "NRRD:" overrides the suffix, so out.nii then keeps its name; an
  // unknown or empty prefix leaves the choice to the suffix. Without a known suffix a NIfTI file
  // is written and a message printed.
  const WriteNameCase cases[] = {
    { "out.nii.gz", { "out.nii.gz" }, "" },
    { "out.nii", { "out.nii.gz" }, "" },
    { "out.img", { "out.hdr", "out.img.gz" }, "" },
    { "out.hdr.gz", { "out.hdr", "out.img.gz" }, "" },
    { "out.hdr", { "out.hdr", "out.img.gz" }, "" },
    { "out.nhdr", { "out.nhdr", "out.raw.gz" }, "" },
    { "out.nrrd", { "out.nrrd" }, "" },
    { "out.mha", { "out.mha" }, "" },
    { "out.gz", { "out.gz" }, fallback },
    { "out", { "out.gz" }, fallback },
    { "NRRD:" + d + "out.nii", { "out.nii" }, "" },
    { "FOO:" + d + "out.hdr", { "out.hdr", "out.img.gz" }, "" },
    { ":" + d + "out.nii", { "out.nii.gz" }, "" },
    { "METAIMAGE:" + d + "out.nii", { "out.nii" }, "" },
  };

  const UniformVolume::SmartPtr volume = VolumeIO::Read( NibabelData + "anatomical.nii" );
  // The file names in the table hold only with compression on, so the test stops here if the
  // surroundings have switched it off.
  ASSERT_TRUE( VolumeIO::GetWriteCompressed() );
  for ( const auto& c : cases )
    {
      // Emptied for each case, so that the listing below shows only the files of this one.
      std::filesystem::remove_all( directory.GetPath() );
      std::filesystem::create_directory( directory.GetPath() );
      const std::string name = ( c.m_Name.find( ':' ) == std::string::npos ) ? d + c.m_Name : c.m_Name;

      plix::Testing::StreamCapture errors( std::cerr );
      VolumeIO::Write( *volume, name );
      EXPECT_EQ( c.m_StdErr, errors.GetText() ) << c.m_Name;

      std::set<std::string> files;
      for ( const auto& entry : std::filesystem::directory_iterator( directory.GetPath() ) )
        files.insert( entry.path().filename() );
      EXPECT_EQ( c.m_Files, files ) << c.m_Name;

      // The front end names every file it writes, first the one to open the image by.
      const std::vector<std::string> named = VolumeIO::GetWrittenFilePaths( name );
      std::set<std::string> namedFiles;
      for ( const std::string& path : named )
        namedFiles.insert( std::filesystem::path( path ).filename() );
      EXPECT_EQ( c.m_Files, namedFiles ) << c.m_Name;
      // The call to front() below needs at least one name.
      ASSERT_FALSE( named.empty() ) << c.m_Name;
      // MetaImage is written only.
      if ( !c.m_Name.ends_with( ".mha" ) && !c.m_Name.starts_with( "METAIMAGE:" ) )
        {
          // Reading through the first name shows that it is the right one to open: out.hdr, for
          // example, and not out.img.gz.
          EXPECT_EQ( volume->GetDims(), VolumeIO::Read( named.front() )->GetDims() ) << c.m_Name;
        }
    }

  // The pair header stays plain next to its compressed image file, and reads back.
  VolumeIO::Write( *volume, d + "out.img" );
  const UniformVolume::SmartPtr pair = VolumeIO::Read( d + "out.hdr" );
  EXPECT_EQ( "NIFTI detached header+image [File]", pair->GetMetaInfo( "FILEFORMAT_ORIGINAL" ) );
  EXPECT_EQ( volume->GetDataAt( static_cast<size_t>( 1234 ) ), pair->GetDataAt( static_cast<size_t>( 1234 ) ) );
}

TEST( VolumeIO, NamesTheFilesItWritesWhenCompressionIsSwitchedOff )
{
  plix::Testing::TemporaryDirectory directory;
  const struct
  {
    const char* m_Name;
    // In the order reported, which the output check relies on. A name that ends in ".gz" keeps it
    // even with compression off, and "out" gets no suffix.
    std::vector<std::string> m_Files;
  } cases[] = {
    { "out.nii", { "out.nii" } },
    { "out.nii.gz", { "out.nii.gz" } },
    { "out.img", { "out.hdr", "out.img" } },
    { "out.hdr", { "out.hdr", "out.img" } },
    { "out.nhdr", { "out.nhdr", "out.raw" } },
    { "out", { "out" } },
  };
  // Each name in a directory of its own, all in one process that has compression switched off.
  std::vector<std::string> argv = { "rewrite-named", NibabelData + "functional.nii" };
  // The probe prints the full paths of the files for each name, one per line, and then an empty
  // line. For out.img these are out.hdr, out.img and the empty line.
  std::string expected;
  for ( size_t n = 0; n < std::size( cases ); ++n )
    {
      const std::string d = directory / std::to_string( n ) + "/";
      argv.push_back( d + cases[n].m_Name );
      for ( const std::string& file : cases[n].m_Files )
        expected += d + file + "\n";
      expected += "\n";
    }
  const plix::Testing::ChildResult result = RunProbe( argv, { { "PLIX_WRITE_UNCOMPRESSED", "" } } );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  // The files to open the images by first.
  EXPECT_EQ( expected, result.m_StdOut );

  for ( size_t n = 0; n < std::size( cases ); ++n )
    {
      std::set<std::string> files;
      for ( const auto& entry : std::filesystem::directory_iterator( directory / std::to_string( n ) ) )
        files.insert( entry.path().filename() );
      // A directory listing has no fixed order, so sets are compared here; the order was checked
      // in the output above.
      EXPECT_EQ( std::set<std::string>( cases[n].m_Files.begin(), cases[n].m_Files.end() ), files ) << cases[n].m_Name;
    }
}

TEST( VolumeIO, WritesRelativePathsUnderTheCurrentDirectoryCreatingDirectories )
{
  plix::Testing::TemporaryDirectory directory;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path( directory.GetPath() );
  // Read after the change of directory, so NibabelData has to be an absolute path.
  const UniformVolume::SmartPtr volume = VolumeIO::Read( NibabelData + "functional.nii" );
  VolumeIO::Write( *volume, "a/b/c.nii" );
  VolumeIO::Write( *volume, plix::FILEFORMAT_ANALYZE_HDR_BIGENDIAN, "d/e/f.hdr" );
  // The checks below build their paths from the temporary directory and do not depend on the
  // current one.
  std::filesystem::current_path( previous );

  EXPECT_TRUE( std::filesystem::exists( directory / "a/b/c.nii.gz" ) );
  // Writing in the Analyze format creates the missing directories but no file, so d/e exists and
  // stays empty.
  EXPECT_TRUE( std::filesystem::is_directory( directory / "d/e" ) );
  EXPECT_TRUE( std::filesystem::is_empty( directory / "d/e" ) );
}

TEST( VolumeIO, RefusesToWriteVolumeWithoutData )
{
  plix::Testing::TemporaryDirectory directory;
  // ReadGrid gives dimensions and spacing without a data array, which is what Write must refuse.
  const UniformVolume::SmartPtr grid = VolumeIO::ReadGrid( NibabelData + "anatomical.nii" );
  plix::Testing::StreamCapture errors( std::cerr );
  VolumeIO::Write( *grid, directory / "grid.nii" );
  EXPECT_EQ( "ERROR: cannot write volume that does not contain any data.\n", errors.GetText() );
  // The refusal has to come before a file is opened, or an empty or partial one would be left
  // behind.
  EXPECT_TRUE( std::filesystem::is_empty( directory.GetPath() ) );
}

TEST( VolumeIO, EnvironmentSwitchesCompressionOffAndKeepsReorientationAtWriting )
{
  EXPECT_EQ( "1\n", RunProbe( { "compressed" } ).m_StdOut );
  // Either variable alone is enough to switch compression off.
  for ( const char* variable : { "PLIX_WRITE_UNCOMPRESSED", "ZEV_WRITE_UNCOMPRESSED" } )
    EXPECT_EQ( "0\n", RunProbe( { "compressed" }, { { variable, "" } } ).m_StdOut ) << variable;

  plix::Testing::TemporaryDirectory directory;
  const auto result
      = RunProbe( { "rewrite", NibabelData + "anatomical.nii", directory / "ras.nii" }, { { "PLIX_LEGACY_WRITE_IMAGES_RAS", "" } } );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;

  // nibabel reads both files independently, so an error shared by this program's reader and writer
  // cannot cancel itself out.
  plix::Testing::NibabelView source, legacy;
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( NibabelData + "anatomical.nii", source ) );
  // Compression is still on in this run of the probe, so ras.nii is written as ras.nii.gz.
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( directory / "ras.nii.gz", legacy ) );
  // The sign of this matrix element tells whether x, which grows to the right, falls or rises
  // along the first voxel axis.
  EXPECT_LT( source.m_Qform[0][0], 0 ) << "the source runs right to left";
  EXPECT_GT( legacy.m_Qform[0][0], 0 ) << "written in the standard orientation, left to right";
  // The voxels must be reordered together with the matrix; a new matrix over the old order would
  // show the image mirrored.
  EXPECT_NE( source.m_DataHash, legacy.m_DataHash );
}

} // namespace
