/*
 * Writes text to a standard stream under a mutex, or drops it when the console has no stream.
 * Indentation, printf and word-wrapping are built from single insertions, each of which takes and
 * releases the lock itself. No member here calls another while holding it, and new code should
 * keep to that unless the mutex is known to be recursive.
 */
#include <system/Console.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <sys/ioctl.h>
#include <unistd.h>

namespace plix
{

// Constant-initialised in this order, so they exist before any other static constructor runs.
constinit Console StdErr( &std::cerr );
constinit Console StdOut( &std::cout );
constinit Console StdNull( nullptr );

// A name such as std::endl is a function template, from which the generic insertion cannot deduce
// a type; this signature selects the right instance.
Console&
Console::operator<<( std::ostream& ( *manipulator )(std::ostream&))
{
  if ( m_StreamP )
    {
      LockingPtr<std::ostream> stream( *m_StreamP, m_MutexLock );
      manipulator( *stream );
    }
  return *this;
}

void
Console::flush()
{
  if ( m_StreamP )
    {
      LockingPtr<std::ostream> stream( *m_StreamP, m_MutexLock );
      stream->flush();
    }
}

Console&
Console::printf( const char* format, ... )
{
  char buffer[1024];
  va_list args;
  va_start( args, format );
  // Longer text is cut to fit the buffer and still null-terminated.
  vsnprintf( buffer, sizeof( buffer ), format, args );
  va_end( args );

  this->Indent( 0 );
  return *this << static_cast<const char*>( buffer );
}

void
Console::Indent( size_t level )
{
  if ( level == 0 )
    level = m_IndentLevel;
  for ( size_t i = 0; i < level; ++i )
    *this << ' ';
}

size_t
Console::GetLineWidth() const
{
  if ( const char* env = getenv( "PLIX_CONSOLE_LINE_WIDTH" ) )
    {
      const int width = atoi( env );
      // Text that is not a number converts to 0 and falls through to the terminal query.
      if ( width )
        return static_cast<size_t>( width );
    }

  struct winsize ws;
  if ( ioctl( 0, TIOCGWINSZ, &ws ) == 0 )
    return ws.ws_col;

  return 80;
}

Console&
Console::FormatText( const std::string& text, const size_t margin, size_t width, const int firstLine )
{
  // Margin 8 with firstLine -4 starts the first line at column 4 and later ones at 8.
  int indent = std::max<int>( 0, static_cast<int>( margin ) + firstLine );
  if ( !width )
    width = this->GetLineWidth();

  // Width 80 and indent 4 give 75. The blank is searched up to index 76, so a wrapped line holds
  // at most 76 characters and fills the width exactly.
  int length = std::max<int>( 1, static_cast<int>( width ) - indent ) - 1;

  std::string remaining = text;
  while ( static_cast<int>( remaining.length() ) > length )
    {
      size_t breakAt = remaining.find_first_of( "\n\r" );
      if ( breakAt == std::string::npos || static_cast<int>( breakAt ) >= length )
        {
          breakAt = remaining.find_last_of( ' ', length + 1 );
          // The first word is longer than the line, so it runs over the width up to the next
          // blank.
          if ( breakAt == std::string::npos )
            breakAt = remaining.find_first_of( ' ', length + 1 );
        }

      // A single word without blanks: give up wrapping and print the rest as it is.
      if ( breakAt == std::string::npos )
        break;

      this->Indent( indent );
      *this << remaining.substr( 0, breakAt ) << "\n";
      // Also removes the blank or line break itself, so the next line does not begin with it.
      remaining.erase( 0, breakAt + 1 );

      indent = static_cast<int>( margin );
      length = std::max<int>( 1, static_cast<int>( width ) - indent ) - 1;
    }

  // The rest now fits the width or cannot be wrapped, but may still hold line breaks, each of
  // which needs its own indented line.
  size_t lineBreak = remaining.find_first_of( "\n\r" );
  while ( lineBreak != std::string::npos )
    {
      this->Indent( indent );
      *this << remaining.substr( 0, lineBreak ) << "\n";
      remaining.erase( 0, lineBreak + 1 );
      lineBreak = remaining.find_first_of( "\n\r" );
      indent = static_cast<int>( margin );
    }

  // An indent of zero makes Indent fall back to the console's own indentation.
  this->Indent( indent );
  return *this << remaining << "\n";
}

} // namespace plix
