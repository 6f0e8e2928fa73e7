#include <registration/groupwise/GroupwiseRegistrationArchive.h>
#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate.h>

#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>
#include <io/archive/TypedStreamStudylist.h>
#include <io/image/VolumeIO.h>

#include <base/xform/SplineWarpXform.h>

#include <tests/apps/CohortfitPopulation.h>
#include <tests/apps/UnusableImages.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TextLines.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/DamagedArchive.h>
#include <tests/io/archive/GzipTestFile.h>
#include <tests/io/image/NibabelOracle.h>
#include <tests/registration/groupwise/GroupwiseTestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

using plix::AffineXform;
using plix::UniformVolume;
using plix::Testing::ChildResult;
using plix::Testing::Dims;
using plix::Testing::RunChild;
using plix::Testing::TemporaryDirectory;

/// Runs cohortfit with the arguments.
ChildResult
CohortfitRun( const std::vector<std::string>& arguments, const plix::Testing::EnvironmentChanges& environment = {} )
{
  std::vector<std::string> argv = { PLIX_COHORTFIT };
  argv.insert( argv.end(), arguments.begin(), arguments.end() );
  return RunChild( argv, environment, 120 );
}

/// An affine groupwise archive directory/name with identity transformations over the targets; its path.
std::string
CohortfitArchive( const TemporaryDirectory& directory, const std::string& name, const std::vector<std::string>& targetPaths,
                  const plix::DataGrid::IndexType& templateDims )
{
  plix::Testing::CohortfitWriteArchive( directory / name, targetPaths, templateDims );
  return directory / name;
}

/// Targets of the test pattern, each shifted by its index along x, written as NIfTI files; their paths.
std::vector<std::string>
CohortfitWriteTargets( const TemporaryDirectory& directory, const size_t count, const plix::DataGrid::IndexType& dims )
{
  std::vector<std::string> paths;
  for ( size_t n = 0; n < count; ++n )
    {
      paths.push_back( directory / ( "target" + std::to_string( n ) + ".nii" ) );
      const long long shift = static_cast<long long>( n );
      plix::VolumeIO::Write(
          *plix::Testing::GroupwiseTestVolume(
              dims, [shift]( long long i, long long j, long long k ) { return plix::Testing::GroupwiseTestPattern( i + shift, j, k ); } ),
          paths.back() );
    }
  return paths;
}

bool
CohortfitHasErrorLine( const std::string& text )
{
  return ( text.rfind( "ERROR: ", 0 ) == 0 ) || ( text.find( "\nERROR: " ) != std::string::npos );
}

TEST( CohortfitTest, NoArgumentsOrAMissingArchiveEndWithExitCode1 )
{
  const ChildResult none = CohortfitRun( {} );
  EXPECT_EQ( 1, none.m_ExitCode );
  EXPECT_NE( std::string::npos, none.m_StdErr.find( "Out of arguments." ) ) << none.m_StdErr;

  const ChildResult missing = CohortfitRun( { "/nonexistent/groupwise.xforms" } );
  EXPECT_EQ( 1, missing.m_ExitCode );
  EXPECT_NE( std::string::npos, missing.m_StdErr.find( "Input archive /nonexistent/groupwise.xforms could not be opened for reading.\n" ) )
      << missing.m_StdErr;
}

