/*
 * Runs the command-line parser inside the test process and compares stored values, error texts,
 * help and XML with expected ones. The large table and the warning checks go through one helper,
 * which registers the probe's options on a fresh parser, parses, and returns either the stored
 * values as words or the formatted exception, together with what went to standard error. The
 * remaining tests mostly register a few options or parameters of their own. Printed text is caught
 * by a capture object on std::cout or std::cerr, so the capture has to exist before anything is
 * printed.
 */
#include <system/CommandLine.h>

#include <tests/common/StreamCapture.h>
#include <tests/system/fixtures/ProbeCommandLine.h>

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::CommandLine;
using plix::Testing::StreamCapture;

/// An argument vector as main receives it: program name first, null-terminated.
class ArgumentVector
{
public:
  // The loop runs over the member and not over the parameter, since the pointers refer to the
  // strings' own storage and the parameter may be a temporary of the caller. m_Args must not
  // change after this, and the object is to be used in place, as a copy would keep pointing into
  // the original.
  explicit ArgumentVector( const std::vector<std::string>& args ) : m_Args( args )
  {
    m_Pointers.push_back( "probe" );
    for ( const auto& arg : m_Args )
      m_Pointers.push_back( arg.c_str() );
    m_Pointers.push_back( nullptr );
  }

  // The closing null pointer is not counted: for "r" and "f" four pointers are stored and the
  // count is 3.
  int argc() const { return static_cast<int>( m_Pointers.size() ) - 1; }
  const char** argv() { return m_Pointers.data(); }

private:
  std::vector<std::string> m_Args;
  std::vector<const char*> m_Pointers;
};

std::string
Formatted( const CommandLine::Exception& e )
{
  std::ostringstream stream;
  plix::Console console( &stream );
  console << e;
  return stream.str();
}

// After a successful parse m_Error is empty; after an error m_Values is empty, because words are
// added only once Parse has returned. Standard error is captured in both cases.
struct ParseOutcome
{
  std::set<std::string> m_Values;
  std::string m_Error;
  std::string m_StdErr;
};

/// Parse with the probe command line; either the stored values as "name=value" words or the printed error.
ParseOutcome
ParseProbe( const std::vector<std::string>& args )
{
  ParseOutcome outcome;
  // Opened outside the inner block so that it also catches what is written when the parser is
  // destroyed at the end of that block.
  StreamCapture capture( std::cerr );
  {
    // Declared before the parser and the probe, so it is destroyed after them; stored string
    // options may point into it.
    ArgumentVector arguments( args );
    CommandLine cl;
    const plix::Testing::ProbeCommandLine probe( cl );
    try
      {
        cl.Parse( arguments.argc(), arguments.argv() );
        // Splitting at white space makes the comparison independent of order, but a value
        // containing a blank would become two words. An empty value still leaves its word, such as
        // "initial=".
        std::istringstream words( probe.Summary() );
        for ( std::string word; words >> word; )
          outcome.m_Values.insert( word );
      }
    catch ( const CommandLine::Exception& e )
      {
        outcome.m_Error = Formatted( e );
      }
  }
  outcome.m_StdErr = capture.GetText();
  return outcome;
}

struct ParseCase
{
  const char* m_Name;
  std::vector<std::string> m_Args;
  /// "name=value" words that must be among the stored values; empty when an error is expected.
  std::vector<std::string> m_Values;
  std::string m_Error;
};

/// The plain help with every run of white space made one blank, so that checks do not depend on the line width.
std::string
HelpWithoutLayout( const CommandLine& cl )
{
  StreamCapture capture( std::cout );
  cl.PrintHelp();
  std::istringstream words( capture.GetText() );
  std::string text;
  for ( std::string word; words >> word; )
    text += word + " ";
  return text;
}

} // namespace

