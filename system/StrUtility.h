#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace plix
{

/// strcmp that accepts null texts: two nulls compare equal, and a null text sorts before any other.
int StrCmp( const char* s1, const char* s2 );

/// First occurrence of the needle lying wholly within the first n characters of the haystack, or null.
/// The haystack need not be terminated within those n characters; an empty needle matches at 0 when n > 0.
const char* StrNStr( const char* haystack, const size_t n, const char* needle );

/// Every occurrence of a non-empty search text replaced, left to right; replaced text is not searched again.
std::string StrReplace( const std::string& text, const std::string& search, const std::string& replace );

/// Apply search-to-replacement rules in key order, each to the first occurrence in the current result.
/// With multiple set, a rule is applied again, always from the start, until its search text is gone.
///
/// Rules with an empty search text are skipped, and so are, in multiple mode, rules whose replacement
/// contains the search text; any other repetition stops after (length + 1)^2 replacements, so that no
/// rule set can make the call run forever.
std::string StrReplaceByRules( const std::string& text, const std::map<std::string, std::string>& rules, const bool multiple = false );

/// Blanks, then colons, replaced by underscores, so the text can be part of a file name.
std::string StrMakeLegalInPath( const std::string& text );

/// Pieces between any of the delimiter characters, keeping empty pieces; no piece at all for an empty text.
std::vector<std::string> StrSplit( const std::string& text, const std::string& delimiters );

/// The strings of a range in order, with the separator between neighbours; empty for an empty range.
template <class TRange>
std::string
join( const TRange& strings, const std::string_view separator )
{
  std::string result;
  bool first = true;
  for ( const auto& s : strings )
    {
      if ( !first )
        result += separator;
      result += std::string_view( s );
      first = false;
    }
  return result;
}

} // namespace plix
