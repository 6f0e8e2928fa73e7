/*
 * Checks how ImagePreprocessor turns command line options into a processed copy of an image and a
 * settings record. Most tests build a PreprocessorTestPair from option words, which parses them at
 * once, then pass a synthetic image to GetProcessedImage and inspect the copy's values, data class
 * and crop region. The input must stay as it was, since the processing belongs to the copy.
 * Options are registered before parsing, and parsing comes before processing. Settings are
 * compared as the exact text of the written section, and malformed crop text is tried in a child
 * process whose exit code and output can be observed.
 */
#include <registration/framework/ImagePreprocessor.h>

#include <io/archive/ClassStreamOutput.h>

#include <system/CommandLine.h>
#include <system/ExitException.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/registration/imagepair/ImagePairTestHelpers.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::ImagePreprocessor;
using plix::UniformVolume;

/// Both preprocessors of an image pair, configured from option words as a program's command line would be.
struct PreprocessorTestPair
{
  // The second argument ends the option names, as in --crop-index-ref, and names the settings
  // section; the first appears in error messages.
  ImagePreprocessor m_Reference{ "Reference", "ref" };
  ImagePreprocessor m_Floating{ "Floating", "flt" };
  // m_Argv points into the strings of m_Words, so m_Words must not change once the pointers are
  // taken, and a copy of this struct would still point into the original.
  std::vector<std::string> m_Words;
  std::vector<const char*> m_Argv;
  plix::CommandLine m_CommandLine;

  explicit PreprocessorTestPair( const std::vector<std::string>& options ) : m_Words( options )
  {
    // The program name has to go in before the loop below takes its pointers, because an insertion
    // moves the strings.
    m_Words.insert( m_Words.begin(), "preprocess" );
    for ( const std::string& word : m_Words )
      m_Argv.push_back( word.c_str() );
    m_Reference.AttachToCommandLine( m_CommandLine );
    m_Floating.AttachToCommandLine( m_CommandLine );
    // Both preprocessors are attached by now, so a single parse sees the options of both images.
    m_CommandLine.Parse( static_cast<int>( m_Argv.size() ), m_Argv.data() );
  }
};

/// A grey image of the given grid whose value rises with the voxel offset.
UniformVolume::SmartPtr
PreprocessorTestRamp( const long long nx, const long long ny, const long long nz, const double delta )
{
  // The generator receives physical coordinates, so the division by delta turns the sum back into
  // the voxel offset. With nx = 6 and delta = 1.5, voxel (2,1,0) gives (3 + 6 * 1.5) / 1.5 = 8.
  return plix::Testing::MakeImage( nx, ny, nz, delta, plix::TYPE_FLOAT,
                                   [=]( const double x, const double y, const double z ) { return ( x + nx * ( y + ny * z ) ) / delta; } );
}

/// The text of a settings section written by the preprocessor.
std::string
PreprocessorTestSettingsText( const ImagePreprocessor& preprocessor )
{
  const plix::Testing::TemporaryDirectory directory;
  const std::string path = directory.GetPath() + "/settings";
  {
    // The inner block ends the stream's life before the file is read, so the text is complete by
    // then.
    plix::ClassStreamOutput stream( path, plix::ClassStreamOutput::CREATE_PLAIN );
    // An ASSERT macro cannot be used here, as it needs a function that returns void.
    EXPECT_TRUE( stream.IsValid() );
    preprocessor.WriteSettings( stream );
  }
  std::ifstream file( path );
  // If the section is absent, find returns npos and the substr below throws std::out_of_range, so
  // a lost record cannot pass as an empty one.
  std::string text( ( std::istreambuf_iterator<char>( file ) ), std::istreambuf_iterator<char>() );
  // Only the section: the archive's identification line does not belong to the preprocessor.
  return text.substr( text.find( "preprocessing_" ) );
}

