/*
 * Tests how DICOM files are grouped into stacks, kept in order and turned into volumes with the
 * right geometry, metadata and printed summary. Files pass through a matching step, are added to a
 * stack and are then assembled by WriteImage, either to disk or as a dry run that only returns the
 * volume. Written images are read back with nibabel and compared with pydicom's view of the source
 * files. Edited copies of one CT slice provide the odd positions, orientations and instance
 * numbers. Where messages matter, a stream capture must be in place before the call that prints
 * them.
 */
#include <io/dicom/ImageStackDICOM.h>

#include <system/DebugOutput.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/dicom/DICOMSeriesFixtures.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::ImageFileDICOM;
using plix::ImageStackDICOM;
using plix::UniformVolume;
using plix::Testing::DicomPaths;
using plix::Testing::SeriesCT2;
using plix::Testing::SeriesCT2Files;
using plix::Testing::SeriesCT5N;
using plix::Testing::SeriesCT5NFiles;
using plix::Testing::StackDicomFiles;
using plix::Testing::TemporaryDirectory;

/// Shows the debug output of level 1 while it lives.
class StackTestVerbose
{
public:
  // The old level is read in the initialiser list, before the body overwrites it, so the
  // destructor can restore it even when a failed assertion leaves the test early.
  StackTestVerbose() : m_Level( plix::DebugOutput::GetGlobalLevel() ) { plix::DebugOutput::SetGlobalLevel( 1 ); }
  ~StackTestVerbose() { plix::DebugOutput::SetGlobalLevel( m_Level ); }

private:
  // The global level found at construction, which other tests in the process go on using.
  int m_Level;
};

// Lists the names in the stack's own iteration order, so comparing the result with a list checks
// membership and slice order at once.
std::vector<std::string>
StackTestFileNames( const ImageStackDICOM& stack )
{
  std::vector<std::string> names;
  for ( const auto& file : stack )
    names.push_back( file->GetFileName() );
  return names;
}

/// The written image, which the writer may have compressed.
std::string
StackTestWrittenImage( const std::string& path )
{
  // Prefers the plain name and otherwise assumes the compressed one without looking for it; if
  // neither exists, the script that loads the image fails and reports it.
  return std::filesystem::exists( path ) ? path : path + ".gz";
}

// Checks which files end up together: by acquisition number, with that number ignored, and with
// the orientation check switched off.
TEST( ImageStackDICOM, GroupsTheCTSlicesByAcquisition )
{
  // The order is shuffled on purpose. Slice 3353 of acquisition 2 comes first, so that acquisition
  // forms the first stack, while the names inside each stack must still come out in instance
  // order.
  const std::vector<std::string> paths = DicomPaths( SeriesCT5N, { "3353", "2062", "3023", "2392", "2693" } );

  const std::vector<ImageStackDICOM> byAcquisition = StackDicomFiles( paths, 1e-5 );
  ASSERT_EQ( 2u, byAcquisition.size() );
  EXPECT_EQ( ( std::vector<std::string>{ "3023", "3353" } ), StackTestFileNames( byAcquisition[0] ) );
  EXPECT_EQ( ( std::vector<std::string>{ "2062", "2392", "2693" } ), StackTestFileNames( byAcquisition[1] ) );

  // The last argument ignores the acquisition number, which joins both acquisitions into one stack
  // of five slices.
  const std::vector<ImageStackDICOM> all = StackDicomFiles( paths, 1e-5, false, true );
  ASSERT_EQ( 1u, all.size() );
  EXPECT_EQ( SeriesCT5NFiles, StackTestFileNames( all[0] ) );

  // The Philips slices of one series are tilted against each other: only without the orientation check do they
  // form one stack.
  const std::vector<std::string> philips = DicomPaths( plix::Testing::SeriesMR700, plix::Testing::SeriesMR700Files );
  EXPECT_EQ( 7u, StackDicomFiles( philips, 1e-5 ).size() );
  EXPECT_EQ( 1u, StackDicomFiles( philips, 1e-5, true ).size() );
}

