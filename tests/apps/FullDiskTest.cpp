// The four programs with their outputs on a disk that fills up while they write: a 64 KiB tmpfs that the test mounts
// when it runs as the superuser and may mount, else a folder in which the child may write files only up to a size
// limit. Each run must end with exit code 1 and an "ERROR: " line, and leave every output whole or absent, read back
// by independent readers (python's gzip, nibabel) as the next step of a pipeline would; a file that was there before
// the run must be unchanged.

#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate.h>

#include <io/archive/ClassStreamOutput.h>
#include <io/image/VolumeIO.h>

#include <tests/apps/CohortfitPopulation.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/registration/groupwise/GroupwiseTestHelpers.h>
#include <tests/registration/imagepair/ImagePairTestHelpers.h>
#include <tests/registration/multichannel/MultiChannelTestImages.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{

using plix::Testing::ChildResult;
using plix::Testing::TemporaryDirectory;

/// Size of the small file system: a few of the tiny outputs fit, the last one does not.
constexpr uint64_t FullDiskBytes = 64 * 1024;

/// A tmpfs allocates whole pages.
constexpr uint64_t FullDiskPage = 4096;

uint64_t
FullDiskPages( const uint64_t bytes )
{
  return ( bytes + FullDiskPage - 1 ) / FullDiskPage;
}

/// A program: argv with its outputs below a folder, and the files it writes there, by relative paths; the last one,
/// the largest and written last, is to fail, and a run may also find a file there from before.
struct FullDiskProgram
{
  std::function<std::vector<std::string>( const std::string& folder )> m_Argv;
  std::vector<std::string> m_Outputs;

  const std::string& Last() const { return m_Outputs.back(); }
};

/// Two workers keep the runs light on a shared machine.
const plix::Testing::EnvironmentChanges FullDiskEnvironment = { { "PLIX_NUM_THREADS", "2" } };

/// A small disk below a test directory, mounted for the test's life when possible.
class FullDisk
{
public:
  explicit FullDisk( const TemporaryDirectory& directory ) : m_Path( directory / "disk" )
  {
    std::filesystem::create_directory( m_Path );
    const std::string options = "size=" + std::to_string( FullDiskBytes ) + ",mode=0755";
    m_Mounted = !geteuid() && !mount( "tmpfs", m_Path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str() );
  }

  ~FullDisk()
  {
    if ( m_Mounted && umount( m_Path.c_str() ) )
      umount2( m_Path.c_str(), MNT_DETACH );
  }

  FullDisk( const FullDisk& ) = delete;
  FullDisk& operator=( const FullDisk& ) = delete;

  const std::string& GetPath() const { return m_Path; }

  bool IsMounted() const { return m_Mounted; }

  /// Runs the program so that its outputs, of the given sizes on a disk with room, find room for all but the last
  /// one: on the tmpfs a filler takes the rest of the space, in a folder the last one exceeds the size limit.
  ChildResult Run( const FullDiskProgram& program, const std::map<std::string, uint64_t>& sizes ) const
  {
    uint64_t lastBytes = 0, roomPages = 0;
    for ( const auto& [name, bytes] : sizes )
      if ( name == program.Last() )
        lastBytes = bytes;
      else
        roomPages += FullDiskPages( bytes );
    EXPECT_GT( lastBytes, 0u ) << program.Last() << " was not written on a disk with room";

    const std::vector<std::string> argv = program.m_Argv( m_Path );
    if ( !m_Mounted )
      {
        for ( const auto& [name, bytes] : sizes )
          EXPECT_TRUE( name == program.Last() || bytes < lastBytes ) << name << " would not fit under the limit either";
        return plix::Testing::RunChildWithFileSizeLimit( argv, lastBytes - 1, FullDiskEnvironment );
      }

    struct statvfs status;
    EXPECT_EQ( 0, statvfs( m_Path.c_str(), &status ) );
    const uint64_t available = status.f_bavail * status.f_frsize;
    const uint64_t room = std::min( available, roomPages * FullDiskPage );
    plix::Testing::WriteFile( m_Path + "/filler", std::string( available - room, 'f' ) );
    return plix::Testing::RunChild( argv, FullDiskEnvironment );
  }

private:
  std::string m_Path;
  bool m_Mounted = false;
};

/// The sizes of the files below a folder, by their paths relative to it.
std::map<std::string, uint64_t>
FullDiskSizes( const std::string& folder )
{
  std::map<std::string, uint64_t> sizes;
  for ( const auto& [path, contents] : plix::Testing::ReadDirectoryTree( folder ) )
    if ( !path.ends_with( "/" ) )
      sizes[path] = contents.size();
  return sizes;
}

