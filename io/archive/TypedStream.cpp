/*
 * Holds the low-level parts of typed streams: splitting and comparing tokens, and file access that
 * works alike on plain and gzip files. At most one of m_GzFile and m_File is expected to be open,
 * and the compressed one is tried first. StringSplit keeps its place in m_SplitPosition between
 * calls, and CloseFile resets that together with the level stack and the status.
 */
#include <io/archive/TypedStream.h>

#include <system/CompressedStreamZlib.h>
#include <system/Console.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include <zlib.h>

namespace plix
{

namespace
{

/// A carriage return counts as white space, so that archives whose lines end in CR LF read as their LF copies.
bool
IsBlank( const char c )
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool
IsKeyEnd( const char c )
{
  return !c || IsBlank( c );
}

/// A line feed, or the carriage return of a CR LF line end; a carriage return inside a quoted value is kept.
bool
IsLineEnd( const char* c )
{
  return *c == '\n' || ( *c == '\r' && ( c[1] == '\n' || !c[1] ) );
}

// Handles ASCII letters only, so key comparison does not depend on the locale.
char
AsciiLower( const char c )
{
  return ( c >= 'A' && c <= 'Z' ) ? c - 'A' + 'a' : c;
}

} // namespace

// Compares only up to the first blank or the terminating zero, ignoring case: "Dims 4" equals
// "dims". The result is 0 or 1 and gives no ordering.
int
TypedStream::StringCmp( const char* s1, const char* s2 )
{
  for ( ; !IsKeyEnd( *s1 ) && !IsKeyEnd( *s2 ); ++s1, ++s2 )
    {
      if ( AsciiLower( *s1 ) != AsciiLower( *s2 ) )
        return 1;
    }
  return ( IsKeyEnd( *s1 ) && IsKeyEnd( *s2 ) ) ? 0 : 1;
}

// Works like strtok: the first call passes the text, later calls pass null to go on. The text is
// modified in place and must outlive the tokens, which point into it. "dims 4 5" gives "dims",
// "4", "5" and then null.
char*
TypedStream::StringSplit( char* text )
{
  char* s = text ? text : m_SplitPosition;
  if ( !s )
    return nullptr;

  while ( IsBlank( *s ) )
    ++s;
  if ( !*s )
    {
      m_SplitPosition = nullptr;
      return nullptr;
    }

  char* const token = s;
  // A quoted token keeps its quotes and backslashes. Without a closing quote it ends at a tab, a
  // line end or the end of the text.
  if ( *s == '"' )
    {
      ++s;
      while ( *s && *s != '"' && *s != '\t' && !IsLineEnd( s ) )
        {
          // An escaped character, the quote included, never ends the token.
          if ( *s == '\\' && s[1] && s[1] != '\t' && !IsLineEnd( s + 1 ) )
            ++s;
          ++s;
        }
      if ( *s == '"' )
        ++s;
    }
  else
    {
      while ( *s && !IsBlank( *s ) )
        ++s;
    }

  if ( *s )
    {
      *s = 0;
      m_SplitPosition = s + 1;
    }
  else
    {
      // The text is used up, so the next call with null returns null instead of reading past the
      // terminating zero.
      m_SplitPosition = nullptr;
    }
  return token;
}

void
TypedStream::DebugOutput( const char* format, ... ) const
{
  if ( !m_DebugFlag )
    return;

  // Longer messages are cut to the buffer by vsnprintf.
  char message[MaxLineLength + 1];
  va_list args;
  va_start( args, format );
  vsnprintf( message, sizeof( message ), format, args );
  va_end( args );
  StdErr << message << "\n";
}

std::optional<std::string>
TypedStream::JoinPath( const std::string& dir, const std::string& name, const char* caller )
{
  const std::string path = dir.empty() ? name : dir + "/" + name;
  if ( path.size() > MaxLineLength )
    {
      StdErr << "WARNING: length of path exceeds system PATH_MAX in " << caller << " and the archive is not opened (" << path.size()
             << " characters, at most " << MaxLineLength << ").\n";
      m_Status = STATUS_FILE;
      return std::nullopt;
    }
  return path;
}

// For a gzip file the offset counts uncompressed bytes, so it suits SeekTo but not the file on
// disk. Without an open file it is -1.
int64_t
TypedStream::Tell() const
{
  if ( m_GzFile )
    return gztell( m_GzFile );
  if ( m_File )
    return ftello( m_File );
  return -1;
}

bool
TypedStream::SeekTo( const int64_t position )
{
  // gzseek returns the offset reached, whereas fseeko returns 0 on success.
  if ( m_GzFile )
    return gzseek( m_GzFile, position, SEEK_SET ) == position;
  if ( m_File )
    return !fseeko( m_File, position, SEEK_SET );
  return false;
}

// Joins pieces until a line feed, the end of the file or MaxReadLineLength. A longer line
// continues with the next call, and a last line without a line feed still counts. False means that
// nothing was read.
bool
TypedStream::ReadRawLine( std::string& line )
{
  line.clear();
  if ( !this->IsValid() )
    return false;

  char chunk[MaxLineLength + 1];
  while ( line.size() < MaxReadLineLength )
    {
      // Room for the rest of the piece and the terminating zero.
      const int size = static_cast<int>( std::min( sizeof( chunk ), MaxReadLineLength - line.size() + 1 ) );
      const char* const got = m_GzFile ? gzgets( m_GzFile, chunk, size ) : fgets( chunk, size, m_File );
      if ( !got )
        break;
      const size_t length = strlen( chunk );
      line.append( chunk, length );
      if ( length && chunk[length - 1] == '\n' )
        break;
    }
  return !line.empty();
}

bool
TypedStream::WriteRaw( const std::string& text )
{
  if ( m_GzFile )
    return CompressedStream::Zlib::StaticSafeWrite( m_GzFile, text.data(), text.size() ) == static_cast<ssize_t>( text.size() );
  return fwrite( text.data(), 1, text.size(), m_File ) == text.size();
}

// Closing flushes buffered output, so a write error may show only here and the result matters to
// writers. With no file open it succeeds.
bool
TypedStream::CloseFile()
{
  bool success = true;
  if ( m_GzFile )
    {
      success = ( gzclose( m_GzFile ) == Z_OK );
      m_GzFile = nullptr;
    }
  if ( m_File )
    {
      // fclose stands first in the condition so that it runs even after an earlier failure.
      success = !fclose( m_File ) && success;
      m_File = nullptr;
    }
  m_LevelStack.clear();
  m_SplitPosition = nullptr;
  m_Status = STATUS_NONE;
  return success;
}

} // namespace plix
