/*
 * Runs the affine registration command line in a child process and judges it by its exit code, its
 * messages and the files it leaves behind. Each test builds its own pair of synthetic images in a
 * temporary directory, passes options and positional arguments to the probe executable, then reads
 * the outputs back. Many tests ask for zero degrees of freedom with a known initial translation,
 * so that the resulting matrix can be compared as exact text. Others cover unwritable outputs,
 * refused settings, derived settings, an interrupted run and agreement with ITK's reading of the
 * transform file.
 */
#include <registration/voxel/AffineRegistrationCommandLine.h>

#include <io/archive/ClassStreamOutput.h>
#include <io/archive/TypedStreamInput.h>
#include <io/image/VolumeIO.h>
#include <io/xform/AffineXformITKIO.h>
#include <io/xform/XformIO.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/HelpText.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/xform/ItkCheckerOracle.h>
#include <tests/registration/voxel/CommandLineOutputCases.h>
#include <tests/registration/voxel/VoxelTestHelpers.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::UniformVolume;
using plix::Testing::ChildResult;
using plix::Testing::Dims;
using plix::Testing::ReadFile;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;

/// A 1 mm phantom and a 2 mm copy moved by (1.5, -1, 2) mm, written as NIfTI files into a fresh directory.
struct AffineCliTestImages
{
  // With the default spacings both grids span the same extent: 36 x 1 mm equals 18 x 2 mm, 32
  // equals 16 x 2 and 26 equals 13 x 2. The grid sizes are fixed, so a caller that passes other
  // spacings also changes the fields of view, not just the resolution.
  AffineCliTestImages( const plix::Testing::Vec3& referenceDeltas = V( 1, 1, 1 ), const plix::Testing::Vec3& floatingDeltas = V( 2, 2, 2 ) )
  {
    m_Reference = m_Directory / "reference.nii";
    m_Floating = m_Directory / "floating.nii";
    const plix::Testing::Vec3 shift = V( 1.5, -1, 2 );
    const UniformVolume::SmartPtr reference = plix::Testing::VoxelTestPhantomVolume( Dims( 36, 32, 26 ), referenceDeltas );
    // The floating voxel at position p holds the phantom's value at p + shift. With the default
    // spacing, voxel (1, 0, 0) lies at (2, 0, 0) mm and samples the phantom at (3.5, -1, 2).
    const UniformVolume::SmartPtr floating = plix::Testing::MakeFilledVolume(
        Dims( 18, 16, 13 ), floatingDeltas, V( 0, 0, 0 ), plix::TYPE_SHORT, [&]( long long i, long long j, long long k ) {
          // The volume stores short integers, so the value is rounded to the nearest one first; a
          // plain conversion would cut off the fraction.
          return std::round(
              plix::Testing::VoxelTestPhantom( V( i * floatingDeltas[0], j * floatingDeltas[1], k * floatingDeltas[2] ) + shift ) );
        } );
    // The space has to be set before the files are written. It differs from the "LPS" of ITK files
    // on purpose: with equal spaces, a missing conversion between the two would go unnoticed.
    reference->SetMetaInfo( "SPACE", "RAS" );
    floating->SetMetaInfo( "SPACE", "RAS" );
    plix::VolumeIO::Write( *reference, m_Reference );
    plix::VolumeIO::Write( *floating, m_Floating );
  }

  /// The path of a name inside the directory.
  std::string operator/( const std::string& name ) const { return m_Directory / name; }

  TemporaryDirectory m_Directory;
  std::string m_Reference;
  std::string m_Floating;
};

/// Runs the command line with the options, then the positional arguments.
ChildResult
AffineCliTestRun( const std::vector<std::string>& positional, const std::vector<std::string>& options, const std::string& mode = "affine" )
{
  // The probe's path and the mode come first, since the mode selects what the probe runs. The
  // positional arguments go last, behind all options and their values.
  std::vector<std::string> argv = { PLIX_VOXEL_REGISTRATION_PROBE, mode };
  argv.insert( argv.end(), options.begin(), options.end() );
  argv.insert( argv.end(), positional.begin(), positional.end() );
  return plix::Testing::RunChild( argv );
}

