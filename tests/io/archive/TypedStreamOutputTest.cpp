/*
 * Pins down the text that TypedStreamOutput writes, the status it reports and the files it leaves
 * on disk. A typical test opens a writer in a temporary directory, makes a few calls, lets Close
 * or the end of a block finish the archive, and then reads the result back. WriteFormatCases feeds
 * both the plain and the gzip test, so the two are held against one golden file. Where printed
 * messages are checked, the capture of std::cerr is set up before the writer, because opening can
 * already print.
 */
#include <io/archive/TypedStreamInput.h>
#include <io/archive/TypedStreamOutput.h>

#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/ArchiveTestFiles.h>
#include <tests/io/archive/GzipTestFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

using plix::TypedStream;
using plix::TypedStreamOutput;
using plix::Testing::ReadFile;
using plix::Testing::ReadGzipFile;
using plix::Testing::StreamCapture;
using plix::Testing::TemporaryDirectory;
using plix::Testing::TypedStreamGoldenPath;
using plix::Testing::WriteFile;

/// Writes the archive that the golden file holds, byte for byte.
void
WriteFormatCases( TypedStreamOutput& archive )
{
  archive.WriteInt( "count", 42 );
  archive.WriteInt( "offset", -7 );
  archive.WriteBool( "absolute", true );
  archive.WriteBool( "inverted", false );
  archive.WriteFloat( "half", 0.5f );
  archive.WriteFloat( "tenth", 0.1f );
  archive.WriteDouble( "tiny", 1e-12 );
  archive.WriteDouble( "third", 1.0 / 3 );

  archive.Begin( "registration" );
  archive.WriteString( "reference_study", std::string( "ref\\dir \"a\"\tb\nc" ) );
  // A null string pointer is a legal value here: the golden file also fixes what the writer puts
  // down for it.
  archive.WriteString( "floating_study", static_cast<const char*>( nullptr ) );

  archive.Begin( "affine_xform" );
  const double xlate[3] = { 1.0 / 3, -2.5, 1e-7 };
  archive.WriteCoordinateArray( "xlate", xlate, 3, 10 );
  // The 25 values run from 0 to 12 in steps of 0.5; at 10 a line they wrap into lines of 10, 10
  // and 5, so the golden file covers continuation lines.
  double coefficients[25];
  for ( int i = 0; i < 25; ++i )
    coefficients[i] = 0.5 * i;
  archive.WriteDoubleArray( "coefficients", coefficients, 25, 10 );
  // Flags are packed lowest bit first: 0x2c sets flags 2, 3 and 5, and 0x08 sets bit 3 of the
  // second byte, flag 11, the last of the 12 written.
  const unsigned char active[2] = { 0x2c, 0x08 };
  archive.WriteBoolArray( "active", active, 12, 30 );
  archive.End();

  // Besides ordinary values, the list has one that float must round, a large one, and an infinity
  // and a NaN, which have no digits to print.
  const float weights[5]
      = { 0.5f, static_cast<float>( M_PI ), 1e10f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() };
  archive.WriteFloatArray( "weights", weights, 5, 10 );
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. Passing the value through floating
  // point on its way to the text would turn the last digit into 2.
  const int64_t offsets[2] = { 9007199254740993, -1 };
  archive.WriteIntArray( "offsets", offsets, 2, 10 );
  // Ends "registration". The End above closed only "affine_xform", so "weights" and "offsets"
  // belong to the outer section and follow the nested one.
  archive.End();
}

TEST( TypedStreamOutput, WritesTheGoldenArchiveByteForByte )
{
  const std::string golden = ReadFile( TypedStreamGoldenPath );
  // Checked first, so that a golden file that is empty or nearly so stops the test here instead of
  // being compared.
  ASSERT_GT( golden.size(), 100u ) << TypedStreamGoldenPath;

  TemporaryDirectory directory;
  {
    TypedStreamOutput archive( directory / "cases", TypedStreamOutput::CREATE_PLAIN );
    ASSERT_TRUE( archive.IsValid() );
    WriteFormatCases( archive );
    // Closed by hand rather than by the destructor, since the result and the final status can only
    // be asked of a living object.
    EXPECT_TRUE( archive.Close() );
    EXPECT_EQ( TypedStream::STATUS_NONE, archive.GetStatus() );
  }
  EXPECT_EQ( golden, ReadFile( directory / "cases" ) );
}