// Formats a region as its lower corner, a space and its upper corner, so that a failed comparison
// shows all six numbers at once. An uncropped 6x5x4 grid reads "0,0,0 6,5,4", because the upper
// corner is exclusive.
std::string
PreprocessorTestRegion( const UniformVolume::RegionType& region )
{
  std::ostringstream text;
  text << region.From()[0] << "," << region.From()[1] << "," << region.From()[2] << " " << region.To()[0] << "," << region.To()[1] << ","
       << region.To()[2];
  return text.str();
}

TEST( ImagePreprocessor, WithoutOptionsReturnsAnUnchangedCopyAndRecordsOnlyTheGreyDataClass )
{
  const UniformVolume::SmartPtr input = PreprocessorTestRamp( 6, 5, 4, 1.5 );
  input->SetOffset( plix::Testing::V( 3, -2, 1 ) );
  PreprocessorTestPair pair( {} );

  const UniformVolume::SmartPtr output = pair.m_Reference.GetProcessedImage( input.GetPtr() );
  // Distinct data arrays are what allows later steps to change the copy without touching the
  // input.
  ASSERT_NE( input->GetData().GetPtr(), output->GetData().GetPtr() );
  EXPECT_TRUE( output->GridMatches( *input ) );
  EXPECT_EQ( "0,0,0 6,5,4", PreprocessorTestRegion( output->CropRegion() ) );
  EXPECT_EQ( plix::DATACLASS_GREY, output->GetData()->GetDataClass() );
  EXPECT_FALSE( output->GetData()->GetPaddingFlag() );
  for ( size_t n = 0; n < input->GetNumberOfPixels(); ++n )
    EXPECT_EQ( input->GetDataAt( n ), output->GetDataAt( n ) ) << n;

  // The data class is recorded even when no option names it.
  EXPECT_EQ( "preprocessing_ref {\n\tdataclass \"GreyLevel\"\n}\n", PreprocessorTestSettingsText( pair.m_Reference ) );
}

TEST( ImagePreprocessor, CropsByIndexAndByWorldCoordinates )
{
  // The upper corner of the index region is exclusive, whereas the world region ends at a
  // coordinate that still belongs to the crop. A whole 64-voxel axis with spacing 1 therefore
  // reads 64 in one and 63 in the other.
  struct Case
  {
    std::vector<std::string> m_Options;
    long long m_Dims[3];
    double m_Delta;
    // Not compared in a case that expects a refusal, since no image is returned there.
    std::string m_IndexRegion;
    // Leaving this empty marks a case whose crop region must be refused.
    std::string m_WorldRegion;
  };
  // A negative upper index n becomes size + n + 1: with size 9, -3 gives 7, and with size 20, -10
  // gives 11. The value -100 gives -79, which is clamped to 0 and leaves no voxels. World
  // coordinates are divided by the spacing and rounded down, and the upper one then gets 1 added:
  // 47.5 / 10 gives voxel 4 and the bound 5. A negative upper world value is added to the extent
  // (size - 1) * spacing, so -10 on 21 voxels of 10 means 200 - 10 = 190.
  const Case cases[] = {
    // -1 as an upper corner means up to and including the last voxel.
    { { "--crop-index-ref", "0,0,0,-1,-1,-1" }, { 64, 64, 40 }, 1, "0,0,0 64,64,40", "0,0,0 63,63,39" },
    { { "--crop-index-ref", "10,10,10,-1,-1,-1" }, { 64, 64, 40 }, 1, "10,10,10 64,64,40", "10,10,10 63,63,39" },
    { { "--crop-index-ref", "2,3,4,5,-3,-10" }, { 8, 9, 20 }, 1, "2,3,4 5,7,11", "2,3,4 4,6,10" },
    // Corners outside the grid are clamped onto it.
    { { "--crop-index-ref", "-5,3,2,100,-2,-100" }, { 8, 9, 20 }, 1, "0,3,0 8,8,0", "" },
    { { "--crop-index-ref", "-5,3,2,100,-2,30" }, { 8, 9, 20 }, 1, "0,3,2 8,8,20", "0,3,2 7,7,19" },
    // Negative upper world values count back from the physical extent.
    { { "--crop-world-ref", "10,10,10,-10,-10,-10" }, { 21, 21, 21 }, 10, "1,1,1 20,20,20", "10,10,10 190,190,190" },
    { { "--crop-world-ref", "0,0,0,-10,-10,-10" }, { 11, 11, 6 }, 10, "0,0,0 10,10,5", "0,0,0 90,90,40" },
    { { "--crop-world-ref", "12.5,0,5,47.5,30,-0.5" }, { 11, 11, 6 }, 10, "1,0,0 5,4,5", "12.5,0,5 47.5,30,49.5" },
  };

  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Options[1] );
      PreprocessorTestPair pair( c.m_Options );
      const UniformVolume::SmartPtr input = PreprocessorTestRamp( c.m_Dims[0], c.m_Dims[1], c.m_Dims[2], c.m_Delta );
      if ( c.m_WorldRegion.empty() )
        {
          const plix::Testing::StreamCapture errors( std::cerr );
          EXPECT_THROW( pair.m_Reference.GetProcessedImage( input.GetPtr() ), plix::ExitException );
          // A position of 0 demands that the message comes first in the output.
          EXPECT_EQ( 0u, errors.GetText().find( "ERROR: the crop region of the Reference image is empty" ) ) << errors.GetText();
          continue;
        }

      const UniformVolume::SmartPtr output = pair.m_Reference.GetProcessedImage( input.GetPtr() );
      EXPECT_EQ( c.m_IndexRegion, PreprocessorTestRegion( output->CropRegion() ) );
      // For an index crop these are the coordinates of the first and last voxel kept; for a world
      // crop they are the option's own values, even between voxels, such as 12.5.
      const UniformVolume::CoordinateRegionType world = output->GetHighResCropRegion();
      std::ostringstream worldText;
      worldText << world.From()[0] << "," << world.From()[1] << "," << world.From()[2] << " " << world.To()[0] << "," << world.To()[1]
                << "," << world.To()[2];
      EXPECT_EQ( c.m_WorldRegion, worldText.str() );
      // The crop region is set on the copy alone; the input still covers its whole grid.
      EXPECT_EQ( "0,0,0 " + std::to_string( c.m_Dims[0] ) + "," + std::to_string( c.m_Dims[1] ) + "," + std::to_string( c.m_Dims[2] ),
                 PreprocessorTestRegion( input->CropRegion() ) );
    }
}