/// An affine archive with the identity matrix and the translation (1, 2, 3).
void
AffineCliTestWriteTranslation( const std::string& path )
{
  AffineXform xform;
  xform.SetXlate( 1, 2, 3 );
  // ASSERT_TRUE needs a function that returns void. On failure it leaves only this helper: the
  // calling test goes on and then fails at its own checks.
  ASSERT_TRUE( plix::XformIO::Write( &xform, path ) );
}

// The exact text of a matrix file for the translation (1, 2, 3): four tab-separated columns, six
// decimals in exponent form, and the translation in the last column. The tests compare it
// character by character, so a change in the number format breaks them as surely as a wrong value.
const char* const AffineCliTestTranslationMatrix = "1.000000e+00\t0.000000e+00\t0.000000e+00\t1.000000e+00\n"
                                                   "0.000000e+00\t1.000000e+00\t0.000000e+00\t2.000000e+00\n"
                                                   "0.000000e+00\t0.000000e+00\t1.000000e+00\t3.000000e+00\n"
                                                   "0.000000e+00\t0.000000e+00\t0.000000e+00\t1.000000e+00\n";

// Zero degrees of freedom leave the optimizer nothing to change, so the initial translation has to
// come out as the result. This makes the expected output known exactly, whatever the images
// contain.
TEST( AffineRegistrationCommandLine, WritesTheMatrixAndParametersOfTheResult )
{
  const AffineCliTestImages images;
  AffineCliTestWriteTranslation( images / "initial" );
  const ChildResult result = AffineCliTestRun( { images.m_Reference, images.m_Floating },
                                               { "--initial", images / "initial", "--dofs", "0", "--no-switch", "--out-matrix",
                                                 images / "matrix", "--out-parameters", images / "parameters" } );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  EXPECT_EQ( AffineCliTestTranslationMatrix, ReadFile( images / "matrix" ) );

  const std::string parameters = ReadFile( images / "parameters" );
  // One line per parameter, numbered #0 to #14, gives 15 line ends.
  EXPECT_EQ( 15, std::count( parameters.begin(), parameters.end(), '\n' ) );
  // Finding the text at position 0 means the file starts with it. The first three parameters are
  // the translation 1, 2, 3, and the next is zero because the initial matrix is the identity.
  EXPECT_EQ( 0u, parameters.find( "#0: 1.000000\n#1: 2.000000\n#2: 3.000000\n#3: 0.000000\n" ) ) << parameters;
  EXPECT_NE( std::string::npos, parameters.find( "#14: " ) );
}

TEST( AffineRegistrationCommandLine, ItsOwnItkOutputGivenBackAsInitialReproducesTheMatrix )
{
  // The ITK file counts in "LPS" while the images are stored in "RAS": read back through the images' spaces
  // instead of the file's, the x and y translations would come back mirrored.
  const AffineCliTestImages images;
  AffineCliTestWriteTranslation( images / "initial" );
  // The first run turns the archive into an ITK file, and the second starts from that file alone.
  // An error in only one direction of the conversion would give a different matrix: with x and y
  // mirrored, (1, 2, 3) would return as (-1, -2, 3).
  const ChildResult first
      = AffineCliTestRun( { images.m_Reference, images.m_Floating },
                          { "--initial", images / "initial", "--dofs", "0", "--no-switch", "--out-itk", images / "initial.tfm" } );
  ASSERT_EQ( 0, first.m_ExitCode ) << first.m_StdErr;

  const ChildResult second
      = AffineCliTestRun( { images.m_Reference, images.m_Floating },
                          { "--initial", images / "initial.tfm", "--dofs", "0", "--no-switch", "--out-matrix", images / "matrix" } );
  ASSERT_EQ( 0, second.m_ExitCode ) << second.m_StdErr;
  EXPECT_EQ( AffineCliTestTranslationMatrix, ReadFile( images / "matrix" ) );
}

TEST( AffineRegistrationCommandLine, ReportsMatrixAndParameterFilesItCannotOpen )
{
  const AffineCliTestImages images;
  // A file where a directory must be: nothing can be created below it, not even by the superuser.
  plix::Testing::WriteFile( images / "blocker", "" );
  // Both messages are expected from a single run, so the failed matrix file must not keep the
  // parameter file from being tried. Standard error is compared as a whole, which also rules out
  // further messages.
  const ChildResult result
      = AffineCliTestRun( { images.m_Reference, images.m_Floating },
                          { "--dofs", "0", "--out-matrix", images / "blocker/matrix", "--out-parameters", images / "blocker/parameters" } );
  EXPECT_EQ( 1, result.m_ExitCode );
  EXPECT_EQ( "ERROR: could not open matrix file " + images / "blocker/matrix" + "\nERROR: could not open parameter file "
                 + images / "blocker/parameters" + "\n",
             result.m_StdErr );
}