TEST( CohortfitTest, SettingsAndArchivesThatCannotRunEndWithAnErrorLineAndExitCode1 )
{
  TemporaryDirectory directory;
  const std::vector<std::string> targets = CohortfitWriteTargets( directory, 3, Dims( 6, 6, 6 ) );
  const std::string archive = CohortfitArchive( directory, "affine.xforms", targets, Dims( 6, 6, 6 ) );

  plix::Testing::WriteFile( directory / "no-template", "! TYPEDSTREAM 2.4\n\ntarget \"" + targets[0] + "\"\naffine_xform {\n}\n" );
  plix::Testing::WriteFile( directory / "no-targets",
                            "! TYPEDSTREAM 2.4\n\ntemplate {\n\tdims 6 6 6\n\tdelta 1 1 1\n\tsize 5 5 5\n\torigin 0 0 0\n}\n" );
  plix::Testing::WriteFile( directory / "no-affine",
                            "! TYPEDSTREAM 2.4\n\ntemplate {\n\tdims 6 6 6\n\tdelta 1 1 1\n\tsize 5 5 5\n\torigin 0 0 "
                            "0\n}\ntarget \""
                                + targets[0] + "\"\n" );
  const ChildResult own = CohortfitRun( { "--disable-optimization", "--no-output-average", "-O", directory / "own", archive } );
  ASSERT_EQ( 0, own.m_ExitCode ) << own.m_StdErr;

  const std::vector<std::vector<std::string>> cases = {
    { "-s", "0.5", archive },
    { "-H", "1", archive },
    { "-H", "171", archive },
    { "--rmi", "-H", "256", archive },
    { "-H", "-1", archive },
    { "-B", "64", archive },
    { "--rmi", "-H", "16", "-B", "16", archive },
    { "-N", "4", archive },
    { "-Z", "4", archive },
    { "-d", "-1", archive },
    { "-D", "-2", archive },
    { "-S", "0", archive },
    { "-S", "1", archive },
    { "-e", "0", archive },
    { "-a", "-0.01", archive },
    { "--grid-spacing", "0", archive },
    { directory / "no-template" },
    { directory / "no-targets" },
    { directory / "no-affine" },
    { directory / "own/groupwise.xforms" },
  };
  for ( const auto& arguments : cases )
    {
      std::string text;
      for ( const auto& argument : arguments )
        text += argument + " ";
      SCOPED_TRACE( text );
      const ChildResult result = CohortfitRun( arguments );
      EXPECT_EQ( 1, result.m_ExitCode ) << result.m_StdErr;
      EXPECT_TRUE( CohortfitHasErrorLine( result.m_StdErr ) ) << result.m_StdErr;
    }

  // The bounds themselves are accepted.
  for ( const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
            { "-H", "170", "-B", "169", "-N", "3", "-Z", "3", "-d", "0", "-D", "0" }, { "--rmi", "-H", "255" }, { "-s", "1" } } )
    {
      std::vector<std::string> withArchive = { "--disable-optimization", "--no-output-average", "-O", directory / "accepted" };
      withArchive.insert( withArchive.end(), arguments.begin(), arguments.end() );
      withArchive.push_back( archive );
      const ChildResult result = CohortfitRun( withArchive );
      EXPECT_EQ( 0, result.m_ExitCode ) << arguments[0] << arguments[1] << "\n" << result.m_StdErr;
    }
}

TEST( CohortfitTest, AnArchiveCutOffInsideItsThirdImageIsRefusedAndTheWholeOneRunsOnAllImages )
{
  TemporaryDirectory directory;
  const std::vector<std::string> targets = CohortfitWriteTargets( directory, 5, Dims( 4, 4, 4 ) );
  const std::string archive = CohortfitArchive( directory, "affine.xforms", targets, Dims( 4, 4, 4 ) );
  plix::Testing::WriteCutArchive( archive, directory / "cut.xforms", "\trotate ", 3 );

  const ChildResult whole = CohortfitRun( { "--disable-optimization", "--no-output-average", "-O", directory / "whole", archive } );
  ASSERT_EQ( 0, whole.m_ExitCode ) << whole.m_StdErr;
  EXPECT_EQ( 5u, plix::Testing::CohortfitReadWarps( directory / "whole/groupwise.xforms" ).size() );

  const ChildResult cut
      = CohortfitRun( { "--disable-optimization", "--no-output-average", "-O", directory / "cut", directory / "cut.xforms" } );
  EXPECT_EQ( 1, cut.m_ExitCode );
  EXPECT_NE( std::string::npos, cut.m_StdErr.find( "ERROR: archive \"" + directory / "cut.xforms"
                                                   + "\" is damaged or truncated: it ends inside the section "
                                                     "'affine_xform'" ) )
      << cut.m_StdErr;
  EXPECT_FALSE( std::filesystem::exists( directory / "cut/groupwise.xforms.gz" ) );
}

