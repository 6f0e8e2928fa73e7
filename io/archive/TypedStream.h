#pragma once

#include <system/CannotBeCopied.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

struct gzFile_s;

namespace plix
{

/// State and helpers shared by the typed-stream archive reader and writer.
///
/// An archive is a text file, plain or gzip-compressed, of nested named sections holding entries that pair a
/// key with typed values. At most one of the two file handles is open at a time. Operations report success as
/// true and failure as false; the status code tells why.
class TypedStream : private CannotBeCopied
{
public:
  /// Why the last operation failed; the same codes for reader and writer.
  enum StatusCode
  {
    /// No failure; also set by every open and close, and by a search that ended without finding its key.
    STATUS_NONE = 0,
    /// A file or directory could not be opened, created or written, a seek failed, memory ran out.
    STATUS_FILE = 2,
    /// The identification line is missing or malformed.
    STATUS_HEADER = 3,
    /// Invalid arguments, or fewer values than asked for.
    STATUS_ARGUMENT = 4,
    /// A value of the wrong kind; the reader has refused the archive, unless a string was asked for.
    STATUS_TYPE = 6,
    /// A section end without an open section.
    STATUS_LEVEL = 8,
    /// An operation on an archive that is not open.
    STATUS_NOT_OPEN = 9,
    /// The archive ends inside a section, or its compressed data end early: it was cut off or damaged. Also set
    /// when a reader refuses a section or a value of the archive.
    STATUS_DAMAGED = 10
  };

  /// Significant digits of single- and double-precision numbers in arrays, and decimals of single numbers.
  static constexpr int FloatPrecision = 6;
  static constexpr int DoublePrecision = 10;

  /// Longest path that may be joined from a directory and a name, and longest line of the format, without
  /// the line feed.
  static constexpr size_t MaxLineLength = 1023;

  /// Longer lines than the format's, such as long strings, are read whole up to this length and in pieces
  /// beyond it, so that no archive, however made, can make one line take unbounded memory.
  static constexpr size_t MaxReadLineLength = size_t( 1 ) << 20;

  virtual ~TypedStream() = default;

  /// The plain or the compressed file is open.
  bool IsValid() const { return m_File || m_GzFile; }

  StatusCode GetStatus() const { return m_Status; }

  /// The identification line followed by a line feed.
  static const char* GetTypedStreamIdent() { return "! TYPEDSTREAM 2.4\n"; }

  /// Key comparison: 0 when equal. A text ends at its terminating zero, a blank, a tab, a line feed or a carriage
  /// return; ASCII letters match without regard to case.
  static int StringCmp( const char* s1, const char* s2 );

  /// Value tokenizer working in place: a non-null text starts a new split, null continues after the previous
  /// token. A token beginning with a double quote runs to the closing quote that is not escaped by a
  /// backslash (stopping early at a tab or at the line end, a line feed or a carriage return before one) and keeps
  /// its quotes; other tokens end at a blank, tab, line feed or carriage return. The character after a token is
  /// overwritten with a terminating zero. Null when no token is left.
  char* StringSplit( char* text );

  /// Switch the trace of section handling on the standard error stream.
  void SetDebugFlag( const bool flag ) { m_DebugFlag = flag; }

  /// With the trace switched on, the formatted message (at most 1023 characters) and a line feed on the
  /// standard error stream.
  void DebugOutput( const char* format, ... ) const __attribute__( ( format( printf, 2, 3 ) ) );

protected:
  TypedStream() = default;

  /// Record why an operation failed; always false.
  bool Fail( const StatusCode status )
  {
    m_Status = status;
    return false;
  }

  /// A key begins with an ASCII letter or "_".
  static bool IsKeyStart( const char c ) { return ( c >= 'a' && c <= 'z' ) || ( c >= 'A' && c <= 'Z' ) || c == '_'; }

  /// Path joined from a directory and a name, or the name alone when the directory is empty. Paths longer
  /// than the format's limit are refused with a warning naming the caller, rather than cut to a different
  /// path: no result, and the status STATUS_FILE.
  std::optional<std::string> JoinPath( const std::string& dir, const std::string& name, const char* caller );

  /// Position in the (uncompressed) text; -1 on failure.
  int64_t Tell() const;

  /// Move to an absolute position in the (uncompressed) text.
  bool SeekTo( const int64_t position );

  /// The next line, line feed included, or its next piece of MaxReadLineLength bytes; false when none is left.
  bool ReadRawLine( std::string& line );

  /// Write bytes; false when the file reports an error.
  bool WriteRaw( const std::string& text );

  /// Close whichever file is open and reset the shared state; false when closing reported a write error.
  bool CloseFile();

  FILE* m_File = nullptr;
  gzFile_s* m_GzFile = nullptr;

  StatusCode m_Status = STATUS_NONE;

  /// Reader: the current line, of which the key and the value start at these offsets.
  std::string m_Buffer;
  size_t m_KeyStart = 0;
  size_t m_ValueStart = 0;

  /// Reader: one entry per entered section, the position of the start of its body.
  std::vector<int64_t> m_LevelStack;

  /// Where StringSplit continues; null when the previous token ended the text.
  char* m_SplitPosition = nullptr;

private:
  bool m_DebugFlag = false;
};

} // namespace plix
