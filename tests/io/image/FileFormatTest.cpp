/*
 * Checks how a path is turned into a FileFormatID, using real sample files, byte strings crafted
 * in memory, compressed files, special files and directories. In the table-driven suites a case
 * struct pairs a name and an input with the expected ID, and a TEST_P body prepares the input and
 * compares it with what the Identify functions return. The other tests prepare their own input,
 * and two of them set PLIX_MOUNTPOINTS, a process-wide variable that has to be removed again
 * before further tests run. The last tests pin the texts, the grouping and the name table that go
 * with the IDs.
 */
#include <io/image/FileFormat.h>
#include <io/image/FileFormatID.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/dicom/DICOMTestFiles.h>
#include <tests/io/image/NibabelOracle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

using plix::FileFormat;
using plix::FileFormatID;
using plix::Testing::NibabelData;
using plix::Testing::PydicomData;

/// A header of the Analyze / NIfTI-1 size whose first four bytes hold 348 in the given byte order, with an
/// optional signature at byte 344.
std::string
MakeHeader348( const bool bigEndian, const std::string& signature = "" )
{
  std::string header( 348, '\0' );
  // 348 is 0x015c, so the big-endian form ends in 01 5c and the little-endian form starts with 5c
  // 01. The explicit length of 4 is needed because both literals contain zero bytes: without it
  // the big-endian string would be empty and the replacement would shorten the header to 344
  // bytes.
  header.replace( 0, 4, bigEndian ? std::string( "\x00\x00\x01\x5c", 4 ) : std::string( "\x5c\x01\x00\x00", 4 ) );
  // Overwrites as many bytes as the signature has, so the header stays 348 bytes long for
  // signatures of up to four bytes. With the three characters "n+1", byte 347 keeps its zero.
  header.replace( 344, signature.size(), signature );
  return header;
}

// Places the bytes at the given offset, after the prefix and a filling of spaces. At( 128, "DICM",
// "NRRD0004" ) gives 8 prefix bytes, 120 spaces and the 4 marker bytes, 132 in all.
std::string
At( const size_t offset, const std::string& bytes, const std::string& prefix = "" )
{
  std::string data = prefix;
  // The prefix must not be longer than the offset, because resize would cut it off there.
  data.resize( offset, ' ' );
  return data + bytes;
}

/// Parameterised cases carry a name that serves as the test name and in messages.
template <class TCase>
std::string
CaseName( const ::testing::TestParamInfo<TCase>& info )
{
  // GoogleTest builds the test name from this string, so m_Name has to be unique within its suite
  // and made of letters and digits only.
  return info.param.m_Name;
}

// GoogleTest finds this overload by argument-dependent lookup, which is why it sits in the same
// namespace as the case structs. The constraint keeps it away from types without m_Name. Without
// the overload, a failing case would be printed as raw bytes.
template <class TCase>
requires requires( const TCase& c ) { c.m_Name; }
void
PrintTo( const TCase& c, std::ostream* os )
{
  *os << c.m_Name;
}

// Holds two expectations per file because a compressed file is reported either by what it contains
// or as an archive, depending on the flag passed to Identify. For uncompressed files both are the
// same.
struct RealFileFormatCase
{
  const char* m_Name;
  std::string m_Path;
  // Expected when Identify is called with true, so that a gzipped NIfTI file counts as NIfTI.
  FileFormatID m_Decompressed;
  // Expected when Identify is called with false, so that the same gzipped file counts as a
  // compressed archive.
  FileFormatID m_NotDecompressed;
};

class IdentifiesRealFile : public ::testing::TestWithParam<RealFileFormatCase>
{
};

TEST_P( IdentifiesRealFile, ByItsContents )
{
  const RealFileFormatCase& c = GetParam();
  struct stat status;
  // Checked first, and fatally, so that absent test data are reported as such and not as a
  // puzzling mismatch of format IDs.
  ASSERT_EQ( 0, stat( c.m_Path.c_str(), &status ) ) << c.m_Path << " is missing: run scripts/install-deps.sh";
  EXPECT_EQ( c.m_Decompressed, FileFormat::Identify( c.m_Path, true ) ) << c.m_Path;
  EXPECT_EQ( c.m_NotDecompressed, FileFormat::Identify( c.m_Path, false ) ) << c.m_Path;
}