TEST( CommandLineTest, ParsesEachArgumentVectorToItsValuesOrItsError )
{
  // Some expected values follow from number conversion: 0x10 is 16 and 010 is octal 8, 300 keeps
  // its low eight bits and becomes 300 - 256 = 44, and -1 as a 32-bit unsigned number is
  // 4294967295. A bad number is reported at its own position: in "-is 4 x9" that is #3.
  const ParseCase cases[] = {
    { "defaults",
      { "r", "f" },
      { "iterations=10", "mode=1", "metric=0", "levels=4,2,1", "output-xform=disabled", "reference=r", "floating=f", "initial=" },
      "" },
    { "long option", { "--iterations", "5", "r", "f" }, { "iterations=5" }, "" },
    { "short option", { "-i", "7", "r", "f" }, { "iterations=7" }, "" },
    { "underscore for dash", { "--pad_value", "3", "r", "f" }, { "pad=3" }, "" },
    { "letter case matters", { "--Iterations", "5", "r", "f" }, {}, "Unknown option: --Iterations [argument #1]\n" },
    { "unknown long option", { "-i", "2", "--nonsense", "r", "f" }, {}, "Unknown option: --nonsense [argument #3]\n" },
    { "unknown short option", { "-q", "r", "f" }, {}, "Unknown option: -q [argument #1]\n" },
    { "long option with equals sign", { "--iterations=5", "r", "f" }, {}, "Unknown option: --iterations=5 [argument #1]\n" },
    { "lone dash ends options", { "-", "-5", "f" }, { "reference=-5", "floating=f" }, "" },
    { "double dash ends options", { "--", "--iterations", "f" }, { "iterations=10", "reference=--iterations", "floating=f" }, "" },
    { "options only before the first parameter",
      { "r", "--iterations", "5" },
      { "iterations=10", "reference=r", "floating=--iterations", "initial=5" },
      "" },
    { "short options after one dash", { "-fi", "4", "r", "f" }, { "mode=0", "iterations=4" }, "" },
    { "cluster values from consecutive arguments", { "-is", "4", "9", "r", "f" }, { "iterations=4", "seed=9", "reference=r" }, "" },
    { "unknown option in a cluster names the cluster", { "-iq", "4", "r", "f" }, {}, "Unknown option: -q [argument #1]\n" },
    { "value may look like an option", { "--exploration", "-2.5", "r", "f" }, { "exploration=-2.5" }, "" },
    { "option given twice keeps the later value", { "-i", "1", "-i", "2", "r", "f" }, { "iterations=2" }, "" },
    { "last switch wins", { "--fast", "--accurate", "-f", "r", "f" }, { "mode=0" }, "" },
    { "enumeration by key and value", { "--metric", "mi", "r", "f" }, { "metric=1", "reference=r" }, "" },
    { "enumeration by member key", { "--ncc", "r", "f" }, { "metric=5" }, "" },
    { "enumeration by member short key", { "--metric", "ncc", "-n", "r", "f" }, { "metric=0" }, "" },
    // A known option with a value it does not take names the value and what it may be.
    { "enumeration value with dashes names no member",
      { "--metric", "--mi", "r", "f" },
      {},
      "Value '--mi' of option --metric is not one of the supported values \"nmi\", \"mi\", \"ncc\" [argument #2]\n" },
    { "enumeration value naming no member",
      { "-i", "2", "--metric", "ssd", "r", "f" },
      {},
      "Value 'ssd' of option --metric is not one of the supported values \"nmi\", \"mi\", \"ncc\" [argument #4]\n" },
    { "enumeration key as last argument",
      { "--metric" },
      {},
      "Option --metric needs an argument, one of the supported values \"nmi\", \"mi\", \"ncc\" [argument #1]\n" },
    { "vector appends across occurrences", { "--levels", "8,4", "--levels", "2", "r", "f" }, { "levels=8,4,2" }, "" },
    { "vector stops at a text that is no number", { "--levels", "3,x,1", "r", "f" }, { "levels=3" }, "" },
    { "vector trailing comma adds nothing", { "--levels", "6,", "r", "f" }, { "levels=6" }, "" },
    { "vector without value", { "--levels" }, {}, "Vector command line option needs an argument. [argument #1]\n" },
    { "hexadecimal integer", { "-i", "0x10", "r", "f" }, { "iterations=16" }, "" },
    { "octal integer", { "-i", "010", "r", "f" }, { "iterations=8" }, "" },
    // Numbers that do not convert carry the position of their own argument.
    { "integer with trailing letters", { "-i", "1a", "r", "f" }, {}, "Option expects an integer argument, not '1a' [argument #2]\n" },
    { "invalid octal integer",
      { "--seed", "3", "-i", "08", "r", "f" },
      {},
      "Option expects an integer argument, not '08' [argument #4]\n" },
    { "empty integer", { "-i", "", "r", "f" }, {}, "Option expects an integer argument, not '' [argument #2]\n" },
    { "bad number in a cluster", { "-is", "4", "x9", "r", "f" }, {}, "Option expects an integer argument, not 'x9' [argument #3]\n" },
    { "bad number of a global integer callback",
      { "-i", "2", "--threads", "many", "r", "f" },
      {},
      "Option expects an integer argument, not 'many' [argument #4]\n" },
    { "unsigned keeps the low bits", { "--seed", "-1", "r", "f" }, { "seed=4294967295" }, "" },
    { "byte keeps the low bits", { "--pad-value", "300", "r", "f" }, { "pad=44" }, "" },
    { "double in exponent notation", { "--exploration", "1e-3", "r", "f" }, { "exploration=0.001" }, "" },
    { "decimal comma", { "--exploration", "1,5", "r", "f" }, {}, "Option expects a floating point argument, not '1,5' [argument #2]\n" },
    { "float rounded to single precision", { "--accuracy", "0.30000001", "r", "f" }, { "accuracy=0.3" }, "" },
    { "boolean yes", { "--match-histograms", "yes", "r", "f" }, { "match=1" }, "" },
    { "boolean true is false", { "--match-histograms", "true", "r", "f" }, { "match=0" }, "" },
    { "boolean Yes is false", { "--match-histograms", "Yes", "r", "f" }, { "match=0" }, "" },
    { "option without value", { "-i" }, {}, "Option needs an argument. [argument #1]\n" },
    { "flag set when given", { "--output-xform", "x.tfm", "r", "f" }, { "output-xform=x.tfm" }, "" },
    { "string callback", { "--log-file", "run.log", "r", "f" }, { "log=run.log" }, "" },
    { "callback throwing text at its index",
      { "-i", "2", "--min-sigma", "0", "r", "f" },
      {},
      "Smoothing kernel width must be positive [argument #3]\n" },
    { "double callback without value", { "--min-sigma" }, {}, "Option needs a floating point argument. [argument #1]\n" },
    { "double callback with bad number",
      { "-i", "2", "--min-sigma", "x", "r", "f" },
      {},
      "Option expects a floating point argument, not 'x' [argument #4]\n" },
    { "multi-argument callback consumes what it used",
      { "--landmark-pair", "p", "q", "r", "f" },
      { "landmarks=p,q", "reference=r", "floating=f" },
      "" },
    { "callback without argument", { "--dump-state", "--dump-state", "r", "f" }, { "dumps=2" }, "" },
    { "optional parameter", { "r", "f", "init.xform" }, { "initial=init.xform" }, "" },
    { "missing parameter", { "r" }, {}, "Insufficient number of command line arguments [argument #2]\n" },
    { "no parameters at all", {}, {}, "Insufficient number of command line arguments [argument #1]\n" },
  };

  for ( const auto& c : cases )
    {
      const ParseOutcome outcome = ParseProbe( c.m_Args );
      // Compared for every row, so a row with values also fails when parsing throws, and a row
      // with an error fails when parsing succeeds.
      EXPECT_EQ( c.m_Error, outcome.m_Error ) << c.m_Name;
      // The listed words have to be present; other stored values are not looked at, so a row names
      // just those its arguments concern.
      for ( const auto& value : c.m_Values )
        EXPECT_TRUE( outcome.m_Values.count( value ) ) << c.m_Name << ": " << value << " not among the stored values";
    }
}

