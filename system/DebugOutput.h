#pragma once

#include <system/Console.h>

namespace plix
{

/// Diagnostic output gated by the process-wide verbosity level: a message of level L is shown on the
/// standard-output console when L is at or below the global level, and discarded otherwise.
///
/// Levels in use: 1 for input file names and similar notes, 2 and more for per-step detail.
class DebugOutput
{
public:
  explicit DebugOutput( const int level = 0 ) : m_Level( level ) {}

  /// StdOut when this message's level is shown, StdNull otherwise.
  Console& GetStream() const;

  /// Write to GetStream(); further insertions in the same expression go to the same console.
  template <class T> Console& operator<<( const T& data ) const { return this->GetStream() << data; }

  /// The process-wide verbosity level, 0 at start. Set while parsing, before worker tasks run.
  static int& GetGlobalLevel();
  static void SetGlobalLevel( const long level );
  static void IncGlobalLevel();

private:
  int m_Level;
};

} // namespace plix
