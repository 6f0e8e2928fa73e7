#pragma once

#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// The complete help ("--help-all" after the given arguments) of a program, with every run of white space made
/// one blank, so that a phrase is found wherever the help writer wrapped its lines.
inline std::string
FlattenedHelp( std::vector<std::string> argv )
{
  argv.push_back( "--help-all" );
  const ChildResult result = RunChild( argv );
  EXPECT_EQ( 0, result.m_ExitCode ) << argv[0] << "\n" << result.m_StdErr;
  std::istringstream words( result.m_StdOut );
  std::string flattened;
  for ( std::string word; words >> word; )
    flattened += word + " ";
  return flattened;
}

} // namespace Testing
} // namespace plix