TEST( AffineRegistrationCommandLine, ReportsEachOutputItCannotWriteAndStillWritesTheOthers )
{
  const AffineCliTestImages images;
  // Each row holds the option, the name passed to it, the path that must exist after a successful
  // write, and the start of the error message. Name and path differ only for "-o", which names a
  // directory whose archive file is then checked.
  const std::vector<plix::Testing::CommandLineOutputCase> outputs = {
    { "-o", "result", "result/registration", "ERROR: could not write the result archive directory " },
    { "--out-matrix", "matrix", "matrix", "ERROR: could not open matrix file " },
    { "--out-parameters", "parameters", "parameters", "ERROR: could not open parameter file " },
    { "--out-itk", "result.tfm", "result.tfm", "ERROR: could not open ITK transform file '" },
    { "--write-reformatted", "reformatted.nii", "reformatted.nii", "ERROR: the reformatted floating image was not written to " },
    { "--time", "time", "time", "Could not open time file " },
  };
  // The last run writes everything: without it a run that wrote nothing would pass for the others.
  for ( size_t failing = 0; failing <= outputs.size(); ++failing )
    {
      // Each run gets its own directory, so that files left by an earlier run can't satisfy the
      // existence checks of a later one.
      const std::string run = images / ( "run" + std::to_string( failing ) );
      std::filesystem::create_directory( run );
      // A file where a directory must be: nothing can be created below it, not even by the superuser.
      plix::Testing::WriteFile( run + "/blocker", "" );
      std::vector<std::string> options = { "--dofs", "0", "--no-switch" };
      for ( size_t n = 0; n < outputs.size(); ++n )
        {
          options.push_back( outputs[n].m_Option );
          // Only the output whose index equals failing is sent below the blocker file. For failing
          // = 1 the matrix goes to run1/blocker/matrix, while the archive goes to run1/result as
          // usual. When failing equals the number of outputs, no index matches and every path is
          // writable.
          options.push_back( run + ( ( n == failing ) ? "/blocker/" : "/" ) + outputs[n].m_Name );
        }
      const ChildResult result = AffineCliTestRun( { images.m_Reference, images.m_Floating }, options );

      plix::Testing::ExpectCommandLineOutputReport( result, outputs, failing,
                                                    failing < outputs.size() ? run + "/blocker/" + outputs[failing].m_Name : "" );
      for ( size_t n = 0; n < outputs.size(); ++n )
        if ( n != failing )
          {
            const std::string written = run + "/" + outputs[n].m_Written;
            // A writer may compress its file and add ".gz" to the name, so either form counts as
            // written.
            EXPECT_TRUE( std::filesystem::exists( written ) || std::filesystem::exists( written + ".gz" ) )
                << outputs[n].m_Written << " with failing " << failing;
          }
    }
}

