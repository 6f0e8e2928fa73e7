/*
 * Tests writing files and directories under a temporary hidden name and moving them to their final
 * name on commit. A caller constructs the staged object, checks IsValid(), writes to GetPath() and
 * calls Commit(); without a commit, the destructor removes what was staged. The tests check the
 * folder's contents before and after each stage, along with permission bits, symbolic links,
 * devices and errors. Cases that need a crash or a user without special rights run a probe program
 * as a child process.
 */
#include <system/StagedDirectory.h>
#include <system/StagedFile.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

using plix::StagedDirectory;
using plix::StagedFile;
using plix::Testing::ReadFile;
using plix::Testing::TemporaryDirectory;
using plix::Testing::WriteFile;

namespace
{

/// The names in a directory, hidden ones included.
std::set<std::string>
StagedFileTestNames( const std::string& directory )
{
  std::set<std::string> names;
  // The iterator leaves out "." and ".." but reports other names that start with a dot, so
  // leftover staging entries are seen.
  for ( const auto& entry : std::filesystem::directory_iterator( directory ) )
    names.insert( entry.path().filename().string() );
  return names;
}

/// Permission bits of a path.
int
StagedFileTestMode( const std::string& path )
{
  struct stat status;
  EXPECT_EQ( 0, stat( path.c_str(), &status ) ) << path;
  // Keeps the permission, set-id and sticky bits and drops the file type.
  return status.st_mode & 07777;
}

/// Sets a file creation mask for the life of the object.
class StagedFileTestUmask
{
public:
  // umask() returns the mask it replaces. The mask belongs to the whole process, so objects of
  // this class have to end in reverse order of their creation.
  explicit StagedFileTestUmask( const mode_t mask ) : m_Previous( umask( mask ) ) {}
  ~StagedFileTestUmask() { umask( m_Previous ); }

private:
  mode_t m_Previous;
};

TEST( StagedFile, AFileAppearsUnderItsNameOnlyWhenCommitted )
{
  for ( const bool existed : { false, true } )
    {
      SCOPED_TRACE( existed ? "replacing a file" : "a new file" );
      TemporaryDirectory directory;
      const std::string path = directory / "out.nii.gz";
      if ( existed )
        WriteFile( path, "before" );

      StagedFile file( path );
      ASSERT_TRUE( file.IsValid() );
      EXPECT_EQ( path, file.GetFinalPath() );
      // Hidden, beside the final file, with its suffix, so that libraries that choose a format by the name see it.
      const std::string name = std::filesystem::path( file.GetPath() ).filename().string();
      EXPECT_EQ( directory.GetPath(), std::filesystem::path( file.GetPath() ).parent_path().string() );
      EXPECT_EQ( 0u, name.find( ".plix-" ) ) << name;
      EXPECT_TRUE( name.ends_with( "-out.nii.gz" ) ) << name;

      WriteFile( file.GetPath(), "after" );
      EXPECT_EQ( existed ? "before" : "", ReadFile( path ) ) << "nothing changes under the final name before the commit";
      // The text read above is empty for a missing file and for an empty one alike; this check
      // tells them apart.
      EXPECT_EQ( existed, std::filesystem::exists( path ) );

      ASSERT_TRUE( file.Commit() );
      EXPECT_EQ( "after", ReadFile( path ) );
      // The staging name must be gone after the commit, leaving only the final one.
      EXPECT_EQ( std::set<std::string>( { "out.nii.gz" } ), StagedFileTestNames( directory.GetPath() ) );
    }
}

TEST( StagedFile, AFileThatIsNotCommittedLeavesTheFolderAsItWas )
{
  TemporaryDirectory directory;
  WriteFile( directory / "kept", "before" );
  {
    StagedFile kept( directory / "kept" );
    StagedFile fresh( directory / "fresh" );
    ASSERT_TRUE( kept.IsValid() && fresh.IsValid() );
    WriteFile( kept.GetPath(), "cut" );
    WriteFile( fresh.GetPath(), "cut" );
    // The three names are "kept" and the two staging files; "fresh" does not exist under its own
    // name yet.
    EXPECT_EQ( 3u, StagedFileTestNames( directory.GetPath() ).size() );
  }
  EXPECT_EQ( "before", ReadFile( directory / "kept" ) );
  EXPECT_EQ( std::set<std::string>( { "kept" } ), StagedFileTestNames( directory.GetPath() ) );
}

TEST( StagedFile, ANewFileGetsTheModeOfFopenAndAReplacedFileKeepsItsOwn )
{
  TemporaryDirectory directory;
  for ( const mode_t mask : { 022, 027 } )
    {
      const StagedFileTestUmask umask( mask );
      // to_string() writes the octal masks in decimal, so the files are called "new18" and
      // "new23".
      const std::string path = directory / ( "new" + std::to_string( mask ) );
      StagedFile file( path );
      ASSERT_TRUE( file.IsValid() && file.Commit() );
      // Mask 022 gives 0644 and mask 027 gives 0640. Nothing was written before the commit, so an
      // empty file is committed as well.
      EXPECT_EQ( static_cast<int>( 0666 & ~mask ), StagedFileTestMode( path ) ) << mask;
    }

  WriteFile( directory / "private", "before" );
  ASSERT_EQ( 0, chmod( ( directory / "private" ).c_str(), 0600 ) );
  StagedFile file( directory / "private" );
  ASSERT_TRUE( file.IsValid() && file.Commit() );
  // The bits come from the file that was replaced, not from the mask, which would allow others to
  // read it.
  EXPECT_EQ( 0600, StagedFileTestMode( directory / "private" ) );
}

TEST( StagedFile, MissingFoldersAreCreatedAndWhatCannotBeAFileIsRefused )
{
  TemporaryDirectory directory;
  const StagedFileTestUmask umask( 022 );
  {
    StagedFile file( directory / "a/b/out" );
    ASSERT_TRUE( file.IsValid() && file.Commit() );
    // Created folders follow the mask too: 0777 without 022 is 0755.
    EXPECT_EQ( 0755, StagedFileTestMode( directory / "a/b" ) );
    EXPECT_TRUE( std::filesystem::is_regular_file( directory / "a/b/out" ) );
  }

  // A file where a folder must be stops even the superuser; so does a directory where the file must be.
  WriteFile( directory / "blocker", "" );
  std::filesystem::create_directory( directory / "taken" );
  // For "blocker/sub/out" the folder "blocker/sub" cannot be created, which is a folder failure.
  // For "blocker/out" no folder has to be created, as "blocker" exists, but it is a file and
  // cannot hold one; this counts as a failure of the file itself.
  const struct
  {
    const char* m_Name;
    int m_Errno;
    bool m_FolderFailure;
  } cases[] = { { "blocker/sub/out", ENOTDIR, true }, { "blocker/out", ENOTDIR, false }, { "taken", EISDIR, false } };
  for ( const auto& c : cases )
    {
      StagedFile file( directory / c.m_Name );
      EXPECT_FALSE( file.IsValid() ) << c.m_Name;
      EXPECT_EQ( c.m_Errno, file.GetErrno() ) << c.m_Name;
      EXPECT_EQ( c.m_FolderFailure, file.IsFolderFailure() ) << c.m_Name;
      EXPECT_FALSE( file.Commit() ) << c.m_Name;
      // Commit() on an invalid object sets errno again to the error of the construction, so a
      // caller may report either.
      EXPECT_EQ( c.m_Errno, errno ) << c.m_Name;
    }
  // Refused files leave no staging entries behind; "a" comes from the block above.
  EXPECT_EQ( std::set<std::string>( { "a", "blocker", "taken" } ), StagedFileTestNames( directory.GetPath() ) );
}

TEST( StagedFile, ALinkKeepsPointingAtTheReplacedFileAndADeviceIsWrittenInPlace )
{
  TemporaryDirectory directory;
  std::filesystem::create_directory( directory / "elsewhere" );
  WriteFile( directory / "elsewhere/target", "before" );
  std::filesystem::create_symlink( directory / "elsewhere/target", directory / "link" );

  StagedFile linked( directory / "link" );
  ASSERT_TRUE( linked.IsValid() );
  // Staging happens beside the target of the link, not beside the link. Moving a file onto the
  // link's own name would replace the link and leave the target with its old text.
  EXPECT_EQ( ( directory / "elsewhere" ), std::filesystem::path( linked.GetPath() ).parent_path().string() );
  WriteFile( linked.GetPath(), "after" );
  ASSERT_TRUE( linked.Commit() );
  EXPECT_TRUE( std::filesystem::is_symlink( directory / "link" ) );
  EXPECT_EQ( "after", ReadFile( directory / "link" ) );

  StagedFile device( "/dev/null" );
  ASSERT_TRUE( device.IsValid() );
  // No staging file is used for a device: the caller writes to it directly, and the commit must
  // leave it in place.
  EXPECT_EQ( "/dev/null", device.GetPath() );
  EXPECT_TRUE( device.Commit() );
}

TEST( StagedFile, ALinkToAFileThatDoesNotExistYetStaysAndItsTargetIsWritten )
{
  TemporaryDirectory directory;
  const struct
  {
    const char* m_Link;
    std::string m_Points;
    const char* m_Target;
  } cases[] = {
    // Relative to the folder of the link, with the folders of the target missing.
    { "links/relative", "../made/sub/relative-target", "made/sub/relative-target" },
    { "absolute", directory / "absolute-target", "absolute-target" },
    // The end of a chain of links.
    { "chain", "links/relative", "made/sub/relative-target" },
  };
  // Only the folder of the link is made here; "made/sub" has to be created when the file is
  // staged.
  std::filesystem::create_directory( directory / "links" );
  for ( const auto& c : cases )
    std::filesystem::create_symlink( c.m_Points, directory / c.m_Link );

  // The order matters for "chain": the first pass has already created its target, so the third
  // pass replaces the text "links/relative" by "chain" in an existing file.
  for ( const auto& c : cases )
    {
      SCOPED_TRACE( c.m_Link );
      StagedFile file( directory / c.m_Link );
      ASSERT_TRUE( file.IsValid() ) << strerror( file.GetErrno() );
      WriteFile( file.GetPath(), c.m_Link );
      ASSERT_TRUE( file.Commit() );
      EXPECT_TRUE( std::filesystem::is_symlink( directory / c.m_Link ) );
      // symlink_status() does not follow links, so this proves that the target itself is a regular
      // file.
      EXPECT_TRUE( std::filesystem::is_regular_file( std::filesystem::symlink_status( directory / c.m_Target ) ) );
      EXPECT_EQ( c.m_Link, ReadFile( directory / c.m_Target ) );
    }

  // Links that never end cannot be written through, and are left as they are.
  std::filesystem::create_symlink( "loop", directory / "loop" );
  StagedFile loop( directory / "loop" );
  EXPECT_FALSE( loop.IsValid() );
  // The link names itself, so following it never reaches a file and ends in ELOOP.
  EXPECT_EQ( ELOOP, loop.GetErrno() );
  EXPECT_TRUE( std::filesystem::is_symlink( directory / "loop" ) );
}

TEST( StagedFile, StagingNamesAreNewFilesThatFitAFileName )
{
  TemporaryDirectory directory;
  // The name already has the greatest length allowed, so a prefix fits only if part of the name is
  // cut. The cut has to spare the end, where the suffix is.
  std::string longName( NAME_MAX, 'n' );
  longName.replace( NAME_MAX - 4, 4, ".nii" );
  const std::string first = StagedFile::CreateStagingEntry( directory.GetPath() + "/", longName, false );
  // The first entry still exists at this point, so the second call has to find another name for
  // the same file.
  const std::string second = StagedFile::CreateStagingEntry( directory.GetPath() + "/", longName, false );
  ASSERT_FALSE( first.empty() || second.empty() );
  EXPECT_NE( first, second );
  for ( const std::string& path : { first, second } )
    {
      const std::string name = std::filesystem::path( path ).filename().string();
      EXPECT_EQ( static_cast<size_t>( NAME_MAX ), name.size() );
      EXPECT_TRUE( name.ends_with( "n.nii" ) ) << name;
      // file_size() throws for a missing path, so this also shows that the entry was created and
      // not just named.
      EXPECT_EQ( 0u, std::filesystem::file_size( path ) );
    }
}

TEST( StagedFile, AProcessThatDiesWhileWritingLeavesOnlyAHiddenFile )
{
  TemporaryDirectory directory;
  WriteFile( directory / "kept", "before" );
  for ( const char* name : { "kept", "fresh" } )
    {
      // The child dies between staging and commit, once over an existing file and once for a new
      // name.
      const plix::Testing::ChildResult result = plix::Testing::RunChild( { PLIX_SYSTEM_PROBE, "stage-and-crash", directory / name } );
      EXPECT_EQ( 1, result.m_ExitCode ) << "the crash handler's exit code";
    }
  EXPECT_EQ( "before", ReadFile( directory / "kept" ) );
  std::set<std::string> names = StagedFileTestNames( directory.GetPath() );
  EXPECT_EQ( 1u, names.erase( "kept" ) );
  // No destructor ran in either child, so each left one staging file. The final names are
  // untouched: "kept" has its old text and "fresh" was never created.
  EXPECT_EQ( 2u, names.size() );
  for ( const std::string& name : names )
    EXPECT_EQ( 0u, name.find( ".plix-" ) ) << name;
}

TEST( StagedDirectory, ANewDirectoryAppearsWholeWhenCommittedAndNotAtAllOtherwise )
{
  TemporaryDirectory directory;
  const StagedFileTestUmask umask( 022 );
  // The abandoned pass comes first and leaves the folder "out" behind, so the second pass finds it
  // in place.
  for ( const bool commit : { false, true } )
    {
      SCOPED_TRACE( commit ? "committed" : "abandoned" );
      const std::string path = directory / "out/result.list";
      {
        StagedDirectory staged( path + "/" );
        ASSERT_TRUE( staged.IsValid() );
        // The slash at the end of the given path is dropped. Otherwise the last path component
        // would be empty.
        EXPECT_EQ( path, staged.GetFinalPath() );
        // A directory that does not exist yet is staged beside its final place, so it can appear
        // there as a whole.
        EXPECT_EQ( directory / "out", std::filesystem::path( staged.GetPath() ).parent_path().string() );
        WriteFile( staged.GetPath() + "/studylist", "list" );
        WriteFile( staged.GetPath() + "/settings", "settings" );
        EXPECT_FALSE( std::filesystem::exists( path ) );
        if ( commit )
          {
            ASSERT_TRUE( staged.Commit( { "studylist" } ) );
          }
      }
      if ( commit )
        {
          EXPECT_EQ( std::set<std::string>( { "result.list" } ), StagedFileTestNames( directory / "out" ) );
          EXPECT_EQ( std::set<std::string>( { "settings", "studylist" } ), StagedFileTestNames( path ) );
          EXPECT_EQ( "list", ReadFile( path + "/studylist" ) );
          EXPECT_EQ( 0755, StagedFileTestMode( path ) );
        }
      else
        {
          // The parent folder created for staging stays, but nothing is left in it.
          EXPECT_TRUE( StagedFileTestNames( directory / "out" ).empty() );
        }
    }
}

TEST( StagedDirectory, AnExistingDirectoryTakesTheNewFilesOnlyWhenCommittedAndKeepsItsOthers )
{
  for ( const bool commit : { false, true } )
    {
      SCOPED_TRACE( commit ? "committed" : "abandoned" );
      TemporaryDirectory directory;
      WriteFile( directory / "settings", "old settings" );
      WriteFile( directory / "other", "other" );
      {
        StagedDirectory staged( directory.GetPath() );
        ASSERT_TRUE( staged.IsValid() );
        // An existing directory is not replaced, so the staging directory lies inside it and its
        // files are moved up one by one.
        EXPECT_EQ( directory.GetPath(), std::filesystem::path( staged.GetPath() ).parent_path().string() );
        WriteFile( staged.GetPath() + "/settings", "new settings" );
        WriteFile( staged.GetPath() + "/studylist", "list" );
        EXPECT_EQ( "old settings", ReadFile( directory / "settings" ) );
        if ( commit )
          {
            ASSERT_TRUE( staged.Commit() );
          }
      }
      EXPECT_EQ( commit ? "new settings" : "old settings", ReadFile( directory / "settings" ) );
      EXPECT_EQ( "other", ReadFile( directory / "other" ) );
      // Neither outcome leaves the staging directory among the names.
      EXPECT_EQ( commit ? std::set<std::string>( { "other", "settings", "studylist" } ) : std::set<std::string>( { "other", "settings" } ),
                 StagedFileTestNames( directory.GetPath() ) );
    }
}

TEST( StagedDirectory, ReplacedFilesKeepTheirPermissionBitsAndNewOnesGetThoseOfFopen )
{
  TemporaryDirectory directory;
  const StagedFileTestUmask umask( 022 );
  // The three modes differ from each other and from the 0644 of a new file, so a mode that is lost
  // or given to the wrong file is noticed.
  const std::pair<const char*, int> kept[] = { { "settings", 0600 }, { "statistics", 0640 }, { "registration.gz", 0604 } };
  for ( const auto& [name, mode] : kept )
    {
      WriteFile( directory / name, "old" );
      ASSERT_EQ( 0, chmod( ( directory / name ).c_str(), mode ) );
    }

  StagedDirectory staged( directory.GetPath() );
  ASSERT_TRUE( staged.IsValid() );
  for ( const char* name : { "settings", "statistics", "registration.gz", "studylist" } )
    WriteFile( staged.GetPath() + "/" + name, "new" );
  ASSERT_TRUE( staged.Commit( { "studylist" } ) );
  for ( const auto& [name, mode] : kept )
    {
      EXPECT_EQ( "new", ReadFile( directory / name ) ) << name;
      EXPECT_EQ( mode, StagedFileTestMode( directory / name ) ) << name;
    }
  // This file had no predecessor, so the mask decides: 0666 without 022 is 0644.
  EXPECT_EQ( 0644, StagedFileTestMode( directory / "studylist" ) );
}

TEST( StagedDirectory, NothingMovesWhenAFileToBeReplacedMayNotBeWritten )
{
  // As a user to whom permission bits apply: the superuser may write any file.
  TemporaryDirectory directory;
  const std::string folder = directory / "result.list";
  std::filesystem::create_directory( folder );
  for ( const char* name : { "settings", "studylist" } )
    WriteFile( folder + "/" + name, "old" );
  // Renaming over a file needs write permission for the folder, not for the file, so a plain
  // rename would replace this read-only file. The refusal therefore depends on a check of the file
  // itself.
  ASSERT_EQ( 0, chmod( ( folder + "/studylist" ).c_str(), 0444 ) );
  plix::Testing::GiveToUnprivilegedUser( directory.GetPath() );

  // Only "studylist" is read-only. The other two could be moved, so the checks below show whether
  // the refusal comes before the first move.
  const std::vector<std::string> argv = { PLIX_SYSTEM_PROBE, "stage-directory", folder, "settings", "statistics", "studylist" };
  const plix::Testing::ChildResult refused = plix::Testing::RunChildUnprivileged( argv );
  EXPECT_EQ( 1, refused.m_ExitCode ) << refused.m_StdErr;
  EXPECT_EQ( std::string( strerror( EACCES ) ) + "\n", refused.m_StdErr );
  // "statistics" would have been new, so its absence shows that no file was added, and no staging
  // directory is left either.
  EXPECT_EQ( std::set<std::string>( { "settings", "studylist" } ), StagedFileTestNames( folder ) );
  EXPECT_EQ( "old", ReadFile( folder + "/settings" ) );
  EXPECT_EQ( "old", ReadFile( folder + "/studylist" ) );
  EXPECT_EQ( 0444, StagedFileTestMode( folder + "/studylist" ) );

  // The same user replaces the files once they may be written.
  ASSERT_EQ( 0, chmod( ( folder + "/studylist" ).c_str(), 0644 ) );
  // The same command now succeeds, which shows that the file's permission bits alone caused the
  // refusal.
  const plix::Testing::ChildResult replaced = plix::Testing::RunChildUnprivileged( argv );
  EXPECT_EQ( 0, replaced.m_ExitCode ) << replaced.m_StdErr;
  EXPECT_EQ( std::set<std::string>( { "settings", "statistics", "studylist" } ), StagedFileTestNames( folder ) );
  EXPECT_EQ( "new", ReadFile( folder + "/studylist" ) );
}

TEST( StagedDirectory, NothingMovesWhenADirectoryStandsWhereAFileWouldGo )
{
  TemporaryDirectory directory;
  WriteFile( directory / "settings", "old settings" );
  // A file cannot be renamed over a directory. Without a check of each destination beforehand,
  // "settings" might already be replaced when this one fails.
  std::filesystem::create_directory( directory / "studylist" );
  {
    StagedDirectory staged( directory.GetPath() );
    ASSERT_TRUE( staged.IsValid() );
    WriteFile( staged.GetPath() + "/settings", "new settings" );
    WriteFile( staged.GetPath() + "/studylist", "list" );
    EXPECT_FALSE( staged.Commit() );
    EXPECT_EQ( EISDIR, staged.GetErrno() );
  }
  EXPECT_EQ( "old settings", ReadFile( directory / "settings" ) );
  // The block above has ended, so the staging directory is gone too, and both original entries
  // remain.
  EXPECT_EQ( std::set<std::string>( { "settings", "studylist" } ), StagedFileTestNames( directory.GetPath() ) );

  // A file where the directory must be cannot hold files.
  StagedDirectory onFile( directory / "settings" );
  EXPECT_FALSE( onFile.IsValid() );
  EXPECT_EQ( ENOTDIR, onFile.GetErrno() );
}

} // namespace