/// What is not whole below the folders, by python's gzip and nibabel; empty when everything is.
std::string
FullDiskProblems( const std::vector<std::string>& folders )
{
  std::vector<std::string> argv = { "/usr/bin/python3", PLIX_WHOLE_OUTPUTS_SCRIPT };
  argv.insert( argv.end(), folders.begin(), folders.end() );
  const ChildResult check = plix::Testing::RunChild( argv );
  EXPECT_EQ( 0, check.m_ExitCode ) << check.m_StdErr;
  return check.m_StdOut;
}

/// Runs the program on a disk with room, into folders that do not exist yet, where it must write every output; then
/// twice on a full disk: into an empty one, where the outputs but the last are written whole and the last is absent,
/// and over a file at the last output's name, which stays as it was (the outputs before it may or may not find room
/// beside it).
void
FullDiskCheck( const FullDiskProgram& program, const std::function<void( const std::string& path )>& writeFormer )
{
  const TemporaryDirectory roomy;
  const std::string missing = roomy / "missing/folders";
  const ChildResult reference = plix::Testing::RunChild( program.m_Argv( missing ), FullDiskEnvironment );
  ASSERT_EQ( 0, reference.m_ExitCode ) << reference.m_StdErr;
  const std::map<std::string, uint64_t> sizes = FullDiskSizes( missing );
  for ( const std::string& output : program.m_Outputs )
    ASSERT_EQ( 1u, sizes.count( output ) ) << output << " was not written into missing folders";

  // Both disks stay until one reader has looked at them.
  const TemporaryDirectory directories[2];
  const FullDisk empty( directories[0] ), over( directories[1] );
  for ( const FullDisk* disk : { &empty, &over } )
    {
      const bool former = ( disk == &over );
      SCOPED_TRACE( former ? "over a file that was there" : "into an empty disk" );
      const std::string last = disk->GetPath() + "/" + program.Last();
      std::string before;
      if ( former )
        {
          writeFormer( last );
          before = plix::Testing::ReadFile( last );
          ASSERT_FALSE( before.empty() );
        }

      const ChildResult result = disk->Run( program, sizes );
      EXPECT_EQ( 1, result.m_ExitCode ) << result.m_StdErr;
      EXPECT_NE( std::string::npos, result.m_StdErr.find( "ERROR: " ) ) << result.m_StdErr;
      EXPECT_NE( std::string::npos, result.m_StdErr.find( disk->GetPath() ) ) << "no error names the disk:\n" << result.m_StdErr;

      std::map<std::string, uint64_t> written = FullDiskSizes( disk->GetPath() );
      written.erase( "filler" );
      if ( former )
        {
          EXPECT_EQ( before, plix::Testing::ReadFile( last ) ) << "the file that was there changed";
          continue;
        }
      EXPECT_EQ( 0u, written.count( program.Last() ) ) << program.Last() << " was written although it could not fit";
      // Mid-way: what found room is there, as on the disk with room.
      for ( const auto& [name, bytes] : sizes )
        {
          if ( name != program.Last() )
            {
              EXPECT_EQ( 1u, written.count( name ) ) << name << " found no room" << ( disk->IsMounted() ? " on the tmpfs" : "" );
            }
        }
    }
  EXPECT_EQ( "", FullDiskProblems( { empty.GetPath(), over.GetPath() } ) );
}

/// A valid gzip-compressed NIfTI image unlike any output: the file that was there before.
void
FullDiskWriteFormerImage( const std::string& path )
{
  ASSERT_TRUE( plix::VolumeIO::Write(
      *plix::Testing::MakeImage( 3, 3, 3, 1.0, plix::TYPE_BYTE, []( double x, double, double ) { return x; } ), path ) );
}

TEST( FullDiskTest, BendregLeavesItsOutputsWholeOrAbsent )
{
  const TemporaryDirectory inputs;
  for ( const auto& [name, shift] :
        { std::pair( "ref.nii", plix::Testing::V( 0, 0, 0 ) ), std::pair( "flt.nii", plix::Testing::V( 2, 0, 1 ) ) } )
    {
      const plix::UniformVolume::SmartPtr image
          = plix::Testing::MakeImage( 12, 12, 12, 2.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern( shift ) );
      image->SetMetaInfo( "SPACE", "RAS" );
      ASSERT_TRUE( plix::VolumeIO::Write( *image, inputs / name ) );
    }
  // Each output in a folder of its own, so that no other output creates it first.
  const FullDiskProgram program
      = { [&]( const std::string& folder ) {
           return std::vector<std::string>{ PLIX_BENDREG,
                                            "--min-stepsize",
                                            "1",
                                            "-o",
                                            folder + "/x.xform",
                                            "--write-itk-xform",
                                            folder + "/itk/x.tfm",
                                            "--write-reformatted",
                                            folder + "/images/r.nii.gz",
                                            inputs / "ref.nii",
                                            inputs / "flt.nii" };
         },
          { "x.xform/studylist", "x.xform/settings", "x.xform/statistics", "x.xform/registration.gz", "itk/x.tfm", "images/r.nii.gz" } };
  FullDiskCheck( program, FullDiskWriteFormerImage );
}