// Tries candidate files against a stack of one base file. The edited copies differ from the base
// in position, orientation, acquisition number or directory, so a case shows which of these
// decides the match.
TEST( ImageStackDICOM, MatchesFilesOfOneSeriesAtDifferentPositions )
{
  TemporaryDirectory directory;
  std::filesystem::create_directory( directory / "other" );
  const std::string source = SeriesCT5N + "2062";
  const std::vector<std::string> straight = { "00200037", "DS", "1\\0\\0\\0\\1\\0" };
  // Builds the edit that sets the image position, with coordinates separated by backslashes.
  const auto at = []( const char* position ) { return std::vector<std::string>{ "00200032", "DS", position }; };
  const std::vector<plix::Testing::PydicomEdit> edits = {
    { source, directory / "base", { straight, at( "0\\0\\0" ) } },
    { source, directory / "tilted", { { "00200037", "DS", "1\\0\\0\\0\\1\\0.25" }, at( "0\\0\\1" ) } },
    { source, directory / "samePosition", { straight, at( "0\\0\\0" ) } },
    { source, directory / "sameByValue", { straight, at( "0\\0\\0.0" ) } },
    { source, directory / "acquisition", { straight, at( "0\\0\\2" ), { "00200012", "IS", "7" } } },
    { source, directory / "other/elsewhere", { straight, at( "0\\0\\3" ) } },
    { source, directory / "unparsable", { { "00200037", "DS", "1\\0\\0" }, at( "0\\0\\4" ) } },
  };
  ASSERT_NO_FATAL_FAILURE( plix::Testing::MakePydicomEdits( edits ) );

  const ImageFileDICOM::SmartConstPtr base( new ImageFileDICOM( edits[0].m_Target ) );
  ImageStackDICOM stack( 1e-5 );
  EXPECT_TRUE( stack.Match( *base ) ) << "an empty stack takes every file";
  stack.AddImageFile( base );

  const struct
  {
    const char* m_Name;
    // The bound is inclusive: the tilted file differs by 0.25 in one orientation component, so it
    // matches at 0.25 and is refused at 0.2499. With the orientation check disabled, even a
    // tolerance of 0 lets it in.
    double m_Tolerance;
    bool m_DisableCheckOrientation;
    // Affects the acquisition number alone: the file in another directory is refused even with
    // this set.
    bool m_IgnoreAcquisitionNumber;
    // A position that is already taken is refused, but the comparison goes by text: "0\0\0.0"
    // counts as different from "0\0\0", so sameByValue is accepted.
    bool m_Match;
  } cases[] = {
    { "tilted", 0.25, false, false, true },      { "tilted", 0.2499, false, false, false },
    { "tilted", 0, true, false, true },          { "samePosition", 1e-5, false, false, false },
    { "sameByValue", 1e-5, false, false, true }, { "acquisition", 1e-5, false, false, false },
    { "acquisition", 1e-5, false, true, true },  { "other/elsewhere", 1e-5, false, true, false },
  };
  for ( const auto& c : cases )
    {
      const ImageFileDICOM file( directory / c.m_Name );
      EXPECT_EQ( c.m_Match, stack.Match( file, c.m_Tolerance, c.m_DisableCheckOrientation, c.m_IgnoreAcquisitionNumber ) )
          << c.m_Name << " with tolerance " << c.m_Tolerance;
    }
  // The file itself belongs to the series; only the stack knows the position is taken.
  EXPECT_TRUE( base->Match( ImageFileDICOM( directory / "samePosition" ), 1e-5 ) );

  const ImageFileDICOM unparsable( directory / "unparsable" );
  // Capturing begins after the file is read, so the expected text comes from the match alone.
  // Three orientation values where six are needed give an error message and no match, even at a
  // tolerance of 1.
  plix::Testing::StreamCapture capture( std::cerr );
  EXPECT_FALSE( stack.Match( unparsable, 1 ) );
  EXPECT_EQ( "ERROR: unable to parse image orientation from '1\\0\\0'\n", capture.GetText() );
}