TEST( CommandLineTest, StringOptionPointsIntoTheArgumentVector )
{
  ArgumentVector arguments( { "--mask", "labels.nii", "r", "f" } );
  CommandLine cl;
  const plix::Testing::ProbeCommandLine probe( cl );
  cl.Parse( arguments.argc(), arguments.argv() );
  // Two C strings are compared by address here, so the option must hold the very pointer from the
  // vector and not a copy. Index 2 is the value after the program name and --mask.
  EXPECT_EQ( arguments.argv()[2], probe.m_Mask );
}

TEST( CommandLineTest, WarnsAboutUnusedArgumentsOnlyWhenTwoOrMoreAreLeft )
{
  // The probe takes two required parameters and an optional one. Of five arguments a, b and c are
  // taken and d and e are reported; of four only d is left, which gives no warning.
  EXPECT_EQ( "WARNING: the following command line arguments were not used: \nd e \n", ParseProbe( { "a", "b", "c", "d", "e" } ).m_StdErr );
  EXPECT_EQ( "", ParseProbe( { "a", "b", "c", "d" } ).m_StdErr );

  StreamCapture capture( std::cerr );
  {
    CommandLine neverParsed;
  }
  EXPECT_EQ( "", capture.GetText() );
}

TEST( CommandLineTest, TrailingVectorsSplitAtDoubleDash )
{
  struct Case
  {
    std::vector<std::string> m_Args;
    std::string m_Expected;
  };
  // A vector parameter takes arguments up to "--" or the end. Without the separator the inputs
  // take a and b, so nothing is left for the outputs and the error names position 4; with t alone,
  // the inputs already fail at position 2.
  const Case cases[] = {
    { { "t", "a", "b", "--", "c" }, "target=t inputs=a,b outputs=c" },
    { { "t", "a", "b" }, "Insufficient number of command line arguments [argument #4]\n" },
    { { "t" }, "Insufficient number of command line arguments [argument #2]\n" },
  };

  for ( const auto& c : cases )
    {
      ArgumentVector arguments( c.m_Args );
      CommandLine cl;
      std::string target;
      std::vector<std::string> inputs, outputs;
      // The order of these calls decides which argument goes to which variable; the parser writes
      // through the addresses given here.
      cl.AddParameter( &target, "Target", "Target image" );
      cl.AddParameter( &inputs, "Inputs", "Input images" );
      cl.AddParameter( &outputs, "Outputs", "Output images" );
      std::string result;
      try
        {
          cl.Parse( arguments.argc(), arguments.argv() );
          auto join = []( const std::vector<std::string>& v ) {
            std::string s;
            for ( const auto& e : v )
              s += ( s.empty() ? "" : "," ) + e;
            return s;
          };
          result = "target=" + target + " inputs=" + join( inputs ) + " outputs=" + join( outputs );
        }
      catch ( const CommandLine::Exception& e )
        {
          result = Formatted( e );
        }
      EXPECT_EQ( c.m_Expected, result ) << c.m_Args.size() << " arguments";
    }
}