TEST( CohortfitTest, AnArchiveWithAValueMissingOrNotANumberEndsWithOneErrorNamingItBeforeAnyRegistration )
{
  TemporaryDirectory directory;
  const std::vector<std::string> targets = CohortfitWriteTargets( directory, 3, Dims( 4, 4, 4 ) );
  const std::string archive = CohortfitArchive( directory, "affine.xforms", targets, Dims( 4, 4, 4 ) );
  const std::string text = plix::Testing::ReadFile( archive );

  // Each read as success, with a default or the value's first digits in its place, and registered from there.
  const struct
  {
    const char* m_Name;
    std::string m_Text;
    std::string m_Error;
  } cases[] = {
    { "short", plix::Testing::ReplaceArchiveValues( text, "xlate", "0.5 0" ), "read 2 of the 3 values of 'xlate'" },
    { "comma", plix::Testing::ReplaceArchiveValues( text, "xlate", "1,5 0 0" ), "'1,5' in 'xlate' is not a number" },
    { "nan", plix::Testing::ReplaceArchiveValues( text, "xlate", "nan 0 0" ), "'nan' in 'xlate' is not a finite number" },
    { "dims", plix::Testing::ReplaceArchiveValues( text, "dims", "4 4x 4" ), "'4x' in 'dims' is not a 32-bit integer" },
  };
  for ( const auto& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      const std::string path = directory / ( std::string( c.m_Name ) + ".xforms" );
      plix::Testing::WriteFile( path, c.m_Text );
      const ChildResult result = CohortfitRun( { "--no-output-average", "-O", directory / c.m_Name, path } );
      EXPECT_EQ( 1, result.m_ExitCode );
      EXPECT_EQ( std::vector<std::string>{ "ERROR: archive \"" + path + "\" is damaged: " + c.m_Error },
                 plix::Testing::ErrorLines( result.m_StdErr ) )
          << result.m_StdErr;
      // Refused before the registration, which prints its time.
      EXPECT_EQ( std::string::npos, result.m_StdErr.find( "Process CPU time" ) ) << result.m_StdErr;
      EXPECT_FALSE( std::filesystem::exists( directory / c.m_Name ) );
    }
}

TEST( CohortfitTest, UnwritableOutputsAndAMismatchedMaskEndWithExitCode1AndGoodOnesRun )
{
  TemporaryDirectory directory;
  const std::vector<std::string> targets = CohortfitWriteTargets( directory, 2, Dims( 6, 6, 6 ) );
  const std::string archive = CohortfitArchive( directory, "affine.xforms", targets, Dims( 6, 6, 6 ) );
  plix::Testing::WriteFile( directory / "file", "" );
  const std::string unwritable = directory / "file";
  std::filesystem::create_directory( directory / "folder" );

  // Masks on the template grid (6 x 6 x 6 voxels of 1 mm) and off it.
  const auto writeMask = [&]( const std::string& name, const plix::DataGrid::IndexType& dims, const double spacing ) {
    const UniformVolume::SmartPtr mask
        = plix::Testing::MakeFilledVolume( dims, plix::Testing::V( spacing, spacing, spacing ), plix::Testing::V( 0, 0, 0 ),
                                           plix::TYPE_BYTE, []( long long i, long long, long long ) { return i < 2 ? 1 : 0; } );
    plix::VolumeIO::Write( *mask, directory / name );
    return directory / name;
  };
  const std::string mask = writeMask( "mask.nii", Dims( 6, 6, 6 ), 1 );
  const std::string smallerMask = writeMask( "smaller.nii", Dims( 3, 3, 3 ), 2 );
  const std::string coarserMask = writeMask( "coarser.nii", Dims( 6, 6, 6 ), 2 );

  struct Case
  {
    std::vector<std::string> m_Bad;
    std::string m_ExpectedError;
    std::vector<std::string> m_Good;
  };
  const Case cases[] = {
    { { "-O", unwritable + "/out" }, unwritable + "/out/groupwise.xforms", { "-O", directory / "root" } },
    { { "-o", unwritable + "/g.xforms" }, unwritable + "/g.xforms", { "-o", directory / "elsewhere/g.xforms" } },
    { { "--output-average", unwritable + "/average.nii" },
      unwritable + "/average.nii",
      { "--output-average", directory / "elsewhere/average.nii" } },
    // A folder as the image: the writer would put the image beside it as folder.gz.
    { { "--output-average", directory / "folder" },
      "ERROR: --output-average " + directory / "folder" + " is a directory, not a file",
      { "--output-average", directory / "folder/average.nii" } },
    { { "--exploration", "0.1", "--accuracy", "0.5" },
      "ERROR: --accuracy value 0.5 is invalid. Must be at most the --exploration value 0.1",
      { "--exploration", "0.5", "--accuracy", "0.5" } },
    { { "--disable-cp-mask", smallerMask }, "ERROR: --disable-cp-mask " + smallerMask, { "--disable-cp-mask", mask } },
    { { "--disable-cp-mask", coarserMask }, "ERROR: --disable-cp-mask " + coarserMask, { "--disable-cp-mask", mask } },
  };
  int run = 0;
  for ( const Case& c : cases )
    for ( const bool bad : { true, false } )
      {
        const std::vector<std::string>& options = bad ? c.m_Bad : c.m_Good;
        SCOPED_TRACE( options[0] + " " + options[1] );
        // The output root first, so that an -O of the case overrides it.
        std::vector<std::string> arguments = { "-O", directory / ( "out" + std::to_string( run++ ) ), "--disable-optimization" };
        arguments.insert( arguments.end(), options.begin(), options.end() );
        arguments.push_back( archive );
        const ChildResult result = CohortfitRun( arguments );
        if ( bad )
          {
            EXPECT_EQ( 1, result.m_ExitCode ) << result.m_StdErr;
            EXPECT_TRUE( CohortfitHasErrorLine( result.m_StdErr ) ) << result.m_StdErr;
            EXPECT_NE( std::string::npos, result.m_StdErr.find( c.m_ExpectedError ) ) << result.m_StdErr;
            // Refused before the registration, which prints its time.
            EXPECT_EQ( std::string::npos, result.m_StdErr.find( "Process CPU time" ) ) << result.m_StdErr;
          }
        else
          {
            EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
          }
      }

  // Absolute output paths are used as given, not below the output root.
  EXPECT_TRUE( std::filesystem::exists( directory / "elsewhere/g.xforms.gz" ) );
  EXPECT_TRUE( std::filesystem::exists( directory / "elsewhere/average.nii.gz" ) );
  EXPECT_FALSE( std::filesystem::exists( directory / ( "out3" + directory.GetPath() ) ) );
  EXPECT_FALSE( std::filesystem::exists( directory / "folder.gz" ) );
  EXPECT_TRUE( std::filesystem::exists( directory / "folder/average.nii.gz" ) );
}