TEST( ImagePreprocessor, AutomaticCropShrinksTheWorldCropToTheBrightVoxels )
{
  // A bright box inside a dark image: the automatic crop within the world crop finds the part of the box that
  // lies inside it, and the world crop region afterwards describes that crop instead of the option's box.
  const UniformVolume::SmartPtr input = plix::Testing::MakeImage( 12, 10, 8, 2.0, plix::TYPE_SHORT, []( double x, double y, double z ) {
    // These are physical coordinates with spacing 2 and inclusive limits, so x from 6 to 14 means
    // voxels 3 to 7.
    return ( x >= 6 && x <= 14 && y >= 4 && y <= 12 && z >= 2 && z <= 8 ) ? 100 : 5;
  } );
  // The threshold of 50 separates the background value 5 from the box value 100. The world crop
  // ends 1 before the physical extent, at x = 22 - 1 = 21, and so contains the whole box.
  PreprocessorTestPair pair( { "--crop-world-flt", "0,0,0,-1,-1,-1", "--crop-thresh-flt", "50" } );
  const UniformVolume::SmartPtr output = pair.m_Floating.GetProcessedImage( input.GetPtr() );
  // Bright voxels run from 3 to 7, 2 to 6 and 1 to 4; the exclusive upper corner is one more on
  // each axis.
  EXPECT_EQ( "3,2,1 8,7,5", PreprocessorTestRegion( output->CropRegion() ) );
  EXPECT_EQ( 6, output->GetHighResCropRegion().From()[0] );
  // The last bright voxel along x is 7, at 7 * 2 = 14, so the world region ends on that voxel and
  // not at the exclusive index bound.
  EXPECT_EQ( 14, output->GetHighResCropRegion().To()[0] );

  // Nothing above the threshold leaves nothing to register.
  PreprocessorTestPair dark( { "--crop-thresh-flt", "500" } );
  const plix::Testing::StreamCapture errors( std::cerr );
  EXPECT_THROW( dark.m_Floating.GetProcessedImage( input.GetPtr() ), plix::ExitException );
  EXPECT_NE( std::string::npos, errors.GetText().find( "ERROR: the crop region of the Floating image is empty" ) );
}