TEST( CommandLineTest, GetNextContinuesAfterTheParsedArguments )
{
  ArgumentVector arguments( { "-v", "first", "second" } );
  CommandLine cl;
  // No option or parameter is registered: -v is known to the parser itself, and parsing stops at
  // "first", leaving it and "second" to the calls below.
  cl.Parse( arguments.argc(), arguments.argv() );
  EXPECT_STREQ( "first", cl.GetNext() );
  EXPECT_STREQ( "second", cl.GetNextOptional() );
  // At the end the optional form returns a null pointer, while GetNext below throws. The vector
  // has three arguments, so the position reported is 4, one past the last.
  EXPECT_EQ( nullptr, cl.GetNextOptional() );
  try
    {
      cl.GetNext();
      FAIL() << "GetNext past the end must throw";
    }
  catch ( const CommandLine::Exception& e )
    {
      EXPECT_EQ( "Out of arguments. [argument #4]\n", Formatted( e ) );
    }
}

TEST( CommandLineTest, EnumerationWithoutMatchingValueNamesNoDefault )
{
  // The value 7 belongs to neither member, so the help has no default to name.
  int interpolation = 7;
  CommandLine cl;
  const auto group = cl.AddEnum( "interpolation", &interpolation, "Interpolation kernel." );
  group->AddSwitch( CommandLine::Key( "linear" ), 1, "Trilinear." );
  group->AddSwitch( CommandLine::Key( "cubic" ), 2, "Tricubic." );

  std::string help = HelpWithoutLayout( cl );
  EXPECT_NE( std::string::npos, help.find( "Supported values: \"linear\", \"cubic\", or use one of the following" ) ) << help;
  EXPECT_EQ( std::string::npos, help.find( "[This is the default]" ) ) << help;

  // Changing the variable after the options were registered alters the next help text, which shows
  // that the default is looked up when printing.
  interpolation = 2;
  help = HelpWithoutLayout( cl );
  EXPECT_NE( std::string::npos, help.find( "where the default is \"cubic\", or use" ) ) << help;
}

