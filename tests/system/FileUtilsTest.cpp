/*
 * Checks the directory creation and path functions of plix::FileUtils on a real file system,
 * judging results by return value, errno and the permission bits found afterwards. The fixture
 * clears the file creation mask and remembers the working directory, because the tests compare
 * exact modes and move around freely. Both are restored after each test.
 */
#include <system/FileUtils.h>

#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

/// Permission bits of a path, or -1 when it does not exist.
int
ModeOf( const std::string& path )
{
  struct stat status;
  if ( stat( path.c_str(), &status ) )
    return -1;
  // Drops the file type bits, so a directory with st_mode 040755 compares equal to 0755.
  return status.st_mode & 07777;
}

/// Restores the working directory and the file creation mask of the test program.
class FileUtilsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_WorkingDirectory = get_current_dir_name();
    // Returns the old mask while clearing it. With a mask of 077, a directory asked for as 0755
    // would come out as 0700 and the mode checks would fail.
    m_Umask = umask( 0 );
  }

  void TearDown() override
  {
    umask( m_Umask );
    EXPECT_EQ( 0, chdir( m_WorkingDirectory ) );
    free( m_WorkingDirectory );
  }

  plix::Testing::TemporaryDirectory m_Directory;

private:
  char* m_WorkingDirectory = nullptr;
  mode_t m_Umask = 0;
};

} // namespace

TEST_F( FileUtilsTest, RecursiveMkPrefixDirCreatesEveryDirectoryButTheLastComponent )
{
  const std::string file = m_Directory / "out/sub/file.txt";
  ASSERT_EQ( -1, ModeOf( m_Directory / "out" ) );

  EXPECT_EQ( 0, plix::FileUtils::RecursiveMkPrefixDir( file, 0755 ) );
  EXPECT_EQ( 0755, ModeOf( m_Directory / "out" ) );
  EXPECT_EQ( 0755, ModeOf( m_Directory / "out/sub" ) );
  EXPECT_EQ( -1, ModeOf( file ) );

  // Existing directories are no error; new ones get the mode asked for.
  EXPECT_EQ( 0, plix::FileUtils::RecursiveMkPrefixDir( m_Directory / "out/sub2/deeper/x", 0700 ) );
  EXPECT_EQ( 0700, ModeOf( m_Directory / "out/sub2/deeper" ) );
  EXPECT_EQ( 0755, ModeOf( m_Directory / "out" ) );
}

TEST_F( FileUtilsTest, RecursiveMkPrefixDirWorksOnRelativePaths )
{
  ASSERT_EQ( 0, chdir( m_Directory.GetPath().c_str() ) );
  EXPECT_EQ( 0, plix::FileUtils::RecursiveMkPrefixDir( "rel/dir/file", 0755 ) );
  EXPECT_EQ( 0755, ModeOf( m_Directory / "rel/dir" ) );
}

TEST_F( FileUtilsTest, RecursiveMkPrefixDirReportsAPrefixThatIsAFile )
{
  plix::Testing::WriteFile( m_Directory / "plain", "x" );
  // Cleared so that the value checked below comes from this call and not from an earlier failure.
  errno = 0;
  EXPECT_EQ( -1, plix::FileUtils::RecursiveMkPrefixDir( m_Directory / "plain/sub/file", 0755 ) );
  EXPECT_EQ( ENOTDIR, errno );
}

TEST_F( FileUtilsTest, PathsLongerThanAnyFixedBufferAreHandled )
{
  // Far beyond 1024 characters, in components the file system accepts.
  std::string path = m_Directory.GetPath();
  // Thirty components of 61 characters with their slashes make 1830, so the check below holds
  // whatever the temporary directory is called.
  for ( int i = 0; i < 30; ++i )
    path += "/" + std::string( 60, 'a' + ( i % 26 ) );
  ASSERT_GT( path.size(), 1800u );

  EXPECT_EQ( 0, plix::FileUtils::RecursiveMkDir( path, 0755 ) );
  EXPECT_EQ( 0755, ModeOf( path ) );
  // Unlike RecursiveMkPrefixDir, which accepts existing directories, this call fails when the full
  // path is already there.
  EXPECT_EQ( -1, plix::FileUtils::RecursiveMkDir( path, 0755 ) ) << "exists already";

  // A component too long for the file system is a clean error.
  errno = 0;
  // Common Linux file systems allow 255 bytes per component, so 300 is refused although the whole
  // path is short.
  EXPECT_EQ( -1, plix::FileUtils::RecursiveMkPrefixDir( m_Directory / ( std::string( 300, 'z' ) + "/file" ), 0755 ) );
  EXPECT_EQ( ENAMETOOLONG, errno );

  // The working directory is longer than 1024 characters too.
  ASSERT_EQ( 0, chdir( path.c_str() ) );
  EXPECT_EQ( path + "/x", plix::FileUtils::GetAbsolutePath( "x" ) );
}

TEST_F( FileUtilsTest, GetAbsolutePathPutsRelativePathsBehindTheWorkingDirectory )
{
  ASSERT_EQ( 0, chdir( "/tmp" ) );
  EXPECT_EQ( "/tmp/x", plix::FileUtils::GetAbsolutePath( "x" ) );
  EXPECT_EQ( "/abs/x", plix::FileUtils::GetAbsolutePath( "/abs/x" ) );
  // The root directory already ends in a slash, and joining must not produce //x.
  ASSERT_EQ( 0, chdir( "/" ) );
  EXPECT_EQ( "/x", plix::FileUtils::GetAbsolutePath( "x" ) );
}

TEST_F( FileUtilsTest, GetAbsolutePathKeepsTheRelativePathWhenTheWorkingDirectoryIsGone )
{
  const std::string gone = m_Directory / "gone";
  ASSERT_EQ( 0, mkdir( gone.c_str(), 0755 ) );
  ASSERT_EQ( 0, chdir( gone.c_str() ) );
  // The process still stands in the removed directory, so its path can no longer be determined and
  // the relative path comes back unchanged.
  ASSERT_EQ( 0, rmdir( gone.c_str() ) );
  EXPECT_EQ( "x", plix::FileUtils::GetAbsolutePath( "x" ) );
}

TEST_F( FileUtilsTest, BasenameRemovesAMatchingSuffixAndTheDirectory )
{
  EXPECT_EQ( "c", plix::FileUtils::Basename( "/a/b/c.nii", ".nii" ) );
  EXPECT_EQ( "c.nii", plix::FileUtils::Basename( "/a/b/c.nii", ".img" ) );
  EXPECT_EQ( "c.nii", plix::FileUtils::Basename( "c.nii" ) );
  // A trailing slash leaves an empty name, whereas the basename program would answer b.
  EXPECT_EQ( "", plix::FileUtils::Basename( "/a/b/" ) );
}