// Checks that a stack sorts by instance number, whatever the order of arrival, and keeps files
// with equal numbers in the order they came.
TEST( ImageStackDICOM, KeepsInstanceOrderAndOrderOfArrival )
{
  TemporaryDirectory directory;
  // The order here is the order of adding. Instance 2 occurs twice, and "secondAgain" must stay
  // behind "second"; the jump from 3 to 9 shows that gaps in the numbering do no harm.
  const std::vector<std::pair<const char*, const char*>> files
      = { { "third", "3" }, { "first", "1" }, { "second", "2" }, { "secondAgain", "2" }, { "last", "9" } };
  std::vector<plix::Testing::PydicomEdit> edits;
  for ( const auto& [name, instance] : files )
    edits.push_back( { SeriesCT5N + "2062", directory / name, { { "00200013", "IS", instance } } } );
  ASSERT_NO_FATAL_FAILURE( plix::Testing::MakePydicomEdits( edits ) );

  ImageStackDICOM stack( 1e-5 );
  // The files are added without asking Match first: they are copies of one slice at one position,
  // so Match would refuse them after the first.
  for ( const auto& edit : edits )
    stack.AddImageFile( ImageFileDICOM::SmartConstPtr( new ImageFileDICOM( edit.m_Target ) ) );
  EXPECT_EQ( ( std::vector<std::string>{ "first", "second", "secondAgain", "third", "last" } ), StackTestFileNames( stack ) );
}

// Checks how the pattern of slice acquisition and the time for one slice are worked out from the
// slice times alone.
TEST( ImageStackDICOM, TellsTheSliceOrderFromTheSliceTimes )
{
  const struct
  {
    // Acquisition time of each slice, indexed by slice position and not by the order of
    // acquisition.
    std::vector<double> m_Times;
    // The times 0, 200, 100, 300 mean that slices 0, 2, 1, 3 were taken in turn, which is ALT-INC.
    // With 200, 0, 300, 100 the second slice comes first, giving ALT-INC2.
    const char* m_Order;
    // The gap between two slices taken one after the other, not between neighbours in space: 100
    // for the times 0, 200, 100, 300.
    double m_Duration;
  } cases[] = {
    { { 0, 100, 200, 300 }, "SEQ-INC", 100 },
    { { 300, 200, 100, 0 }, "SEQ-DEC", 100 },
    { { 0, 200, 100, 300 }, "ALT-INC", 100 },
    { { 200, 0, 300, 100 }, "ALT-INC2", 100 },
    { { 300, 100, 200, 0 }, "ALT-DEC", 100 },
    { { 100, 300, 0, 200 }, "ALT-DEC2", 100 },
    { { 0, 60, 120, 30, 90 }, "ALT-INC", 30 },
    { { 90, 30, 120, 60, 0 }, "ALT-DEC", 30 },
    { { 50, 0, 100 }, "ALT-DEC2", 50 },
    { { 7 }, "", 0 },
    { {}, "", 0 },
  };
  for ( const auto& c : cases )
    {
      std::string order;
      double duration = 0;
      const bool found = ImageStackDICOM::GetSliceOrder( c.m_Times, order, duration );
      // An order needs at least two times. For one time or none the function returns false, with
      // an empty name and a duration of 0.
      EXPECT_EQ( c.m_Times.size() > 1, found ) << testing::PrintToString( c.m_Times );
      EXPECT_EQ( c.m_Order, order ) << testing::PrintToString( c.m_Times );
      EXPECT_DOUBLE_EQ( c.m_Duration, duration ) << testing::PrintToString( c.m_Times );
    }
}

/// Voxels of the written image against the DICOM pixels: each pixel's patient position (from position,
/// orientation and pixel spacing) turned into RAS must land on a voxel through nibabel's affine, and that voxel
/// must hold the rescaled pixel value.
const char* const StackTestVoxelOracleScript = R"PY(
import sys
import numpy as np
import nibabel as nib
import pydicom
image = nib.load(sys.argv[1])
data = np.asarray(image.dataobj)
inverse = np.linalg.inv(image.affine)
print('shape', *data.shape)
print('zooms', *[round(float(z), 6) for z in image.header.get_zooms()])
mismatches, worst, hit = 0, 0.0, set()
for path in sys.argv[2:]:
    d = pydicom.dcmread(path)
    pixels = d.pixel_array * float(d.get('RescaleSlope', 1)) + float(d.get('RescaleIntercept', 0))
    origin = np.array(d.ImagePositionPatient, float)
    orientation = np.array(d.ImageOrientationPatient, float)
    rowSpacing, columnSpacing = map(float, d.PixelSpacing)
    for r in range(d.Rows):
        for c in range(d.Columns):
            lps = origin + c * columnSpacing * orientation[:3] + r * rowSpacing * orientation[3:]
            ijk = (inverse @ np.array([-lps[0], -lps[1], lps[2], 1.0]))[:3]
            index = tuple(int(v) for v in np.rint(ijk))
            worst = max(worst, float(np.abs(ijk - np.rint(ijk)).max()))
            hit.add(index)
            if min(index) < 0 or any(i >= s for i, s in zip(index, data.shape)) or data[index] != pixels[r, c]:
                mismatches += 1