TEST( CommandLineTest, PropertiesSetOnAnEnumerationReachItsHelpAndXmlEntries )
{
  struct Case
  {
    long m_Properties;
    bool m_InHelp;
    bool m_InHelpAll;
    bool m_InXml;
  };
  // PROPERTY_ADVANCED removes the group from the short help but keeps it in the full help and the
  // XML; PROPERTY_NO_XML affects the XML alone.
  const Case cases[] = {
    { 0, true, true, true },
    { CommandLine::PROPERTY_ADVANCED, false, true, true },
    { CommandLine::PROPERTY_NO_XML, true, true, false },
  };

  for ( const Case& c : cases )
    {
      int interpolation = 1;
      CommandLine cl;
      const auto group = cl.AddEnum( "interpolation", &interpolation, "Interpolation kernel." );
      group->AddSwitch( CommandLine::Key( "linear" ), 1, "Trilinear." );
      group->AddSwitch( CommandLine::Key( "cubic" ), 2, "Tricubic." );
      group->SetProperties( c.m_Properties );

      // Redirects std::cout for one call at a time, so the three texts do not mix. The text is
      // taken before the capture is destroyed on return.
      const auto printed = [&]( const auto& print ) {
        StreamCapture capture( std::cout );
        print();
        return capture.GetText();
      };
      const std::string help = printed( [&] { cl.PrintHelp( false ); } );
      const std::string helpAll = printed( [&] { cl.PrintHelp( true ); } );
      const std::string xml = printed( [&] { cl.WriteXML(); } );

      EXPECT_EQ( c.m_InHelp, help.find( "--interpolation" ) != std::string::npos ) << c.m_Properties << "\n" << help;
      EXPECT_EQ( c.m_InHelpAll, helpAll.find( "--interpolation" ) != std::string::npos ) << c.m_Properties << "\n" << helpAll;
      EXPECT_EQ( c.m_InXml, xml.find( "<string-enumeration>" ) != std::string::npos ) << c.m_Properties << "\n" << xml;
      // Without this, a missing document would satisfy the row that expects no enumeration
      // element.
      EXPECT_NE( std::string::npos, xml.find( "<executable>" ) ) << "no XML document at all";
    }
}