// NIfTI-2 headers are 540 bytes long and carry no NIfTI-1 or Analyze signature; a DICOM data set without the
// 128-byte preamble has no "DICM" at byte 128.
INSTANTIATE_TEST_SUITE_P( NibabelAndPydicomTestData, IdentifiesRealFile,
                          ::testing::Values( RealFileFormatCase{ "BigEndianNiftiSingleFile", NibabelData + "anatomical.nii",
                                                                 plix::FILEFORMAT_NIFTI_SINGLEFILE, plix::FILEFORMAT_NIFTI_SINGLEFILE },
                                             RealFileFormatCase{ "LittleEndianNiftiSingleFile", NibabelData + "functional.nii",
                                                                 plix::FILEFORMAT_NIFTI_SINGLEFILE, plix::FILEFORMAT_NIFTI_SINGLEFILE },
                                             RealFileFormatCase{ "NiftiPairHeader", NibabelData + "nifti1.hdr",
                                                                 plix::FILEFORMAT_NIFTI_DETACHED, plix::FILEFORMAT_NIFTI_DETACHED },
                                             RealFileFormatCase{ "BigEndianAnalyzeHeader", NibabelData + "analyze.hdr",
                                                                 plix::FILEFORMAT_ANALYZE_HDR_BIGENDIAN,
                                                                 plix::FILEFORMAT_ANALYZE_HDR_BIGENDIAN },
                                             RealFileFormatCase{ "GzippedNiftiSingleFile", NibabelData + "standard.nii.gz",
                                                                 plix::FILEFORMAT_NIFTI_SINGLEFILE, plix::FILEFORMAT_COMPRESSED_ARCHIVE },
                                             RealFileFormatCase{ "GzippedNifti2", NibabelData + "example_nifti2.nii.gz",
                                                                 plix::FILEFORMAT_UNKNOWN, plix::FILEFORMAT_COMPRESSED_ARCHIVE },
                                             RealFileFormatCase{ "Nifti2PairHeader", NibabelData + "nifti2.hdr", plix::FILEFORMAT_UNKNOWN,
                                                                 plix::FILEFORMAT_UNKNOWN },
                                             RealFileFormatCase{ "TextHeaderOfAnotherFormat", NibabelData + "example4d+orig.HEAD",
                                                                 plix::FILEFORMAT_UNKNOWN, plix::FILEFORMAT_UNKNOWN },
                                             RealFileFormatCase{ "DicomWithPreamble", PydicomData + "CT_small.dcm", plix::FILEFORMAT_DICOM,
                                                                 plix::FILEFORMAT_DICOM },
                                             RealFileFormatCase{ "BigEndianDicomWithPreamble", PydicomData + "MR_small_bigendian.dcm",
                                                                 plix::FILEFORMAT_DICOM, plix::FILEFORMAT_DICOM },
                                             RealFileFormatCase{ "DicomDataSetWithoutPreamble", PydicomData + "ExplVR_BigEndNoMeta.dcm",
                                                                 plix::FILEFORMAT_UNKNOWN, plix::FILEFORMAT_UNKNOWN } ),
                          CaseName<RealFileFormatCase> );

// One expected ID is enough here: the file is written under a name without a compression suffix,
// so the decompression flag must make no difference.
struct CraftedFileCase
{
  const char* m_Name;
  std::string m_Contents;
  FileFormatID m_Expected;
};

class IdentifiesCraftedFile : public ::testing::TestWithParam<CraftedFileCase>
{
};

TEST_P( IdentifiesCraftedFile, BySignature )
{
  const CraftedFileCase& c = GetParam();
  plix::Testing::TemporaryDirectory directory;
  // The name "file" has no suffix that could hint at a format, which leaves the contents as the
  // only evidence.
  plix::Testing::WriteFile( directory / "file", c.m_Contents );
  // The general entry point and the one for plain files are called with opposite flags and still
  // have to agree.
  EXPECT_EQ( c.m_Expected, FileFormat::Identify( directory / "file", true ) );
  EXPECT_EQ( c.m_Expected, FileFormat::IdentifyFile( directory / "file", false ) );
}