TEST( TypedStreamOutput, WritesTheSameTextCompressedNextToAMissingPlainName )
{
  TemporaryDirectory directory;
  const std::string path = directory / "outer/inner/cases";
  // The mode of a new directory depends on the process's umask, so it is fixed here: 0777 with 022
  // masked out gives the 0755 expected below. The mask applies to the whole process and has to be
  // put back.
  const mode_t previousMask = umask( 022 );
  {
    TypedStreamOutput archive( path, TypedStreamOutput::CREATE_GZIP );
    // A fatal ASSERT would return from the test at this point and skip the umask call that
    // restores the mask; EXPECT lets the test run on to it.
    EXPECT_TRUE( archive.IsValid() );
    WriteFormatCases( archive );
  }
  umask( previousMask );

  // Both missing directories are created with mode 0755, and only the ".gz" file is written.
  for ( const std::string& made : { directory / "outer", directory / "outer/inner" } )
    {
      struct stat status;
      ASSERT_EQ( 0, stat( made.c_str(), &status ) ) << made;
      EXPECT_TRUE( S_ISDIR( status.st_mode ) );
      EXPECT_EQ( 0755u, status.st_mode & 0777 ) << made;
    }
  EXPECT_NE( 0, access( path.c_str(), F_OK ) );
  // Compares the decompressed text, not the compressed bytes, which may differ between zlib
  // versions and settings.
  EXPECT_EQ( ReadFile( TypedStreamGoldenPath ), ReadGzipFile( path + ".gz" ) );
}

TEST( TypedStreamOutput, CloseEndsOpenSectionsInnermostFirst )
{
  TemporaryDirectory directory;
  TypedStreamOutput archive( directory / "a", TypedStreamOutput::CREATE_PLAIN );
  archive.Begin( "outer" );
  archive.Begin( "inner" );
  archive.WriteInt( "x", 1 );
  // Two sections are still open. Close writes "}" for "inner" at one tab, then for "outer" at
  // none, as the expected text below shows.
  EXPECT_TRUE( archive.Close() );
  EXPECT_FALSE( archive.IsValid() );
  // Closing also resets the mode, so a closed writer no longer reports the one it was opened with.
  EXPECT_EQ( 0, archive.GetMode() );
  EXPECT_EQ( "! TYPEDSTREAM 2.4\n\nouter {\n\tinner {\n\t\tx 1\n\t}\n}\n", ReadFile( directory / "a" ) );
}

TEST( TypedStreamOutput, AppendsWithoutASecondIdentificationLine )
{
  TemporaryDirectory directory;
  WriteFile( directory / "empty", "" );

  struct Case
  {
    std::string m_Name;
    std::string m_Expected;
  };
  // What counts is whether the file already has content, not whether it exists: the empty file
  // gets the identification line just as the missing one does.
  const Case cases[] = {
    { "missing", "! TYPEDSTREAM 2.4\n\nx 1\n" },
    { "empty", "! TYPEDSTREAM 2.4\n\nx 1\n" },
    { "existing", "! TYPEDSTREAM 2.4\n\nx 1\nx 1\n" },
  };
  {
    // The inner block destroys this writer, which completes the file before the loop opens it
    // again for appending.
    TypedStreamOutput first( directory / "existing", TypedStreamOutput::CREATE_PLAIN );
    first.WriteInt( "x", 1 );
  }
  for ( const Case& c : cases )
    {
      TypedStreamOutput archive( directory / c.m_Name, TypedStreamOutput::APPEND_PLAIN );
      ASSERT_TRUE( archive.IsValid() ) << c.m_Name;
      EXPECT_EQ( TypedStreamOutput::APPEND_PLAIN, archive.GetMode() );
      archive.WriteInt( "x", 1 );
      archive.Close();
      EXPECT_EQ( c.m_Expected, ReadFile( directory / c.m_Name ) ) << c.m_Name;
    }
}

TEST( TypedStreamOutput, AppendingCreatesNoDirectories )
{
  TemporaryDirectory directory;
  StreamCapture errors( std::cerr );
  TypedStreamOutput archive( directory / "missing/a", TypedStreamOutput::APPEND_PLAIN );
  EXPECT_FALSE( archive.IsValid() );
  EXPECT_EQ( TypedStream::STATUS_FILE, archive.GetStatus() );
  // "/" binds tighter than "+", so the directory and the name are joined into a path before the
  // message is put together.
  EXPECT_EQ( "ERROR: could not open file \"" + directory / "missing/a" + "\" with mode \"a\"\n", errors.GetText() );
  EXPECT_NE( 0, access( ( directory / "missing" ).c_str(), F_OK ) );
}

