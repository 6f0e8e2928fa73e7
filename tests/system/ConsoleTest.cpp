/*
 * Checks the text output of plix::Console on a string stream: word wrapping, indentation, line
 * width and formatted printing. Further tests cover the console that discards its output and the
 * global level by which DebugOutput chooses between that one and standard output. The line width
 * variable and the debug level are shared by the whole test program, so the tests that set them
 * clear or restore them at their end.
 */
#include <system/Console.h>
#include <system/DebugOutput.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace
{

/// Word-wraps a text onto a console over a string stream and returns what was written.
std::string
Format( const std::string& text, size_t margin, size_t width, int firstLine, size_t consoleIndent = 0 )
{
  std::ostringstream stream;
  plix::Console console( &stream );
  // Each indent() adds two columns, so an odd consoleIndent is rounded up: 3 gives two calls and
  // four columns.
  for ( size_t i = 0; i < consoleIndent; i += 2 )
    console.indent();
  console.FormatText( text, margin, width, firstLine );
  return stream.str();
}

struct FormatCase
{
  const char* m_Name;
  std::string m_Text;
  size_t m_Margin;
  // Includes the margin. With margin 2 and width 10, 10 - 2 - 1 = 7 characters remain, just enough
  // for "aaa bbb".
  size_t m_Width;
  // Added to the margin for the first line alone, so a negative value makes a hanging indent:
  // margin 25 with -20 starts the text after 5 blanks.
  int m_FirstLine;
  std::string m_Expected;
};

} // namespace

TEST( ConsoleTest, FormatTextWrapsAsSpecifiedForEachCase )
{
  // A break replaces the blank or newline it falls on, and a newline wins over a later blank that
  // would still fit. A word that is too long is written whole, past the width. In the hanging case
  // with margin 10 and width 30, the second line has 30 - 10 - 1 = 19 characters of room, yet all
  // 20 letters stay together.
  const FormatCase cases[] = {
    { "short text stays on one line", "hello world", 0, 80, 0, "hello world\n" },
    { "margin indents every line", "aaa bbb ccc", 2, 10, 0, "  aaa bbb\n  ccc\n" },
    // Usable length is width - indentation - 1 = 9: the blank at position 10 still breaks.
    { "blank right after the usable length is taken", "aaaaaaaaaa bb", 0, 10, 0, "aaaaaaaaaa\nbb\n" },
    { "hanging indent of the help printers", "one two three four", 25, 36, -20, "     one two three four\n" },
    { "hanging indent wraps to the margin", std::string( 20, 'x' ) + " " + std::string( 20, 'y' ), 10, 30, -8,
      "  " + std::string( 20, 'x' ) + "\n          " + std::string( 20, 'y' ) + "\n" },
    { "long word followed by a blank stands alone", "abcdefghijklmnop qr", 0, 10, 0, "abcdefghijklmnop\nqr\n" },
    { "long word without blank stops wrapping", "ab cdefghijklmnopqrstuvwxyz", 0, 10, 0, "ab\ncdefghijklmnopqrstuvwxyz\n" },
    { "unwrapped rest still breaks at newlines", "abcdefghijklmnopqrst\nuv", 0, 10, 0, "abcdefghijklmnopqrst\nuv\n" },
    { "embedded newline starts a margin-indented line", "first\nsecond", 4, 80, 0, "    first\n    second\n" },
    { "newline before the usable length is the cut", "aa\nbbbbbb cccccc", 0, 10, 0, "aa\nbbbbbb\ncccccc\n" },
    { "carriage return breaks like newline", "aa\rbb", 0, 80, 0, "aa\nbb\n" },
  };
  for ( const auto& c : cases )
    EXPECT_EQ( c.m_Expected, Format( c.m_Text, c.m_Margin, c.m_Width, c.m_FirstLine ) ) << c.m_Name;
}

