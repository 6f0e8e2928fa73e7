#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// The lines of a program's messages that begin with "ERROR: ", without their line feeds, so that a test can tell
/// one reason from the same reason given twice or followed by a vaguer one.
inline std::vector<std::string>
ErrorLines( const std::string& text )
{
  std::vector<std::string> lines;
  for ( size_t start = 0; start < text.size(); )
    {
      const size_t end = std::min( text.find( '\n', start ), text.size() );
      if ( text.compare( start, 7, "ERROR: " ) == 0 )
        lines.push_back( text.substr( start, end - start ) );
      start = end + 1;
    }
  return lines;
}

/// The text with a carriage return before every line feed, as editors and version control on other systems leave it.
inline std::string
WithCarriageReturns( std::string text )
{
  for ( size_t at = text.find( '\n' ); at != std::string::npos; at = text.find( '\n', at + 2 ) )
    text.insert( at, "\r" );
  return text;
}

} // namespace Testing
} // namespace plix