// Several cases fix the order and strictness of the checks. "DICM" at byte 128 beats a NRRD
// signature at the start, and a 348-byte header whose signature lacks its final zero falls back to
// Analyze. The two bytes "P5" suffice for PGM, while "NRR" is too short for NRRD. Gzip bytes under
// a plain name stay unknown. Strings with embedded zeros are given with their length, since they
// would otherwise end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Signatures, IdentifiesCraftedFile,
    ::testing::Values(
        CraftedFileCase{ "Empty", "", plix::FILEFORMAT_UNKNOWN },
        CraftedFileCase{ "PlainText", "hello, world\n", plix::FILEFORMAT_UNKNOWN },
        CraftedFileCase{ "TypedStream", "! TYPEDSTREAM 2.4\n", plix::FILEFORMAT_TYPEDSTREAM },
        CraftedFileCase{ "PgmAloneInShortFile", "P5", plix::FILEFORMAT_PGM },
        CraftedFileCase{ "AsciiPgm", "P2\n2 2\n255\n", plix::FILEFORMAT_UNKNOWN },
        CraftedFileCase{ "DicomPreamble", At( 128, "DICM" ), plix::FILEFORMAT_DICOM },
        CraftedFileCase{ "DicomWinsOverNrrdAtStart", At( 128, "DICM", "NRRD0004" ), plix::FILEFORMAT_DICOM },
        CraftedFileCase{ "Vanderbilt", "Modality := MR\n", plix::FILEFORMAT_VANDERBILT },
        CraftedFileCase{ "AmiraMesh", "# AmiraMesh 3D BINARY 2.0\n", plix::FILEFORMAT_AMIRA },
        CraftedFileCase{ "BioRadByMarkerAlone", At( 54, std::string( "\x39\x30", 2 ) ) + std::string( 20, '\0' ), plix::FILEFORMAT_BIORAD },
        CraftedFileCase{ "BioRadMarkerByteSwapped", At( 54, std::string( "\x30\x39", 2 ) ), plix::FILEFORMAT_UNKNOWN },
        CraftedFileCase{ "NiftiPairLittleEndian", MakeHeader348( false, std::string( "ni1\0", 4 ) ), plix::FILEFORMAT_NIFTI_DETACHED },
        CraftedFileCase{ "NiftiSingleLittleEndian", MakeHeader348( false, std::string( "n+1\0", 4 ) ), plix::FILEFORMAT_NIFTI_SINGLEFILE },
        CraftedFileCase{ "NiftiSingleBigEndian", MakeHeader348( true, std::string( "n+1\0", 4 ) ), plix::FILEFORMAT_NIFTI_SINGLEFILE },
        // The missing last byte reads as the zero that ends the signature.
        CraftedFileCase{ "NiftiSignatureCutBeforeItsZero", MakeHeader348( false, "n+1" ).substr( 0, 347 ),
                         plix::FILEFORMAT_NIFTI_SINGLEFILE },
        CraftedFileCase{ "NiftiSignatureWithoutZero", MakeHeader348( false, "n+1x" ), plix::FILEFORMAT_ANALYZE_HDR },
        CraftedFileCase{ "AnalyzeLittleEndian", MakeHeader348( false ), plix::FILEFORMAT_ANALYZE_HDR },
        CraftedFileCase{ "AnalyzeBigEndian", MakeHeader348( true ), plix::FILEFORMAT_ANALYZE_HDR_BIGENDIAN },
        CraftedFileCase{ "AnalyzeSizeOnlyInShortFile", std::string( "\x5c\x01", 2 ), plix::FILEFORMAT_ANALYZE_HDR },
        CraftedFileCase{ "AnalyzeAvw", "AVW_ImageFile 1.0\n", plix::FILEFORMAT_ANALYZE_AVW },
        CraftedFileCase{ "Nrrd", "NRRD0004\ntype: short\n", plix::FILEFORMAT_NRRD },
        CraftedFileCase{ "NrrdSignatureCutShort", "NRR", plix::FILEFORMAT_UNKNOWN },
        CraftedFileCase{ "ItkTransform", "#Insight Transform File V1.0\n#Transform 0\n", plix::FILEFORMAT_ITK_TFM },
        CraftedFileCase{ "MetaImageIsNeverIdentified", "ObjectType = Image\nNDims = 3\n", plix::FILEFORMAT_UNKNOWN },
        CraftedFileCase{ "GzipBytesUnderPlainName", std::string( "\x1f\x8b\x08\x00", 4 ), plix::FILEFORMAT_UNKNOWN } ),
    CaseName<CraftedFileCase> );

