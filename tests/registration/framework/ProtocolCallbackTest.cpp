/*
 * Checks the text that a protocol callback leaves on disk and on standard error, by comparing
 * whole files and whole captured output with expected strings. The tests feed it data and comments
 * directly or let an optimizer drive it, then end its life before the final read. They also cover
 * an empty path, a path that cannot be created and the echo to standard error. The number helpers
 * build long vectors together with the text expected for them.
 */
#include <registration/framework/BestNeighbourOptimizer.h>
#include <registration/framework/ProtocolCallback.h>

#include <tests/common/TemporaryDirectory.h>
#include <tests/registration/framework/TestFunctional.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using plix::CALLBACK_CONTINUE;
using plix::ProtocolCallback;
using plix::Vector;
using plix::Testing::ReadFile;

namespace
{

/// A fresh directory for one test, removed with everything in it afterwards.
class ScratchDirectory
{
public:
  ScratchDirectory()
  {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // that ends in them.
    std::string pattern = ( std::filesystem::temp_directory_path() / "plix-protocol-XXXXXX" ).string();
    m_Path = mkdtemp( pattern.data() );
  }

  ~ScratchDirectory() { std::filesystem::remove_all( m_Path ); }

  std::string File( const std::string& name ) const { return ( m_Path / name ).string(); }

  bool IsEmpty() const { return std::filesystem::is_empty( m_Path ); }

private:
  std::filesystem::path m_Path;
};

Vector<double>
Ramp( const size_t dim )
{
  Vector<double> v( dim );
  for ( size_t i = 0; i < dim; ++i )
    v[i] = 0.5 * i;
  return v;
}

/// " 0.000000 0.500000 ..." for the first count elements of Ramp.
std::string
RampText( const size_t count )
{
  std::string text;
  char number[32];
  for ( size_t i = 0; i < count; ++i )
    {
      // The same "%f" form as in the expected lines gives six decimals, so element 3 becomes "
      // 1.500000".
      snprintf( number, sizeof( number ), " %f", 0.5 * i );
      text += number;
    }
  return text;
}

} // namespace

TEST( ProtocolCallbackTest, WritesHeaderDataAndCommentLines )
{
  ScratchDirectory directory;
  const std::string path = directory.File( "protocol.txt" );
  {
    // The inner scope destroys the callback before the complete file is read at the end of the
    // test.
    ProtocolCallback callback( path );
    EXPECT_EQ( "4\n1 3 3 3\n", ReadFile( path ) ) << "the header must be on disk at once";

    Vector<double> rounded( 2 );
    rounded[0] = 16777217.0; // 2^24 + 1 becomes 2^24 in single precision
    rounded[1] = -0.1;
    EXPECT_EQ( CALLBACK_CONTINUE, callback.ExecuteWithData( rounded, -1234.5 ) );
    callback.Comment( "Setting step size to  0.5 [mm]" );
    // Twenty parameters are the most that are written in full. The 25 of the later call are cut to
    // the first 20 and followed by " ...".
    EXPECT_EQ( CALLBACK_CONTINUE, callback.ExecuteWithData( Ramp( 20 ), 0.25 ) );
    // A null comment must still leave a line, holding the bare "#".
    callback.Comment( nullptr );
    // The value 1e-7 is too small for six decimals and appears as 0.000000.
    EXPECT_EQ( CALLBACK_CONTINUE, callback.ExecuteWithData( Ramp( 25 ), 1e-7 ) );
    // Percent signs must reach the file as they are, which fails if the text is ever used as a
    // format string.
    callback.Comment( "100% of %s" );
    // With no parameters the line holds the value alone, without a trailing space.
    EXPECT_EQ( CALLBACK_CONTINUE, callback.ExecuteWithData( Vector<double>(), 3 ) );
  }

  const std::string expected = "4\n1 3 3 3\n"
                               "-1234.500000 16777216.000000 -0.100000\n"
                               "# Setting step size to  0.5 [mm]\n"
                               "0.250000"
                               + RampText( 20 ) + "\n#\n0.000000" + RampText( 20 ) + " ...\n"
                               + "# 100% of %s\n"
                                 "3.000000\n";
  EXPECT_EQ( expected, ReadFile( path ) );
}

