/*
 * Checks plix::CompressedStream by packing a generated payload with the installed compression
 * programs, reading it back through a stream and comparing bytes, position and end state. The
 * fixture enters a temporary directory and writes the payload there, so the tests use short
 * relative names and build their inputs from that file. Error cases compare what reaches
 * std::cerr, which is captured before the step that writes to it. Working directory, environment
 * and child processes belong to the whole test program, so a test that changes them has to put
 * them back.
 */
#include <system/CompressedStream.h>
#include <system/CompressedStreamZlib.h>
#include <system/ExitException.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

/// About 200 kB of text-like bytes: compressible, larger than a pipe's buffer, and not a repeated pattern.
std::string
MakePayload()
{
  // The fixed seed gives the same payload on each run, so a failure can be repeated.
  std::mt19937 random( 20240611 );
  std::uniform_int_distribution<int> word( 0, 999 );
  std::string payload;
  // The last piece adds at most four characters, so the text ends up 200000 to 200003 bytes long
  // before the tail is added.
  while ( payload.size() < 200000 )
    payload += std::to_string( word( random ) ) + ( word( random ) % 7 ? ' ' : '\n' );
  // The length has to be given: the literal begins with a zero byte, and without the 4 the string
  // would be empty. The tail shows that zero bytes and bytes above 0x7f survive the round trip.
  payload += std::string( "\0\x01\xff\x80", 4 );
  return payload;
}

/// Everything left in the stream, read in pieces of an awkward size; lastResult receives the result of the
/// read that ended it (0 at the end of the data, negative on an error).
std::string
ReadAll( plix::CompressedStream& stream, ssize_t* lastResult = nullptr )
{
  // With an item size of 1 the result of Read is a byte count, which append can use directly. The
  // buffer size does not divide the payload evenly, so reads do not line up with its end.
  std::string data;
  char buffer[7777];
  ssize_t n;
  // The count is signed, so one comparison ends the loop both at 0 and at a negative error result.
  while ( ( n = stream.Read( buffer, 1, sizeof( buffer ) ) ) > 0 )
    data.append( buffer, n );
  if ( lastResult )
    *lastResult = n;
  return data;
}

// Describes how to produce one compressed format. Compress() appends the input file to the
// command, so the command must be complete except for that last argument.
struct Compressor
{
  std::vector<std::string> m_Command;
  // Includes the leading dot, so it can be appended to a file name as it stands.
  std::string m_Suffix;
};

// Each program writes its compressed form of the input file to standard output.
const Compressor Compressors[] = {
  { { "/usr/bin/gzip", "-c" }, ".gz" },    { { "/usr/bin/bzip2", "-c" }, ".bz2" },
  { { "/usr/bin/xz", "-c" }, ".xz" },      { { "/usr/bin/xz", "--format=lzma", "-c" }, ".lzma" },
  { { "/usr/bin/compress", "-c" }, ".Z" },
};

/// Works in a temporary directory that is also the working directory, so that relative names (such as
/// ones beginning with '-') stay inside it.
class CompressedStreamTest : public ::testing::Test
{
protected:
  // The order matters: the old directory is remembered before leaving it, and the payload has a
  // relative name, so it is written after the change into the temporary directory.
  void SetUp() override
  {
    m_WorkingDirectory = get_current_dir_name();
    ASSERT_EQ( 0, chdir( m_Directory.GetPath().c_str() ) );
    plix::Testing::WriteFile( "payload", m_Payload );
  }

  // The working directory belongs to the process, not to the fixture, and would otherwise carry
  // over into the next test.
  void TearDown() override
  {
    EXPECT_EQ( 0, chdir( m_WorkingDirectory ) );
    free( m_WorkingDirectory );
  }

  /// The payload compressed by one of the real programs.
  std::string Compress( const Compressor& compressor, const std::string& input = "payload" )
  {
    // A copy, because the table entry is const and shared by all tests.
    std::vector<std::string> argv = compressor.m_Command;
    argv.push_back( input );
    const auto result = plix::Testing::RunChild( argv );
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_EQ( 0, result.m_ExitCode ) << argv[0] << ": " << result.m_StdErr;
    EXPECT_FALSE( result.m_StdOut.empty() );
    return result.m_StdOut;
  }

