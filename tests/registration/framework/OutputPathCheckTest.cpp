/*
 * Checks that OutputPathCheck::Prepare finds unusable output paths before any output is written
 * and creates the folders that usable ones need. Each test lays out files, folders and links in a
 * temporary directory, passes a list of outputs, and then compares the result, the error text and
 * what exists on disk. An output names its option, path and kind, and may add a flag for the name
 * of an interrupted run and a list of files that would be replaced. The kind decides which names
 * are derived from the path, and so which existing entry can stand in the way.
 */
#include <registration/framework/OutputPathCheck.h>

#include <io/image/VolumeIO.h>

#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace
{

using plix::OutputPathCheck;

TEST( OutputPathCheck, RefusesPathsWhereTheOutputCannotGoNamingTheOptionAndThePath )
{
  plix::Testing::TemporaryDirectory directory;
  // The slash at the end lets the names below be appended directly.
  const std::string d = directory.GetPath() + "/";
  // Folders where files would go, and a file where a folder would.
  for ( const char* folder : { "folder", "made.nii.gz", "pair.hdr", "b-partial.nii.gz", "archive.gz", "s-partial.tfm" } )
    std::filesystem::create_directory( d + folder );
  // The second file has the name that an interrupted run would use for the directory out.list, so
  // it blocks that output although out.list itself does not exist.
  for ( const char* file : { "file", "out.list-partial" } )
    plix::Testing::WriteFile( d + file, "" );
  // A directory takes the place of the file studylist, while the output directory around it is
  // fine.
  std::filesystem::create_directories( d + "existing.list/studylist" );
  // The link names itself, so following it never reaches a file.
  std::filesystem::create_symlink( "loop", d + "loop" );
  // The expected names ending in .nii.gz hold only while compressed writing is on, so the test
  // stops here otherwise.
  ASSERT_TRUE( plix::VolumeIO::GetWriteCompressed() );
  // 253 characters: one too many once the writers have added ".gz".
  const std::string longName = std::string( NAME_MAX - 6, 'n' ) + ".nii";
  // With a NAME_MAX of 255 this is 249 + 4 = 253, and ".gz" brings it to 256.
  ASSERT_EQ( 253u, longName.size() );

  // A message that says "would be written as" belongs to a derived name: the path itself is free,
  // but the name after adding ".gz", switching to .hdr or inserting "-partial" is not. For files
  // "-partial" goes before the extension, for directories at the end. In the last case "xyz" also
  // brings the 253 characters to 256, and the trailing slash does not count towards them.
  const struct
  {
    OutputPathCheck::Output m_Output;
    // Only a part of the error text; the beginning with the option and the path is checked
    // separately for every case.
    std::string m_Message;
  } cases[] = {
    { { "--write-reformatted", d + "folder", OutputPathCheck::KIND_IMAGE }, d + "folder is a directory, not a file" },
    { { "--write-reformatted", "NIFTI:" + d + "folder", OutputPathCheck::KIND_IMAGE },
      "NIFTI:" + d + "folder would be written as " + d + "folder, which is a directory, not a file" },
    // The names with ".gz" appended, of a pair's header and of an interrupted run.
    { { "--write-reformatted", d + "made.nii", OutputPathCheck::KIND_IMAGE },
      d + "made.nii would be written as " + d + "made.nii.gz, which is a directory" },
    { { "--output", d + "pair.img", OutputPathCheck::KIND_IMAGE }, d + "pair.img would be written as " + d + "pair.hdr, which" },
    { { "--write-reformatted", d + "b.nii", OutputPathCheck::KIND_IMAGE, true },
      d + "b.nii would be written as " + d + "b-partial.nii.gz, which" },
    { { "--output", "ANALYZE:" + d + "a.nii", OutputPathCheck::KIND_IMAGE }, "is no name the image writer can write" },
    { { "--write-itk-xform", d + "folder", OutputPathCheck::KIND_FILE }, d + "folder is a directory, not a file" },
    { { "--write-itk-xform", d + "s.tfm", OutputPathCheck::KIND_FILE, true }, d + "s.tfm would be written as " + d + "s-partial.tfm" },
    { { "--time", d + "trailing/", OutputPathCheck::KIND_FILE }, d + "trailing/ is a directory, not a file" },
    { { "--out-archive", d + "archive", OutputPathCheck::KIND_GZIP_ARCHIVE }, d + "archive would be written as " + d + "archive.gz" },
    { { "--out-archive", d + "folder", OutputPathCheck::KIND_GZIP_ARCHIVE }, d + "folder is a directory, not a file" },
    { { "--outlist", d + "file", OutputPathCheck::KIND_DIRECTORY }, d + "file is a file, not a directory" },
    { { "--outlist", d + "out.list", OutputPathCheck::KIND_DIRECTORY, true },
      d + "out.list would be written as " + d + "out.list-partial, which is a file, not a directory" },
    // A file where a directory must be: nothing can be created below it, not even by the superuser.
    { { "--write-itk-xform", d + "file/x.tfm", OutputPathCheck::KIND_FILE },
      d + "file/x.tfm cannot be written: directory " + d + "file cannot be created or written (Not a directory)" },
    { { "--outlist", d + "file/sub/out.list", OutputPathCheck::KIND_DIRECTORY },
      d + "file/sub/out.list cannot be written: directory " + d + "file/sub cannot be created or written (Not a directory)" },
    // A file of an existing directory that the writer would replace; here a directory, which stops even the superuser.
    { { "--outlist", d + "existing.list", OutputPathCheck::KIND_DIRECTORY, false, { "settings", "studylist" } },
      d + "existing.list cannot be written: " + d + "existing.list/studylist may not be replaced (Is a directory)" },
    { { "--time", d + "loop", OutputPathCheck::KIND_FILE },
      d + "loop cannot be written: " + d + "loop (Too many levels of symbolic links)" },
    { { "--write-reformatted", d + longName, OutputPathCheck::KIND_IMAGE },
      d + longName + " cannot be written: the name of " + d + longName + ".gz has 256 characters, more than the 255 that directory "
          + directory.GetPath() + " holds (File name too long)" },
    { { "--out-archive", d + longName, OutputPathCheck::KIND_GZIP_ARCHIVE }, "has 256 characters, more than the 255" },
    // In a folder not made yet, and with a trailing slash.
    { { "--outlist", d + "new/" + longName + "xyz/", OutputPathCheck::KIND_DIRECTORY },
      "the name of " + d + "new/" + longName + "xyz/ has 256 characters, more than the 255 that directory " + d + "new holds" },
  };
  for ( const auto& c : cases )
    {
      SCOPED_TRACE( c.m_Output.m_Path );
      // Created anew in each round, so a message of one case cannot satisfy the next.
      plix::Testing::StreamCapture errors( std::cerr );
      // Every output is passed alone, so the refusal can have no other cause.
      EXPECT_FALSE( OutputPathCheck::Prepare( { c.m_Output } ) );
      // With a start position of 0, rfind can match only at the very beginning, which makes this a
      // test for a prefix.
      EXPECT_EQ( 0u, errors.GetText().rfind( "ERROR: " + c.m_Output.m_Option + " " + c.m_Output.m_Path + " ", 0 ) ) << errors.GetText();
      EXPECT_NE( std::string::npos, errors.GetText().find( c.m_Message ) ) << errors.GetText();
    }
  // Refusing wrote nothing beside the folders.
  EXPECT_FALSE( std::filesystem::exists( d + "folder.gz" ) );
  EXPECT_FALSE( std::filesystem::exists( d + "s.tfm" ) );
  // The overlong name would lie in this folder, and a refused output must not leave its folder
  // behind.
  EXPECT_FALSE( std::filesystem::exists( d + "new" ) );
  EXPECT_TRUE( std::filesystem::is_symlink( d + "loop" ) );

  // Nor are the folders of the outputs before a refused one made.
  plix::Testing::StreamCapture errors( std::cerr );
  // The first output is acceptable and needs folder a, the second is refused. All outputs
  // therefore have to be checked before the first folder is created.
  EXPECT_FALSE( OutputPathCheck::Prepare( { { "--outlist", d + "a/out.list", OutputPathCheck::KIND_DIRECTORY },
                                            { "--write-itk-xform", d + "folder", OutputPathCheck::KIND_FILE } } ) );
  EXPECT_FALSE( std::filesystem::exists( d + "a" ) );
}

TEST( OutputPathCheck, CreatesMissingFoldersOfEveryOutputAndTakesExistingDirectories )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string d = directory.GetPath() + "/";
  std::filesystem::create_directory( d + "existing.list" );

  plix::Testing::StreamCapture errors( std::cerr );
  // The paths cover a directory that is already there, nested folders that are not, and a format
  // prefix, which has to be removed before the folder is derived: "NIFTI:" followed by the path of
  // e/r needs folder e.
  EXPECT_TRUE( OutputPathCheck::Prepare( {
      { "--outlist", d + "existing.list", OutputPathCheck::KIND_DIRECTORY, true },
      { "--outlist", d + "a/b/out.list", OutputPathCheck::KIND_DIRECTORY },
      { "--write-itk-xform", d + "c/d/x.tfm", OutputPathCheck::KIND_FILE, true },
      { "--write-reformatted", "NIFTI:" + d + "e/r", OutputPathCheck::KIND_IMAGE, true },
      { "--out-archive", d + "f/archive", OutputPathCheck::KIND_GZIP_ARCHIVE },
      { "--time", "", OutputPathCheck::KIND_FILE },
  } ) );
  EXPECT_EQ( "", errors.GetText() );

  // The folders that hold the outputs, and nothing more: the outputs are the writers'.
  for ( const char* folder : { "a/b", "c/d", "e", "f" } )
    EXPECT_TRUE( std::filesystem::is_directory( d + folder ) ) << folder;
  // Empty folders also show that anything created to try them out has been removed again.
  for ( const char* folder : { "a/b", "c/d", "e", "f" } )
    EXPECT_TRUE( std::filesystem::is_empty( d + folder ) ) << folder;
  // An existing output directory is accepted as it is and gains no entries.
  EXPECT_TRUE( std::filesystem::is_empty( d + "existing.list" ) );
}