TEST( ImagePreprocessor, AppliesClassPaddingAndThresholdsToTheValues )
{
  struct Case
  {
    // The trace message reads the first two words, so a case needs at least two.
    std::vector<std::string> m_Options;
    // Value of the copy at the offsets 0, 1, ..., 5 of a ramp 0, 10, ..., 50; NaN for missing data.
    double m_Values[6];
    plix::DataClass m_DataClass;
  };
  // NaN stands for missing data in the table, which works because no case expects NaN as a real
  // value.
  const double missing = std::numeric_limits<double>::quiet_NaN();
  // Thresholds clamp and do not remove: with 15 and 35, the values 0 and 10 rise to 15 while 40
  // and 50 fall to 35. The combined padding case fixes the order of the steps. If the maximum of
  // 15 were applied first, the 20 would already be 15 and the padding value 20 would match
  // nothing. The class word "colour" is accepted and gives DATACLASS_UNKNOWN.
  const Case cases[] = {
    { { "--thresh-max-ref", "25" }, { 0, 10, 20, 25, 25, 25 }, plix::DATACLASS_GREY },
    { { "--thresh-min-ref", "25" }, { 25, 25, 25, 30, 40, 50 }, plix::DATACLASS_GREY },
    { { "--thresh-min-ref", "15", "--thresh-max-ref", "35" }, { 15, 15, 20, 30, 35, 35 }, plix::DATACLASS_GREY },
    { { "--pad-ref", "20" }, { 0, 10, missing, 30, 40, 50 }, plix::DATACLASS_GREY },
    // The thresholds come after padding and leave missing data alone.
    { { "--pad-ref", "20", "--thresh-max-ref", "15" }, { 0, 10, missing, 15, 15, 15 }, plix::DATACLASS_GREY },
    { { "--class-ref", "label" }, { 0, 10, 20, 30, 40, 50 }, plix::DATACLASS_LABEL },
    { { "--class-ref", "colour" }, { 0, 10, 20, 30, 40, 50 }, plix::DATACLASS_UNKNOWN },
  };

  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Options[0] + " " + c.m_Options[1] );
      const UniformVolume::SmartPtr input
          = plix::Testing::MakeImage( 6, 1, 1, 1.0, plix::TYPE_SHORT, []( const double x, double, double ) { return 10 * x; } );
      PreprocessorTestPair pair( c.m_Options );
      const UniformVolume::SmartPtr output = pair.m_Reference.GetProcessedImage( input.GetPtr() );
      EXPECT_EQ( c.m_DataClass, output->GetData()->GetDataClass() );
      // The preprocessor's own field has to agree with the class of the copy.
      EXPECT_EQ( c.m_DataClass, pair.m_Reference.m_DataClass );
      for ( int n = 0; n < 6; ++n )
        {
          double value;
          // The return value says whether the voxel has data; value is uninitialised before the
          // call and is read below only if it does.
          const bool present = output->GetDataAt( value, n );
          // NaN is unequal even to itself, so missing data needs its own branch. In the other
          // branch a voxel that is unexpectedly missing is compared as NaN and therefore fails.
          if ( std::isnan( c.m_Values[n] ) )
            EXPECT_FALSE( present ) << n;
          else
            EXPECT_EQ( c.m_Values[n], present ? value : missing ) << n;
          EXPECT_EQ( 10 * n, input->GetDataAt( n ) );
        }
    }
}