TEST( TypedStreamOutput, ReportsPathsThatCannotBeCreated )
{
  TemporaryDirectory directory;
  WriteFile( directory / "file", "" );

  struct Case
  {
    std::string m_Path;
    TypedStreamOutput::Mode m_Mode;
    std::string m_Message;
  };
  // Three ways to fail: a regular file where a directory is needed, a directory in place of the
  // plain file, and a directory in place of the ".gz" file. The last message names the path with
  // its suffix, not the path that was passed in.
  const Case cases[] = {
    { directory / "file/sub/a", TypedStreamOutput::CREATE_PLAIN,
      "ERROR: could not recursively create path for \"" + directory / "file/sub/a" + "\"\n" },
    { directory.GetPath(), TypedStreamOutput::CREATE_PLAIN,
      "ERROR: could not open file \"" + directory.GetPath() + "\" with mode \"w\"\n" },
    { directory / "dir", TypedStreamOutput::CREATE_GZIP,
      "ERROR: could not open gz file \"" + directory / "dir.gz" + "\" with mode \"w\"\n" },
  };
  // The table holds only path strings, so it is early enough to create the directory that blocks
  // "dir.gz" here, before the loop opens anything.
  mkdir( ( directory / "dir.gz" ).c_str(), 0755 );
  for ( const Case& c : cases )
    {
      // A new capture for each case keeps the messages of earlier cases out of the comparison.
      StreamCapture errors( std::cerr );
      TypedStreamOutput archive( c.m_Path, c.m_Mode );
      EXPECT_FALSE( archive.IsValid() ) << c.m_Path;
      EXPECT_EQ( TypedStream::STATUS_FILE, archive.GetStatus() ) << c.m_Path;
      EXPECT_EQ( c.m_Message, errors.GetText() );

      // Everything on a writer that failed to open fails for that reason.
      EXPECT_FALSE( archive.Begin( "s" ) );
      // The status changes from STATUS_FILE, the reason why opening failed, to STATUS_NOT_OPEN,
      // the reason why this call did. That is why the status of the open is checked first.
      EXPECT_EQ( TypedStream::STATUS_NOT_OPEN, archive.GetStatus() );
      EXPECT_FALSE( archive.WriteInt( "x", 1 ) );
      EXPECT_FALSE( archive.End() );
      EXPECT_EQ( TypedStream::STATUS_NOT_OPEN, archive.GetStatus() );
    }
}

TEST( TypedStreamOutput, RefusesInvalidArgumentsWithoutWritingAnything )
{
  TemporaryDirectory directory;
  const double values[2] = { 1, 2 };

  TypedStreamOutput badMode( directory / "a", static_cast<TypedStreamOutput::Mode>( 4 ) );
  EXPECT_FALSE( badMode.IsValid() );
  EXPECT_EQ( TypedStream::STATUS_ARGUMENT, badMode.GetStatus() );

  TypedStreamOutput archive( directory / "a", TypedStreamOutput::CREATE_PLAIN );
  // Wrapping the calls in lambdas delays them until the loop, where the result and status of each
  // are checked right after it runs. In the last one the value alone is as long as a whole
  // readable line, so with its key it cannot fit.
  const std::function<bool()> refused[] = {
    [&] { return archive.WriteDoubleArray( "v", nullptr, 2, 10 ); },
    [&] { return archive.WriteDoubleArray( "v", values, 0, 10 ); },
    [&] { return archive.WriteDoubleArray( "v", values, -1, 10 ); },
    [&] { return archive.WriteDoubleArray( "v", values, 2, 0 ); },
    [&] { return archive.WriteBoolArray( "v", nullptr, 3, 30 ); },
    // Keys that would read back as something else: an injected line, a comment, a value line, two keys.
    [&] { return archive.WriteInt( "a\nb {", 1 ); },
    [&] { return archive.WriteInt( "#a", 1 ); },
    [&] { return archive.WriteInt( "1a", 1 ); },
    [&] { return archive.WriteInt( "a b", 1 ); },
    [&] { return archive.Begin( "" ); },
    [&] { return archive.WriteString( "long", std::string( TypedStream::MaxReadLineLength, 'x' ) ); },
  };
  for ( size_t i = 0; i < std::size( refused ); ++i )
    {
      EXPECT_FALSE( refused[i]() ) << "case " << i;
      EXPECT_EQ( TypedStream::STATUS_ARGUMENT, archive.GetStatus() ) << "case " << i;
    }

  // The refused Begin opened no section, so there is none to end, and the failure is one of level
  // rather than of argument.
  EXPECT_FALSE( archive.End() );
  EXPECT_EQ( TypedStream::STATUS_LEVEL, archive.GetStatus() );

  // The status keeps the last failure until the next close.
  EXPECT_TRUE( archive.WriteInt( "_ok", 1 ) );
  EXPECT_EQ( TypedStream::STATUS_LEVEL, archive.GetStatus() );
  // Earlier refusals do not make Close fail: it reports on the file, and it clears the status that
  // was kept until now.
  EXPECT_TRUE( archive.Close() );
  EXPECT_EQ( TypedStream::STATUS_NONE, archive.GetStatus() );
  // Only the accepted key follows the header, which shows that none of the refused calls left even
  // part of a line behind.
  EXPECT_EQ( "! TYPEDSTREAM 2.4\n\n_ok 1\n", ReadFile( directory / "a" ) );
}