  // A suffix that is not in the table throws, which makes the calling test fail instead of going
  // on with some other format.
  const Compressor& CompressorFor( const std::string& suffix )
  {
    for ( const Compressor& compressor : Compressors )
      if ( compressor.m_Suffix == suffix )
        return compressor;
    throw std::logic_error( "no compressor for " + suffix );
  }

  /// Write the payload compressed, with 64 bytes in the middle inverted, under the given name.
  void MakeCorruptFile( const std::string& name, const std::string& suffix )
  {
    // Inverting changes each of the 64 bytes for certain, while the length and the header at the
    // front stay as they were, so the file still opens and the damage shows up during reading. The
    // range fits only if there are at least 127 compressed bytes, which this payload far exceeds.
    std::string compressed = Compress( CompressorFor( suffix ) );
    for ( size_t i = compressed.size() / 2; i < compressed.size() / 2 + 64; ++i )
      compressed[i] = static_cast<char>( ~compressed[i] );
    plix::Testing::WriteFile( name, compressed );
  }

  /// Write the payload compressed under the given name.
  void MakeCompressedFile( const std::string& name, const std::string& suffix )
  {
    plix::Testing::WriteFile( name, Compress( CompressorFor( suffix ) ) );
  }

  plix::Testing::TemporaryDirectory m_Directory;
  const std::string m_Payload = MakePayload();

private:
  // Allocated by get_current_dir_name() with malloc, so TearDown releases it with free.
  char* m_WorkingDirectory = nullptr;
};

// Any failure of stat counts as not existing, including a symbolic link whose target is missing.
bool
Exists( const std::string& path )
{
  struct stat status;
  return !stat( path.c_str(), &status );
}

} // namespace

TEST_F( CompressedStreamTest, FilesOfEveryCompressorReadBackByThePlainName )
{
  ASSERT_GT( m_Payload.size(), 65536u ) << "more than one pipe buffer";
  for ( const Compressor& compressor : Compressors )
    {
      // Without its dot the suffix becomes part of the base name, as in image_gz.gz. Each base
      // name then has one compressed form, and the plain name cannot match the file of another
      // format.
      const std::string name = "image_" + compressor.m_Suffix.substr( 1 );
      const std::string compressed = Compress( compressor );
      ASSERT_NE( m_Payload, compressed );
      ASSERT_LT( compressed.size(), m_Payload.size() ) << "the program did compress";
      plix::Testing::WriteFile( name + compressor.m_Suffix, compressed );

      // No file exists under the first name, so opening it works only if the stream tries the
      // suffixes.
      for ( const std::string& path : { name, name + compressor.m_Suffix } )
        {
          plix::CompressedStream stream( path );
          ASSERT_TRUE( stream.IsValid() ) << path;
          EXPECT_TRUE( stream.IsCompressed() ) << path;
          EXPECT_EQ( m_Payload, ReadAll( stream ) ) << path;
          EXPECT_TRUE( stream.Feof() ) << path;
          // The position counts uncompressed bytes, not the bytes taken from the file on disk.
          EXPECT_EQ( static_cast<int64_t>( m_Payload.size() ), stream.Tell() ) << path;
        }
    }
}

TEST_F( CompressedStreamTest, PlainFileIsPreferredAndBothFormsDrawAWarning )
{
  plix::Testing::WriteFile( "a.nii", "plain" );
  MakeCompressedFile( "a.nii.gz", ".gz" );

  // In place before the stream is opened, because opening is what warns. The text is compared as a
  // whole after reading, so a second message would fail the test too.
  plix::Testing::StreamCapture errors( std::cerr );
  plix::CompressedStream stream( "a.nii" );
  ASSERT_TRUE( stream.IsValid() );
  EXPECT_FALSE( stream.IsCompressed() );
  EXPECT_EQ( "plain", ReadAll( stream ) );
  EXPECT_EQ( "WARNING: file 'a.nii' exists both compressed and uncompressed!\n", errors.GetText() );

  // Asked for by its own name, the compressed file is what is read.
  plix::CompressedStream compressed( "a.nii.gz" );
  EXPECT_TRUE( compressed.IsCompressed() );
  EXPECT_EQ( m_Payload, ReadAll( compressed ) );
}