print('mismatches', mismatches)
print('worst', worst)
print('covered', len(hit) == data.size)
)PY";

// Writes the five CT slices and has the oracle script place their pixels in the image through its
// affine. This checks orientation, spacing, slice order and rescaled values together.
TEST( ImageStackDICOM, WritesTheCTStackWhereTheSlicesLie )
{
  TemporaryDirectory directory;
  const std::vector<std::string> paths = DicomPaths( SeriesCT5N, SeriesCT5NFiles );
  const std::vector<ImageStackDICOM> stacks = StackDicomFiles( paths, 1e-5, false, true );
  ASSERT_EQ( 1u, stacks.size() );

  const std::string output = directory / "ct5n.nii";
  const UniformVolume::SmartConstPtr volume = stacks[0].WriteImage( output );
  ASSERT_TRUE( volume );
  EXPECT_EQ( 16, volume->GetDims()[0] );
  EXPECT_EQ( 16, volume->GetDims()[1] );
  EXPECT_EQ( 5, volume->GetDims()[2] );
  EXPECT_DOUBLE_EQ( 2.5, volume->m_Delta[2] );

  // The script takes the image as its first argument and the DICOM files after it. The image name
  // is resolved only now, because the written file may carry ".gz".
  std::vector<std::string> argv = { "/usr/bin/python3", "-c", StackTestVoxelOracleScript, StackTestWrittenImage( output ) };
  argv.insert( argv.end(), paths.begin(), paths.end() );
  const plix::Testing::ChildResult oracle = plix::Testing::RunChild( argv );
  ASSERT_EQ( 0, oracle.m_ExitCode ) << oracle.m_StdErr;
  std::istringstream lines( oracle.m_StdOut );
  std::string key, covered;
  // The starting values are ones the checks reject: -1 mismatches, a worst distance of 1 and an
  // empty coverage text. Output that breaks off early therefore fails and is not taken for
  // success.
  int shape[3] = { 0, 0, 0 }, mismatches = -1;
  double zooms[3] = { 0, 0, 0 }, worst = 1;
  // The script puts a label before each group of numbers; the repeated reads into key skip these
  // labels, so this chain has to follow the order of the script's print calls.
  lines >> key >> shape[0] >> shape[1] >> shape[2] >> key >> zooms[0] >> zooms[1] >> zooms[2] >> key >> mismatches >> key >> worst >> key
      >> covered;
  EXPECT_EQ( 16, shape[0] );
  EXPECT_EQ( 16, shape[1] );
  EXPECT_EQ( 5, shape[2] );
  EXPECT_NEAR( 0.488281, zooms[0], 1e-6 );
  EXPECT_NEAR( 0.488281, zooms[1], 1e-6 );
  EXPECT_NEAR( 2.5, zooms[2], 1e-6 );
  EXPECT_EQ( 0, mismatches );
  // The largest distance of a pixel from the nearest voxel centre, measured in voxels; it catches
  // small shifts that rounding to an index would hide.
  EXPECT_LT( worst, 1e-4 );
  // True when the number of different voxels hit equals the image size, here 16 * 16 * 5 = 1280.
  // As the five files also have 1280 pixels, each voxel then belongs to exactly one pixel.
  EXPECT_EQ( "True", covered );
}