TEST( FileFormat, IdentifiesFileThatExistsOnlyCompressedByItsDecompressedContents )
{
  plix::Testing::TemporaryDirectory directory;
  std::filesystem::copy_file( NibabelData + "example4d.nii.gz", directory / "gzipped.nii.gz" );
  std::filesystem::copy_file( NibabelData + "anatomical.nii", directory / "xz.nii" );
  // On success xz replaces its input with xz.nii.xz. Together with the copy above, this leaves
  // both images on disk in compressed form only.
  const auto xz = plix::Testing::RunChild( { "/usr/bin/xz", directory / "xz.nii" } );
  ASSERT_EQ( 0, xz.m_ExitCode ) << xz.m_StdErr;
  // If the plain file were still there, the loop below would identify it directly and prove
  // nothing about the compressed one.
  ASSERT_FALSE( std::filesystem::exists( directory / "xz.nii" ) );

  for ( const std::string name : { "gzipped.nii", "xz.nii" } )
    {
      // Names a file that does not exist under this name; Identify has to find the compressed
      // sibling, for example gzipped.nii.gz for gzipped.nii.
      const std::string path = directory / name;
      EXPECT_EQ( plix::FILEFORMAT_NIFTI_SINGLEFILE, FileFormat::Identify( path, true ) ) << name;
      EXPECT_EQ( plix::FILEFORMAT_COMPRESSED_ARCHIVE, FileFormat::Identify( path, false ) ) << name;
      EXPECT_EQ( "NIFTI single file [File]", FileFormat::Describe( path ) ) << name;
    }
  // Here the compressed file is named with its suffix, and the flag has to decide between archive
  // and contents in the same way.
  EXPECT_EQ( plix::FILEFORMAT_COMPRESSED_ARCHIVE, FileFormat::Identify( directory / "gzipped.nii.gz", false ) );
  EXPECT_EQ( plix::FILEFORMAT_NIFTI_SINGLEFILE, FileFormat::Identify( directory / "gzipped.nii.gz", true ) );
}

TEST( FileFormat, CorruptCompressedFileIsUnknownWithoutCrash )
{
  plix::Testing::TemporaryDirectory directory;
  // The first three bytes are those of a gzip header using deflate, so the failure comes only
  // later, during decompression. The length is explicit because of the zero byte; 38 covers the 37
  // characters and the zero that ends the literal.
  plix::Testing::WriteFile( directory / "broken.nii.gz", std::string( "\x1f\x8b\x08\x00garbage that is no deflate stream", 38 ) );
  // The answer has to be unknown and not nonexistent, because a compressed file for this name is
  // present even though it cannot be read.
  EXPECT_EQ( plix::FILEFORMAT_UNKNOWN, FileFormat::Identify( directory / "broken.nii", true ) );
}

TEST( FileFormat, MissingPathsAndSpecialFilesDoNotExist )
{
  plix::Testing::TemporaryDirectory directory;
  // Has to succeed, or the expectation for the pipe below would pass merely because nothing exists
  // at that path.
  ASSERT_EQ( 0, mkfifo( ( directory / "fifo" ).c_str(), 0600 ) );
  EXPECT_EQ( plix::FILEFORMAT_NONEXISTENT, FileFormat::Identify( directory / "missing.nii", true ) );
  EXPECT_EQ( plix::FILEFORMAT_NONEXISTENT, FileFormat::Identify( directory / "missing.nii.gz", true ) );
  EXPECT_EQ( plix::FILEFORMAT_NONEXISTENT, FileFormat::IdentifyFile( directory / "missing.nii", true ) );
  // Opening a pipe without a writer would block: it must be refused by its type alone.
  EXPECT_EQ( plix::FILEFORMAT_NONEXISTENT, FileFormat::Identify( directory / "fifo", true ) );
  // A character device does exist, but it is neither a regular file nor a directory and is
  // expected to count as absent, like the pipe.
  EXPECT_EQ( plix::FILEFORMAT_NONEXISTENT, FileFormat::Identify( "/dev/null", true ) );
  EXPECT_EQ( "File or directory does not exist.", FileFormat::Describe( directory / "missing.nii" ) );
}

TEST( FileFormat, FindsFileThroughMountPointRules )
{
  plix::Testing::TemporaryDirectory directory;
  plix::Testing::WriteFile( directory / "moved.nrrd", "NRRD0004\n" );
  const std::string recorded = "/recorded-mount/moved.nrrd";
  // Shows that the recorded path leads nowhere by itself, so that the later success can only come
  // from the rule.
  ASSERT_EQ( plix::FILEFORMAT_NONEXISTENT, FileFormat::Identify( recorded, true ) );

  // The rule has the form pattern=replacement, and "^" ties the pattern to the start of the path,
  // so /recorded-mount/moved.nrrd becomes moved.nrrd in the temporary directory. Identify has
  // already run once without the variable, so this passes only if rules set later still take
  // effect.
  setenv( "PLIX_MOUNTPOINTS", ( "^/recorded-mount=" + directory.GetPath() ).c_str(), 1 );
  const FileFormatID found = FileFormat::Identify( recorded, true );
  // The result is kept in a variable so that the environment is restored before it is checked and
  // the rule does not reach other tests.
  unsetenv( "PLIX_MOUNTPOINTS" );
  EXPECT_EQ( plix::FILEFORMAT_NRRD, found );
}

