/*
 * Runs the affine registration command line as a child process on two small image files and checks
 * what a user would see: exit code, printed text and written files. A fixture writes the images
 * into a temporary directory, and a helper starts the driver and hands back its exit code and
 * output. A run that gets through prints a line such as result=0, while a refused one leaves
 * standard output empty and exits with 1. Runs with --dofs 0 keep the starting transformation as
 * it is, which gives exact expected files without depending on the optimisation.
 */
#include <registration/imagepair/ImagePairAffineRegistrationCommandLine.h>

#include <io/archive/ClassStreamOutput.h>
#include <io/archive/TypedStreamInput.h>
#include <io/image/VolumeIO.h>
#include <io/xform/AffineXformITKIO.h>
#include <io/xform/XformIO.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/HelpText.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/xform/ItkCheckerOracle.h>
#include <tests/registration/imagepair/ImagePairTestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::UniformVolume;
using plix::Testing::ChildResult;
using plix::Testing::ReadFile;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;

/// A 1.5 mm pattern and a 2 mm copy shifted by (1.5, -1, 2) mm, written into a fresh directory; the reference
/// compressed, so that the result directory must name it without the suffix.
struct AffineCommandLineTestImages
{
  // The two grids cover nearly the same field, along x 19 * 1.5 = 28.5 mm against 14 * 2 = 28 mm,
  // so the shift of the pattern is the main difference between the images.
  AffineCommandLineTestImages()
  {
    m_Reference = m_Directory / "reference.nii.gz";
    m_Floating = m_Directory / "floating.nii";
    const UniformVolume::SmartPtr reference = plix::Testing::MakeImage( 20, 18, 16, 1.5, plix::TYPE_SHORT, plix::Testing::SmoothPattern() );
    // A reference point p is found at p + (-1.5, 1, -2) in the floating image, which is the
    // mapping a registration of the two has to come close to.
    const UniformVolume::SmartPtr floating
        = plix::Testing::MakeImage( 15, 14, 12, 2.0, plix::TYPE_SHORT, plix::Testing::SmoothPattern( V( -1.5, 1, -2 ) ) );
    for ( const UniformVolume::SmartPtr& image : { reference, floating } )
      image->SetMetaInfo( "SPACE", "RAS" );
    plix::VolumeIO::Write( *reference, m_Reference );
    plix::VolumeIO::Write( *floating, m_Floating );
  }

  // Gives the path of a name in the directory, whether or not such a file exists yet.
  std::string operator/( const std::string& name ) const { return m_Directory / name; }

  TemporaryDirectory m_Directory;
  std::string m_Reference;
  std::string m_Floating;
};

/// Runs the command line (or the self-interrupting one) with the options, then the positional arguments.
ChildResult
AffineCommandLineTestRun( const std::vector<std::string>& positional, const std::vector<std::string>& options,
                          const std::string& mode = "affine" )
{
  // The mode comes first, as it picks which kind of run the probe makes.
  std::vector<std::string> argv = { PLIX_IMAGEPAIR_DRIVER_PROBE, mode };
  argv.insert( argv.end(), options.begin(), options.end() );
  argv.insert( argv.end(), positional.begin(), positional.end() );
  return plix::Testing::RunChild( argv );
}

// Writes a translation by (1, 2, 3) for use with --initial. ASSERT needs a void function and ends
// only this helper, so after a failed write the calling test still goes on.
void
AffineCommandLineTestWriteTranslation( const std::string& path )
{
  AffineXform xform;
  xform.SetXlate( 1, 2, 3 );
  ASSERT_TRUE( plix::XformIO::Write( &xform, path ) );
}

// What --write-matrix gives for the translation by (1, 2, 3): tab-separated rows with the
// translation in the last column, as for a matrix that multiplies column vectors.
const char* const AffineCommandLineTestTranslationMatrix = "1.000000e+00\t0.000000e+00\t0.000000e+00\t1.000000e+00\n"
                                                           "0.000000e+00\t1.000000e+00\t0.000000e+00\t2.000000e+00\n"
                                                           "0.000000e+00\t0.000000e+00\t1.000000e+00\t3.000000e+00\n"
                                                           "0.000000e+00\t0.000000e+00\t0.000000e+00\t1.000000e+00\n";