// Checks that a dry run returns the annotated volume and prints the full summary while the target
// directory stays empty.
TEST( ImageStackDICOM, DryRunAnnotatesAndPrintsButWritesNothing )
{
  TemporaryDirectory directory;
  const std::vector<ImageStackDICOM> stacks = StackDicomFiles( DicomPaths( SeriesCT5N, SeriesCT5NFiles ), 1e-5, false, true );
  ASSERT_EQ( 1u, stacks.size() );

  // The summary is expected at debug level 1, so this object has to exist before WriteImage is
  // called.
  const StackTestVerbose verbose;
  plix::Testing::StreamCapture capture( std::cout );
  const UniformVolume::SmartConstPtr volume
      = stacks[0].WriteImage( directory / "ct5n.nii", ImageStackDICOM::EMBED_STUDYID_STUDYDATE, true );
  ASSERT_TRUE( volume );
  EXPECT_TRUE( std::filesystem::is_empty( directory.GetPath() ) );

  EXPECT_EQ( "2_20010101", volume->GetMetaInfo( "IMAGE_DESCRIPTION" ) );
  // No slice timing keys are set for these CT slices; keys with empty values would not pass.
  EXPECT_FALSE( volume->MetaKeyExists( "IMAGE_SLICEORDER" ) );
  EXPECT_FALSE( volume->MetaKeyExists( "IMAGE_SLICEDURATION" ) );
  EXPECT_FALSE( volume->MetaKeyExists( "IMAGE_SLICE_PEDIRECTION" ) );

  // The whole text is compared, so widths count as well: dimensions are padded to three characters
  // and pixel sizes have four decimals. The stack mixes acquisitions 1 and 2, and the summary
  // shows the 1 of its first slice. TR and TE appear as bare units.
  EXPECT_EQ( "\nImage size:  16x 16x  5 pixels\nPixel size: 0.4883x0.4883x2.5000 mm\n\n"
             "DICOM Information: \n"
             "  Description:   SmartScore - Gated 0.5 sec\n"
             "  Series:        1.3.6.1.4.1.5962.1.1.0.0.0.1194734704.16302.0.6\n"
             "  Study:         1.3.6.1.4.1.5962.1.1.0.0.0.1194734704.16302.0.1\n"
             "  Acquisition:   1\n"
             "  TR / TE:       ms / ms\n"
             "  Position:      -72.199997\\-143.000000\\8.762500\n"
             "  Orientation:   1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000\n"
             "  Raw Data Type: unknown\n"
             "\nImage List:\n2062 2392 2693 3023 3353 \n"
                 + std::string( 52, '=' ) + "\n",
             capture.GetText() );

  const struct
  {
    ImageStackDICOM::EmbedInfoEnum m_Embed;
    const char* m_Description;
  } embeddings[]
      = { { ImageStackDICOM::EMBED_PATIENTNAME, "Doe^Peter" }, { ImageStackDICOM::EMBED_SERIESDESCR, "SmartScore - Gated 0.5 sec" } };
  // The same stack is written again with other choices, so WriteImage must build its description
  // anew and carry nothing over from an earlier call.
  for ( const auto& e : embeddings )
    EXPECT_EQ( e.m_Description, stacks[0].WriteImage( "", e.m_Embed, true )->GetMetaInfo( "IMAGE_DESCRIPTION" ) );
  // Without embedding, the key itself is missing; it is not present with an empty text.
  EXPECT_FALSE( stacks[0].WriteImage( "", ImageStackDICOM::EMBED_NONE, true )->MetaKeyExists( "IMAGE_DESCRIPTION" ) );
}

// Checks that four unevenly spaced slices give no volume and no file, but still an error message
// and the DICOM part of the summary.
TEST( ImageStackDICOM, RefusesUnevenSlicesAndStillPrintsTheSummary )
{
  TemporaryDirectory directory;
  const std::vector<ImageStackDICOM> stacks = StackDicomFiles( DicomPaths( SeriesCT2, SeriesCT2Files ), 1e-5, false, true );
  ASSERT_EQ( 1u, stacks.size() );

  const StackTestVerbose verbose;
  plix::Testing::StreamCapture out( std::cout ), errors( std::cerr );
  // This is a real write and not a dry run, so the empty directory checked next shows that the
  // refusal comes before any output.
  EXPECT_FALSE( stacks[0].WriteImage( directory / "ct2.nii" ) );
  EXPECT_TRUE( std::filesystem::is_empty( directory.GetPath() ) );

  // The error message names the directory without the trailing slash that the constant has.
  const std::string seriesDirectory = SeriesCT2.substr( 0, SeriesCT2.size() - 1 );
  EXPECT_EQ( "ERROR: not a uniform volume (error = 201.25)\nERROR: volume assembly failed in directory " + seriesDirectory + "\n",
             errors.GetText() );
  // Position 0 means that the output begins with the DICOM information: the image and pixel sizes,
  // which need a volume, are not printed before it.
  EXPECT_EQ( 0u, out.GetText().find( "DICOM Information: \n" ) ) << out.GetText();
  EXPECT_NE( std::string::npos, out.GetText().find( "  Acquisition:   4\n" ) );
  EXPECT_NE( std::string::npos, out.GetText().find( "\nImage List:\n17106 17136 17166 17196 \n" ) );
}