TEST( ConsoleTest, ZeroMarginContinuesAtTheConsoleIndentation )
{
  // The console's four columns are not taken off the width for the first line: 8 - 0 - 1 = 7
  // characters fit, which is "aaa bbb".
  EXPECT_EQ( "    aaa bbb\n    ccc\n", Format( "aaa bbb ccc", 0, 8, 0, 4 ) );
}

TEST( ConsoleTest, LineWidthComesFromTheEnvironmentThenTerminalThenEighty )
{
  // No stream is needed, since the test only asks for the width and writes nothing.
  plix::Console console( nullptr );
  setenv( "PLIX_CONSOLE_LINE_WIDTH", "100", 1 );
  EXPECT_EQ( 100u, console.GetLineWidth() );

  // Tests run with standard input not a terminal (ctest), so the fallback is 80.
  const size_t fallback = isatty( 0 ) ? console.GetLineWidth() : 80;
  // Zero and text that is not a number are both passed over, as if the variable were not set.
  for ( const char* unusable : { "0", "wide" } )
    {
      setenv( "PLIX_CONSOLE_LINE_WIDTH", unusable, 1 );
      if ( !isatty( 0 ) )
        {
          EXPECT_EQ( fallback, console.GetLineWidth() ) << unusable;
        }
    }
  unsetenv( "PLIX_CONSOLE_LINE_WIDTH" );
}

TEST( ConsoleTest, PrintfIndentsAndCutsAt1023Characters )
{
  std::ostringstream stream;
  plix::Console console( &stream );
  console.indent();
  console.printf( "%s=%d\n", "x", 5 );
  EXPECT_EQ( "  x=5\n", stream.str() );

  console.unindent();
  // Empties the stream, so the next comparison sees the long text alone. The indentation was taken
  // back for the same reason.
  stream.str( "" );
  const std::string longText( 2000, 'a' );
  console.printf( "%s", longText.c_str() );
  EXPECT_EQ( std::string( 1023, 'a' ), stream.str() );
}

// If the level could drop to -1, the following indent() would merely bring it back to 0 and
// Indent() would write no blanks.
TEST( ConsoleTest, UnbalancedUnindentStopsAtZero )
{
  std::ostringstream stream;
  plix::Console console( &stream );
  console.unindent();
  console.indent();
  console.Indent();
  EXPECT_EQ( "  ", stream.str() );
}

TEST( ConsoleTest, NullConsoleWritesNothing )
{
  testing::internal::CaptureStdout();
  plix::StdNull << "text" << 5 << 2.5;
  plix::StdNull.printf( "%d", 1 );
  plix::StdNull.FormatText( "wrapped text", 0, 20, 0 );
  EXPECT_EQ( "", testing::internal::GetCapturedStdout() );
}

TEST( DebugOutputTest, LevelGatesOutputToStandardOutput )
{
  const int saved = plix::DebugOutput::GetGlobalLevel();

  plix::DebugOutput::SetGlobalLevel( 0 );
  // Comparing addresses shows that the shared console objects themselves are returned. A level is
  // shown when it does not exceed the global one, so at 0 level 1 is dropped and level 0 passes.
  EXPECT_EQ( &plix::StdNull, &plix::DebugOutput( 1 ).GetStream() );
  EXPECT_EQ( &plix::StdOut, &plix::DebugOutput( 0 ).GetStream() );

  plix::DebugOutput::SetGlobalLevel( 1 );
  testing::internal::CaptureStdout();
  plix::DebugOutput( 1 ) << "shown " << 1;
  plix::DebugOutput( 2 ) << "hidden";
  EXPECT_EQ( "shown 1", testing::internal::GetCapturedStdout() );

  plix::DebugOutput::SetGlobalLevel( 3 );
  plix::DebugOutput::IncGlobalLevel();
  EXPECT_EQ( 4, plix::DebugOutput::GetGlobalLevel() );

  // The checks above are all non-fatal, so the saved level is restored even when one fails.
  plix::DebugOutput::SetGlobalLevel( saved );
}
