/*
 * These tests drive the archive reader over three sources: a stored golden file, archives made by
 * TypedStreamOutput, and short bodies typed into the tests. Seek, SeekChild, Begin, End and Rewind
 * choose the current section, and the Read calls then look up keys in that section alone, from its
 * start or, when asked, forward from the read position. Many checks therefore depend on the calls
 * before them, because section, read position and status carry over within one reader. Defaults
 * are mostly chosen to differ from the stored value, so that a missed key cannot pass for a
 * successful read.
 */
#include <io/archive/TypedStreamInput.h>
#include <io/archive/TypedStreamOutput.h>

#include <tests/common/NonFiniteValues.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/ArchiveTestFiles.h>
#include <tests/io/archive/GzipTestFile.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace
{

using plix::TypedStream;
using plix::TypedStreamInput;
using plix::TypedStreamOutput;
using plix::Testing::StreamCapture;
using plix::Testing::TemporaryDirectory;
using plix::Testing::TypedStreamGoldenPath;
using plix::Testing::WriteFile;
using plix::Testing::WriteGzipFile;

using plix::Testing::Inf;
using plix::Testing::NaN;

/// An archive of the given body lines behind the identification line, in a temporary directory.
class ArchiveFixture : public ::testing::Test
{
protected:
  std::string Write( const std::string& body, const std::string& name = "archive" )
  {
    WriteFile( m_Directory / name, "! TYPEDSTREAM 2.4\n\n" + body );
    return m_Directory / name;
  }

  TemporaryDirectory m_Directory;
};

// Sections and keys in the shapes the search rules distinguish: a key repeated inside a nested section,
// repeated top-level keys, a nested key with the name of a top-level one, a section after the first.
const std::string SectionsBody = "outer {\n"
                                 "\ta 1\n"
                                 "\tinner {\n"
                                 "\t\tdeep 5\n"
                                 "\t\ta 2\n"
                                 "\t}\n"
                                 "\ta 3\n"
                                 "\ttarget \"in outer\"\n"
                                 "}\n"
                                 "sibling {\n"
                                 "\tb 4\n"
                                 "}\n"
                                 "target \"x\"\n"
                                 "target \"y\"\n";

// Reads in the order of the sections: top-level keys, then the registration, then the affine
// inside it and, after End, the registration again. The refused read comes last, since it leaves a
// mark on the reader.
TEST( TypedStreamInput, ReadsEveryCaseOfTheGoldenArchive )
{
  TypedStreamInput archive( TypedStreamGoldenPath );
  ASSERT_TRUE( archive.IsValid() ) << TypedStreamGoldenPath;
  EXPECT_EQ( 2, archive.GetReleaseMajor() );
  EXPECT_EQ( 4, archive.GetReleaseMinor() );

  EXPECT_EQ( 42, archive.ReadInt( "count" ) );
  EXPECT_EQ( -7, archive.ReadInt( "offset" ) );
  // The defaults are the opposite of the expected values, so a key that was not found would fail
  // the check.
  EXPECT_TRUE( archive.ReadBool( "absolute", false ) );
  EXPECT_FALSE( archive.ReadBool( "inverted", true ) );
  EXPECT_EQ( 0.5f, archive.ReadFloat( "half" ) );
  EXPECT_EQ( 0.1f, archive.ReadFloat( "tenth" ) );
  // The default of -1 separates a stored zero from a missing key.
  EXPECT_EQ( 0.0, archive.ReadDouble( "tiny", -1 ) );
  EXPECT_EQ( 0.3333333333, archive.ReadDouble( "third" ) );

  ASSERT_TRUE( archive.Seek( "registration" ) );
  EXPECT_EQ( "ref\\dir \"a\"\tb\nc", archive.ReadStdString( "reference_study" ) );
  // An empty string that is present differs from a missing one, which would be std::nullopt.
  EXPECT_EQ( std::optional<std::string>( "" ), archive.ReadString( "floating_study" ) );

  ASSERT_TRUE( archive.Seek( "affine_xform" ) );
  double xlate[3] = {};
  ASSERT_TRUE( archive.ReadCoordinateArray( "xlate", xlate, 3 ) );
  EXPECT_EQ( 0.3333333333, xlate[0] );
  EXPECT_EQ( -2.5, xlate[1] );
  EXPECT_EQ( 1e-7, xlate[2] );
  double coefficients[25] = {};
  ASSERT_TRUE( archive.ReadDoubleArray( "coefficients", coefficients, 25 ) );
  for ( int i = 0; i < 25; ++i )
    EXPECT_EQ( 0.5 * i, coefficients[i] ) << i;
  // Bits are cleared as well as set; bits beyond the count keep their values.
  unsigned char active[2] = { 0xff, 0xff };
  // Twelve bits fill the first byte and the low half of the second. 0x2c has bits 2, 3 and 5 set.
  // In 0xf8 bits 8 to 10 are cleared and bit 11 is set, while the upper four bits keep the ones
  // they had before the call.
  ASSERT_TRUE( archive.ReadBoolArray( "active", active, 12 ) );
  EXPECT_EQ( 0x2c, active[0] );
  EXPECT_EQ( 0xf8, active[1] );
  // Back in the registration section, where the weights and offsets are looked up next.
  EXPECT_TRUE( archive.End() );

  float weights[5] = {};
  ASSERT_TRUE( archive.ReadFloatArray( "weights", weights, 5 ) );
  EXPECT_EQ( 3.14159f, weights[1] );
  EXPECT_EQ( 1e10f, weights[2] );
  EXPECT_EQ( -std::numeric_limits<float>::infinity(), weights[3] );
  // NaN compares unequal even to itself, so an equality check would fail here.
  EXPECT_TRUE( std::isnan( weights[4] ) );

  // A 64-bit integer is refused when read as a 32-bit one: saturated, it would read as a number the file does not hold.
  EXPECT_FALSE( archive.HasRefusal() );
  StreamCapture errors( std::cerr );
  // 9007199254740993 is 2^53 + 1, far above the largest 32-bit integer, 2147483647.
  int offsets[2] = {};
  EXPECT_FALSE( archive.ReadIntArray( "offsets", offsets, 2 ) );
  EXPECT_EQ( "ERROR: archive \"" + TypedStreamGoldenPath + "\" is damaged: '9007199254740993' in 'offsets' is not a 32-bit integer\n",
             errors.GetText() );
  EXPECT_TRUE( archive.HasRefusal() );
}

/// Relative errors of numbers written in arrays with 10 and 6 significant digits; the float's own rounding
/// adds to the latter.
constexpr double DoubleDigitsTolerance = 5e-10;
// Six significant digits are worst for a number like 1.00000, where half a unit of the last digit
// is 5e-6 of the value. The remaining 1e-6 leaves room for the float's rounding of about 6e-8.
constexpr double FloatDigitsTolerance = 6e-6;

/// Equal within a relative tolerance, or the same non-finite value.
void
ExpectSameNumber( const double expected, const double actual, const double relativeTolerance, const size_t index )
{
  // Non-finite values need branches of their own: NaN equals nothing, and the difference of two
  // equal infinities is NaN, which no tolerance accepts. An expected zero gets a tolerance of zero
  // and so has to match exactly.
  if ( std::isnan( expected ) )
    EXPECT_TRUE( std::isnan( actual ) ) << "value " << index;
  else if ( std::isinf( expected ) )
    EXPECT_EQ( expected, actual ) << "value " << index;
  else
    EXPECT_NEAR( expected, actual, relativeTolerance * std::fabs( expected ) ) << "value " << index;
}

/// Writes every kind of value, nested one section deep, and reads it back through the same mode.
class TypedStreamRoundTrip : public ::testing::TestWithParam<TypedStreamOutput::Mode>
{
};

// Runs once for each output mode. The writer has to be closed before the reader opens the file,
// and the reader gets the same path in both modes, so it finds the compressed file by itself.
TEST_P( TypedStreamRoundTrip, ReadsBackEveryValueKind )
{
  // A fixed seed repeats the same values on every run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937 random( 20240917 );
  std::uniform_real_distribution<double> real( -1e6, 1e6 );
  std::uniform_int_distribution<int> integer( INT_MIN, INT_MAX );

  std::vector<int> ints( 37 );
  for ( int& v : ints )
    v = integer( random );
  // Non-finite values at the start of continuation lines (10 per line), and one within a line.
  std::vector<float> floats( 23 );
  for ( float& v : floats )
    v = static_cast<float>( real( random ) );
  // With 10 values per line, indices 10 and 20 open the second and third lines, where a word such
  // as inf could be mistaken for a key. Index 15 lies within a line.
  floats[10] = static_cast<float>( Inf );
  floats[20] = static_cast<float>( NaN );
  floats[15] = -static_cast<float>( Inf );
  std::vector<double> doubles( 50 );
  // The remainder keeps the sign of the random integer, so the exponents run from -29 to 29 and
  // the values stay below about 1e35, well within a double.
  for ( double& v : doubles )
    v = real( random ) * std::pow( 10.0, integer( random ) % 30 );
  doubles[30] = NaN;
  doubles[40] = -Inf;
  doubles[41] = Inf;
  // Six bytes hold 48 bits, of which only 45 are written, so the count does not end on a byte
  // boundary.
  std::vector<unsigned char> bits( 6 );
  for ( unsigned char& v : bits )
    v = static_cast<unsigned char>( integer( random ) );
  // Contains the characters that need escaping and ends in a backslash, which must not swallow the
  // closing quote when it is read back.
  const std::string special = "tab\there, line\nfeed, \"quotes\", back\\slash\\";
  std::string longText;
  while ( longText.size() < 5000 )
    longText += special;

  TemporaryDirectory directory;
  const std::string path = directory / "values";
  {
    // The inner scope ends the writer's life before the reader opens the file. Close is still
    // called explicitly, because its result can be checked and that of a destructor cannot.
    TypedStreamOutput archive( path, GetParam() );
    ASSERT_TRUE( archive.IsValid() );
    archive.Begin( "values" );
    archive.WriteBool( "yes", true );
    archive.WriteBool( "no", false );
    archive.WriteInt( "min", INT_MIN );
    archive.WriteInt( "max", INT_MAX );
    archive.WriteFloat( "float", -1234.25f );
    archive.WriteFloat( "float_inf", static_cast<float>( Inf ) );
    archive.WriteDouble( "double", 1.0 / 3 );
    archive.WriteDouble( "double_nan", NaN );
    archive.WriteString( "special", special );
    archive.WriteString( "long", longText );
    archive.WriteString( "empty", "" );
    // The cast selects the overload for C strings. A null pointer is written as an empty string,
    // as the read below confirms.
    archive.WriteString( "null", static_cast<const char*>( nullptr ) );
    archive.WriteIntArray( "ints", ints.data(), ints.size(), 10 );
    archive.WriteFloatArray( "floats", floats.data(), floats.size(), 10 );
    archive.WriteDoubleArray( "doubles", doubles.data(), doubles.size(), 10 );
    // At 30 bits per line, the 45 bits take one full line and one of 15.
    archive.WriteBoolArray( "bits", bits.data(), 45, 30 );
    archive.End();
    ASSERT_TRUE( archive.Close() );
  }

  TypedStreamInput archive( path );
  ASSERT_TRUE( archive.IsValid() );
  ASSERT_TRUE( archive.Seek( "values" ) );

  // Read in reverse order, so that every search moves back in the file.
  std::vector<unsigned char> bitsRead( bits.size(), 0 );
  ASSERT_TRUE( archive.ReadBoolArray( "bits", bitsRead.data(), 45 ) );
  // Bits are compared one by one, since the last three of the sixth byte were never written and
  // may differ. Bit 13, for example, is bit 5 of byte 1.
  for ( int i = 0; i < 45; ++i )
    EXPECT_EQ( ( bits[i / 8] >> ( i % 8 ) ) & 1, ( bitsRead[i / 8] >> ( i % 8 ) ) & 1 ) << "bit " << i;

  std::vector<double> doublesRead( doubles.size() );
  ASSERT_TRUE( archive.ReadDoubleArray( "doubles", doublesRead.data(), doublesRead.size() ) );
  for ( size_t i = 0; i < doubles.size(); ++i )
    ExpectSameNumber( doubles[i], doublesRead[i], DoubleDigitsTolerance, i );

  std::vector<float> floatsRead( floats.size() );
  ASSERT_TRUE( archive.ReadFloatArray( "floats", floatsRead.data(), floatsRead.size() ) );
  for ( size_t i = 0; i < floats.size(); ++i )
    ExpectSameNumber( floats[i], floatsRead[i], FloatDigitsTolerance, i );

  std::vector<int> intsRead( ints.size() );
  ASSERT_TRUE( archive.ReadIntArray( "ints", intsRead.data(), intsRead.size() ) );
  EXPECT_EQ( ints, intsRead );

  EXPECT_EQ( std::optional<std::string>( "" ), archive.ReadString( "null" ) );
  EXPECT_EQ( "", archive.ReadStdString( "empty", "default" ) );
  EXPECT_EQ( longText, archive.ReadStdString( "long" ) );
  EXPECT_EQ( special, archive.ReadStdString( "special" ) );
  EXPECT_TRUE( std::isnan( archive.ReadDouble( "double_nan" ) ) );
  // Ten digits of a third, 0.3333333333, lie about 3.3e-11 below the exact value, inside the
  // tolerance of 5e-11.
  EXPECT_NEAR( 1.0 / 3, archive.ReadDouble( "double" ), 5e-11 );
  EXPECT_EQ( static_cast<float>( Inf ), archive.ReadFloat( "float_inf" ) );
  // This value needs six significant digits and is exact in binary, so it can be compared for
  // equality.
  EXPECT_EQ( -1234.25f, archive.ReadFloat( "float" ) );
  EXPECT_EQ( INT_MAX, archive.ReadInt( "max" ) );
  EXPECT_EQ( INT_MIN, archive.ReadInt( "min" ) );
  EXPECT_FALSE( archive.ReadBool( "no", true ) );
  EXPECT_TRUE( archive.ReadBool( "yes", false ) );
  EXPECT_EQ( TypedStream::STATUS_NONE, archive.GetStatus() );
}

INSTANTIATE_TEST_SUITE_P( PlainAndGzip, TypedStreamRoundTrip,
                          ::testing::Values( TypedStreamOutput::CREATE_PLAIN, TypedStreamOutput::CREATE_GZIP ),
                          []( const ::testing::TestParamInfo<TypedStreamOutput::Mode>& info ) {
                            // GoogleTest appends this to the test name and allows only letters,
                            // digits and underscores in it.
                            return info.param == TypedStreamOutput::CREATE_GZIP ? std::string( "Gzip" ) : std::string( "Plain" );
                          } );

// The same path serves both modes, the compressed archive being stored with ".gz" appended. Each
// file holds its own mode as a value, so the number read tells which of the two was opened.
// Removing the files one at a time shows the order of preference and then the failure when neither
// is left.
TEST_F( ArchiveFixture, PrefersThePlainFileOverTheCompressedOne )
{
  const std::string path = m_Directory / "both";
  for ( const auto mode : { TypedStreamOutput::CREATE_PLAIN, TypedStreamOutput::CREATE_GZIP } )
    {
      // The archive is destroyed at the end of each turn, which completes the file before anything
      // reads it.
      TypedStreamOutput archive( path, mode );
      archive.WriteInt( "mode", mode );
    }

  EXPECT_EQ( TypedStreamOutput::CREATE_PLAIN, TypedStreamInput( path ).ReadInt( "mode" ) );
  ASSERT_EQ( 0, unlink( path.c_str() ) );
  EXPECT_EQ( TypedStreamOutput::CREATE_GZIP, TypedStreamInput( path ).ReadInt( "mode" ) );
  ASSERT_EQ( 0, unlink( ( path + ".gz" ).c_str() ) );

  StreamCapture errors( std::cerr );
  TypedStreamInput missing( path );
  EXPECT_FALSE( missing.IsValid() );
  EXPECT_EQ( TypedStream::STATUS_FILE, missing.GetStatus() );
  // The message names the path as it was requested, without the ".gz" that was also tried.
  EXPECT_EQ( "ERROR: could not open file \"" + path + "\" with mode \"r\"\n", errors.GetText() );
}

TEST_F( ArchiveFixture, ChecksTheIdentificationLine )
{
  const auto NewerVersionWarning = []( const std::string& version ) {
    return "WARNING: input archive was written by newer version of PLIX (" + version + " or higher) - proceed with caution.\n";
  };
  // One first line and what opening it should give. A major release of -1 goes with a refused
  // header, and the warning is the complete console output, so an empty one demands silence.
  struct Case
  {
    std::string m_FirstLine;
    bool m_Opens;
    int m_Major;
    std::string m_Warning;
  };
  // Either "!" or "#" must be the very first character, blanks around the word may be missing, and
  // both release numbers are required. Release 3.4 passes quietly, while 3.5 and 4.0 open with a
  // warning. In the last case the line "x 1" itself takes the place of the header.
  const Case cases[] = {
    { "! TYPEDSTREAM 2.4\n", true, 2, "" },
    { "# TYPEDSTREAM 2.4\n", true, 2, "" },
    { "!TYPEDSTREAM1.0\n", true, 1, "" },
    { "!\tTYPEDSTREAM 3.4\n", true, 3, "" },
    { "! TYPEDSTREAM 3.5\n", true, 3, NewerVersionWarning( "3.5" ) },
    { "! TYPEDSTREAM 4.0\n", true, 4, NewerVersionWarning( "4.0" ) },
    { "TYPEDSTREAM 2.4\n", false, -1, "" },
    { " ! TYPEDSTREAM 2.4\n", false, -1, "" },
    { "! TYPED STREAM 2.4\n", false, -1, "" },
    { "! TYPEDSTREAM 2\n", false, -1, "" },
    { "", false, -1, "" },
  };
  for ( const Case& c : cases )
    {
      for ( const bool compressed : { false, true } )
        {
          const std::string path = m_Directory / "ident";
          // Both files of the previous turn have to go, since a plain file left behind would be
          // preferred to the compressed one under test. Either may not exist, so the results are
          // ignored.
          unlink( path.c_str() );
          unlink( ( path + ".gz" ).c_str() );
          if ( compressed )
            WriteGzipFile( path + ".gz", c.m_FirstLine + "x 1\n" );
          else
            WriteFile( path, c.m_FirstLine + "x 1\n" );

          StreamCapture errors( std::cerr );
          TypedStreamInput archive( path );
          EXPECT_EQ( c.m_Opens, archive.IsValid() ) << c.m_FirstLine << compressed;
          EXPECT_EQ( c.m_Opens ? TypedStream::STATUS_NONE : TypedStream::STATUS_HEADER, archive.GetStatus() ) << c.m_FirstLine;
          EXPECT_EQ( c.m_Major, archive.GetReleaseMajor() ) << c.m_FirstLine;
          EXPECT_EQ( c.m_Warning, errors.GetText() ) << c.m_FirstLine;
          // The key is in the file in every case, but a reader that refused the header answers
          // with the default.
          EXPECT_EQ( c.m_Opens ? 1 : -1, archive.ReadInt( "x", -1 ) ) << c.m_FirstLine;
        }
    }
}

// A search passes over nested sections without looking into them. Here "a" occurs in "outer" and
// in "inner", but not at the top, where the reader starts.
TEST_F( ArchiveFixture, KeysOfNestedSectionsAreInvisibleFromTheirParent )
{
  TypedStreamInput archive( this->Write( SectionsBody ) );
  EXPECT_EQ( -1, archive.ReadInt( "a", -1 ) );
  EXPECT_EQ( "x", archive.ReadStdString( "target" ) );

  // Section names are matched regardless of case, as are keys, which the read of "A" below shows.
  ASSERT_TRUE( archive.Seek( "OUTER" ) );
  EXPECT_EQ( -1, archive.ReadInt( "deep", -1 ) );
  // A key that is not found counts as an ordinary answer and leaves no error status.
  EXPECT_EQ( TypedStream::STATUS_NONE, archive.GetStatus() );
  EXPECT_EQ( 1, archive.ReadInt( "A" ) );
  // Forward, the next "a" of this section is found past the nested one.
  EXPECT_EQ( 3, archive.ReadInt( "a", -1, true ) );
  EXPECT_EQ( -1, archive.ReadInt( "a", -1, true ) );
  // The forward reads have run past this key; a search that is not forward starts over at the
  // beginning of the section and still finds it.
  EXPECT_EQ( "in outer", archive.ReadStdString( "target" ) );
}

// Without the forward flag a read returns the first match each time. With it the search goes on
// from the read position, so repeated keys can be walked through until the default signals the
// end.
TEST_F( ArchiveFixture, RepeatedKeysAndSectionsAreReadForward )
{
  TypedStreamInput archive( this->Write( SectionsBody ) );
  EXPECT_EQ( "x", archive.ReadStdString( "target" ) );
  EXPECT_EQ( "y", archive.ReadStdString( "target", "", true ) );
  EXPECT_EQ( "none", archive.ReadStdString( "target", "none", true ) );

  // The forward reads have reached the end of the file, yet a plain Seek still finds a section
  // near its start.
  ASSERT_TRUE( archive.Seek( "outer" ) );
  EXPECT_EQ( 1, archive.ReadInt( "a" ) );
  ASSERT_TRUE( archive.Seek( "inner", true ) );
  EXPECT_EQ( 2, archive.ReadInt( "a" ) );
  EXPECT_FALSE( archive.Seek( "inner", true ) );
}

// Seek looks inside the current section and then among those that follow at the same level, but
// climbs no higher than that.
TEST_F( ArchiveFixture, SeekMovesToSectionsThatFollowTheCurrentOneAtItsLevel )
{
  TypedStreamInput archive( this->Write( SectionsBody ) );
  ASSERT_TRUE( archive.Seek( "outer" ) );
  ASSERT_TRUE( archive.Seek( "sibling" ) );
  EXPECT_EQ( 4, archive.ReadInt( "b" ) );
  EXPECT_EQ( -1, archive.ReadInt( "a", -1 ) );

  // The sibling took the place of the first section: one End leads back to the top.
  EXPECT_TRUE( archive.End() );
  EXPECT_EQ( "x", archive.ReadStdString( "target" ) );
  // The top level has no section to leave, so End fails and sets a status, unlike a search that
  // merely finds nothing.
  EXPECT_FALSE( archive.End() );
  EXPECT_EQ( TypedStream::STATUS_LEVEL, archive.GetStatus() );

  // From two levels down, a section of the top level is out of reach, and the level stays.
  ASSERT_TRUE( archive.Seek( "outer" ) );
  ASSERT_TRUE( archive.Seek( "inner" ) );
  EXPECT_FALSE( archive.Seek( "sibling" ) );
  EXPECT_EQ( TypedStream::STATUS_NONE, archive.GetStatus() );
  // Only "inner" holds this key, so reading it proves that the failed Seek left the current
  // section unchanged.
  EXPECT_EQ( 5, archive.ReadInt( "deep" ) );
}

// Contrasts Seek, which may leave the current section to find a name, with SeekChild, which never
// does. "child" lies inside "sibling", so from "outer" only Seek reaches it.
TEST_F( ArchiveFixture, SeekChildEntersOnlySectionsDirectlyInsideTheCurrentOne )
{
  const std::string body = "outer {\n\ta 1\n\tnested {\n\t\tdeep {\n\t\t}\n\t}\n}\nsibling {\n\tchild {\n\t}\n}\n";
  {
    TypedStreamInput archive( this->Write( body ) );
    ASSERT_TRUE( archive.Seek( "outer" ) );
    ASSERT_TRUE( archive.Seek( "child" ) ) << "Seek goes on past the end of the current section";
  }

  TypedStreamInput archive( this->Write( body ) );
  ASSERT_TRUE( archive.Seek( "outer" ) );
  // The first name is nested one level too deep, the second follows "outer" and the third lies
  // inside that follower. All three are refused without an error status.
  for ( const char* outOfReach : { "deep", "sibling", "child" } )
    {
      EXPECT_FALSE( archive.SeekChild( outOfReach ) ) << outOfReach;
      EXPECT_EQ( TypedStream::STATUS_NONE, archive.GetStatus() ) << outOfReach;
      EXPECT_EQ( 1, archive.ReadInt( "a" ) ) << outOfReach << ": the level stays";
    }

  // Found from the start of the section's body, wherever the read position is.
  EXPECT_EQ( -1, archive.ReadInt( "missing", -1, true ) );
  ASSERT_TRUE( archive.SeekChild( "nested" ) );
  // The next line is the one that begins "deep", which shows that the read position is at the
  // first line inside "nested".
  EXPECT_EQ( TypedStreamInput::TOKEN_BEGIN, archive.ReadLineToken() );
  EXPECT_EQ( -1, archive.ReadInt( "a", -1 ) );
}

// Begin returns to the start of the current section, Rewind to the start of its parent, and End
// moves behind the end of the current section. Forward reads make the position visible: in "outer"
// they give 1 and then 3, in "inner" they give 2.
TEST_F( ArchiveFixture, BeginRewindAndEndMoveBetweenSections )
{
  TypedStreamInput archive( this->Write( SectionsBody ) );
  ASSERT_TRUE( archive.Seek( "outer" ) );
  EXPECT_EQ( 1, archive.ReadInt( "a", -1, true ) );
  EXPECT_EQ( 3, archive.ReadInt( "a", -1, true ) );
  ASSERT_TRUE( archive.Begin() );
  EXPECT_EQ( 1, archive.ReadInt( "a", -1, true ) );

  ASSERT_TRUE( archive.Seek( "inner" ) );
  ASSERT_TRUE( archive.Rewind() );
  // From "inner" the answer would have been 2, so the current section is "outer" again and the
  // position is at its start.
  EXPECT_EQ( 1, archive.ReadInt( "a", -1, true ) );

  // A read that misses stops after the end line of its section; End then skips to the end of the parent.
  ASSERT_TRUE( archive.Seek( "inner" ) );
  EXPECT_EQ( -1, archive.ReadInt( "missing", -1 ) );
  ASSERT_TRUE( archive.End() );
  // The missed read had already passed the end of "inner", so End ran on to the end of "outer",
  // and the line that follows begins "sibling". The current section is nevertheless "outer", as
  // the value 1 read next shows.
  EXPECT_EQ( TypedStreamInput::TOKEN_BEGIN, archive.ReadLineToken() );
  EXPECT_EQ( 1, archive.ReadInt( "a" ) );

  ASSERT_TRUE( archive.Rewind() );
  // The first Rewind goes from "outer" to the top. At the top there is no parent, and a further
  // Rewind succeeds and stays there.
  ASSERT_TRUE( archive.Rewind() );
  EXPECT_EQ( "x", archive.ReadStdString( "target" ) );
}

TEST_F( ArchiveFixture, AStrayEndAtTheTopStopsASearch )
{
  // The section does exist, but only behind the unmatched end line, where the search gives up with
  // a level error.
  TypedStreamInput archive( this->Write( "}\nsection {\n}\n" ) );
  EXPECT_FALSE( archive.Seek( "section" ) );
  EXPECT_EQ( TypedStream::STATUS_LEVEL, archive.GetStatus() );
}

TEST_F( ArchiveFixture, AnArchiveThatEndsInsideASectionIsRefusedNamingTheInnermostOne )
{
  const std::string path = this->Write( "outer {\n\ta 1\n\tinner {\n\t\tb 2\n" );
  StreamCapture errors( std::cerr );
  TypedStreamInput archive( path );
  EXPECT_FALSE( archive.IsValid() );
  EXPECT_EQ( TypedStream::STATUS_DAMAGED, archive.GetStatus() );
  EXPECT_EQ( "ERROR: archive \"" + path + "\" is damaged or truncated: it ends inside the section 'inner' begun on line 5\n",
             errors.GetText() );
  // The truncation is noticed on opening, so even a complete value such as this one is withheld
  // and the default returned.
  EXPECT_EQ( -1, archive.ReadInt( "b", -1 ) );
}

// Separates three outcomes: too few values give an argument error, a bare word read as a string
// gives a type error alone, and text read as a number gives a type error and marks the archive as
// refused.
TEST_F( ArchiveFixture, ReportsValuesOfTheWrongKindOrCount )
{
  TypedStreamInput archive( this->Write( "pair 1.5 2.5\n"
                                         "next 3\n"
                                         "quoted \"7\"\n"
                                         "bare word\n"
                                         "tabbed \"ab\tcd\"\n"
                                         "wrapped 1 2\n"
                                         "\tinf 4\n" ) );

  // The third element starts at -1 to show that a short read stores the values it found and leaves
  // the rest of the array alone.
  double three[3] = { 0, 0, -1 };
  EXPECT_FALSE( archive.ReadDoubleArray( "pair", three, 3 ) );
  EXPECT_EQ( TypedStream::STATUS_ARGUMENT, archive.GetStatus() );
  EXPECT_EQ( 1.5, three[0] );
  EXPECT_EQ( 2.5, three[1] );
  EXPECT_EQ( -1, three[2] );

  // A string where a number belongs refuses the archive; a bare word where a string belongs fails without a word.
  {
    StreamCapture errors( std::cerr );
    EXPECT_EQ( std::nullopt, archive.ReadString( "bare" ) );
    EXPECT_EQ( TypedStream::STATUS_TYPE, archive.GetStatus() );
    // Has to be checked before the integer read below, which does set the mark.
    EXPECT_FALSE( archive.HasRefusal() );
    EXPECT_EQ( -1, archive.ReadInt( "quoted", -1 ) );
    EXPECT_EQ( TypedStream::STATUS_TYPE, archive.GetStatus() );
    EXPECT_TRUE( archive.HasRefusal() );
    // The slash binds tighter than the plus signs, so the path is put together before it joins the
    // message.
    EXPECT_EQ( "ERROR: archive \"" + m_Directory / "archive" + "\" is damaged: '\"7\"' in 'quoted' is not a 32-bit integer\n",
               errors.GetText() );
  }
  // A raw tab ends a value even inside quotes, so only the part before it is returned. The read
  // also shows that a refusal does not stop later reads.
  EXPECT_EQ( "ab", archive.ReadStdString( "tabbed" ) );

  // Integers take no number words: the continuation line is a key there, as for any other kind but floats.
  int ints[4] = {};
  EXPECT_FALSE( archive.ReadIntArray( "wrapped", ints, 4 ) );
  EXPECT_EQ( TypedStream::STATUS_ARGUMENT, archive.GetStatus() );
  double doubles[4] = {};
  // Read as floating-point numbers, the indented "inf" is a value, and the line continues the
  // array to 1, 2, inf, 4.
  EXPECT_TRUE( archive.ReadDoubleArray( "wrapped", doubles, 4 ) );
  EXPECT_EQ( Inf, doubles[2] );
  EXPECT_EQ( 4, doubles[3] );
}

// The loop only requires that each archive opens and that no call crashes or hangs, so results are
// dropped and messages swallowed. Exact values are checked afterwards for the first body alone.
TEST_F( ArchiveFixture, SurvivesMalformedLines )
{
  // The bytes include NUL characters, so the string below is built with an explicit length, less
  // the terminator; built from the pointer alone, it would stop after "a".
  const char NulBytes[] = "a\0b 1\nkey 1\0 2\n\0\n";
  const std::string bodies[] = {
    // Strings ending in a backslash, in a lone quote, in an escaped quote.
    "key \"abc\\\nkey2 \"\nkey3 \"a\\\"\n",
    std::string( NulBytes, sizeof( NulBytes ) - 1 ),
    "}}}}\n{\n\t\t{ key\nkey {\n}\n",
    "key " + std::string( 5000, '1' ) + "\n" + std::string( 3000, '-' ) + "\n",
    "key 01x10\n\t2\n\t\"1\n",
    "key\nkey {\n}\n",
  };
  for ( const std::string& body : bodies )
    {
      // What the reads refuse is beside the point here.
      StreamCapture errors( std::cerr );
      TypedStreamInput archive( this->Write( body ) );
      ASSERT_TRUE( archive.IsValid() );
      double doubles[4];
      unsigned char bits[2];
      archive.ReadInt( "key" );
      archive.ReadDoubleArray( "key", doubles, 4 );
      archive.ReadBoolArray( "key", bits, 16 );
      archive.ReadStdString( "key" );
      archive.ReadString( "key3" );
      archive.Seek( "key" );
      archive.End();
      archive.ReadInt( "key", 0, true );
    }

  TypedStreamInput archive( this->Write( bodies[0] ) );
  // The dangling backslash is dropped from the first value. A lone quote reads as an empty string
  // and not as the default, and an escaped quote at the end of a line stays part of the text.
  EXPECT_EQ( "abc", archive.ReadStdString( "key" ) );
  EXPECT_EQ( "", archive.ReadStdString( "key2", "default" ) );
  EXPECT_EQ( "a\"", archive.ReadStdString( "key3", "default" ) );
}

TEST_F( ArchiveFixture, ReadsLinesBeyondTheReadLimitInPieces )
{
  const std::string text( TypedStream::MaxReadLineLength + 100, 'a' );
  TypedStreamInput archive( this->Write( "long \"" + text + "\"\nnext 1\n" ) );
  const std::string value = archive.ReadStdString( "long" );
  // The first piece of the line has the maximum length, and six of its characters are the key, the
  // blank and the opening quote.
  EXPECT_EQ( TypedStream::MaxReadLineLength - 6, value.size() );
  EXPECT_EQ( 0u, text.find( value ) );
  // The rest of the overlong line is read as further pieces, which must not hide the key on the
  // next line.
  EXPECT_EQ( 1, archive.ReadInt( "next" ) );
}

TEST_F( ArchiveFixture, ReadsBooleansAsYesOrNoAndRefusesEveryOtherValue )
{
  TypedStreamInput archive( this->Write( "a yes\nb YES\nc No\nd no\n" ) );
  const std::pair<std::string, bool> cases[] = { { "a", true }, { "b", true }, { "c", false }, { "d", false } };
  // The default is the negation of the expected value, so neither a missing key nor a refused
  // value could pass.
  for ( const auto& [key, expected] : cases )
    EXPECT_EQ( expected, archive.ReadBool( key, !expected ) ) << key;
  EXPECT_TRUE( archive.ReadBool( "missing", true ) );
  EXPECT_FALSE( archive.HasRefusal() );

  // 1 once read as false, as did every word but yes.
  for ( const char* value : { "1", "0", "Yessir", "true" } )
    {
      // The archive is rewritten and opened by a new reader for each value, so a refusal cannot
      // stem from an earlier turn.
      const std::string path = this->Write( std::string( "flag " ) + value + "\n" );
      StreamCapture errors( std::cerr );
      TypedStreamInput refused( path );
      EXPECT_TRUE( refused.ReadBool( "flag", true ) ) << value << ": the default";
      EXPECT_TRUE( refused.HasRefusal() ) << value;
      EXPECT_EQ( "ERROR: archive \"" + path + "\" is damaged: '" + value + "' in 'flag' is neither yes nor no\n", errors.GetText() );
    }
}

TEST_F( ArchiveFixture, ABooleanMissingInItsSectionIsNotTakenFromTheEnclosingOne )
{
  // The flag stands right behind the end of "inner", where a search that overran its section would
  // meet it first.
  TypedStreamInput archive( this->Write( "outer {\n\tinner {\n\t\tx 1\n\t}\n\tflag yes\n}\n" ) );
  ASSERT_TRUE( archive.Seek( "outer" ) );
  ASSERT_TRUE( archive.ReadBool( "flag", false ) ) << "the enclosing section holds the key";
  ASSERT_TRUE( archive.Seek( "inner" ) );
  // Both kinds of search are tried, as one starts at the read position and the other at the
  // beginning of the section.
  for ( const bool forward : { true, false } )
    {
      EXPECT_FALSE( archive.ReadBool( "flag", false, forward ) ) << forward;
      EXPECT_EQ( TypedStream::STATUS_NONE, archive.GetStatus() ) << forward;
    }
}

TEST_F( ArchiveFixture, ReportsTheStatusOfEveryOperationThatFails )
{
  TypedStreamInput archive( this->Write( SectionsBody ) );
  int value = 0;
  // There is no "a" at the top level, and a missing key alone would leave no error. The argument
  // status therefore comes from the null target here and from the count of 2 for a boolean below.
  EXPECT_FALSE( archive.GenericReadArray( "a", TypedStreamInput::VALUE_INT, nullptr, 1 ) );
  EXPECT_EQ( TypedStream::STATUS_ARGUMENT, archive.GetStatus() );
  // The file says release 2.4, but after a failed call the reader answers -1.
  EXPECT_EQ( -1, archive.GetReleaseMajor() );
  EXPECT_FALSE( archive.GenericReadArray( "a", TypedStreamInput::VALUE_BOOL, &value, 2 ) );
  EXPECT_EQ( TypedStream::STATUS_ARGUMENT, archive.GetStatus() );
  EXPECT_FALSE( archive.End() );
  EXPECT_EQ( TypedStream::STATUS_LEVEL, archive.GetStatus() );

  // Closing clears the level error left by End, so the errors checked below come from the calls in
  // the table.
  archive.Close();
  EXPECT_EQ( TypedStream::STATUS_NONE, archive.GetStatus() );
  // The lambdas capture the reader and the value by reference, and each runs just before its
  // status is checked.
  const std::function<bool()> closed[] = {
    [&] { return archive.Seek( "outer" ); },
    [&] { return archive.Begin(); },
    [&] { return archive.End(); },
    [&] { return archive.Rewind(); },
    [&] { return archive.ReadIntArray( "a", &value, 1 ); },
  };
  for ( size_t i = 0; i < std::size( closed ); ++i )
    {
      EXPECT_FALSE( closed[i]() ) << "case " << i;
      EXPECT_EQ( TypedStream::STATUS_NOT_OPEN, archive.GetStatus() ) << "case " << i;
    }
  // Reads with a default still return it on a closed archive, and reading lines reports the end of
  // the file.
  EXPECT_EQ( 7, archive.ReadInt( "a", 7 ) );
  EXPECT_EQ( TypedStreamInput::TOKEN_EOF, archive.ReadLineToken() );
}

TEST_F( ArchiveFixture, OpensANameInsideADirectoryUnlessThePathIsTooLong )
{
  this->Write( "x 1\n", "inside" );
  EXPECT_EQ( 1, TypedStreamInput( m_Directory.GetPath(), "inside" ).ReadInt( "x" ) );
  // With an empty directory the name is taken as the whole path.
  EXPECT_EQ( 1, TypedStreamInput( "", m_Directory / "inside" ).ReadInt( "x" ) );

  StreamCapture errors( std::cerr );
  TypedStreamInput archive( m_Directory.GetPath(), std::string( 1100, 'n' ) );
  EXPECT_FALSE( archive.IsValid() );
  EXPECT_EQ( TypedStream::STATUS_FILE, archive.GetStatus() );
  // A result of 0 requires the message to start with this text, while leaving open what follows
  // it.
  EXPECT_EQ( 0u, errors.GetText().find( "WARNING: length of path exceeds system PATH_MAX in TypedStreamInput::Open and the archive is "
                                        "not opened" ) )
      << errors.GetText();
}

TEST_F( ArchiveFixture, TracesSectionHandlingWhenAsked )
{
  TypedStreamInput archive( this->Write( SectionsBody ) );
  {
    // This capture ends with its block, before the next one takes over the console, and shows that
    // tracing is off unless requested.
    StreamCapture errors( std::cerr );
    archive.Seek( "outer" );
    EXPECT_EQ( "", errors.GetText() );
  }

  archive.SetDebugFlag( true );
  StreamCapture errors( std::cerr );
  archive.Seek( "sibling" );
  archive.Seek( "missing" );
  // The reader starts in "outer" at level 1. The search for "sibling" passes through "inner",
  // leaves level 2 and then level 1, and enters "sibling" from level 0. Entering names the level
  // before the step down, and leaving names the level being left.
  EXPECT_EQ( "Seeking section sibling from level 1.\n"
             "Enter section inner at level 1.\n"
             "Leaving section 2.\n"
             "Leaving section 1.\n"
             "Enter section sibling at level 0.\n"
             "Seeking section missing from level 1.\n"
             "Leaving section 1.\n"
             "Section missing not found.\n",
             errors.GetText() );
}

// StringCmp returns 0 when two keys match and 1 when they do not. Case is ignored and blanks, tabs
// or line ends finish the key, so a whole line can be compared with a bare name.
TEST( TypedStreamStringTools, CompareKeysAndSplitValuesAsTheFormatDefines )
{
  EXPECT_EQ( 0, TypedStream::StringCmp( "xlate", "XLATE" ) );
  EXPECT_EQ( 0, TypedStream::StringCmp( "xlate 1 2 3\n", "xlate" ) );
  EXPECT_EQ( 0, TypedStream::StringCmp( "key\n", "key\t" ) );
  EXPECT_EQ( 1, TypedStream::StringCmp( "scale", "log_scale" ) );
  EXPECT_EQ( 1, TypedStream::StringCmp( "scale", "scales" ) );
  // These brackets differ by the same bit as upper and lower case letters do, so folding case must
  // be limited to letters.
  EXPECT_EQ( 1, TypedStream::StringCmp( "_[", "_{" ) );

  struct Splitter : TypedStream
  {
  };
  Splitter splitter;
  char text[] = "  1.5\t\"a \\\"b\\\\\" \"c\td\" end\n";
  std::vector<std::string> tokens;
  // The first call passes the text and later ones pass null to go on in it, until null comes back.
  // Each token is copied into a string before the next call.
  for ( char* token = splitter.StringSplit( text ); token; token = splitter.StringSplit( nullptr ) )
    tokens.push_back( token );
  // Quotes and escapes stay in the tokens, and a space or an escaped quote inside quotes does not
  // split. The raw tab does, cutting the second quoted text into two tokens.
  EXPECT_EQ( ( std::vector<std::string>{ "1.5", "\"a \\\"b\\\\\"", "\"c", "d\"", "end" } ), tokens );
}

} // namespace