TEST( FullDiskTest, SplatreconLeavesItsImageWholeOrAbsent )
{
  const std::string inputs = PLIX_SPLATRECON_INPUTS;
  const FullDiskProgram program
      = { [&]( const std::string& folder ) {
           std::vector<std::string> argv = { PLIX_SPLATRECON, "-x", "-o", folder + "/sr.nii.gz", inputs + "/original.nii" };
           for ( int pass = 0; pass < 4; ++pass )
             for ( const char* suffix : { ".xform", ".nii" } )
               argv.push_back( inputs + "/pass" + std::to_string( pass ) + suffix );
           return argv;
         },
          { "sr.nii.gz" } };
  FullDiskCheck( program, FullDiskWriteFormerImage );
}

TEST( FullDiskTest, CohortfitLeavesEachOfItsOutputsWholeOrAbsent )
{
  const TemporaryDirectory inputs;
  const plix::DataGrid::IndexType dims = plix::Testing::Dims( 16, 16, 16 );
  std::vector<std::string> targets;
  for ( long long shift = 0; shift < 3; ++shift )
    {
      targets.push_back( inputs / ( "target" + std::to_string( shift ) + ".nii" ) );
      ASSERT_TRUE( plix::VolumeIO::Write(
          *plix::Testing::GroupwiseTestVolume(
              dims, [shift]( long long i, long long j, long long k ) { return plix::Testing::GroupwiseTestPattern( i + shift, j, k ); } ),
          targets.back() ) );
    }
  plix::Testing::CohortfitWriteArchive( inputs / "affine.xforms", targets, dims );

  // The archive, a studylist directory per image and the average, written in that order.
  const FullDiskProgram program
      = { [&]( const std::string& folder ) {
           return std::vector<std::string>{ PLIX_COHORTFIT, "--disable-optimization", "-O", folder + "/gw", inputs / "affine.xforms" };
         },
          { "gw/groupwise.xforms.gz", "gw/pairs/target-000.list/studylist", "gw/pairs/target-002.list/registration.gz",
            "gw/average.nii.gz" } };
  FullDiskCheck( program, FullDiskWriteFormerImage );
}

TEST( FullDiskTest, ChanbendLeavesItsArchiveWholeOrAbsent )
{
  const TemporaryDirectory inputs;
  std::string archive = "! TYPEDSTREAM 2.4\n\nregistration {\n\treference_channel_count 2\n";
  std::vector<std::string> channels;
  for ( const bool floating : { false, true } )
    for ( int channel = 0; channel < 2; ++channel )
      {
        const std::string path = inputs / ( std::string( floating ? "flt" : "ref" ) + std::to_string( channel ) + ".nii" );
        plix::Testing::WriteMultiChannelImage( path, channel, 10, [floating]( const plix::Testing::Vec3& p ) {
          return floating ? p + plix::Testing::V( 0.8, -0.5, 0.3 ) : p;
        } );
        if ( floating && !channel )
          archive += "\tfloating_channel_count 2\n";
        archive += std::string( floating ? "\tfloating_channel \"" : "\treference_channel \"" ) + path + "\"\n";
      }
  archive += "\taffine_xform {\n\t\txlate 0 0 0\n\t}\n}\n";
  plix::Testing::WriteFile( inputs / "in.arch", archive );

  const FullDiskProgram program = { [&]( const std::string& folder ) {
                                     return std::vector<std::string>{ PLIX_CHANBEND,
                                                                      "-d",
                                                                      "2",
                                                                      "--grid-spacing",
                                                                      "8",
                                                                      "--final-step-size",
                                                                      "1",
                                                                      "--fix-warp-x",
                                                                      "--fix-warp-y",
                                                                      "--fix-warp-z",
                                                                      "-o",
                                                                      folder + "/cb.xform",
                                                                      inputs / "in.arch" };
                                   },
                                    { "cb.xform.gz" } };
  FullDiskCheck( program, []( const std::string& path ) {
    plix::ClassStreamOutput stream( path.substr( 0, path.size() - 3 ), plix::ClassStreamOutput::CREATE_GZIP );
    stream.Begin( "registration" );
    stream.WriteInt( "reference_channel_count", 0 );
    stream.End();
    ASSERT_TRUE( stream.Close() );
  } );
}

} // namespace