// Expected when an archive names the two images but gives no transformation.
const char* const AffineCommandLineTestIdentityMatrix = "1.000000e+00\t0.000000e+00\t0.000000e+00\t0.000000e+00\n"
                                                        "0.000000e+00\t1.000000e+00\t0.000000e+00\t0.000000e+00\n"
                                                        "0.000000e+00\t0.000000e+00\t1.000000e+00\t0.000000e+00\n"
                                                        "0.000000e+00\t0.000000e+00\t0.000000e+00\t1.000000e+00\n";

// Nothing is optimised with --dofs 0, so the given translation has to come out unchanged in both
// files.
TEST( ImagePairAffineRegistrationCommandLine, WritesTheMatrixAndParameterFilesOfTheResult )
{
  const AffineCommandLineTestImages images;
  AffineCommandLineTestWriteTranslation( images / "initial" );
  const ChildResult result = AffineCommandLineTestRun( { images.m_Reference, images.m_Floating },
                                                       { "--initial", images / "initial", "--dofs", "0", "--write-matrix",
                                                         images / "matrix", "--write-parameters", images / "parameters" } );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  EXPECT_EQ( "result=0\n", result.m_StdOut );
  // The initialiser (fov by default) gives way to the given transformation, and says so.
  EXPECT_EQ( "INFO: initial transformation was provided. Selected transformation initializer will be ignored.\n", result.m_StdErr );
  // The centre in the parameter file is half the extent of the reference, for x 19 * 1.5 / 2 =
  // 14.25. It leaves no trace in the matrix, because without rotation, scaling or shear the centre
  // cancels out.
  EXPECT_EQ( AffineCommandLineTestTranslationMatrix, ReadFile( images / "matrix" ) );

  // Translation, angles, scales, shears, and the centre moved to that of the reference: 19 x 17 x 15 voxels of 1.5 mm.
  EXPECT_EQ( "#0: 1.000000\n#1: 2.000000\n#2: 3.000000\n#3: 0.000000\n#4: 0.000000\n#5: 0.000000\n#6: 1.000000\n#7: 1.000000\n"
             "#8: 1.000000\n#9: 0.000000\n#10: 0.000000\n#11: 0.000000\n#12: 14.250000\n#13: 12.750000\n#14: 11.250000\n",
             ReadFile( images / "parameters" ) );
}