TEST( FileFormat, LooksForArchivesInADirectoryMovedByAMountPointRule )
{
  // The replacement holds the search text, so a second application of the rule would miss the directory.
  plix::Testing::TemporaryDirectory directory;
  // With D for the temporary directory, the rule turns D/data/study into D/data2/old/study, which
  // exists. Applied again it would give D/data2/old2/old/study, which does not.
  const std::string moved = directory / "data2/old/study";
  std::filesystem::create_directories( moved );
  plix::Testing::WriteFile( moved + "/studylist", "! TYPEDSTREAM 2.4\n" );
  const std::string recorded = directory / "data/study";

  // The operator "/" binds tighter than "+", so both paths are complete before they are joined by
  // the equals sign.
  setenv( "PLIX_MOUNTPOINTS", ( directory / "data" + "=" + directory / "data2/old" ).c_str(), 1 );
  const FileFormatID found = FileFormat::Identify( recorded, true );
  // IdentifyDirectory has to apply the rule itself when called directly, and Identify must not
  // hand it a path that then gets translated twice.
  const FileFormatID foundDirectly = FileFormat::IdentifyDirectory( recorded );
  unsetenv( "PLIX_MOUNTPOINTS" );
  EXPECT_EQ( plix::FILEFORMAT_STUDYLIST, found );
  EXPECT_EQ( plix::FILEFORMAT_STUDYLIST, foundDirectly );
}

// Describes a directory by the names in it. The files all receive the same contents, so a
// differing result can only come from their names and from whether an entry is a file or a
// subdirectory.
struct DirectoryCase
{
  const char* m_Name;
  std::vector<std::string> m_Files;
  std::vector<std::string> m_Subdirectories;
  FileFormatID m_Expected;
};

class IdentifiesDirectory : public ::testing::TestWithParam<DirectoryCase>
{
};

TEST_P( IdentifiesDirectory, ByTheArchivesItHolds )
{
  const DirectoryCase& c = GetParam();
  plix::Testing::TemporaryDirectory directory;
  for ( const auto& name : c.m_Files )
    plix::Testing::WriteFile( directory / name, "! TYPEDSTREAM 2.4\n" );
  for ( const auto& name : c.m_Subdirectories )
    ASSERT_TRUE( std::filesystem::create_directory( directory / name ) );

  // The general entry point has to recognise a directory and give the same answer as the function
  // made for directories.
  EXPECT_EQ( c.m_Expected, FileFormat::Identify( directory.GetPath(), true ) );
  EXPECT_EQ( c.m_Expected, FileFormat::IdentifyDirectory( directory.GetPath() ) );
}

// A file named images makes a study and takes precedence over studylist. Either one may be present
// as .gz only, and a subdirectory named images is passed over.
INSTANTIATE_TEST_SUITE_P(
    ArchiveDirectories, IdentifiesDirectory,
    ::testing::Values( DirectoryCase{ "Empty", {}, {}, plix::FILEFORMAT_UNKNOWN },
                       DirectoryCase{ "StudyWinsOverStudylist", { "studylist", "images" }, {}, plix::FILEFORMAT_STUDY },
                       DirectoryCase{ "CompressedStudy", { "images.gz" }, {}, plix::FILEFORMAT_STUDY },
                       DirectoryCase{ "CompressedStudylist", { "studylist.gz" }, {}, plix::FILEFORMAT_STUDYLIST },
                       DirectoryCase{ "SubdirectoryNamedImagesDoesNotCount", { "studylist" }, { "images" }, plix::FILEFORMAT_STUDYLIST },
                       DirectoryCase{ "OtherFilesOnly", { "registration", "settings" }, {}, plix::FILEFORMAT_UNKNOWN } ),
    CaseName<DirectoryCase> );