TEST_F( CompressedStreamTest, StatTellsWhichFormsExist )
{
  plix::Testing::WriteFile( "plain", "1234" );
  plix::Testing::WriteFile( "both", "1234" );
  MakeCompressedFile( "both.xz", ".xz" );
  MakeCompressedFile( "packed.bz2", ".bz2" );
  // The size of the file on disk, which shows that Stat fills in the record of the compressed file
  // and not the uncompressed length.
  const off_t packedSize = plix::Testing::ReadFile( "packed.bz2" ).size();

  struct Case
  {
    const char* m_Path;
    // -1 when neither form exists, 0 for the plain file alone, 1 for a compressed file alone and 2
    // for both.
    int m_Expected;
    off_t m_Size; // of the record, -1 when not checked
  };
  const Case cases[] = {
    { "missing", -1, -1 },
    { "plain", 0, 4 },
    { "packed", 1, packedSize },
    { "packed.bz2", 1, packedSize },
    { "packed.gz", 1, packedSize }, // any compression suffix is removed first
    { "both", 2, -1 },
  };
  for ( const Case& c : cases )
    {
      struct stat status;
      EXPECT_EQ( c.m_Expected, plix::CompressedStream::Stat( c.m_Path, &status ) ) << c.m_Path;
      // For a missing file there is no record to check, and for a name with both forms the test
      // leaves open which one is described.
      if ( c.m_Size >= 0 )
        {
          EXPECT_EQ( c.m_Size, status.st_size ) << c.m_Path;
        }
      // The record is optional, and leaving it out must not change the result.
      EXPECT_EQ( c.m_Expected, plix::CompressedStream::Stat( c.m_Path ) ) << c.m_Path;
    }

  // A missing file opens nothing and says nothing.
  plix::Testing::StreamCapture errors( std::cerr );
  plix::CompressedStream missing( "missing" );
  EXPECT_FALSE( missing.IsValid() );
  EXPECT_EQ( "", errors.GetText() );
}

TEST_F( CompressedStreamTest, StatAndOpenFollowTheMountPointRules )
{
  MakeCompressedFile( "moved.xz", ".xz" );
  // The rule is a search text, an equals sign and its replacement. Here /original/place/moved
  // becomes ./moved, which exists as moved.xz in the temporary directory.
  setenv( "PLIX_MOUNTPOINTS", "^/original/place=.", 1 );
  EXPECT_EQ( 1, plix::CompressedStream::Stat( "/original/place/moved" ) );
  plix::CompressedStream stream( "/original/place/moved" );
  // Removed before the first fatal assertion, which would leave the test early and let the rule
  // affect later tests. The name was already translated when the stream was opened.
  unsetenv( "PLIX_MOUNTPOINTS" );
  ASSERT_TRUE( stream.IsValid() );
  EXPECT_EQ( m_Payload, ReadAll( stream ) );
}

TEST_F( CompressedStreamTest, OpeningAppliesTheMountPointRulesOnce )
{
  // The replacement contains the search text, so a second translation would turn d2 into d22.
  ASSERT_EQ( 0, mkdir( "d2", 0755 ) );
  ASSERT_EQ( 0, mkdir( "d22", 0755 ) );
  plix::Testing::WriteFile( "d2/both", "plain" );
  MakeCompressedFile( "d2/both.gz", ".gz" );
  // d/single becomes d2/single, which exists in plain form alone. Translated twice it would be
  // d22/single, which has both forms and another content, so the mistake would show in the text
  // read and in an unexpected warning.
  plix::Testing::WriteFile( "d2/single", "plain" );
  plix::Testing::WriteFile( "d22/single", "other" );
  MakeCompressedFile( "d22/single.gz", ".gz" );

  struct Case
  {
    const char* m_Path;
    // Names the translated path, not the one passed in.
    std::string m_Warning;
  };
  const Case cases[] = {
    { "d/both", "WARNING: file 'd2/both' exists both compressed and uncompressed!\n" },
    { "d/single", "" },
  };

  setenv( "PLIX_MOUNTPOINTS", "d=d2", 1 );
  for ( const Case& c : cases )
    {
      plix::Testing::StreamCapture errors( std::cerr );
      plix::CompressedStream stream( c.m_Path );
      EXPECT_TRUE( stream.IsValid() ) << c.m_Path;
      EXPECT_EQ( "plain", ReadAll( stream ) ) << c.m_Path;
      EXPECT_EQ( c.m_Warning, errors.GetText() ) << c.m_Path;
    }
  // The loop uses no fatal assertions, so a failed case does not skip this line.
  unsetenv( "PLIX_MOUNTPOINTS" );
}