// Checks that non-finite positions and zero pixel sizes are refused with a message naming the
// offending file. Finally the same slices are rewritten with usable geometry, to show that the
// geometry alone caused the refusal.
TEST( ImageStackDICOM, RefusesSeriesOfDegenerateGeometryNamingTheFile )
{
  TemporaryDirectory directory;
  const std::string source = SeriesCT5N + "2062";
  const std::vector<std::string> straight = { "00200037", "DS", "1\\0\\0\\0\\1\\0" };
  const auto at = []( const char* position ) { return std::vector<std::string>{ "00200032", "DS", position }; };
  // Sets both pixel spacings to 0, while the positions of the slices stay regular.
  const std::vector<std::string> flat = { "00280030", "DS", "0\\0" };
  const struct
  {
    const char* m_Case;
    std::vector<const char*> m_Positions;
    bool m_Flat;
    /// The file that is refused, and why.
    int m_File;
    // The end of the expected message. It gives the offending values as well as the rule, e.g.
    // "(0, 0, inf)" for the second file of the first case.
    std::string m_Error;
  } cases[] = {
    { "infinite", { "0\\0\\0", "0\\0\\inf" }, false, 1, "image position (0, 0, inf); every coordinate must be finite" },
    { "nan", { "0\\0\\0", "0\\0\\nan", "0\\0\\2" }, false, 1, "image position (0, 0, nan); every coordinate must be finite" },
    { "flat", { "0\\0\\0", "0\\0\\1", "0\\0\\2" }, true, 0, "pixel size 0 x 0; both must be finite and above 0" },
  };
  std::vector<plix::Testing::PydicomEdit> edits;
  for ( const auto& c : cases )
    {
      // The edit script saves into this directory and does not create it. A directory for each
      // case also keeps the files of different cases out of one stack.
      std::filesystem::create_directory( directory / c.m_Case );
      for ( size_t slice = 0; slice < c.m_Positions.size(); ++slice )
        {
          std::vector<std::vector<std::string>> changes = { straight, at( c.m_Positions[slice] ) };
          if ( c.m_Flat )
            changes.push_back( flat );
          edits.push_back( { source, directory / ( std::string( c.m_Case ) + "/" + std::to_string( slice ) ), changes } );
        }
    }
  ASSERT_NO_FATAL_FAILURE( plix::Testing::MakePydicomEdits( edits ) );

  for ( const auto& c : cases )
    {
      const std::string series = directory / c.m_Case;
      std::vector<std::string> paths;
      for ( size_t slice = 0; slice < c.m_Positions.size(); ++slice )
        paths.push_back( series + "/" + std::to_string( slice ) );
      // Capturing starts before the files are read and stacked, so these steps must print nothing
      // of their own: the text expected below comes from WriteImage alone.
      plix::Testing::StreamCapture errors( std::cerr );
      const std::vector<ImageStackDICOM> stacks = StackDicomFiles( paths, 1e-5 );
      // The degenerate files still match each other and form one stack, so the refusal has to come
      // from the assembly of the volume.
      ASSERT_EQ( 1u, stacks.size() ) << c.m_Case;
      EXPECT_FALSE( stacks[0].WriteImage( "", ImageStackDICOM::EMBED_NONE, true ) ) << c.m_Case;
      EXPECT_EQ( "ERROR: " + series + "/" + std::to_string( c.m_File ) + ": Degenerate slice geometry: " + c.m_Error
                     + "\nERROR: volume assembly failed in directory " + series + "\n",
                 errors.GetText() )
          << c.m_Case;
    }

  // The same files at finite positions with their pixel spacing stack.
  const std::string series = directory / "flat";
  // The list is reused for a second round that overwrites the three files of the "flat" case, now
  // without the edit that sets the spacing to 0.
  edits.clear();
  // The positions come from entry 2 of the table, the "flat" case, with z at 0, 1 and 2. A new
  // case placed before it would change which positions are used here.
  for ( int slice = 0; slice < 3; ++slice )
    edits.push_back( { source, series + "/" + std::to_string( slice ), { straight, at( cases[2].m_Positions[slice] ) } } );
  ASSERT_NO_FATAL_FAILURE( plix::Testing::MakePydicomEdits( edits ) );
  plix::Testing::StreamCapture errors( std::cerr );
  const std::vector<ImageStackDICOM> stacks = StackDicomFiles( { series + "/0", series + "/1", series + "/2" }, 1e-5 );
  ASSERT_EQ( 1u, stacks.size() );
  const UniformVolume::SmartConstPtr volume = stacks[0].WriteImage( "", ImageStackDICOM::EMBED_NONE, true );
  ASSERT_TRUE( volume ) << errors.GetText();
  std::ostringstream grid;
  // Streams print six significant digits by default, so the spacing is compared as 0.488281. The
  // slice distance of 1 follows from the positions 0, 1 and 2.
  grid << volume->GetDims()[0] << " " << volume->GetDims()[1] << " " << volume->GetDims()[2] << " " << volume->m_Delta[0] << " "
       << volume->m_Delta[1] << " " << volume->m_Delta[2];
  EXPECT_EQ( "16 16 3 0.488281 0.488281 1", grid.str() );
}

