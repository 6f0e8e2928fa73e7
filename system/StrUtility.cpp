/*
 * Helpers for C strings and std::string; the replacing and splitting ones leave their input alone
 * and return new values.
 */
#include <system/StrUtility.h>

#include <cstring>

namespace plix
{

int
StrCmp( const char* s1, const char* s2 )
{
  if ( s1 && s2 )
    return strcmp( s1, s2 );
  if ( !s1 && !s2 )
    return 0;
  // A null sorts before any string, even an empty one.
  return s1 ? 1 : -1;
}

const char*
StrNStr( const char* haystack, const size_t n, const char* needle )
{
  const size_t needleLength = strlen( needle );
  if ( needleLength > n )
    return nullptr;

  // The comparison does not stop at a terminator in haystack, so n bytes must be readable. An
  // empty needle matches at the start unless n is 0.
  for ( size_t i = 0; i + needleLength <= n && i < n; ++i )
    {
      if ( !memcmp( haystack + i, needle, needleLength ) )
        return haystack + i;
    }
  return nullptr;
}

std::string
StrReplace( const std::string& text, const std::string& search, const std::string& replace )
{
  // An empty search would match without ever moving from ahead, and the loop would not end.
  if ( search.empty() )
    return text;

  std::string result;
  size_t from = 0;
  for ( size_t at = text.find( search ); at != std::string::npos; at = text.find( search, from ) )
    {
      result.append( text, from, at - from );
      result += replace;
      from = at + search.size();
    }
  result.append( text, from );
  return result;
}

std::string
StrReplaceByRules( const std::string& text, const std::map<std::string, std::string>& rules, const bool multiple )
{
  std::string result = text;
  for ( const auto& [search, replace] : rules )
    {
      // With multiple, a replacement containing its own search text would match again and only
      // grow the result.
      if ( search.empty() || ( multiple && replace.find( search ) != std::string::npos ) )
        continue;

      const size_t maxReplacements = multiple ? ( result.size() + 1 ) * ( result.size() + 1 ) : 1;
      size_t at = result.find( search );
      for ( size_t count = 0; at != std::string::npos && count < maxReplacements; ++count )
        {
          result.replace( at, search.size(), replace );
          // Searches from the start again, so newly formed matches count: with multiple, "aa" to
          // "a" turns "aaaa" into "a", where StrReplace gives "aa".
          at = result.find( search );
        }
    }
  return result;
}

std::string
StrMakeLegalInPath( const std::string& text )
{
  return StrReplace( StrReplace( text, " ", "_" ), ":", "_" );
}

std::vector<std::string>
StrSplit( const std::string& text, const std::string& delimiters )
{
  std::vector<std::string> pieces;
  if ( text.empty() )
    return pieces;

  size_t from = 0;
  for ( size_t at = text.find_first_of( delimiters ); at != std::string::npos; at = text.find_first_of( delimiters, from ) )
    {
      pieces.push_back( text.substr( from, at - from ) );
      from = at + 1;
    }
  // Also keeps the empty piece after a trailing delimiter: "a," split at "," gives "a" and "".
  pieces.push_back( text.substr( from ) );
  return pieces;
}

} // namespace plix