TEST( CohortfitTest, OutputsThatCannotBeWrittenAfterTheRegistrationFailTheRun )
{
  TemporaryDirectory directory;
  const std::vector<std::string> targets = CohortfitWriteTargets( directory, 2, Dims( 4, 4, 4 ) );
  const std::string archive = CohortfitArchive( directory, "affine.xforms", targets, Dims( 4, 4, 4 ) );
  // The directories exist, but a directory stands where each file would go; it is dated back, so that it cannot
  // pass for a file just written.
  for ( const char* name : { "a/groupwise.xforms.gz", "b/average.nii.gz", "c/pairs/target-001.list/studylist" } )
    {
      std::filesystem::create_directories( directory / name );
      std::filesystem::last_write_time( directory / name, std::filesystem::file_time_type::clock::now() - std::chrono::hours( 1 ) );
    }

  for ( const std::string root : { "a", "b", "c" } )
    {
      const ChildResult result = CohortfitRun( { "-O", directory / root, "--disable-optimization", archive } );
      EXPECT_EQ( 1, result.m_ExitCode ) << root << "\n" << result.m_StdErr;
      EXPECT_NE( std::string::npos, result.m_StdErr.find( "ERROR: " ) ) << result.m_StdErr;
      EXPECT_NE( std::string::npos, result.m_StdErr.find( directory / root ) ) << result.m_StdErr;
    }
}

TEST( CohortfitTest, ReplacedStudylistFilesKeepTheirModesAndWriteProtectedOnesStopTheRunBeforeItStarts )
{
  // As a user to whom permission bits apply: the superuser may replace any file.
  TemporaryDirectory directory;
  const std::vector<std::string> targets = CohortfitWriteTargets( directory, 2, Dims( 4, 4, 4 ) );
  const std::string archive = CohortfitArchive( directory, "affine.xforms", targets, Dims( 4, 4, 4 ) );
  const std::string out = directory / "out";
  const std::vector<std::string> argv = { PLIX_COHORTFIT, "-O", out, "--disable-optimization", archive };
  plix::Testing::GiveToUnprivilegedUser( directory.GetPath() );
  const ChildResult first = plix::Testing::RunChildUnprivileged( argv, {}, 120 );
  ASSERT_EQ( 0, first.m_ExitCode ) << first.m_StdErr;

  // Made private by their owner, then replaced.
  const std::string privateFile = out + "/pairs/target-000.list/registration.gz";
  const std::string protectedFile = out + "/pairs/target-001.list/studylist";
  ASSERT_EQ( 0, chmod( privateFile.c_str(), 0600 ) );
  ASSERT_EQ( 0, chmod( protectedFile.c_str(), 0444 ) );
  const std::string before = plix::Testing::ReadFile( protectedFile );
  const std::map<std::string, std::string> outputs = plix::Testing::ReadDirectoryTree( out );

  const ChildResult refused = plix::Testing::RunChildUnprivileged( argv, {}, 120 );
  EXPECT_EQ( 1, refused.m_ExitCode ) << refused.m_StdErr;
  EXPECT_NE( std::string::npos, refused.m_StdErr.find( "ERROR: studylist " + out + "/pairs/target-001.list cannot be written: "
                                                       + protectedFile + " may not be replaced (Permission denied)\n" ) )
      << refused.m_StdErr;
  EXPECT_EQ( std::string::npos, refused.m_StdErr.find( "Process CPU time" ) ) << refused.m_StdErr;
  EXPECT_EQ( outputs, plix::Testing::ReadDirectoryTree( out ) );

  ASSERT_EQ( 0, chmod( protectedFile.c_str(), 0644 ) );
  plix::Testing::WriteFile( privateFile, "before" );
  const ChildResult replaced = plix::Testing::RunChildUnprivileged( argv, {}, 120 );
  ASSERT_EQ( 0, replaced.m_ExitCode ) << replaced.m_StdErr;
  EXPECT_NE( "before", plix::Testing::ReadFile( privateFile ) );
  struct stat status;
  ASSERT_EQ( 0, stat( privateFile.c_str(), &status ) );
  EXPECT_EQ( 0600u, status.st_mode & 07777 );
}