TEST( AffineRegistrationCommandLine, ReadsAResultDirectoryBackAsItsOnlyArgument )
{
  const AffineCliTestImages images;
  AffineCliTestWriteTranslation( images / "initial" );
  const std::vector<std::string> fixed = { "--dofs", "0", "--no-switch" };
  std::vector<std::string> first = { "--initial", images / "initial", "-o", images / "result" };
  first.insert( first.end(), fixed.begin(), fixed.end() );
  ASSERT_EQ( 0, AffineCliTestRun( { images.m_Reference, images.m_Floating }, first ).m_ExitCode );

  std::vector<std::string> second = { "--out-matrix", images / "matrix" };
  second.insert( second.end(), fixed.begin(), fixed.end() );
  // No image paths are given here: the result directory is the only positional argument, so the
  // images and the initial transformation both have to come from the archive of the first run.
  const ChildResult again = AffineCliTestRun( { images / "result" }, second );
  ASSERT_EQ( 0, again.m_ExitCode ) << again.m_StdErr;
  EXPECT_EQ( AffineCliTestTranslationMatrix, ReadFile( images / "matrix" ) );

  // The settings are those after the missing ones were derived, with both preprocessing sections.
  plix::TypedStreamInput settings( images / "result", "settings" );
  ASSERT_TRUE( settings.IsValid() );
  // Neither value was given on the command line of the run that wrote this archive, so both were
  // derived.
  EXPECT_EQ( 8, settings.ReadDouble( "exploration" ) );
  EXPECT_EQ( 1, settings.ReadDouble( "min_sampling" ) );
  EXPECT_TRUE( settings.Seek( "preprocessing_flt" ) );

  // A "model_study" archive holds the transformation from floating to reference: it is inverted.
  {
    // The inner scope ends the stream's life, so that the archive is closed and complete before
    // the child process reads it.
    plix::ClassStreamOutput model( images / "model", "registration", plix::ClassStreamOutput::CREATE_PLAIN );
    model.Begin( "registration" );
    model.WriteString( "reference_study", images.m_Reference );
    model.WriteString( "model_study", images.m_Floating );
    AffineXform xform;
    // The inverse of a translation by (-1, -2, -3) is one by (1, 2, 3), so the inverted archive
    // must yield the same matrix text as before. Without the inversion the last column would have
    // negative signs.
    xform.SetXlate( -1, -2, -3 );
    model << xform;
    model.End();
  }
  std::vector<std::string> third = { "--out-matrix", images / "inverted" };
  third.insert( third.end(), fixed.begin(), fixed.end() );
  const ChildResult inverted = AffineCliTestRun( { images / "model" }, third );
  ASSERT_EQ( 0, inverted.m_ExitCode ) << inverted.m_StdErr;
  EXPECT_EQ( AffineCliTestTranslationMatrix, ReadFile( images / "inverted" ) );
}

TEST( AffineRegistrationCommandLine, RefusesInvalidSettingsWithTheirMessages )
{
  const AffineCliTestImages images;
  // The arguments of one refused call and the message it must produce. The first table below is
  // compared with the whole of standard error, the second only with its beginning.
  struct Case
  {
    std::vector<std::string> m_Arguments;
    std::string m_Message;
  };
  // Several values sit right at the edge of what is allowed: 0 and 1 are the excluded ends of the
  // step factor range, and 17 is one above the largest level count.
  const std::vector<Case> cases = {
    { { "--dofs", "5" }, "ERROR: DOF number 5 is not supported.\n" },
    { { "--dofs-final", "13" }, "ERROR: DOF number 13 is not supported.\n" },
    { { "--stepfactor", "1" }, "ERROR: step factor value 1 is invalid. Must be in range (0..1)\n" },
    { { "--stepfactor", "0" }, "ERROR: step factor value 0 is invalid. Must be in range (0..1)\n" },
    { { "--auto-multi-levels", "17" }, "ERROR: automatic multi-level count 17 is invalid. Must be at most 16\n" },
    { { "--exploration", "1", "--accuracy", "2" }, "ERROR: --accuracy value 2 is invalid. Must be at most the --exploration value 1\n" },
    { { "--crop-index-ref", "1,2,3,4,5" }, "Option index coordinate cropping expects six integer parameters but got '1,2,3,4,5'\n" },
  };
  for ( const Case& refused : cases )
    {
      SCOPED_TRACE( refused.m_Arguments[0] );
      const ChildResult result = AffineCliTestRun( { images.m_Reference, images.m_Floating }, refused.m_Arguments );
      EXPECT_EQ( 1, result.m_ExitCode );
      EXPECT_EQ( refused.m_Message, result.m_StdErr );
    }

  // A list that is not all numbers once ran silently with the default stages, or with the numbers before the text.
  for ( const Case& unreadable : std::vector<Case>{ { { "--dofs", "abc" },
                                                      "ERROR: --dofs value 'abc' is invalid. Must be a comma-separated list of supported "
                                                      "numbers of degrees of freedom: 0, 3, 6, 7, 9, 12, 3003, 3033, 3303\n" },
                                                    { { "--dofs-final", "6,x" },
                                                      "ERROR: --dofs-final value '6,x' is invalid. Must be a comma-separated list of "
                                                      "supported numbers of degrees of freedom: 0, 3, 6, 7, 9, 12, 3003, 3033, 3303\n" } } )
    {
      SCOPED_TRACE( unreadable.m_Arguments[0] + " " + unreadable.m_Arguments[1] );
      const ChildResult result = AffineCliTestRun( { images.m_Reference, images.m_Floating }, unreadable.m_Arguments );
      EXPECT_EQ( 1, result.m_ExitCode );
      // Searching backwards from position 0 can only match at the very start, so this is a prefix
      // test. Further text may follow the message.
      EXPECT_EQ( 0u, result.m_StdErr.rfind( unreadable.m_Message, 0 ) ) << result.m_StdErr;
    }

  const ChildResult noArchive = AffineCliTestRun( { images / "missing" }, {} );
  EXPECT_EQ( 1, noArchive.m_ExitCode );
  // The archive reader names the file it could not open first.
  const std::string expected = "ERROR: could not open studylist archive " + images / "missing" + ".\n";
  // Needed before the subtraction below: the sizes are unsigned, so a shorter output would wrap
  // around to a huge offset and make substr throw.
  ASSERT_GE( noArchive.m_StdErr.size(), expected.size() );
  EXPECT_EQ( expected, noArchive.m_StdErr.substr( noArchive.m_StdErr.size() - expected.size() ) );

  // The counterpart to the refusals: values just inside the limits, such as a step factor of 0.999
  // and an accuracy of 0.99 for an exploration of 1, must pass. So must 603, which the messages
  // above don't list, and a list that ends in a comma.
  const ChildResult accepted
      = AffineCliTestRun( { images.m_Reference, images.m_Floating },
                          { "--dofs", "603", "--stepfactor", "0.999", "--dofs", "0,", "--exploration", "1", "--accuracy", "0.99" } );
  EXPECT_EQ( 0, accepted.m_ExitCode ) << accepted.m_StdErr;
}