TEST( ImagePreprocessor, MedianFilterRemovesASpikeWithoutASettingsRecord )
{
  const UniformVolume::SmartPtr input = plix::Testing::MakeImage(
      5, 5, 5, 1.0, plix::TYPE_SHORT, []( double x, double y, double z ) { return ( x == 2 && y == 2 && z == 2 ) ? 1000 : 7; } );
  // Labels are used so that the check after filtering can tell a kept class from the grey default.
  input->GetData()->SetDataClass( plix::DATACLASS_LABEL );
  PreprocessorTestPair pair( { "--median-filter-radius-ref", "1" } );
  const UniformVolume::SmartPtr output = pair.m_Reference.GetProcessedImage( input.GetPtr() );
  // A neighbourhood of radius 1 holds up to 27 voxels and at most one spike, so its median is 7
  // everywhere, including at the spike.
  for ( size_t n = 0; n < output->GetNumberOfPixels(); ++n )
    EXPECT_EQ( 7, output->GetDataAt( n ) ) << n;
  // Without a class option the copy keeps the class of its input, although the record below still
  // says GreyLevel.
  EXPECT_EQ( plix::DATACLASS_LABEL, output->GetData()->GetDataClass() );
  // Offset 62 is the spike, 2 + 5 * ( 2 + 5 * 2 ).
  EXPECT_EQ( 1000, input->GetDataAt( 62 ) );
  // The radius is not part of the recorded settings.
  EXPECT_EQ( "preprocessing_ref {\n\tdataclass \"GreyLevel\"\n}\n", PreprocessorTestSettingsText( pair.m_Reference ) );

  // The negative radius passes the parser and is refused only when an image is processed.
  PreprocessorTestPair negative( { "--median-filter-radius-ref", "-1" } );
  const plix::Testing::StreamCapture errors( std::cerr );
  EXPECT_THROW( negative.m_Reference.GetProcessedImage( input.GetPtr() ), plix::ExitException );
  EXPECT_EQ( "ERROR: median filter radius of the Reference image must not be negative, but it is -1\n", errors.GetText() );
}

TEST( ImagePreprocessor, RecordsEveryGivenSettingInItsSection )
{
  // Flags such as --sobel-filter-flt take no value, so the next word is already another option.
  // The median radius is given here as well, although the expected record has no entry for it.
  PreprocessorTestPair pair( { "--class-flt",
                               "label",
                               "--pad-flt",
                               "-1",
                               "--thresh-min-flt",
                               "2",
                               "--thresh-max-flt",
                               "1e4",
                               "--prune-histogram-flt",
                               "64",
                               "--histogram-equalization-flt",
                               "--sobel-filter-flt",
                               "--median-filter-radius-flt",
                               "2",
                               "--crop-index-flt",
                               "1,1,1,-2,-2,-2",
                               "--crop-world-flt",
                               "0,0,0,-1,-1,-1",
                               "--crop-thresh-flt",
                               "0.5" } );
  const UniformVolume::SmartPtr input = PreprocessorTestRamp( 8, 8, 8, 1.0 );
  // The returned image is not needed. Processing before the record is written shows that the
  // options are stored as given and not as resolved against the grid: crop_index keeps its -2
  // corners.
  pair.m_Floating.GetProcessedImage( input.GetPtr() );
  // The whole text is compared, so the order of the entries and the ten decimals of the numbers
  // count too; 1e4 is written as 10000.0000000000.
  EXPECT_EQ( "preprocessing_flt {\n\tdataclass \"LabelField\"\n\tpadding_value -1.0000000000\n\tthresh_lower 2.0000000000\n"
             "\tthresh_upper 10000.0000000000\n"
             "\tprune_histogram_bins 64\n\thistogram_equalization yes\n\tsobel_filter yes\n\tcrop_index \"1,1,1,-2,-2,-2\"\n"
             "\tcrop_world \"0,0,0,-1,-1,-1\"\n\tauto_crop_level 0.5000000000\n}\n",
             PreprocessorTestSettingsText( pair.m_Floating ) );
  // The reference image's settings are its own.
  EXPECT_EQ( "preprocessing_ref {\n\tdataclass \"GreyLevel\"\n}\n", PreprocessorTestSettingsText( pair.m_Reference ) );
}