TEST( CohortfitTest, TargetsAndTemplatesWithoutStructureOrWithADegenerateGridAreRefused )
{
  TemporaryDirectory directory;
  const std::vector<std::string> targets = CohortfitWriteTargets( directory, 2, Dims( 6, 6, 6 ) );
  const std::vector<plix::Testing::UnusableImage> unusable = plix::Testing::WriteUnusableImages(
      directory, "target", *plix::Testing::GroupwiseTestVolume( Dims( 6, 6, 6 ), plix::Testing::GroupwiseTestPattern ) );
  const std::string archive = CohortfitArchive( directory, "affine.xforms", targets, Dims( 6, 6, 6 ) );

  // Writing the archive reads its targets, so the image that the reader refuses takes the place of a stand-in.
  const std::string standIn = directory / "stand-in.nii";
  plix::VolumeIO::Write( *plix::Testing::GroupwiseTestVolume( Dims( 6, 6, 6 ), plix::Testing::GroupwiseTestPattern ), standIn );
  const std::string withUnusable
      = CohortfitArchive( directory, "with-unusable.xforms", { targets[0], standIn, targets[1] }, Dims( 6, 6, 6 ) );
  const std::string withStandIn = plix::Testing::ReadFile( withUnusable );
  ASSERT_NE( std::string::npos, withStandIn.find( standIn ) );

  for ( const plix::Testing::UnusableImage& image : unusable )
    {
      std::string text = withStandIn;
      plix::Testing::WriteFile( withUnusable, text.replace( text.find( standIn ), standIn.size(), image.m_Path ) );
      const ChildResult result = CohortfitRun( { "-O", directory / "out", "--disable-optimization", withUnusable } );
      EXPECT_EQ( 1, result.m_ExitCode ) << result.m_StdErr;
      const std::string expected = image.ExpectedError( "target image" );
      EXPECT_NE( std::string::npos, result.m_StdErr.find( expected ) ) << expected << "\n" << result.m_StdErr;

      // As a template with its data.
      const ChildResult asTemplate = CohortfitRun( { "-O", directory / "out", "--disable-optimization", "-T", image.m_Path, archive } );
      EXPECT_EQ( 1, asTemplate.m_ExitCode ) << asTemplate.m_StdErr;
      EXPECT_NE( std::string::npos, asTemplate.m_StdErr.find( image.ExpectedError( "template image" ) ) ) << asTemplate.m_StdErr;
    }
  EXPECT_FALSE( std::filesystem::exists( directory / "out" ) );

  // A template grid needs no structure, but it needs a usable grid.
  EXPECT_EQ( 0, CohortfitRun( { "-O", directory / "out", "--disable-optimization", "-t", unusable[0].m_Path, archive } ).m_ExitCode );
  const ChildResult slice = CohortfitRun( { "-O", directory / "slice", "--disable-optimization", "-t", unusable[3].m_Path, archive } );
  EXPECT_EQ( 1, slice.m_ExitCode );
  EXPECT_NE( std::string::npos, slice.m_StdErr.find( unusable[3].ExpectedError( "template image" ) ) ) << slice.m_StdErr;
}