TEST( AffineRegistrationCommandLine, DerivesStepsAndSamplingForAutomaticLevels )
{
  // The spacings differ between the axes and between the images, so that the expected numbers show
  // which spacing was used. The coarsest is 3 mm and the finest 0.5 mm, both in the floating
  // image.
  const AffineCliTestImages images( V( 1, 1, 2 ), V( 0.5, 0.5, 3 ) );
  // The expected exploration is the coarsest spacing doubled for each level after the first: 3 for
  // one level, and 3 x 2 x 2 x 2 = 24 for four.
  for ( const auto& [levels, exploration] : { std::pair<std::string, double>( "1", 3 ), std::pair<std::string, double>( "4", 24 ) } )
    {
      SCOPED_TRACE( levels );
      const std::string result = images / ( "levels" + levels );
      // The explicit exploration of 100 must not survive: the automatic levels replace it with the
      // derived value.
      const ChildResult run = AffineCliTestRun( { images.m_Reference, images.m_Floating },
                                                { "--auto-multi-levels", levels, "--dofs", "0", "--exploration", "100", "-o", result } );
      ASSERT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;
      plix::TypedStreamInput settings( result, "settings" );
      EXPECT_EQ( exploration, settings.ReadDouble( "exploration" ) );
      // A tenth of the finest spacing, 0.5 mm, whatever the number of levels.
      EXPECT_EQ( 0.05, settings.ReadDouble( "accuracy" ) );
      EXPECT_EQ( 3, settings.ReadDouble( "min_sampling" ) );
    }
}

TEST( AffineRegistrationCommandLine, AnInterruptedRunWritesPartialOutputs )
{
  const AffineCliTestImages images;
  // The mode "affine-interrupted" makes the probe report the outcome as "result=1" on standard
  // output, while its own exit code stays 0. Both are checked, so a crashed probe isn't mistaken
  // for an interrupted registration.
  const ChildResult result
      = AffineCliTestRun( { images.m_Reference, images.m_Floating },
                          { "-o", images / "result", "--out-matrix", images / "matrix", "--out-parameters", images / "parameters",
                            "--out-itk", images / "result.txt", "--write-reformatted", images / "reformatted.nrrd", "--time",
                            images / "time", "--protocol", images / "protocol" },
                          "affine-interrupted" );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  EXPECT_NE( std::string::npos, result.m_StdOut.find( "result=1" ) ) << result.m_StdOut;
  // The time and protocol files keep their plain names even in an interrupted run; only the
  // results carry the mark.
  for ( const char* name :
        { "result-partial/registration", "result-partial/settings", "matrix-partial", "parameters-partial", "time", "protocol" } )
    EXPECT_TRUE( std::filesystem::exists( images / name ) ) << name;
  // No result may appear under its final name, where it could pass for a finished one.
  // "result.txt-partial" is listed because a mark after the suffix would hide the file's format.
  for ( const char* name : { "result", "matrix", "parameters", "result.txt", "result.txt-partial", "reformatted.nrrd" } )
    EXPECT_FALSE( std::filesystem::exists( images / name ) ) << name;

  // The mark goes before the format suffix, so that the files are still read by their names.
  EXPECT_TRUE( plix::AffineXformITKIO::Read( images / "result-partial.txt" ) );
  // Stops the test here if the file is missing, before the next line dereferences the volume read
  // from it.
  ASSERT_TRUE( std::filesystem::exists( images / "reformatted-partial.nrrd" ) );
  EXPECT_TRUE( plix::VolumeIO::Read( images / "reformatted-partial.nrrd" )->GetData() );
}