TEST( TypedStreamOutput, RefusesArrayLinesTooLongToBeReadBackWhole )
{
  // Inside a section: the key's line is a tab, "b ", the values and a line feed; continuation lines hold two
  // tabs instead of the key.
  const int limit = static_cast<int>( TypedStream::MaxReadLineLength );
  // The lowest int prints as "-2147483648", 11 characters, or 12 with a separator. Two tabs and a
  // line feed take 3 more, so ( limit - 3 ) / 12 values fit on a continuation line and this is one
  // too many. For a limit of 1000, say, 997 / 12 gives 83, and the result is 84.
  const int widePerLine = ( limit - 3 ) / 12 + 1;
  // Flags take one character each. The tab, "b " and the line feed add 4, so limit - 4 flags make
  // a line of exactly the limit and limit - 3 exceed it by one.
  const struct
  {
    const char* m_Name;
    bool m_Bits;
    int m_Count;
    int m_PerLine;
    bool m_Written;
  } cases[] = {
    { "BitsFillingTheKeyLineExactly", true, limit - 4, limit, true },
    { "OneBitMoreThanTheKeyLineHolds", true, limit - 3, limit, false },
    // Narrow values on the key's line, wide ones on the continuation line.
    { "WideValuesOverfillingTheContinuationLine", false, 2 * widePerLine, widePerLine, false },
    { "WideValuesWrappedWithinTheLimit", false, 2 * ( widePerLine - 1 ), widePerLine - 1, true },
  };

  for ( const auto& c : cases )
    {
      // Rounds up to whole bytes: 9 flags need ( 9 + 7 ) / 8 = 2 bytes.
      std::vector<unsigned char> bits( ( c.m_Count + 7 ) / 8 );
      for ( size_t i = 0; i < bits.size(); ++i )
        bits[i] = static_cast<unsigned char>( i * 37 );
      // Bits past the count are neither written nor read.
      if ( c.m_Count % 8 )
        bits.back() &= static_cast<unsigned char>( ( 1 << ( c.m_Count % 8 ) ) - 1 );
      std::vector<int> ints( c.m_Count, 0 );
      // The first line's values stay 0 and the rest become the widest int, so a length check that
      // looks only at the key's line would miss the overflow. In the bit cases m_PerLine is larger
      // than m_Count, and std::min keeps the start of the fill inside the vector.
      std::fill( ints.begin() + std::min( c.m_PerLine, c.m_Count ), ints.end(), std::numeric_limits<int>::min() );

      TemporaryDirectory directory;
      {
        TypedStreamOutput archive( directory / "a", TypedStreamOutput::CREATE_PLAIN );
        archive.Begin( "s" );
        const bool written = c.m_Bits ? archive.WriteBoolArray( "b", bits.data(), c.m_Count, c.m_PerLine )
                                      : archive.WriteIntArray( "b", ints.data(), c.m_Count, c.m_PerLine );
        EXPECT_EQ( c.m_Written, written ) << c.m_Name;
        EXPECT_EQ( c.m_Written ? TypedStream::STATUS_NONE : TypedStream::STATUS_ARGUMENT, archive.GetStatus() ) << c.m_Name;
      }
      if ( !c.m_Written )
        {
          // The section is opened and closed but empty: a refused array must not leave its key or
          // its first line in the file, even if only a later line is too long.
          EXPECT_EQ( "! TYPEDSTREAM 2.4\n\ns {\n}\n", ReadFile( directory / "a" ) ) << c.m_Name;
          continue;
        }

      plix::TypedStreamInput archive( directory / "a" );
      ASSERT_TRUE( archive.Seek( "s" ) ) << c.m_Name;
      if ( c.m_Bits )
        {
          std::vector<unsigned char> read( bits.size() );
          ASSERT_TRUE( archive.ReadBoolArray( "b", read.data(), c.m_Count ) ) << c.m_Name;
          // Whole bytes can be compared because the unused high bits are 0 on both sides: they
          // were masked out of the source, and the target starts zeroed.
          EXPECT_EQ( bits, read ) << c.m_Name;
        }
      else
        {
          std::vector<int> read( c.m_Count + 1 );
          ASSERT_TRUE( archive.ReadIntArray( "b", read.data(), c.m_Count ) ) << c.m_Name;
          read.pop_back();
          EXPECT_EQ( ints, read ) << c.m_Name;
          EXPECT_FALSE( archive.ReadIntArray( "b", read.data(), c.m_Count + 1 ) ) << c.m_Name << ": no value was cut in two";
        }
    }
}