TEST( CohortfitTest, AtMost255ImagesAreAccepted )
{
  TemporaryDirectory directory;
  const std::vector<std::string> target = CohortfitWriteTargets( directory, 1, Dims( 2, 2, 2 ) );
  for ( const size_t count : { size_t( 255 ), size_t( 256 ) } )
    {
      const std::string archive = CohortfitArchive( directory, "affine" + std::to_string( count ),
                                                    std::vector<std::string>( count, target[0] ), Dims( 2, 2, 2 ) );
      const ChildResult result = CohortfitRun(
          { "--disable-optimization", "--no-output-average", "-O", directory / ( "out" + std::to_string( count ) ), archive } );
      if ( count == 255 )
        {
          EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
          EXPECT_TRUE( std::filesystem::exists( directory / "out255/pairs/target-254.list" ) );
        }
      else
        {
          EXPECT_EQ( 1, result.m_ExitCode );
          EXPECT_NE( std::string::npos, result.m_StdErr.find( "ERROR: no more than 255 images are supported.\n" ) ) << result.m_StdErr;
        }
    }
}

TEST( CohortfitTest, InitialConfigurationGoesToArchiveStudylistsAndTheAverageOfTheTargets )
{
  TemporaryDirectory directory;
  const plix::DataGrid::IndexType dims = Dims( 7, 6, 5 );
  const std::vector<std::string> targets = CohortfitWriteTargets( directory, 3, dims );
  const std::string archive = CohortfitArchive( directory, "affine.xforms", targets, dims );
  const std::string out = directory / "out";
  const ChildResult result = CohortfitRun( { "-O", out, "-o", "g.xforms", "--disable-optimization", archive } );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  EXPECT_NE( std::string::npos, result.m_StdErr.find( "Process CPU time [s]: " ) );

  // One warp per target, its initial affine transformation nested in it.
  const std::string text = plix::Testing::ReadGzipFile( out + "/g.xforms.gz" );
  size_t warps = 0;
  for ( size_t at = text.find( "spline_warp {" ); at != std::string::npos; at = text.find( "spline_warp {", at + 1 ) )
    ++warps;
  EXPECT_EQ( 3u, warps );
  const std::vector<plix::WarpXform::SmartPtr> archived = plix::Testing::CohortfitReadWarps( out + "/g.xforms" );
  ASSERT_EQ( 3u, archived.size() );
  for ( const plix::WarpXform::SmartPtr& warp : archived )
    EXPECT_TRUE( warp->GetInitialAffineXform() );
  for ( int n = 0; n < 3; ++n )
    EXPECT_NE( std::string::npos, text.find( "target \"" + targets[n] + "\"" ) );

  for ( int n = 0; n < 3; ++n )
    {
      char name[48];
      snprintf( name, sizeof( name ), "/pairs/target-%03d.list", n );
      const plix::TypedStreamStudylist studylist( out + name );
      const int reference = studylist.GetReferenceStudyIndex();
      // The file that the image writer made of the name, compressed.
      EXPECT_EQ( out + "/average.nii.gz", studylist.GetStudyName( reference ) );
      EXPECT_EQ( targets[n], studylist.GetStudyName( 1 - reference ) );
      ASSERT_TRUE( studylist.GetWarpXform() );
      ASSERT_EQ( archived[n]->ParamVectorDim(), studylist.GetWarpXform()->ParamVectorDim() );
      for ( size_t p = 0; p < archived[n]->ParamVectorDim(); ++p )
        EXPECT_NEAR( archived[n]->GetParameter( p ), studylist.GetWarpXform()->GetParameter( p ), 1e-6 );
    }

  // The average against NumPy's mean of the targets as nibabel reads them (the image writer compresses them); the last plane of each axis
  // lies outside the linear interpolator's reach.
  std::vector<plix::Testing::NibabelView> views( 4 );
  for ( int n = 0; n < 3; ++n )
    ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( targets[n] + ".gz", views[n], true ) );
  ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( out + "/average.nii.gz", views[3], true ) );
  // The template grid coincides with the targets': the first plane of each axis, where the warp's evaluation can
  // land a rounding error below the grid, is compared too.
  size_t compared = 0;
  for ( long long k = 0; k + 1 < dims[2]; ++k )
    for ( long long j = 0; j + 1 < dims[1]; ++j )
      for ( long long i = 0; i + 1 < dims[0]; ++i )
        {
          const size_t offset = i + dims[0] * ( j + dims[1] * k );
          const double average = views[3].m_Data[offset];
          const double mean = ( views[0].m_Data[offset] + views[1].m_Data[offset] + views[2].m_Data[offset] ) / 3;
          EXPECT_NEAR( mean, average, 1e-4 ) << i << " " << j << " " << k;
          ++compared;
        }
  EXPECT_EQ( 6u * 5 * 4, compared );
}