// Checks the result directory from both sides: first its entries after a run with -o, then its use
// as the single argument of a second run, which has to take both images and the transformation
// from it.
TEST( ImagePairAffineRegistrationCommandLine, ReadsAResultDirectoryBackAsItsOnlyArgument )
{
  const AffineCommandLineTestImages images;
  AffineCommandLineTestWriteTranslation( images / "initial" );
  const ChildResult first = AffineCommandLineTestRun( { images.m_Reference, images.m_Floating },
                                                      { "--initial", images / "initial", "--dofs", "0", "-o", images / "result" } );
  ASSERT_EQ( 0, first.m_ExitCode ) << first.m_StdErr;

  // Studies are named without the compression suffix; the reader finds the compressed file again.
  plix::TypedStreamInput registration( images / "result", "registration" );
  ASSERT_TRUE( registration.IsValid() );
  ASSERT_TRUE( registration.Seek( "registration" ) );
  EXPECT_EQ( images / "reference.nii", registration.ReadStdString( "reference_study" ) );
  EXPECT_EQ( images.m_Floating, registration.ReadStdString( "floating_study" ) );

  plix::TypedStreamInput settings( images / "result", "settings" );
  ASSERT_TRUE( settings.IsValid() );
  // The run had no option for these three, so they are the values the driver settles on by itself.
  EXPECT_EQ( 8, settings.ReadDouble( "exploration" ) );
  EXPECT_EQ( 0.1, settings.ReadDouble( "accuracy" ) );
  EXPECT_EQ( 1, settings.ReadDouble( "min_sampling" ) );
  // The initializer is recorded even though the given transformation took its place in this run.
  EXPECT_EQ( "FieldsOfView", settings.ReadStdString( "initializer" ) );
  EXPECT_TRUE( settings.Seek( "preprocessing_flt" ) );

  plix::TypedStreamInput statistics( images / "result", "statistics" );
  // The default of -1 tells a missing entry from a run too quick to measure, which may give 0.
  EXPECT_GE( statistics.ReadDouble( "walltime", -1 ), 0 );

  // Switching the initializer off avoids the message that it will be ignored, so standard error
  // can be required to be empty.
  const ChildResult again
      = AffineCommandLineTestRun( { images / "result" }, { "--init", "none", "--dofs", "0", "--write-matrix", images / "matrix" } );
  ASSERT_EQ( 0, again.m_ExitCode ) << again.m_StdErr;
  EXPECT_EQ( "", again.m_StdErr );
  EXPECT_EQ( AffineCommandLineTestTranslationMatrix, ReadFile( images / "matrix" ) );

  // A legacy archive names a "model_study" and holds the transformation from floating to reference: inverted. An
  // archive without a transformation starts from the identity, not from the initialiser.
  for ( const auto& [name, expected] : { std::pair<std::string, const char*>( "model", AffineCommandLineTestTranslationMatrix ),
                                         std::pair<std::string, const char*>( "bare", AffineCommandLineTestIdentityMatrix ) } )
    {
      SCOPED_TRACE( name );
      {
        // The enclosing block ends the life of the archive before the child process reads the
        // file.
        plix::ClassStreamOutput archive( images / name, "registration", plix::ClassStreamOutput::CREATE_PLAIN );
        archive.Begin( "registration" );
        archive.WriteString( "reference_study", images.m_Reference );
        if ( name == "model" )
          {
            archive.WriteString( "model_study", images.m_Floating );
            AffineXform xform;
            // The inverse of a translation by (-1, -2, -3) is one by (1, 2, 3); without the
            // inversion the matrix would show the opposite signs.
            xform.SetXlate( -1, -2, -3 );
            // Has to stand between Begin and End, so that the transformation lies inside the
            // registration section.
            archive << xform;
          }
        else
          {
            archive.WriteString( "floating_study", images.m_Floating );
          }
        archive.End();
      }
      const ChildResult run
          = AffineCommandLineTestRun( { images / name }, { "--dofs", "0", "--write-matrix", images / ( name + ".matrix" ) } );
      ASSERT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;
      EXPECT_EQ( expected, ReadFile( images / ( name + ".matrix" ) ) );
    }
}

TEST( ImagePairAffineRegistrationCommandLine, ReportsAReformattedImageOrTimeFileItCannotWrite )
{
  const AffineCommandLineTestImages images;
  // Each output in turn below a file, where nothing can be created, not even by the superuser; the other is still written.
  const std::vector<std::pair<std::string, std::string>> outputs
      = { { "--write-reformatted", "reformatted.nii" }, { "--write-time", "time" } };
  for ( size_t failing = 0; failing < outputs.size(); ++failing )
    {
      SCOPED_TRACE( outputs[failing].first );
      const std::string run = images / ( "run" + std::to_string( failing ) );
      // A directory for each run keeps a file from the first run from passing as output of the
      // second.
      std::filesystem::create_directory( run );
      plix::Testing::WriteFile( run + "/blocker", "" );
      std::vector<std::string> options = { "--dofs", "0" };
      for ( size_t n = 0; n < outputs.size(); ++n )
        {
          options.push_back( outputs[n].first );
          // The first run gets run0/blocker/reformatted.nii and run0/time, the second
          // run1/reformatted.nii and run1/blocker/time.
          options.push_back( run + ( ( n == failing ) ? "/blocker/" : "/" ) + outputs[n].second );
        }
      const ChildResult result = AffineCommandLineTestRun( { images.m_Reference, images.m_Floating }, options );
      EXPECT_NE( std::string::npos, result.m_StdOut.find( "outputs failed\n" ) ) << result.m_StdOut << result.m_StdErr;
      // The error has to name the full path, so that the user can tell which output is missing.
      EXPECT_NE( std::string::npos, result.m_StdErr.find( run + "/blocker/" + outputs[failing].second ) ) << result.m_StdErr;
      // 1 - failing picks the other one of two outputs; a third entry in the list would need a
      // different choice here. The image may also be found with .gz added to its name, so both
      // names are accepted.
      const std::string other = run + "/" + outputs[1 - failing].second;
      EXPECT_TRUE( std::filesystem::exists( other ) || std::filesystem::exists( other + ".gz" ) ) << other;
    }
}