TEST( AffineRegistrationCommandLine, HelpDescribesTheOptionsInCorrectWords )
{
  const std::string help = plix::Testing::FlattenedHelp( { PLIX_VOXEL_REGISTRATION_PROBE, "affine" } );
  // The option names and their description are matched as one run of text with single blanks, so
  // this relies on the help being flattened first.
  EXPECT_NE( std::string::npos, help.find( "--initxlate, -i Initialize transformation by translating floating image FOV center" ) ) << help;
}

TEST( AffineRegistrationCommandLine, ItkFileMapsPointsAsTheResult )
{
  const AffineCliTestImages images;
  // Unlike the tests with zero degrees of freedom, this one really optimizes, so its result isn't
  // known beforehand. The test therefore compares two outputs of the same run with each other, not
  // with the shift built into the images.
  const ChildResult run
      = AffineCliTestRun( { images.m_Reference, images.m_Floating }, { "--dofs", "9", "--exploration", "4", "--accuracy", "0.5",
                                                                       "--out-itk", images / "result.tfm", "-o", images / "result" } );
  ASSERT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;

  // The cast gives null if the archive holds another kind of transformation, which the assertion
  // below catches.
  const AffineXform::SmartPtr result = AffineXform::SmartPtr::DynamicCastFrom( plix::XformIO::Read( images / "result" ) );
  ASSERT_TRUE( result );
  // ITK maps physical points of the reference onto physical points of the floating image, both in its space.
  UniformVolume::SmartPtr reference = plix::VolumeIO::ReadOriented( images.m_Reference );
  UniformVolume::SmartPtr floating = plix::VolumeIO::ReadOriented( images.m_Floating );
  // Both volumes must be switched to "LPS" before their matrices are taken, because the matrices
  // depend on the current space and ITK files count in that one.
  reference->ChangeCoordinateSpace( "LPS" );
  floating->ChangeCoordinateSpace( "LPS" );
  const UniformVolume::AffineMatrixType referenceToPhysical = reference->GetImageToPhysicalMatrix();
  const UniformVolume::AffineMatrixType floatingToPhysical = floating->GetImageToPhysicalMatrix();

  // The fixed seed makes the generator repeat its sequence on each run, so a failure can be
  // reproduced.
  std::mt19937 random( 113 );
  std::uniform_real_distribution<double> coordinate( 0, 30 );
  std::vector<plix::Testing::Vec3> points, expected;
  for ( int n = 0; n < 20; ++n )
    {
      const plix::Testing::Vec3 x = V( coordinate( random ), coordinate( random ), coordinate( random ) );
      // The same point x takes two routes. Here it becomes a physical point of the reference, as
      // input for ITK; below, the result maps it into the floating image first, and then it
      // becomes the expected physical point. Points are row vectors, so the matrix stands on the
      // right.
      points.push_back( x * referenceToPhysical );
      expected.push_back( result->Apply( x ) * floatingToPhysical );
    }
  const std::vector<plix::Testing::Vec3> mapped = plix::Testing::MapWithItk( images / "result.tfm", points );
  // The loop below indexes both lists by the same n, so a shorter answer from ITK has to end the
  // test here.
  ASSERT_EQ( points.size(), mapped.size() );
  for ( size_t n = 0; n < points.size(); ++n )
    EXPECT_LT( plix::Testing::Distance( expected[n], mapped[n] ), plix::Testing::ItkFileTolerance ) << n;
}

} // namespace
