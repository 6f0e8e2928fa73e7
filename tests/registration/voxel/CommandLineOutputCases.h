#pragma once

#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// One output of a registration command line, in a table whose outputs are made unwritable one at a time.
struct CommandLineOutputCase
{
  /// Empty for an output without an option of its own (intermediate results go into the result directory).
  std::string m_Option;
  std::string m_Name;
  /// The file that shows the output arrived, inside the run's directory (images may get ".gz" appended).
  std::string m_Written;
  /// Followed by the path that could not be written.
  std::string m_Message;
};

/// The run's report. With output `failing` unwritable at failingPath: exit 1, the probe's "outputs failed" and the
/// output's message naming the path. With none (failing equal to the number of outputs): exit 0 and no failure.
inline void
ExpectCommandLineOutputReport( const ChildResult& result, const std::vector<CommandLineOutputCase>& outputs, const size_t failing,
                               const std::string& failingPath )
{
  if ( failing < outputs.size() )
    {
      SCOPED_TRACE( outputs[failing].m_Name );
      EXPECT_EQ( 1, result.m_ExitCode ) << result.m_StdErr;
      EXPECT_NE( std::string::npos, result.m_StdOut.find( "outputs failed\n" ) ) << result.m_StdOut;
      EXPECT_NE( std::string::npos, result.m_StdErr.find( outputs[failing].m_Message + failingPath ) ) << result.m_StdErr;
    }
  else
    {
      EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
      EXPECT_EQ( std::string::npos, result.m_StdOut.find( "outputs failed" ) );
    }
}

} // namespace Testing
} // namespace plix
