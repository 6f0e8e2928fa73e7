#pragma once

#include <system/CannotBeCopied.h>
#include <system/LockingPtr.h>
#include <system/MutexLock.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace plix
{

/// Text output shared by all threads of the process.
///
/// Each single insertion holds the console's mutex, so it never interleaves with another thread's insertion;
/// the parts of a chained message from several threads may. A console without a stream discards everything.
class Console : private CannotBeCopied
{
public:
  explicit constexpr Console( std::ostream* stream ) : m_StreamP( stream ), m_IndentLevel( 0 ) {}

  template <class T> Console& operator<<( const T& data )
  {
    if ( m_StreamP )
      {
        LockingPtr<std::ostream> stream( *m_StreamP, m_MutexLock );
        *stream << data;
      }
    return *this;
  }

  /// Stream manipulators such as std::endl.
  Console& operator<<( std::ostream& ( *manipulator )(std::ostream&));

  void flush();

  /// Formatted output of at most 1023 characters, written after the console's indentation.
  Console& printf( const char* format, ... ) __attribute__( ( format( printf, 2, 3 ) ) );

  /// Raise the indentation by two blanks.
  void indent() { m_IndentLevel += 2; }

  /// Lower the indentation by two blanks; an unbalanced call stops at zero.
  void unindent() { m_IndentLevel = ( m_IndentLevel >= 2 ) ? m_IndentLevel - 2 : 0; }

  /// Write the given number of blanks, or the console's own indentation when the number is zero.
  void Indent( size_t level = 0 );

  /// Width for word-wrapping: PLIX_CONSOLE_LINE_WIDTH, else the terminal on standard input, else 80.
  size_t GetLineWidth() const;

  /// Word-wrap a text onto the console. Continuation lines start at the margin; the first line starts at
  /// margin + firstLine (a negative firstLine gives a hanging indent). A width of zero means GetLineWidth().
  Console& FormatText( const std::string& text, size_t margin = 0, size_t width = 0, int firstLine = 0 );

private:
  std::ostream* m_StreamP;
  size_t m_IndentLevel;
  MutexLock m_MutexLock;
};

/// The process-wide consoles: standard error, standard output, and one that discards all output.
extern Console StdErr;
extern Console StdOut;
extern Console StdNull;

} // namespace plix
