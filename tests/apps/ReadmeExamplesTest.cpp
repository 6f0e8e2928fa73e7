#include <io/archive/ClassStreamInput.h>
#include <io/image/VolumeIO.h>

#include <base/xform/WarpXform.h>

#include <tests/apps/CohortfitPopulation.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/ArchiveStringValues.h>
#include <tests/registration/multichannel/MultiChannelTestImages.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The README's examples of the input archives of cohortfit and chanbend are what a newcomer copies: run as they
// stand, with only their paths moved into a temporary directory (and the template grid made that of the small images
// written there), they must be read by the programs and give a result.

namespace
{

using plix::Testing::ChildResult;
using plix::Testing::TemporaryDirectory;

/// Voxels along each axis of the images the examples are run on, at 1 mm.
const long long ReadmeImageSize = 16;

/// A program's example in the README, every absolute path in it moved below a root directory.
struct ReadmeExample
{
  /// The input archive: the first fenced block of the program's section.
  std::string m_Archive;

  /// The command line: the words of the section's second fenced block.
  std::vector<std::string> m_Command;

  /// Key and value of every line of the archive that holds a quoted string (a path), in file order.
  std::vector<std::pair<std::string, std::string>> m_Paths;
};

/// The example of the README section whose "###" heading names the program in backquotes.
ReadmeExample
ReadmeExampleOf( const std::string& program, const std::string& root )
{
  std::ifstream readme( PLIX_README );
  std::vector<std::string> blocks;
  bool inSection = false, inFence = false;
  for ( std::string line; std::getline( readme, line ); )
    {
      if ( !inFence && line.rfind( "#", 0 ) == 0 )
        inSection = ( line.rfind( "### ", 0 ) == 0 ) && ( line.find( "`" + program + "`" ) != std::string::npos );
      else if ( inSection && line.rfind( "```", 0 ) == 0 )
        {
          inFence = !inFence;
          if ( inFence )
            blocks.emplace_back();
        }
      else if ( inFence )
        blocks.back() += line + "\n";
    }
  if ( blocks.size() < 2 )
    throw std::runtime_error( "no section of " + program + " with an archive and a command line in " PLIX_README );

  ReadmeExample example;
  for ( size_t at = 0; at < blocks[0].size(); ++at )
    {
      example.m_Archive += blocks[0][at];
      if ( ( blocks[0][at] == '"' ) && ( at + 1 < blocks[0].size() ) && ( blocks[0][at + 1] == '/' ) )
        example.m_Archive += root;
    }

  std::istringstream lines( example.m_Archive );
  for ( std::string line; std::getline( lines, line ); )
    {
      const size_t open = line.find( '"' ), close = line.rfind( '"' );
      if ( ( open != std::string::npos ) && ( close > open ) )
        {
          std::string key;
          std::istringstream( line ) >> key;
          example.m_Paths.emplace_back( key, line.substr( open + 1, close - open - 1 ) );
        }
    }

  std::istringstream words( blocks[1] );
  for ( std::string word; words >> word; )
    example.m_Command.push_back( ( word[0] == '/' ) ? root + word : word );
  if ( ( example.m_Command.size() < 2 ) || ( example.m_Command[0] != program ) )
    throw std::runtime_error( "the command line of the " + program + " example does not run it on an archive" );
  return example;
}

/// The archive text with the values of the given keys replaced.
std::string
ReadmeReplaceValues( const std::string& archive, const std::map<std::string, std::string>& values )
{
  std::istringstream lines( archive );
  std::string result;
  for ( std::string line; std::getline( lines, line ); )
    {
      std::string key;
      std::istringstream( line ) >> key;
      const auto value = values.find( key );
      result += ( ( value != values.end() ) ? line.substr( 0, line.find( key ) ) + key + " " + value->second : line ) + "\n";
    }
  return result;
}

/// Writes the archive where the command line takes it from, runs the program as the command line says, with the
/// options that keep the run short before the archive, and returns what it left.
ChildResult
ReadmeRun( const ReadmeExample& example, const std::string& archive, const std::string& program,
           const std::vector<std::string>& cheapOptions )
{
  std::filesystem::create_directories( std::filesystem::path( example.m_Command.back() ).parent_path() );
  plix::Testing::WriteFile( example.m_Command.back(), archive );

  std::vector<std::string> argv = { program };
  argv.insert( argv.end(), example.m_Command.begin() + 1, example.m_Command.end() - 1 );
  argv.insert( argv.end(), cheapOptions.begin(), cheapOptions.end() );
  argv.push_back( example.m_Command.back() );
  return plix::Testing::RunChild( argv, { { "PLIX_NUM_THREADS", "2" } } );
}

/// The value the command line gives an option by its short or long name, or the fallback.
std::string
ReadmeOptionValue( const std::vector<std::string>& command, const std::string& shortName, const std::string& longName,
                   const std::string& fallback = "" )
{
  for ( size_t n = 1; n + 1 < command.size(); ++n )
    if ( ( command[n] == shortName ) || ( command[n] == longName ) )
      return command[n + 1];
  return fallback;
}

std::vector<std::string>
ReadmePathsOnly( const ReadmeExample& example )
{
  std::vector<std::string> paths;
  for ( const auto& entry : example.m_Paths )
    paths.push_back( entry.second );
  return paths;
}

TEST( ReadmeExamplesTest, CohortfitRunsTheGroupwiseArchiveOfTheReadme )
{
  TemporaryDirectory directory;
  const ReadmeExample example = ReadmeExampleOf( "cohortfit", directory.GetPath() );
  const std::vector<std::string> targets = ReadmePathsOnly( example );
  ASSERT_GE( targets.size(), 2u ) << example.m_Archive;

  // Target i is one subject shifted by i x (0.7, -0.4, 0.3) mm.
  for ( size_t i = 0; i < targets.size(); ++i )
    {
      std::filesystem::create_directories( std::filesystem::path( targets[i] ).parent_path() );
      plix::Testing::WriteMultiChannelImage( targets[i], 0, ReadmeImageSize, [i]( const plix::Testing::Vec3& p ) {
        return p + static_cast<double>( i ) * plix::Testing::V( 0.7, -0.4, 0.3 );
      } );
    }
  const std::string dims = std::to_string( ReadmeImageSize ), extent = std::to_string( ReadmeImageSize - 1 );
  const std::string archive = ReadmeReplaceValues( example.m_Archive, { { "dims", dims + " " + dims + " " + dims },
                                                                        { "delta", "1 1 1" },
                                                                        { "size", extent + " " + extent + " " + extent },
                                                                        { "origin", "0 0 0" } } );

  const ChildResult result = ReadmeRun( example, archive, PLIX_COHORTFIT, { "-d", "4", "-D", "4", "-a", "0.25" } );
  ASSERT_EQ( 0, result.m_ExitCode ) << archive << result.m_StdErr;

  const std::string root = ReadmeOptionValue( example.m_Command, "-O", "--output-root" );
  ASSERT_FALSE( root.empty() ) << "the example names no output directory";
  const std::string output = root + "/" + ReadmeOptionValue( example.m_Command, "-o", "--output", "groupwise.xforms" );
  ASSERT_TRUE( std::filesystem::exists( output + ".gz" ) ) << output;
  EXPECT_EQ( targets, plix::Testing::ArchiveStringValues( output, "", "target" ) );
  const std::vector<plix::WarpXform::SmartPtr> warps = plix::Testing::CohortfitReadWarps( output );
  EXPECT_EQ( targets.size(), warps.size() );

  for ( size_t i = 0; i < targets.size(); ++i )
    {
      char list[64];
      snprintf( list, sizeof( list ), "/pairs/target-%03zu.list", i );
      EXPECT_TRUE( std::filesystem::exists( root + list + "/studylist" ) ) << list;
    }
  const plix::UniformVolume::SmartPtr average = plix::VolumeIO::Read( root + "/average.nii.gz" );
  ASSERT_TRUE( average && average->GetData() );
  EXPECT_EQ( ReadmeImageSize, average->GetDims()[0] );
}

TEST( ReadmeExamplesTest, ChanbendRunsTheMultiChannelArchiveOfTheReadme )
{
  TemporaryDirectory directory;
  const ReadmeExample example = ReadmeExampleOf( "chanbend", directory.GetPath() );
  ASSERT_GE( example.m_Paths.size(), 2u ) << example.m_Archive;

  // Channel c of each side shows the subject's contrast c; the floating side is shifted.
  std::map<bool, int> channels;
  for ( const auto& [key, path] : example.m_Paths )
    {
      const bool floating = key.find( "floating" ) != std::string::npos;
      std::filesystem::create_directories( std::filesystem::path( path ).parent_path() );
      plix::Testing::WriteMultiChannelImage( path, channels[floating]++, ReadmeImageSize, [floating]( const plix::Testing::Vec3& p ) {
        return floating ? p + plix::Testing::V( 0.8, -0.5, 0.3 ) : p;
      } );
    }

  const ChildResult result = ReadmeRun( example, example.m_Archive, PLIX_CHANBEND, { "-d", "2", "-D", "2", "--final-step-size", "1" } );
  ASSERT_EQ( 0, result.m_ExitCode ) << example.m_Archive << result.m_StdErr;

  const std::string output = ReadmeOptionValue( example.m_Command, "-o", "--out-archive" );
  ASSERT_FALSE( output.empty() ) << "the example writes no result";
  ASSERT_TRUE( std::filesystem::exists( output + ".gz" ) ) << output;
  std::vector<std::string> named = plix::Testing::ArchiveStringValues( output, "registration", "reference_channel" );
  const std::vector<std::string> floating = plix::Testing::ArchiveStringValues( output, "registration", "floating_channel" );
  named.insert( named.end(), floating.begin(), floating.end() );
  EXPECT_EQ( ReadmePathsOnly( example ), named );

  plix::ClassStreamInput stream( output );
  plix::WarpXform::SmartPtr warp;
  stream >> warp;
  EXPECT_TRUE( warp );
}

} // namespace