/// What nibabel reads of the slice timing in a NIfTI header.
const char* const StackTestSliceTimingScript = R"PY(
import sys
import nibabel as nib
header = nib.load(sys.argv[1]).header
print(int(header['slice_code']), repr(float(header['slice_duration'])), *header.get_dim_info())
)PY";

// Follows the slice timing of one mosaic file from the metadata of the volume into the NIfTI
// header, as nibabel reads it back.
TEST( ImageStackDICOM, WritesTheSliceTimingOfTheDiffusionMosaic )
{
  TemporaryDirectory directory;
  const std::string mosaic = plix::Testing::GunzipNibabelFile( "siemens_dwi_1000.dcm.gz", directory );
  // A mosaic holds all its slices in one file, so a stack of a single file must give a volume of
  // 48 slices.
  const std::vector<ImageStackDICOM> stacks = StackDicomFiles( { mosaic }, 1e-5 );
  ASSERT_EQ( 1u, stacks.size() );

  const std::string output = directory / "dwi.nii";
  const UniformVolume::SmartConstPtr volume = stacks[0].WriteImage( output );
  ASSERT_TRUE( volume );
  EXPECT_EQ( 48, volume->GetDims()[2] );
  EXPECT_EQ( "SEQ-DEC", volume->GetMetaInfo( "IMAGE_SLICEORDER" ) );
  // The metadata hold milliseconds, while the header value checked below is in seconds: 138.085
  // becomes 0.138085.
  EXPECT_EQ( "138.085", volume->GetMetaInfo( "IMAGE_SLICEDURATION" ) );
  EXPECT_EQ( "COL", volume->GetMetaInfo( "IMAGE_SLICE_PEDIRECTION" ) );

  const plix::Testing::ChildResult oracle
      = plix::Testing::RunChild( { "/usr/bin/python3", "-c", StackTestSliceTimingScript, StackTestWrittenImage( output ) } );
  ASSERT_EQ( 0, oracle.m_ExitCode ) << oracle.m_StdErr;
  std::istringstream fields( oracle.m_StdOut );
  int sliceCode = 0;
  double sliceDuration = 0;
  // Read as text because nibabel returns None for a dimension that is not set; a number would not
  // tell this apart from a failed read.
  std::string frequency, phase, slice;
  fields >> sliceCode >> sliceDuration >> frequency >> phase >> slice;
  EXPECT_EQ( 2, sliceCode ) << "NIfTI's code of a sequential descending acquisition";
  EXPECT_NEAR( 0.138085, sliceDuration, 1e-7 );
  EXPECT_EQ( "0", frequency );
  // The axes count from 0, so the phase-encoding direction "COL" of the metadata appears as axis
  // 1, with frequency on axis 0 and slices on axis 2.
  EXPECT_EQ( "1", phase );
  EXPECT_EQ( "2", slice );
}

} // namespace
