#pragma once

#include <tests/common/TemporaryDirectory.h>

#include <stdexcept>
#include <string>

namespace plix
{
namespace Testing
{

/// The text of an archive cut off right after the given occurrence (counted from 1) of a marker, as a write
/// that was interrupted there leaves it.
inline std::string
CutArchiveText( const std::string& text, const std::string& marker, const int occurrence = 1 )
{
  size_t position = std::string::npos;
  for ( int n = 0; n < occurrence; ++n )
    {
      position = text.find( marker, ( position == std::string::npos ) ? 0 : position + 1 );
      if ( position == std::string::npos )
        throw std::runtime_error( "no occurrence " + std::to_string( occurrence ) + " of '" + marker + "' in the archive" );
    }
  return text.substr( 0, position + marker.size() );
}

/// The plain archive at path cut off as CutArchiveText does, written to cutPath.
inline void
WriteCutArchive( const std::string& path, const std::string& cutPath, const std::string& marker, const int occurrence = 1 )
{
  WriteFile( cutPath, CutArchiveText( ReadFile( path ), marker, occurrence ) );
}

/// The archive text with the values of the first line of the key (a key at the start of a line, after its
/// indentation) replaced, as a hand edit would leave it.
inline std::string
ReplaceArchiveValues( const std::string& text, const std::string& key, const std::string& values )
{
  size_t position = text.find( key + " " );
  while ( ( position != std::string::npos ) && ( position > 0 ) && ( text[position - 1] != '\t' ) && ( text[position - 1] != '\n' ) )
    position = text.find( key + " ", position + 1 );
  if ( position == std::string::npos )
    throw std::runtime_error( "no key '" + key + "' in the archive" );
  const size_t end = text.find( '\n', position );
  return text.substr( 0, position ) + key + " " + values + ( ( end == std::string::npos ) ? "" : text.substr( end ) );
}

} // namespace Testing
} // namespace plix