TEST( ProtocolCallbackTest, RecordsABestNeighbourRun )
{
  ScratchDirectory directory;
  const std::string path = directory.File( "run.txt" );

  plix::BestNeighbourOptimizer optimizer( 0.5 );
  // The functional is -(x - 3)^2. From x = 0 the value is -9; a step of 2 reaches x = 2 with -1;
  // the step is then halved to 1, the smallest allowed, and reaches x = 3 with 0. These are the
  // three data lines expected below.
  optimizer.SetFunctional(
      plix::Functional::SmartPtr( new plix::Testing::TestFunctional( 1, plix::Testing::NegatedQuadratic( { 3 }, { 1 } ) ) ) );
  optimizer.SetCallback( plix::RegistrationCallback::SmartPtr( new ProtocolCallback( path ) ) );
  Vector<double> v( 1, 0.0 );
  optimizer.Optimize( v, 2.0, 1.0 );
  // Takes the callback away from the optimizer before the file is read, as the inner scopes do in
  // the other tests.
  optimizer.SetCallback( plix::RegistrationCallback::SmartPtr::Null() );

  EXPECT_EQ( "4\n1 3 3 3\n"
             "-9.000000 0.000000\n"
             "# Setting step size to    2 [mm]\n"
             "-1.000000 2.000000\n"
             "# Setting step size to    1 [mm]\n"
             "0.000000 3.000000\n",
             ReadFile( path ) );
}

TEST( ProtocolCallbackTest, EmptyPathKeepsNoFile )
{
  ScratchDirectory directory;
  const std::filesystem::path previous = std::filesystem::current_path();
  // Makes the empty directory current, so that a file created under any relative name would show
  // up in the final check.
  std::filesystem::current_path( directory.File( "" ) );
  {
    ProtocolCallback callback( "" );
    EXPECT_EQ( CALLBACK_CONTINUE, callback.ExecuteWithData( Ramp( 3 ), 1.0 ) );
    callback.Comment( "nothing" );
  }
  // The current directory belongs to the whole process, so it is put back before the scratch
  // directory is removed and other tests run.
  std::filesystem::current_path( previous );
  EXPECT_TRUE( directory.IsEmpty() );
}

TEST( ProtocolCallbackTest, UnwritablePathIsWarnedAboutAndTheRunGoesOn )
{
  ScratchDirectory directory;
  // A file where a directory must be: nothing can be created below it, not even by the superuser.
  plix::Testing::WriteFile( directory.File( "blocker" ), "" );
  const std::string path = directory.File( "blocker/protocol.txt" );

  // Capturing starts before construction because the warning is expected once in all; a second one
  // from the later calls would break the exact comparison.
  testing::internal::CaptureStderr();
  {
    ProtocolCallback callback( path );
    EXPECT_EQ( CALLBACK_CONTINUE, callback.ExecuteWithData( Ramp( 3 ), 1.0 ) );
    callback.Comment( "nothing" );
  }
  const std::string errors = testing::internal::GetCapturedStderr();

  EXPECT_EQ( "WARNING: could not create optimisation protocol file " + path + ": Not a directory; continuing without it\n", errors );
  EXPECT_EQ( 0, std::filesystem::file_size( directory.File( "blocker" ) ) );
}

TEST( ProtocolCallbackTest, DebugFlagEchoesDataLinesWithoutTheMarker )
{
  ScratchDirectory directory;
  const std::string path = directory.File( "protocol.txt" );

  testing::internal::CaptureStderr();
  {
    ProtocolCallback callback( path, true );
    // Two elements more than are written: the file line ends in " ..." while the echoed line just
    // stops after the twentieth.
    callback.ExecuteWithData( Ramp( 22 ), 2.0 );
    callback.Comment( "not echoed" );
  }
  const std::string errors = testing::internal::GetCapturedStderr();

  EXPECT_EQ( "2.000000" + RampText( 20 ) + "\n", errors );
  EXPECT_EQ( "4\n1 3 3 3\n2.000000" + RampText( 20 ) + " ...\n# not echoed\n", ReadFile( path ) );
}