TEST( CompressedStreamNameTest, GetBaseNameRemovesOnlyAKnownLastSuffix )
{
  // One suffix is removed per call, so a.gz.xz keeps its .gz. Case counts, as .Z is known and .z
  // is not. A dot in a directory name is no suffix, and a name that is nothing but a suffix leaves
  // an empty string.
  const std::pair<const char*, const char*> cases[] = {
    { "x.img.bz2", "x.img" }, { "x.img", "x.img" }, { "run.old/x", "run.old/x" }, { "a.Z", "a" },
    { "a.z", "a.z" },         { "a.lzma", "a" },    { "a.gz.xz", "a.gz" },        { ".gz", "" },
  };
  for ( const auto& [path, expected] : cases )
    EXPECT_EQ( expected, plix::CompressedStream::GetBaseName( path ) ) << path;
}

TEST_F( CompressedStreamTest, HostileFileNamesReachTheDecompressorAsOneArgument )
{
  // Names with a leading '-' would be taken for options by a program that parses them, and the
  // others would be split or run by a shell. Each must arrive as a plain file name.
  const std::string hostile[] = {
    "with blank", "it's \"quoted\"",   "x;touch marker;", "$(touch marker)", "`touch marker`", "a|touch marker", "-d", "--help", "-",
    "-c",         "&& touch marker #",
  };

  // The names are a real threat: given to a shell they create the marker.
  plix::Testing::RunChild( { "/bin/sh", "-c", "cat " + hostile[2] } );
  // A control for the check at the end: the shell runs cat x and then touch marker, so the marker
  // does appear when a name is interpreted.
  ASSERT_TRUE( Exists( "marker" ) ) << "fixture names would not fool a shell";
  // Removed so that a marker found after the loop can only come from opening the streams.
  ASSERT_EQ( 0, unlink( "marker" ) );

  // Formats that a separate program unpacks. Gzip and bzip2 files are read through library calls,
  // as their error messages in the tests below show, so no file name is passed on a command line
  // there.
  for ( const std::string suffix : { ".xz", ".Z", ".lzma" } )
    {
      const std::string compressed = Compress( CompressorFor( suffix ) );
      for ( const std::string& name : hostile )
        {
          plix::Testing::WriteFile( name + suffix, compressed );
          plix::CompressedStream stream( name );
          ASSERT_TRUE( stream.IsValid() ) << "'" << name << suffix << "'";
          EXPECT_EQ( m_Payload, ReadAll( stream ) ) << "'" << name << suffix << "'";
          ASSERT_EQ( 0, unlink( ( name + suffix ).c_str() ) ) << "so that the next suffix is the one read";
        }
    }
  EXPECT_FALSE( Exists( "marker" ) ) << "a shell ran";
}

TEST_F( CompressedStreamTest, CorruptDataIsAReadErrorNotAHugeCount )
{
  // The gzip text is just the beginning of the message, as the library's own description follows
  // it. That is why the check below uses starts_with.
  const std::pair<std::string, std::string> cases[] = {
    { ".gz", "ERROR: could not read gzip file 'corrupt.gz': " },
    // A decompressor reports the damage by its exit status, once its output has ended.
    { ".xz", "ERROR: decompression program 'xz' failed on file 'corrupt.xz'\n" },
  };
  for ( const auto& [suffix, message] : cases )
    {
      MakeCorruptFile( "corrupt" + suffix, suffix );
      plix::Testing::StreamCapture errors( std::cerr );
      plix::CompressedStream stream( "corrupt" );
      ASSERT_TRUE( stream.IsValid() ) << suffix;
      // Starts at 0, so the check below fails unless ReadAll stores a negative result.
      ssize_t lastResult = 0;
      ReadAll( stream, &lastResult );
      EXPECT_LT( lastResult, 0 ) << suffix;
      char c;
      EXPECT_LT( stream.Read( &c, 1, 1 ), 0 ) << suffix << ": stays an error";
      EXPECT_TRUE( errors.GetText().starts_with( message ) ) << errors.GetText();
      // Both files share the base name corrupt, so the first has to be closed and removed before
      // the next suffix is tried.
      stream.Close();
      unlink( ( "corrupt" + suffix ).c_str() );
    }
}