TEST( FileFormat, IdentifiesStudylistWhosePathExceedsAKilobyte )
{
  plix::Testing::TemporaryDirectory directory;
  std::string path = directory.GetPath();
  // Each round adds 201 characters, so the path ends up between 1100 and 1300 long. A path of 20
  // characters grows to 1226 in six rounds. Single names stay at 200 because file systems commonly
  // allow no more than 255 bytes, and the directories are made one by one because create_directory
  // creates just the last level.
  while ( path.size() < 1100 )
    {
      path += "/" + std::string( 200, 'd' );
      ASSERT_TRUE( std::filesystem::create_directory( path ) );
    }
  plix::Testing::WriteFile( path + "/studylist", "! TYPEDSTREAM 2.4\n" );
  EXPECT_EQ( plix::FILEFORMAT_STUDYLIST, FileFormat::Identify( path, true ) );
}

TEST( FileFormat, DescribesEveryKindAndRefusesOthers )
{
  const std::string illegal = "ILLEGAL ID tag in FileFormat::Describe().";
  // The IDs are written as plain numbers so that renumbering the enumeration makes this test fail.
  // A null text marks an ID that must be answered with the message for illegal IDs, including 21
  // and -1 at the ends of the table.
  const struct
  {
    int m_ID;
    const char* m_Text;
  } cases[] = {
    { 0, "File or directory does not exist." },
    { 1, nullptr },
    { 2, "Typedstream study archive [Directory]." },
    { 3, "Typedstream studylist archive [Directory]." },
    { 4, nullptr },
    { 5, "PGM image file [File]." },
    { 6, "DICOM image file [File]." },
    { 7, "Vanderbilt header/image file combination [File]." },
    { 8, "AmiraMesh image file [File]." },
    { 9, "RAW image file [File]." },
    { 10, nullptr },
    { 11, "BioRad image file [File]." },
    { 12, "NIFTI detached header+image [File]" },
    { 13, "NIFTI single file [File]" },
    { 14, "Analyze AVW file [File]." },
    { 15, nullptr },
    { 16, "Nrrd image file [File]." },
    { 17, "Analyze 7.5 file [Header+Binary File/Little Endian]." },
    { 18, "Analyze 7.5 file [Header+Binary File/Big Endian]." },
    { 19, nullptr },
    { 20, nullptr },
    { 21, nullptr },
    { -1, nullptr },
  };
  // Mixing a character pointer with a std::string makes the conditional yield a std::string, so
  // the texts are compared and not their addresses.
  for ( const auto& c : cases )
    EXPECT_EQ( c.m_Text ? c.m_Text : illegal, FileFormat::Describe( static_cast<FileFormatID>( c.m_ID ) ) ) << c.m_ID;
}

TEST( FileFormat, SeparatesImageKindsFromTransformationKinds )
{
  // Runs one step past FILEFORMAT_UNKNOWN, so that a value behind the last named kind is also
  // shown to belong to neither group.
  for ( int id = plix::FILEFORMAT_NONEXISTENT; id <= plix::FILEFORMAT_UNKNOWN + 1; ++id )
    {
      // Kind 2, the study directory, counts as an image and kind 3, the studylist directory, as a
      // transformation. Kind 9 is in neither group, although Describe calls it a RAW image file.
      const bool image = ( id == 2 ) || ( id >= 5 && id <= 8 ) || ( id >= 11 && id <= 18 );
      const bool xform = ( id == 3 ) || ( id == 4 );
      EXPECT_EQ( image, FileFormat::IsImage( static_cast<FileFormatID>( id ) ) ) << id;
      EXPECT_EQ( xform, FileFormat::IsXform( static_cast<FileFormatID>( id ) ) ) << id;
    }
}

TEST( FileFormat, NameTableEndsWithNullAtTransformFileKind )
{
  // Counts entries up to the first null pointer. The count equals the index of that null, so it
  // has to sit at FILEFORMAT_ITK_TFM, with a name for each ID below it.
  int named = 0;
  while ( plix::FileFormatName[named] )
    ++named;
  EXPECT_EQ( plix::FILEFORMAT_ITK_TFM, named );
  EXPECT_STREQ( "", plix::FileFormatName[plix::FILEFORMAT_NONEXISTENT] );
  EXPECT_STREQ( "NIFTI-SINGLE-FILE", plix::FileFormatName[plix::FILEFORMAT_NIFTI_SINGLEFILE] );
  EXPECT_STREQ( "ANALYZE-HDR-BIGENDIAN", plix::FileFormatName[plix::FILEFORMAT_ANALYZE_HDR_BIGENDIAN] );
}

} // namespace