TEST( TypedStreamOutput, ReportsAFullDisk )
{
  TemporaryDirectory directory;
  // Writes to /dev/full fail with "no space left", although opening it succeeds. The gzip writer
  // adds ".gz" to its path, so it needs a link of that name to reach the device.
  ASSERT_EQ( 0, symlink( "/dev/full", ( directory / "full.gz" ).c_str() ) );

  struct Case
  {
    std::string m_Path;
    TypedStreamOutput::Mode m_Mode;
    std::string m_Written;
  };
  const Case cases[] = {
    { "/dev/full", TypedStreamOutput::CREATE_PLAIN, "/dev/full" },
    { "/dev/full", TypedStreamOutput::APPEND_PLAIN, "/dev/full" },
    { directory / "full", TypedStreamOutput::CREATE_GZIP, directory / "full.gz" },
  };
  for ( const Case& c : cases )
    {
      StreamCapture errors( std::cerr );
      TypedStreamOutput archive( c.m_Path, c.m_Mode );
      ASSERT_TRUE( archive.IsValid() ) << c.m_Written;
      // The results of these two calls are not checked: so little text can stay in a buffer, and
      // the error need not show before Close.
      archive.Begin( "section" );
      archive.WriteString( "key", "value" );
      EXPECT_FALSE( archive.Close() ) << c.m_Written;
      EXPECT_EQ( TypedStream::STATUS_FILE, archive.GetStatus() ) << c.m_Written;
      // Position 0 means that the output starts with this text; what follows the file name is left
      // open here.
      EXPECT_EQ( 0u, errors.GetText().find( "ERROR: could not write archive \"" + c.m_Written + "\"" ) ) << errors.GetText();
    }
}

TEST( TypedStreamOutput, AnArchiveReplacesTheFileThereWhenClosedAndNotWhenAnExceptionAbandonsIt )
{
  TemporaryDirectory directory;
  for ( const TypedStreamOutput::Mode mode : { TypedStreamOutput::CREATE_PLAIN, TypedStreamOutput::CREATE_GZIP } )
    {
      const bool gzip = ( mode == TypedStreamOutput::CREATE_GZIP );
      const std::string path = directory / "archive";
      const std::string file = gzip ? path + ".gz" : path;
      WriteFile( file, "before" );
      try
        {
          TypedStreamOutput archive( path, mode );
          ASSERT_TRUE( archive.WriteInt( "key", 1 ) );
          // Unwinding destroys the writer without a call to Close. Its destructor must then drop
          // the new text, whereas leaving the block normally, as further down, puts it in place.
          throw std::runtime_error( "abandoned" );
        }
      catch ( const std::runtime_error& )
        {}
      EXPECT_EQ( "before", ReadFile( file ) ) << file;

      {
        TypedStreamOutput archive( path, mode );
        ASSERT_TRUE( archive.WriteInt( "key", 1 ) );
        // The text written so far must not show under the final name while the writer is open, so
        // a reader sees either the old file or the complete new one.
        EXPECT_EQ( "before", ReadFile( file ) ) << "replaced only when closed";
      }
      EXPECT_EQ( "! TYPEDSTREAM 2.4\n\nkey 1\n", gzip ? ReadGzipFile( file ) : ReadFile( file ) );
      // Counts the directory's entries. Just the archive may remain, so a temporary file left by
      // the abandoned writer or by the completed one would fail the test.
      EXPECT_EQ( 1, std::distance( std::filesystem::directory_iterator( directory.GetPath() ), std::filesystem::directory_iterator() ) )
          << "nothing left beside " << file;
      // The gzip round uses another file name, so the plain file has to go or the count above
      // would be 2.
      std::filesystem::remove( file );
    }
}