TEST( CommandLineTest, StringKindFollowsThePropertyBitsInHelpAndXml )
{
  struct Case
  {
    long m_Properties;
    const char* m_TypeText;
    const char* m_Element;
  };
  // Where several bits are set, one wins: an image outranks a transformation, and a transformation
  // outranks a file. A file with a directory becomes a path in the help but stays a file in the
  // XML. The label-map bit changes the kind together with the image bit and has no effect alone.
  const Case cases[] = {
    { 0, "<string>", "<string>" },
    { CommandLine::PROPERTY_DIRECTORY, "<directory>", "<directory>" },
    { CommandLine::PROPERTY_FILE | CommandLine::PROPERTY_DIRECTORY, "<path>", "<file>" },
    { CommandLine::PROPERTY_TRANSFORMATION | CommandLine::PROPERTY_FILE, "<transformation-path>", "<transform fileExtensions=\".txt\">" },
    { CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_TRANSFORMATION, "<image-path>", "<image type=\"scalar\">" },
    { CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_LABEL_MAP, "<labelmap-path>", "<image type=\"label\">" },
    { CommandLine::PROPERTY_LABEL_MAP, "<string>", "<string>" },
  };

  for ( const Case& c : cases )
    {
      std::string value;
      CommandLine cl;
      cl.AddOption( CommandLine::Key( "value" ), &value, "A value." )->SetProperties( c.m_Properties );

      EXPECT_NE( std::string::npos, HelpWithoutLayout( cl ).find( std::string( "--value " ) + c.m_TypeText + " A value." ) )
          << c.m_TypeText;

      StreamCapture capture( std::cout );
      cl.WriteXML();
      // The line break and the channel element are part of the search, so the type has to be the
      // opening tag of an entry that states a channel.
      EXPECT_NE( std::string::npos, capture.GetText().find( std::string( c.m_Element ) + "\n<channel>" ) ) << c.m_Element;
    }
}

TEST( CommandLineTest, PositionalItemsKeepTheirDefaultNotesAndMissingArgumentErrors )
{
  std::string image;
  std::vector<std::string> inputs;
  CommandLine cl;
  const auto parameter = cl.AddParameter( &image, "Image", "Input image" );
  const auto vector = cl.AddParameter( &inputs, "Inputs", "Further inputs" );

  const auto helpNote = []( const plix::SmartPointer<CommandLine::Item>& item ) {
    std::ostringstream note;
    item->PrintHelp( note );
    return note.str();
  };
  EXPECT_EQ( "\n[There is no default for this parameter]", helpNote( parameter ) );
  EXPECT_EQ( "\n[Default: (empty)]", helpNote( vector ) );
  // The notes follow the variables: the same items, printed again after the assignments, report
  // the new values as their defaults.
  image = "a.nii";
  inputs = { "b", "c" };
  EXPECT_EQ( "\n[Default: a.nii]", helpNote( parameter ) );
  EXPECT_EQ( "\n[Default: ( \"b\", \"c\" ) ]", helpNote( vector ) );

  // Called directly past the last argument; Parse never does that.
  const char* argv[] = { "probe", nullptr };
  const std::pair<plix::SmartPointer<CommandLine::Item>, std::string> missing[] = {
    { parameter, "Argument missing [argument #1]\n" },
    { vector, "Non-option vector missing at least one parameter [argument #1]\n" },
  };
  for ( const auto& [item, message] : missing )
    {
      // Index 1 with a count of 1 is already past the end, since the program name is the sole
      // entry. The messages therefore name argument #1.
      size_t index = 1;
      try
        {
          item->Evaluate( 1, argv, index );
          ADD_FAILURE() << message;
        }
      catch ( const CommandLine::Exception& e )
        {
          EXPECT_EQ( message, Formatted( e ) );
        }
      // The property is set after the first call because it turns the same missing argument from
      // an error into an accepted case.
      item->SetProperties( CommandLine::PROPERTY_OPTIONAL );
      EXPECT_NO_THROW( item->Evaluate( 1, argv, index ) ) << message;
    }
}