TEST( OutputPathCheck, TakesNamesThatFitAndWritesThroughALinkToAFileNotThereYet )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string d = directory.GetPath() + "/";
  // The target is relative to the folder that holds the link, so it stands for made/target.nii.gz
  // inside the temporary directory, where made does not exist yet.
  std::filesystem::create_symlink( "made/target.nii.gz", d + "dangling.nii.gz" );
  std::filesystem::create_directory( d + "existing.list" );
  // Just one of the two files listed for this output exists, so both a replaceable file and an
  // absent one have to be accepted.
  plix::Testing::WriteFile( d + "existing.list/settings", "" );
  // The longest name once ".gz" is added; the name of an interrupted run, longer still, is only used after one.
  const std::string longest = std::string( NAME_MAX - 7, 'n' ) + ".nii";

  plix::Testing::StreamCapture errors( std::cerr );
  // The long name has 248 + 4 = 252 characters, and ".gz" brings it to exactly 255. Its "-partial"
  // form would have 263, yet the output is accepted even with the flag for interrupted runs set.
  EXPECT_TRUE( OutputPathCheck::Prepare( {
      { "--write-reformatted", d + longest, OutputPathCheck::KIND_IMAGE, true },
      { "--write-itk-xform", d + "dangling.nii.gz", OutputPathCheck::KIND_FILE },
      { "--outlist", d + "existing.list", OutputPathCheck::KIND_DIRECTORY, false, { "settings", "studylist" } },
  } ) );
  EXPECT_EQ( "", errors.GetText() );
  // The folder has to be derived from where the link points, not from where the link lies, because
  // the writer will create the file there.
  EXPECT_TRUE( std::filesystem::is_directory( d + "made" ) ) << "the folder of the link's target";
  // The link must survive the check, or the output would no longer reach its target.
  EXPECT_TRUE( std::filesystem::is_symlink( d + "dangling.nii.gz" ) );
}

} // namespace