// Refused settings have to end the run with exit code 1 before a result line is printed. The first
// list of cases is compared with the whole error text, the second only with its beginning.
TEST( ImagePairAffineRegistrationCommandLine, RefusesInvalidSettingsWithTheirMessages )
{
  const AffineCommandLineTestImages images;
  // Initial transformations that are refused, each for the one reason its reader gives.
  plix::Testing::WriteFile( images / "short.xform", "! TYPEDSTREAM 2.4\n\naffine_xform {\n\txlate 1 2\n}\n" );
  // The transform type stands on the third line of this file, counting the two lines that start
  // with #, and the message has to give that number.
  plix::Testing::WriteFile( images / "euler.tfm", "#Insight Transform File V1.0\n#Transform 0\nTransform: Euler3DTransform_double_3_3\n"
                                                  "Parameters: 0 0 0 1 2 3\nFixedParameters: 0 0 0\n" );
  struct Case
  {
    // Needs at least two entries, since the trace text is built from the first two.
    std::vector<std::string> m_Arguments;
    std::string m_Message;
  };
  // 4 and 13 can be read as numbers but are not supported, and --dofs-final is checked even when
  // --dofs is valid. The step factor range excludes both of its ends. A finest sampling of 8 mm
  // above a coarsest resolution of 4 mm leaves no resampled level to run.
  const std::vector<Case> cases = {
    { { "--dofs", "4" }, "ERROR: DOF number 4 is not supported.\n" },
    { { "--dofs", "6,9", "--dofs-final", "13" }, "ERROR: DOF number 13 is not supported.\n" },
    { { "--stepfactor", "1" }, "ERROR: step factor value 1 is invalid. Must be in range (0..1)\n" },
    { { "--stepfactor", "0" }, "ERROR: step factor value 0 is invalid. Must be in range (0..1)\n" },
    { { "--max-stepsize", "0.5", "--min-stepsize", "4" },
      "ERROR: --min-stepsize value 4 is invalid. Must be at most the --max-stepsize value 0.5\n" },
    { { "--symmetric", "--rms" },
      "ERROR: the symmetric affine registration does not support the root mean squared difference metric (rms); "
      "use the mean squared difference (msd) instead\n" },
    { { "--omit-original-data", "--sampling", "8", "--coarsest", "4" },
      "ERROR: there is no resolution level to register at: the finest sampling (8.000000 mm) is coarser than the coarsest resolution, and "
      "the original data are not used\n" },
    { { "--initial", images / "short.xform" },
      "ERROR: archive \"" + images / "short.xform" + "\" is damaged: read 2 of the 3 values of 'xlate'\n" },
    { { "--initial", images / "euler.tfm" },
      "ERROR: ITK transform file " + images / "euler.tfm"
          + ", line 3: the transform type 'Euler3DTransform_double_3_3' is not read; the types read are AffineTransform_double_3_3 and "
            "AffineTransform_float_3_3\n" },
  };
  for ( const Case& refused : cases )
    {
      SCOPED_TRACE( refused.m_Arguments[0] + " " + refused.m_Arguments[1] );
      const ChildResult result = AffineCommandLineTestRun( { images.m_Reference, images.m_Floating }, refused.m_Arguments );
      EXPECT_EQ( 1, result.m_ExitCode );
      // An exact match, so a further message before or after the expected one would fail the test.
      EXPECT_EQ( refused.m_Message, result.m_StdErr );
      EXPECT_EQ( "", result.m_StdOut );
    }

  // A list that is not all numbers once ran silently with the default stages, or with the numbers before the text.
  for ( const Case& unreadable : std::vector<Case>{ { { "--dofs", "abc" },
                                                      "ERROR: --dofs value 'abc' is invalid. Must be a comma-separated list of supported "
                                                      "numbers of degrees of freedom: 0, 3, 6, 7, 9, 12, 3003, 3033, 3303\n" },
                                                    { { "--dofs", "6,x" },
                                                      "ERROR: --dofs value '6,x' is invalid. Must be a comma-separated list of supported "
                                                      "numbers of degrees of freedom: 0, 3, 6, 7, 9, 12, 3003, 3033, 3303\n" },
                                                    { { "--dofs-final", "12,70000" },
                                                      "ERROR: --dofs-final value '12,70000' is invalid. Must be a comma-separated list of "
                                                      "supported numbers of degrees of freedom: 0, 3, 6, 7, 9, 12, 3003, 3033, 3303\n" } } )
    {
      // 70000 consists of digits but is treated like unreadable text, whereas 13 above gets the
      // message for an unsupported number.
      SCOPED_TRACE( unreadable.m_Arguments[0] + " " + unreadable.m_Arguments[1] );
      const ChildResult result = AffineCommandLineTestRun( { images.m_Reference, images.m_Floating }, unreadable.m_Arguments );
      EXPECT_EQ( 1, result.m_ExitCode );
      // rfind from position 0 can match only at the very start and then gives 0; more text may
      // follow the message.
      EXPECT_EQ( 0u, result.m_StdErr.rfind( unreadable.m_Message, 0 ) ) << result.m_StdErr;
      EXPECT_EQ( "", result.m_StdOut );
    }

  // A single argument is taken as a result directory, so a missing one is reported as an archive
  // that could not be opened.
  const ChildResult noArchive = AffineCommandLineTestRun( { images / "missing" }, {} );
  EXPECT_EQ( 1, noArchive.m_ExitCode );
  const std::string expected = "ERROR: could not open studylist archive " + images / "missing" + ".\n";
  // With a shorter error text the subtraction below would wrap around and substr would throw.
  // Other messages may come first, but the expected one has to be the last.
  ASSERT_GE( noArchive.m_StdErr.size(), expected.size() );
  EXPECT_EQ( expected, noArchive.m_StdErr.substr( noArchive.m_StdErr.size() - expected.size() ) );

  // 603 is the old name of 3303: the protocol shows the stage that ran.
  const ChildResult accepted
      = AffineCommandLineTestRun( { images.m_Reference, images.m_Floating },
                                  { "--dofs", "603", "--stepfactor", "0.9", "--omit-original-data", "--sampling", "4", "--coarsest", "4",
                                    "--max-stepsize", "0.5", "--min-stepsize", "0.4", "--write-protocol", images / "protocol" } );
  // Sampling and coarsest resolution are both 4 mm and the steps are limited to between 0.5 and
  // 0.4, which keeps the run short. What counts is the stage number in the protocol, not the
  // quality of the result.
  EXPECT_EQ( 0, accepted.m_ExitCode ) << accepted.m_StdErr;
  EXPECT_NE( std::string::npos, ReadFile( images / "protocol" ).find( "# Setting Number DOFs to 3303.\n" ) );
}