TEST( CohortfitTest, StudylistsNameTheAverageImageFileThatWasWritten )
{
  TemporaryDirectory directory;
  const std::vector<std::string> targets = CohortfitWriteTargets( directory, 2, Dims( 4, 4, 4 ) );
  const std::string archive = CohortfitArchive( directory, "affine.xforms", targets, Dims( 4, 4, 4 ) );
  const plix::Testing::EnvironmentChanges uncompressed = { { "PLIX_WRITE_UNCOMPRESSED", "" } };
  const struct
  {
    std::vector<std::string> m_Options;
    plix::Testing::EnvironmentChanges m_Environment;
    /// Below the output root; NIfTI that nibabel reads, or the header of a pair.
    std::string m_File;
    bool m_Nifti;
  } cases[] = {
    { {}, {}, "average.nii.gz", true },
    { {}, uncompressed, "average.nii", true },
    // A format word stays in front of the root, as the image writer reads it.
    { { "--output-average", "NIFTI:mean.nii" }, {}, "mean.nii.gz", true },
    { { "--output-average", "mean.img" }, {}, "mean.hdr", false },
  };
  int run = 0;
  for ( const auto& c : cases )
    {
      const std::string out = directory / ( "out" + std::to_string( run++ ) );
      SCOPED_TRACE( c.m_File );
      std::vector<std::string> arguments = { "-O", out, "--disable-optimization" };
      arguments.insert( arguments.end(), c.m_Options.begin(), c.m_Options.end() );
      arguments.push_back( archive );
      const ChildResult result = CohortfitRun( arguments, c.m_Environment );
      ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;

      const plix::TypedStreamStudylist studylist( out + "/pairs/target-001.list" );
      const std::string named = studylist.GetStudyName( studylist.GetReferenceStudyIndex() );
      EXPECT_EQ( out + "/" + c.m_File, named );
      EXPECT_TRUE( std::filesystem::is_regular_file( named ) ) << named;
      // A reader that knows no other name than the one given finds the average there.
      plix::Testing::NibabelView view;
      if ( c.m_Nifti )
        {
          ASSERT_NO_FATAL_FAILURE( plix::Testing::ViewWithNibabel( named, view ) );
          EXPECT_EQ( 4, view.m_Dims[0] );
        }
      else
        {
          EXPECT_EQ( plix::Testing::Dims( 4, 4, 4 ), plix::VolumeIO::Read( named )->GetDims() );
        }
    }
}

TEST( CohortfitTest, NoAverageMeansNoTemplateStudyAndNoImage )
{
  TemporaryDirectory directory;
  const std::vector<std::string> targets = CohortfitWriteTargets( directory, 2, Dims( 4, 4, 4 ) );
  const std::string archive = CohortfitArchive( directory, "affine.xforms", targets, Dims( 4, 4, 4 ) );
  const ChildResult result = CohortfitRun( { "-O", directory / "out", "--disable-optimization", "--no-output-average", archive } );
  ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  EXPECT_TRUE( std::filesystem::exists( directory / "out/groupwise.xforms.gz" ) );
  EXPECT_TRUE( std::filesystem::exists( directory / "out/pairs/target-001.list/studylist" ) );
  EXPECT_EQ( std::string::npos, plix::Testing::ReadFile( directory / "out/pairs/target-001.list/studylist" ).find( "average" ) );
  EXPECT_FALSE( std::filesystem::exists( directory / "out/average.nii.gz" ) );
  EXPECT_FALSE( std::filesystem::exists( directory / "out/average.nii" ) );
}