TEST( ImagePreprocessor, VoxelOptionSetHasNeitherMedianFilterNorCropThreshold )
{
  for ( const char* option : { "--median-filter-radius-ref", "--crop-thresh-ref" } )
    {
      // The parser's note on the argument it could not use is not the subject here.
      const plix::Testing::StreamCapture notes( std::cerr );
      // A fresh parser and preprocessor for each option keep one refused parse from affecting the
      // next.
      plix::CommandLine cl;
      ImagePreprocessor preprocessor( "Reference", "ref", ImagePreprocessor::OPTIONS_VOXEL );
      preprocessor.AttachToCommandLine( cl );
      const char* argv[] = { "voxel", option, "1" };
      EXPECT_THROW( cl.Parse( 3, argv ), plix::CommandLine::Exception ) << option;
    }

  // Other options of the set still work, so the refusals above concern just those two names.
  plix::CommandLine cl;
  ImagePreprocessor preprocessor( "Reference", "ref", ImagePreprocessor::OPTIONS_VOXEL );
  preprocessor.AttachToCommandLine( cl );
  const char* argv[] = { "voxel", "--crop-index-ref", "1,2,3,4,5,6", "--sobel-filter-ref" };
  EXPECT_NO_THROW( cl.Parse( 4, argv ) );
  EXPECT_STREQ( "1,2,3,4,5,6", preprocessor.m_CropIndex );
  EXPECT_TRUE( preprocessor.m_SobelFilter );
}

TEST( ImagePreprocessor, MalformedCropTextEndsTheProgramWithItsMessage )
{
  struct Case
  {
    // The option name comes first and its text second; the second is also used to label a failure.
    std::vector<std::string> m_Arguments;
    std::string m_Message;
  };
  // The cases cover too few numbers, a last item that is not a number, and text with percent
  // signs, which has to appear unchanged in the message and so must not be treated as a format
  // string.
  const Case cases[] = {
    { { "--crop-index-flt", "1,2,3" }, "Option index coordinate cropping expects six integer parameters but got '1,2,3'\n" },
    { { "--crop-index-ref", "1,2,3,4,5,x" }, "Option index coordinate cropping expects six integer parameters but got '1,2,3,4,5,x'\n" },
    { { "--crop-world-ref", "0,0,0,10,10" },
      "Option world coordinate cropping expects six floating-point parameters but got '0,0,0,10,10'\n" },
    { { "--crop-world-flt", "%s%n,1,2,3,4,5" },
      "Option world coordinate cropping expects six floating-point parameters but got '%s%n,1,2,3,4,5'\n" },
  };
  const plix::Testing::EnvironmentChanges environment = { { "PLIX_NUM_THREADS", std::nullopt }, { "ZEV_NUM_THREADS", std::nullopt } };
  for ( const Case& c : cases )
    {
      // The malformed text ends the program, so it is run as a child process to keep the test
      // program alive and to read its exit code.
      std::vector<std::string> argv = { PLIX_IMAGEPAIR_DRIVER_PROBE, "preprocess" };
      argv.insert( argv.end(), c.m_Arguments.begin(), c.m_Arguments.end() );
      const plix::Testing::ChildResult run = plix::Testing::RunChild( argv, environment );
      EXPECT_EQ( 1, run.m_ExitCode ) << c.m_Arguments[1];
      EXPECT_EQ( c.m_Message, run.m_StdErr );
      // Nothing on standard output means that the program ended before it printed any region.
      EXPECT_EQ( "", run.m_StdOut );
    }

  // The probe does crop when the text is well-formed, so the refusals above are not its doing.
  const plix::Testing::ChildResult run
      = plix::Testing::RunChild( { PLIX_IMAGEPAIR_DRIVER_PROBE, "preprocess", "--crop-index-flt", "1,2,3,-1,-1,-1" }, environment );
  EXPECT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;
  // The upper corner -1 resolves to the full grid size of 20, 20, 10, and the reference image,
  // which has no option, stays uncropped.
  EXPECT_EQ( "ref 0,0,0 20,20,10\nflt 1,2,3 20,20,10\n", run.m_StdOut );
}

} // namespace