TEST_F( CompressedStreamTest, CorruptBzip2EndsTheProgram )
{
  MakeCorruptFile( "corrupt.bz2", ".bz2" );

  plix::Testing::StreamCapture errors( std::cerr );
  plix::CompressedStream stream( "corrupt" );
  ASSERT_TRUE( stream.IsValid() );
  try
    {
      // The damage is found by the block's check sum, so only once the damaged block has been read to its end.
      ReadAll( stream );
      FAIL() << "no exit";
    }
  catch ( const plix::ExitException& e )
    {
      EXPECT_EQ( 1, e.ExitCode() );
    }
  // The error number is left open, and the text is searched for rather than compared from its
  // start.
  EXPECT_NE( std::string::npos, errors.GetText().find( "BZ2_bzRead() returned error -" ) ) << errors.GetText();
}

TEST_F( CompressedStreamTest, EmulatedSeekSkipsForwardAndStopsAtTheEnd )
{
  for ( const std::string suffix : { ".bz2", ".xz" } )
    {
      MakeCompressedFile( "data" + suffix, suffix );
      // Opened by the full name, because data.bz2 is still there when data.xz is tested.
      plix::CompressedStream stream( "data" + suffix );
      ASSERT_TRUE( stream.IsValid() ) << suffix;
      char c = 0;
      ASSERT_TRUE( stream.Get( c ) );
      // One byte was read before, so skipping 10000 more gives 10001. Seek returns the new
      // position, not the distance.
      EXPECT_EQ( 10001, stream.Seek( 10000, SEEK_CUR ) ) << suffix;
      EXPECT_EQ( 10001, stream.Tell() ) << suffix;
      char next[4];
      // One item of four bytes counts as 1, while the position moves by four to 10005.
      ASSERT_EQ( 1, stream.Read( next, 4, 1 ) ) << suffix;
      EXPECT_EQ( m_Payload.substr( 10001, 4 ), std::string( next, 4 ) ) << suffix;

      EXPECT_EQ( -1, stream.Seek( -1, SEEK_CUR ) ) << suffix << ": backward";
      EXPECT_EQ( -1, stream.Seek( 0, SEEK_END ) ) << suffix << ": from the end";
      EXPECT_EQ( 10005, stream.Tell() ) << suffix << ": rejected seeks do not move";

      // A forward seek has to read its way there, so it uses up the remaining data before it
      // fails. Unlike the rejected seeks above, it leaves the position at the end of the payload.
      EXPECT_EQ( -1, stream.Seek( 1000000000000LL, SEEK_CUR ) ) << suffix << ": past the end";
      EXPECT_TRUE( stream.Feof() ) << suffix;
      EXPECT_EQ( static_cast<int64_t>( m_Payload.size() ), stream.Tell() ) << suffix;
      // Reading at the end gives 0 and not a negative value, so the failed seek has not turned
      // into a read error.
      EXPECT_EQ( 0, stream.Read( next, 1, 4 ) ) << suffix;
    }
}

TEST_F( CompressedStreamTest, SeekInGzipAndPlainFilesUsesTheirOwnSeek )
{
  MakeCompressedFile( "data.gz", ".gz" );
  for ( const std::string name : { "data.gz", "payload" } )
    {
      plix::CompressedStream stream( name );
      ASSERT_TRUE( stream.IsValid() );
      EXPECT_EQ( 123456, stream.Seek( 123456, SEEK_SET ) ) << name;
      char c = 0;
      ASSERT_TRUE( stream.Get( c ) );
      EXPECT_EQ( m_Payload[123456], c ) << name;
      // Going backward works for these two kinds of file, whereas the emulated seek refuses it.
      EXPECT_EQ( 100, stream.Seek( 100, SEEK_SET ) ) << name << ": backward";
      ASSERT_TRUE( stream.Get( c ) );
      EXPECT_EQ( m_Payload[100], c ) << name;
      // Past the end the position moves, but nothing more is read.
      stream.Seek( 10 * m_Payload.size(), SEEK_CUR );
      EXPECT_EQ( 0, stream.Read( &c, 1, 1 ) ) << name;
      EXPECT_TRUE( stream.Feof() ) << name;
    }
}

