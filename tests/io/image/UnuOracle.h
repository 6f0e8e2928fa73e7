#pragma once

#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// Teem's command-line tool, an independent reader of NRRD files (Debian's teem-apps).
inline const std::string UnuProgram = "/usr/bin/teem-unu";

/// Runs unu with the arguments; fails the calling test (through ASSERT in the caller's ASSERT_NO_FATAL_FAILURE) when
/// unu refuses.
inline void
RunUnu( const std::vector<std::string>& arguments, std::string& output )
{
  std::vector<std::string> argv = { UnuProgram };
  argv.insert( argv.end(), arguments.begin(), arguments.end() );
  const ChildResult result = RunChild( argv );
  ASSERT_EQ( 0, result.m_ExitCode ) << "unu " << arguments.front() << " failed:\n" << result.m_StdErr;
  output = result.m_StdOut;
}

/// The fields of a NRRD header as unu head prints them, by field name (key/value pairs under "key:=").
inline void
UnuHeadFields( const std::string& path, std::map<std::string, std::string>& fields )
{
  std::string head;
  ASSERT_NO_FATAL_FAILURE( RunUnu( { "head", path }, head ) );
  std::istringstream lines( head );
  std::string line;
  while ( std::getline( lines, line ) )
    {
      if ( line.empty() || line[0] == '#' )
        continue;
      const size_t keyValue = line.find( ":=" );
      const size_t colon = line.find( ": " );
      if ( keyValue != std::string::npos && ( colon == std::string::npos || keyValue < colon ) )
        fields[line.substr( 0, keyValue ) + ":="] = line.substr( keyValue + 2 );
      else if ( colon != std::string::npos )
        fields[line.substr( 0, colon )] = line.substr( colon + 2 );
      else
        fields[line] = "";
    }
}

/// The voxel values of a NRRD file as unu decodes them, in file order.
inline void
UnuValues( const std::string& path, std::vector<double>& values )
{
  std::string text;
  ASSERT_NO_FATAL_FAILURE( RunUnu( { "save", "-f", "nrrd", "-e", "ascii", "-i", path, "-o", "-" }, text ) );
  const size_t blank = text.find( "\n\n" );
  ASSERT_NE( std::string::npos, blank ) << text;
  std::istringstream numbers( text.substr( blank + 2 ) );
  double value;
  while ( numbers >> value )
    values.push_back( value );
}

} // namespace Testing
} // namespace plix