TEST( TypedStreamOutput, ReportsAWriteErrorOnceWhenItHappensBeforeClosing )
{
  StreamCapture errors( std::cerr );
  TypedStreamOutput archive( "/dev/full", TypedStreamOutput::CREATE_PLAIN );
  ASSERT_TRUE( archive.IsValid() );

  // More than any stream buffer, so that the failure shows while writing.
  const std::string value( 600, 'x' );
  bool failed = false;
  // Many strings of moderate length are used because a single one beyond the line limit would be
  // refused as an argument and never reach the device. The loop ends at the first failure, or
  // after 600,000 characters of values.
  for ( int i = 0; i < 1000 && !failed; ++i )
    failed = !archive.WriteString( "key", value );
  EXPECT_TRUE( failed );
  EXPECT_EQ( TypedStream::STATUS_FILE, archive.GetStatus() );
  EXPECT_FALSE( archive.Close() );
  // Comparing the whole output proves that Close, though it fails too, does not print the error a
  // second time.
  EXPECT_EQ( "ERROR: could not write archive \"/dev/full\": No space left on device\n", errors.GetText() );
}

TEST( TypedStreamOutput, OpensANameInsideADirectoryAndTouchesTheDirectory )
{
  TemporaryDirectory directory;
  const std::string dir = directory / "results";
  ASSERT_EQ( 0, mkdir( dir.c_str(), 0755 ) );
  // Access and modification times are set to 1,000,000 seconds after the epoch, far in the past,
  // so a touch shows at once even where times are kept in whole seconds.
  const struct timeval past[2] = { { 1000000, 0 }, { 1000000, 0 } };
  ASSERT_EQ( 0, utimes( dir.c_str(), past ) );

  TypedStreamOutput archive( dir, "studylist", TypedStreamOutput::CREATE_PLAIN );
  EXPECT_TRUE( archive.IsValid() );
  archive.Close();
  // Nothing was written between opening and closing, yet the file has its identification line and
  // the blank line after it.
  EXPECT_EQ( "! TYPEDSTREAM 2.4\n\n", ReadFile( dir + "/studylist" ) );

  struct stat status;
  ASSERT_EQ( 0, stat( dir.c_str(), &status ) );
  EXPECT_GT( status.st_mtime, 1000000 );

  // An empty directory leaves the name as it stands: no "/" is put in front of it.
  EXPECT_TRUE( archive.Open( "", dir + "/alone", TypedStreamOutput::CREATE_PLAIN ) );
  archive.Close();
  EXPECT_EQ( 0, access( ( dir + "/alone" ).c_str(), F_OK ) );
}

TEST( TypedStreamOutput, RefusesAJoinedPathOverTheFormatLimitInsteadOfCuttingIt )
{
  TemporaryDirectory directory;
  // Components stay below the system's limit on one name.
  std::string dir = directory.GetPath();
  for ( int i = 0; i < 4; ++i )
    dir += "/" + std::string( 200, 'd' );
  // Sized so that directory, "/" and name together come to exactly MaxLineLength, 1023 according
  // to the message below. A directory of 820 characters gets a name of 1023 - 820 - 1 = 202. The
  // loop adds 804 characters, so the temporary path has to stay under 218 for the name to have any
  // length.
  const std::string name( plix::TypedStream::MaxLineLength - dir.size() - 1, 'n' );
  {
    TypedStreamOutput atLimit( dir, name, TypedStreamOutput::CREATE_PLAIN );
    EXPECT_TRUE( atLimit.IsValid() );
  }

  StreamCapture errors( std::cerr );
  // One character more makes 1024. The writer must refuse the path, since cutting it to fit would
  // name the very file that was opened just before.
  TypedStreamOutput archive( dir, name + "y", TypedStreamOutput::CREATE_PLAIN );
  EXPECT_FALSE( archive.IsValid() );
  EXPECT_EQ( TypedStream::STATUS_FILE, archive.GetStatus() );
  EXPECT_EQ( "WARNING: length of path exceeds system PATH_MAX in TypedStreamOutput::Open and the archive is not opened (1024 "
             "characters, at most 1023).\n",
             errors.GetText() );
}

} // namespace