/// Four copies of a real brain at 6 mm under known smooth deformations of a few millimetres and small rigid motions,
/// each started from its motion with a rigid error (the population of the benchmark, coarser and smaller), registered
/// with optimisation in zero-sum mode.
TEST( CohortfitTest, RegistrationUndoesAtLeastHalfOfAKnownMisalignmentAndZeroSumKeepsTheMeanInPlace )
{
  TemporaryDirectory directory;
  const plix::Testing::CohortfitPopulation population( directory.GetPath(), PLIX_COHORTFIT_POPULATION_SCRIPT, 6, 4 );
  // On the template downsampled to 18 mm pixels, to an accuracy of 1.8 mm, each step level ending once it gains less
  // than 0.5 %: the gradient visits every pixel for each of the 64 control points that move it, in every target, axis
  // and direction, so only a few gradients over few pixels fit in the time a test has under the sanitizers.
  const std::vector<std::string> settings
      = { "--grid-spacing", "44", "-d", "3", "-D", "3", "-a", "0.1", "--delta-f-threshold", "0.005", "-z", "--no-output-average" };
  const auto run = [&]( const std::string& name, const std::vector<std::string>& options ) {
    std::vector<std::string> arguments = { "-O", directory / name };
    arguments.insert( arguments.end(), settings.begin(), settings.end() );
    arguments.insert( arguments.end(), options.begin(), options.end() );
    arguments.push_back( population.GetArchive() );
    const ChildResult result = CohortfitRun( arguments );
    EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
    return plix::Testing::CohortfitReadWarps( directory / ( name + "/groupwise.xforms" ) );
  };
  const std::vector<plix::WarpXform::SmartPtr> initial = run( "initial", { "--disable-optimization" } );
  const std::vector<plix::WarpXform::SmartPtr> registered = run( "registered", {} );
  ASSERT_EQ( 4u, initial.size() );
  ASSERT_EQ( 4u, registered.size() );

  // The measure is the composition error: the mean, over the template's brain pixels y and the targets i, of
  // |w_i(Phi_i(y)) - y| in millimetres, where Phi_i is the warp of target i (before: the initial warp, which is the
  // archive's affine transformation) and w_i the known map from target i onto the undeformed brain. It is 0 when every
  // warp maps the template onto the undeformed brain, the template that zero-sum mode keeps: the deformations and the
  // rigid errors come in opposite pairs, so that their mean is no motion.
  const double before = population.CompositionError( initial );
  const double after = population.CompositionError( registered );
  EXPECT_GT( before, 1.0 );
  EXPECT_LE( after, 0.5 * before ) << "from " << before << " mm";

  // Zero-sum mode makes the parameter updates cancel over the targets: at every control point, the moves of the four
  // targets from where their initial warps placed it add up to no more than a thousandth of the largest move.
  const size_t parameters = initial[0]->ParamVectorDim();
  double largestMove = 0, largestSum = 0;
  for ( size_t p = 0; p < parameters; p += 3 )
    {
      double sum[3] = { 0, 0, 0 };
      for ( size_t i = 0; i < 4; ++i )
        {
          ASSERT_EQ( parameters, registered[i]->ParamVectorDim() );
          double move[3];
          for ( int axis = 0; axis < 3; ++axis )
            {
              move[axis] = registered[i]->GetParameter( p + axis ) - initial[i]->GetParameter( p + axis );
              sum[axis] += move[axis];
            }
          largestMove = std::max( largestMove, std::hypot( move[0], move[1], move[2] ) );
        }
      largestSum = std::max( largestSum, std::hypot( sum[0], sum[1], sum[2] ) );
    }
  EXPECT_GT( largestMove, 1.0 );
  EXPECT_LE( largestSum, 1e-3 * largestMove );
}

TEST( CohortfitTest, TwoRunsOnOneThreadCountWriteTheSameArchive )
{
  TemporaryDirectory directory;
  const std::vector<std::string> targets = CohortfitWriteTargets( directory, 3, Dims( 8, 7, 6 ) );
  const std::string archive = CohortfitArchive( directory, "affine.xforms", targets, Dims( 8, 7, 6 ) );
  std::string texts[2];
  for ( int run = 0; run < 2; ++run )
    {
      const std::string out = directory / ( "run" + std::to_string( run ) );
      const ChildResult result = CohortfitRun(
          { "-O", out, "-d", "1", "-D", "1", "--grid-spacing", "8", "-e", "0.5", "-a", "0.5", "--no-output-average", archive },
          { { "PLIX_NUM_THREADS", "2" } } );
      ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
      texts[run] = plix::Testing::ReadGzipFile( out + "/groupwise.xforms.gz" );
      // No progress counter from the worker threads that nothing labels and that never reaches its end.
      EXPECT_EQ( std::string::npos, result.m_StdErr.find( '\r' ) ) << result.m_StdErr;
    }
  EXPECT_FALSE( texts[0].empty() );
  EXPECT_EQ( texts[0], texts[1] );

  const ChildResult rmi = CohortfitRun( { "--rmi", "-O", directory / "rmi", "-d", "1", "-D", "1", "--grid-spacing", "8", "-e", "0.5", "-a",
                                          "0.5", "--no-output-average", archive } );
  ASSERT_EQ( 0, rmi.m_ExitCode ) << rmi.m_StdErr;
  EXPECT_EQ( std::string::npos, rmi.m_StdErr.find( '\r' ) ) << rmi.m_StdErr;

  // The runs registered: their warps are not the initial ones.
  const ChildResult initial
      = CohortfitRun( { "-O", directory / "initial", "--grid-spacing", "8", "--no-output-average", "--disable-optimization", archive } );
  ASSERT_EQ( 0, initial.m_ExitCode ) << initial.m_StdErr;
  EXPECT_NE( plix::Testing::ReadGzipFile( directory / "initial/groupwise.xforms.gz" ), texts[0] );
}

} // namespace