TEST_F( CompressedStreamTest, RewindingAPipeOrBzip2StreamEndsTheProgram )
{
  for ( const std::string suffix : { ".bz2", ".xz" } )
    {
      MakeCompressedFile( "data" + suffix, suffix );
      plix::CompressedStream stream( "data" );
      plix::Testing::StreamCapture errors( std::cerr );
      // Even a seek to the start of a stream from which nothing was read goes through Rewind,
      // which ends the program by an exception.
      EXPECT_THROW( stream.Seek( 0, SEEK_SET ), plix::ExitException ) << suffix;
      EXPECT_NE( std::string::npos, errors.GetText().find( "::Rewind() is not implemented\n" ) ) << suffix;
      // The streams are opened as data, so a leftover data.bz2 would compete with data.xz in the
      // next round.
      unlink( ( "data" + suffix ).c_str() );
    }
}

TEST_F( CompressedStreamTest, ItemsAreCountedWhole )
{
  plix::Testing::WriteFile( "six", "abcdef" );
  plix::Testing::WriteFile( "six.Z", Compress( CompressorFor( ".Z" ), "six" ) );
  // With the plain file gone, the name six can only lead to six.Z.
  ASSERT_EQ( 0, unlink( "six" ) );

  plix::CompressedStream stream( "six" );
  ASSERT_TRUE( stream.IsValid() );
  char buffer[8];
  // Three items of two bytes each: the result counts items, Tell counts bytes.
  EXPECT_EQ( 3, stream.Read( buffer, 2, 3 ) );
  EXPECT_EQ( 6, stream.Tell() );
  EXPECT_EQ( "abcdef", std::string( buffer, 6 ) );
  EXPECT_EQ( 0, stream.Read( buffer, 2, 1 ) );
  EXPECT_TRUE( stream.Feof() );
}

TEST_F( CompressedStreamTest, DecompressorIsReapedOnClose )
{
  MakeCompressedFile( "data.xz", ".xz" );
  for ( const bool readToEnd : { false, true } )
    {
      plix::CompressedStream stream( "data" );
      ASSERT_TRUE( stream.IsValid() );
      char buffer[16];
      // Sixteen bytes of a payload larger than a pipe buffer leave the program with output still
      // to write.
      ASSERT_EQ( 16, stream.Read( buffer, 1, sizeof( buffer ) ) );
      if ( readToEnd )
        ReadAll( stream );
      // Closing early leaves the program writing into a pipe that nobody reads; it must end all the same.
      stream.Close();
      EXPECT_FALSE( stream.IsValid() );
      int status = 0;
      errno = 0;
      // Waiting for any child fails with ECHILD only if there is none. A running child would give
      // 0, a finished one that was not waited for its process id.
      EXPECT_EQ( -1, waitpid( -1, &status, WNOHANG ) ) << "a child is left, read to end: " << readToEnd;
      EXPECT_EQ( ECHILD, errno );
    }
}

TEST_F( CompressedStreamTest, BzFilesFailWithAMessageSinceNoProgramReadsThem )
{
  // Whatever is in it: the program that would read it is not there.
  MakeCompressedFile( "old.bz", ".bz2" );

  plix::Testing::StreamCapture errors( std::cerr );
  plix::CompressedStream stream( "old" );
  EXPECT_FALSE( stream.IsValid() );
  // The file itself is found. The error number 2 is ENOENT and concerns the program, as the system
  // message on the second line confirms.
  EXPECT_EQ( "ERROR: could not start decompression program 'bzip' for file 'old.bz' (errno 2)\n"
             "System message: No such file or directory\n",
             errors.GetText() );
}

TEST_F( CompressedStreamTest, StaticSafeWriteOutputIsReadByGzip )
{
  gzFile file = gzopen( "written.gz", "wb" );
  ASSERT_NE( nullptr, file );
  EXPECT_EQ( static_cast<ssize_t>( m_Payload.size() ),
             plix::CompressedStream::Zlib::StaticSafeWrite( file, m_Payload.data(), m_Payload.size() ) );
  // Closing writes the remaining compressed data and the gzip trailer. Before that the file is
  // incomplete and gzip would reject it.
  ASSERT_EQ( Z_OK, gzclose( file ) );

  const auto result = plix::Testing::RunChild( { "/usr/bin/gzip", "-dc", "written.gz" } );
  EXPECT_EQ( 0, result.m_ExitCode );
  EXPECT_EQ( m_Payload, result.m_StdOut );
}