// The driver interrupts itself in this mode, so the test does not depend on timing. What was
// reached by then has to be saved under names with -partial, so that it cannot be mistaken for a
// finished result.
TEST( ImagePairAffineRegistrationCommandLine, AnInterruptedRunWritesPartialOutputs )
{
  const AffineCommandLineTestImages images;
  const ChildResult result = AffineCommandLineTestRun( { images.m_Reference, images.m_Floating },
                                                       { "-o", images / "result", "--write-matrix", images / "matrix", "--write-parameters",
                                                         images / "parameters", "--write-itk", images / "result.tfm", "--write-reformatted",
                                                         images / "reformatted.nii.gz", "--write-time", images / "time" },
                                                       "affine-interrupted" );
  // The child process still ends normally; the interruption shows in result=1 and not in the exit
  // code.
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  EXPECT_EQ( "result=1\n", result.m_StdOut );
  // In the result directory the mark is on the directory and not on the files inside. The time
  // file carries no mark.
  for ( const char* name : { "result-partial/studylist", "result-partial/registration", "result-partial/settings",
                             "result-partial/statistics", "matrix-partial", "parameters-partial", "time" } )
    EXPECT_TRUE( std::filesystem::exists( images / name ) ) << name;
  // The unmarked results must be absent, and so must a transform file with the mark behind its
  // .tfm suffix.
  for ( const char* name : { "result", "matrix", "parameters", "result.tfm", "result.tfm-partial", "reformatted.nii.gz", "time-partial" } )
    EXPECT_FALSE( std::filesystem::exists( images / name ) ) << name;

  // The mark goes before the format suffix, so that the files are still read by their names.
  EXPECT_TRUE( plix::AffineXformITKIO::Read( images / "result-partial.tfm" ) );
  // The double suffix .nii.gz stays together, with the mark before both parts. The file has to
  // exist before it is read and used below.
  ASSERT_TRUE( std::filesystem::exists( images / "reformatted-partial.nii.gz" ) );
  // The reformatted image lies on the grid of the reference, so it has 20 x 18 x 16 voxels and not
  // the 15 x 14 x 12 of the floating image.
  const UniformVolume::SmartPtr reformatted = plix::VolumeIO::Read( images / "reformatted-partial.nii.gz" );
  EXPECT_EQ( plix::VolumeIO::Read( images.m_Reference )->GetDims(), reformatted->GetDims() );
}

TEST( ImagePairAffineRegistrationCommandLine, HelpDescribesTheOptionsInCorrectWords )
{
  // Looks for phrases instead of comparing the whole help text, so that changes to other options
  // do not break this test.
  const std::string help = plix::Testing::FlattenedHelp( { PLIX_IMAGEPAIR_DRIVER_PROBE, "affine" } );
  for ( const char* phrase : { "This increases registration time substantially", "Select initializer for the affine transformation.",
                               "Root of Mean Squares metric" } )
    EXPECT_NE( std::string::npos, help.find( phrase ) ) << phrase << "\n" << help;
}

// Registers the images, then maps the same points in two ways, with the result read from the
// directory and with ITK using the .tfm file, and compares where they land.
TEST( ImagePairAffineRegistrationCommandLine, ItkFileMapsPointsAsTheResult )
{
  const AffineCommandLineTestImages images;
  const ChildResult run = AffineCommandLineTestRun(
      { images.m_Reference, images.m_Floating },
      { "--dofs", "9", "--max-stepsize", "2", "--min-stepsize", "0.5", "--write-itk", images / "result.tfm", "-o", images / "result" } );
  ASSERT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;

  // The cast gives null if the directory holds another kind of transformation. The point checked
  // next, (14, 13, 11), has to land near (12.5, 14, 9), which is off by the (-1.5, 1, -2) used to
  // make the floating image.
  const AffineXform::SmartPtr result = AffineXform::SmartPtr::DynamicCastFrom( plix::XformIO::Read( images / "result" ) );
  ASSERT_TRUE( result );
  // The registration found the shift, so the mapping tested is not the identity.
  EXPECT_LT( plix::Testing::Distance( V( 12.5, 14, 9 ), result->Apply( V( 14, 13, 11 ) ) ), 0.5 );

  // ITK maps physical points of the reference onto physical points of the floating image, both in its space.
  UniformVolume::SmartPtr reference = plix::VolumeIO::ReadOriented( images.m_Reference );
  UniformVolume::SmartPtr floating = plix::VolumeIO::ReadOriented( images.m_Floating );
  // ITK works in LPS space, whereas the images were written in RAS, where the first two axes point
  // the other way. The matrices below have to be taken after this change, or x and y would have
  // the wrong sign.
  reference->ChangeCoordinateSpace( "LPS" );
  floating->ChangeCoordinateSpace( "LPS" );
  const UniformVolume::AffineMatrixType referenceToPhysical = reference->GetImageToPhysicalMatrix();
  const UniformVolume::AffineMatrixType floatingToPhysical = floating->GetImageToPhysicalMatrix();

  std::mt19937 random( 29 );
  // Values up to 25 mm may lie beyond the reference, which ends at 22.5 mm along z. An affine
  // mapping needs no image data there.
  std::uniform_real_distribution<double> coordinate( 0, 25 );
  std::vector<plix::Testing::Vec3> points, expected;
  for ( int n = 0; n < 20; ++n )
    {
      // The compiler may evaluate the three calls in any order, so the points can differ between
      // builds despite the constant seed; the comparison does not depend on which points are
      // drawn.
      const plix::Testing::Vec3 x = V( coordinate( random ), coordinate( random ), coordinate( random ) );
      points.push_back( x * referenceToPhysical );
      // The result maps between image coordinates, ITK between physical ones. ITK therefore gets x
      // times the reference matrix, and has to return the mapped x times the floating matrix.
      expected.push_back( result->Apply( x ) * floatingToPhysical );
    }
  const std::vector<plix::Testing::Vec3> mapped = plix::Testing::MapWithItk( images / "result.tfm", points );
  // With fewer points returned, the loop below would read past the end of the list.
  ASSERT_EQ( points.size(), mapped.size() );
  for ( size_t n = 0; n < points.size(); ++n )
    EXPECT_LT( plix::Testing::Distance( expected[n], mapped[n] ), plix::Testing::ItkFileTolerance ) << n;
}

} // namespace
