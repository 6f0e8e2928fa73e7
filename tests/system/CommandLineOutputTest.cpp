// The probe command line as a program of its own: exit codes, messages, and its help, wiki, manual-page and XML
// self-descriptions, the latter two checked by independent readers (groff, xmllint).

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::Testing::ChildResult;
using plix::Testing::RunChild;

// The build must define both macros as paths of probe executables. The second program rejects
// --xml as an unknown option, which lets the tests compare a command line with and without the XML
// description.
const std::string Probe = PLIX_COMMANDLINE_PROBE;
const std::string ProbeNoXML = PLIX_COMMANDLINE_PROBE_NOXML;

/// A fixed line width makes the help layout reproducible.
ChildResult
RunProbe( const std::string& program, const std::vector<std::string>& args )
{
  // RunChild takes the program as the first element, so the argument lists in the tests start
  // after it and their first entry is argument #1 in the messages.
  std::vector<std::string> argv{ program };
  argv.insert( argv.end(), args.begin(), args.end() );
  return RunChild( argv,
                   { { "PLIX_CONSOLE_LINE_WIDTH", "80" }, { "PLIX_NUM_THREADS", std::nullopt }, { "ZEV_NUM_THREADS", std::nullopt } } );
}

std::string
ReadGolden( const std::string& name )
{
  const std::string text = plix::Testing::ReadFile( std::string( PLIX_COMMANDLINE_GOLDEN_DIR ) + "/" + name );
  // An empty text is reported here with the name of the golden file but does not stop the test; it
  // is returned as it is, and the caller's comparison then fails too unless the program printed
  // nothing.
  EXPECT_FALSE( text.empty() ) << "missing golden file " << name;
  return text;
}

// An extra warning on standard error fails a row even when exit code and output are right, since
// that stream is compared in full, while output after the expected start goes unchecked.
struct ExitCase
{
  const char* m_Name;
  const std::string* m_Program;
  std::vector<std::string> m_Args;
  int m_ExitCode;
  /// Text that standard output must begin with, and the whole of standard error.
  std::string m_StdOutStart;
  std::string m_StdErr;
};

} // namespace

TEST( CommandLineOutputTest, ExitCodesAndMessagesOfTheProbeProgram )
{
  const std::string summaryStart = "iterations=";
  // Positions count from 1 after the program name. In "-i 3 ref" the three arguments are used up
  // and the second positional is missing, hence #4; in "-i 2 --xml" the unknown option itself is
  // #3.
  const ExitCase cases[] = {
    { "missing positional", &Probe, {}, 1, "", "Insufficient number of command line arguments [argument #1]\n" },
    { "second positional missing", &Probe, { "-i", "3", "ref" }, 1, "", "Insufficient number of command line arguments [argument #4]\n" },
    { "complete command line", &Probe, { "ref", "flo" }, 0, summaryStart, "" },
    { "version", &Probe, { "--version" }, 0, std::string( PLIX_EXPECTED_VERSION ) + "\n", "" },
    { "help", &Probe, { "--help" }, 0, "TITLE:\n\n     Probe of the command-line parser\n", "" },
    { "xml", &Probe, { "--xml" }, 0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "" },
    { "xml without the description is unknown", &ProbeNoXML, { "-i", "2", "--xml" }, 1, "", "Unknown option: --xml [argument #3]\n" },
    // The parse index stays on the argument that ended parsing, so it and those after it are reported as unused.
    { "help ends before later errors",
      &Probe,
      { "-i", "5", "--help", "--nonsense" },
      0,
      "TITLE:",
      "WARNING: the following command line arguments were not used: \n--help --nonsense \n" },
    { "errors before help end the program",
      &Probe,
      { "--nonsense", "--help" },
      1,
      "",
      "Unknown option: --nonsense [argument #1]\nWARNING: the following command line arguments were not used: \n--nonsense --help \n" },
    { "help followed by arguments reports them",
      &Probe,
      { "--help", "x", "y" },
      0,
      "TITLE:",
      "WARNING: the following command line arguments were not used: \n--help x y \n" },
    { "echo writes the command line to standard error",
      &Probe,
      { "--echo", "-i", "2", "ref", "flo" },
      0,
      summaryStart,
      Probe + " --echo -i 2 ref flo \n" },
  };

  for ( const auto& c : cases )
    {
      const ChildResult result = RunProbe( *c.m_Program, c.m_Args );
      EXPECT_EQ( c.m_ExitCode, result.m_ExitCode ) << c.m_Name << "\n" << result.m_StdErr;
      // substr stops at the end of a shorter text, so output that is cut off early fails the
      // comparison. An empty expected start matches whatever was printed, so the error rows say
      // nothing about standard output.
      EXPECT_EQ( c.m_StdOutStart, result.m_StdOut.substr( 0, c.m_StdOutStart.length() ) ) << c.m_Name;
      EXPECT_EQ( c.m_StdErr, result.m_StdErr ) << c.m_Name;
    }
}

// The order of the options matters: -v adds one to the level and --verbose-level replaces it. Thus
// "--verbose-level 2 -v" gives 2 + 1 = 3, while "-v --verbose-level 1" gives 1.
TEST( CommandLineOutputTest, VerbosityAndThreadOptionsCombineInOrder )
{
  struct Case
  {
    std::vector<std::string> m_Args;
    // Searched anywhere in the output. The text around a number fixes both its ends: "
    // threads=3\n" does not match a count of 13 or 30.
    std::string m_Expected;
  };
  // "-vfv" puts -f between two -v in one argument, and mode=0 shows that the switch in the middle
  // took effect. A request for 100 threads has to be reported as 64.
  const Case cases[] = {
    { { "-vv", "r", "f" }, " verbose=2 threads=" },
    { { "--verbose-level", "2", "-v", "r", "f" }, " verbose=3 threads=" },
    { { "-v", "--verbose-level", "1", "r", "f" }, " verbose=1 threads=" },
    { { "-vfv", "r", "f" }, "mode=0" },
    { { "--threads", "3", "r", "f" }, " threads=3\n" },
    { { "--threads", "100", "r", "f" }, " threads=64\n" },
  };
  for ( const auto& c : cases )
    {
      const ChildResult result = RunProbe( Probe, c.m_Args );
      ASSERT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
      EXPECT_NE( std::string::npos, result.m_StdOut.find( c.m_Expected ) ) << c.m_Expected << " not in " << result.m_StdOut;
    }
}

// The comparison is exact, including line breaks, so it depends on the width of 80 that RunProbe
// sets. A wanted change of the help text needs the golden file changed along with it.
TEST( CommandLineOutputTest, HelpWikiAndManualPageMatchTheGoldenFiles )
{
  struct Case
  {
    const char* m_Option;
    const char* m_Golden;
  };
  const Case cases[] = {
    { "--help", "probe-help.txt" },
    { "--help-all", "probe-help-all.txt" },
    { "--wiki", "probe-wiki.txt" },
    { "--man", "probe-man.txt" },
  };

  for ( const auto& c : cases )
    {
      const ChildResult result = RunProbe( Probe, { c.m_Option } );
      ASSERT_EQ( 0, result.m_ExitCode ) << c.m_Option;
      std::string output = result.m_StdOut;
      if ( std::string( c.m_Option ) == "--man" )
        {
          // The header carries the build date and the version; both change without the layout changing.
          const std::string header = "\"1\" \"BUILD-DATE\" \"PLIX VERSION\"";
          // The class [ 0-9] lets a one-digit day be padded with a blank. If the header does not
          // have the expected form, nothing is replaced and the comparison below fails. Dots in
          // the version match any character here, as it is used as part of the expression.
          output = std::regex_replace(
              output, std::regex( "\"1\" \"[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\" \"PLIX " PLIX_EXPECTED_VERSION "\"" ), header );
        }
      EXPECT_EQ( ReadGolden( c.m_Golden ), output ) << c.m_Option;
    }
}

TEST( CommandLineOutputTest, HelpAllWithoutXmlListsNineGlobalOptions )
{
  const ChildResult withXml = RunProbe( Probe, { "--help-all" } );
  const ChildResult withoutXml = RunProbe( ProbeNoXML, { "--help-all" } );
  // Must hold before the entry is cut out below: without a match, find would return npos and erase
  // would throw std::out_of_range.
  ASSERT_NE( std::string::npos, withXml.m_StdOut.find( "\n  --xml " ) );
  EXPECT_EQ( std::string::npos, withoutXml.m_StdOut.find( "--xml" ) );

  // Apart from that one entry the two listings are the same.
  std::string reduced = withXml.m_StdOut;
  const size_t entry = reduced.find( "  --xml " );
  // The entry ends at the next blank line, whose two line breaks are removed with it. With the
  // entry at 100 and the line breaks found at 180, 180 + 2 - 100 = 82 characters go, and the
  // following text moves up to 100.
  reduced.erase( entry, reduced.find( "\n\n", entry ) + 2 - entry );
  EXPECT_EQ( withoutXml.m_StdOut, reduced );
}

TEST( CommandLineOutputTest, ManualPageIsCleanForGroff )
{
  const ChildResult man = RunProbe( Probe, { "--man" } );
  ASSERT_EQ( 0, man.m_ExitCode );
  // groff accepts an empty page without complaint, so the presence of a section shows that there
  // is something to check.
  ASSERT_NE( std::string::npos, man.m_StdOut.find( ".SH OPTIONS" ) );
  // The manual page names the program without its directory.
  EXPECT_EQ( 0u, man.m_StdOut.find( ".TH plix_commandline_probe \"1\" " ) );

  const plix::Testing::TemporaryDirectory directory;
  const std::string page = directory / "probe.1";
  plix::Testing::WriteFile( page, man.m_StdOut );
  // -z suppresses the formatted page and -ww turns on all warnings, so what groff writes is
  // limited to diagnostics. It can print warnings and still return 0, which is why the error
  // stream is checked as well.
  const ChildResult groff = RunChild( { PLIX_GROFF, "-man", "-Tutf8", "-ww", "-z", page } );
  EXPECT_EQ( 0, groff.m_ExitCode );
  EXPECT_EQ( "", groff.m_StdErr );
}

TEST( CommandLineOutputTest, XmlDescriptionIsValidAndHasTheExpectedStructure )
{
  const ChildResult xml = RunProbe( Probe, { "--xml" } );
  ASSERT_EQ( 0, xml.m_ExitCode );
  const plix::Testing::TemporaryDirectory directory;
  const std::string document = directory / "probe.xml";
  plix::Testing::WriteFile( document, xml.m_StdOut );

  // --noout keeps xmllint from echoing the document. No schema is given, so this checks
  // well-formedness; the structure is left to the queries below.
  const ChildResult lint = RunChild( { PLIX_XMLLINT, "--noout", document } );
  EXPECT_EQ( 0, lint.m_ExitCode );
  EXPECT_EQ( "", lint.m_StdErr );

  // Text nodes are padded with line breaks by the writer, hence normalize-space.
  const std::pair<const char*, std::string> queries[] = {
    { "normalize-space(/executable/category)", "PLIX.Miscellaneous" },
    { "normalize-space(/executable/title)", "Probe of the command-line parser" },
    { "normalize-space(/executable/version)", PLIX_EXPECTED_VERSION },
    { "count(/executable/*[not(self::parameters)])", "8" },
    // MAIN, Metric, Output and the advanced Expert group; the global and the Debugging group carry no-XML.
    { "count(/executable/parameters)", "4" },
    { "count(//longflag[normalize-space()='--help'] | //longflag[normalize-space()='--trace'])", "0" },
    { "normalize-space(/executable/parameters[1]/label)", "General" },
    { "normalize-space(/executable/parameters[1]/description)", "General Parameters" },
    { "normalize-space(/executable/parameters[2]/label)", "Metric" },
    { "normalize-space(/executable/parameters[2]/description)", "Similarity Measure" },
    { "string(/executable/parameters[4]/@advanced)", "true" },
    { "count(/executable/parameters[@advanced])", "1" },
    // Positional parameters first, numbered from 0 in declaration order, without flags or defaults.
    { "concat(name(/executable/parameters[1]/*[3]), ',', name(/executable/parameters[1]/*[4]), ',', name(/executable/parameters[1]/*[5]))",
      "image,image,transform" },
    { "concat(normalize-space(/executable/parameters[1]/*[3]/index), normalize-space(/executable/parameters[1]/*[4]/index), "
      "normalize-space(/executable/parameters[1]/*[5]/index))",
      "012" },
    { "count(/executable/parameters[1]/*[index][longflag or flag or default])", "0" },
    { "string(/executable/parameters[1]/image[1]/@type)", "scalar" },
    { "normalize-space(/executable/parameters[1]/image[1]/channel)", "input" },
    // Long flags spelled with '_' for '-', short flags with one dash.
    { "normalize-space(//boolean[normalize-space(name)='match_histograms']/longflag)", "--match_histograms" },
    { "normalize-space(//boolean[normalize-space(name)='match_histograms']/label)", "match_histograms" },
    { "normalize-space(//integer[normalize-space(name)='iterations']/flag)", "-i" },
    { "normalize-space(//integer[normalize-space(name)='iterations']/default)", "10" },
    { "normalize-space(//float[normalize-space(name)='accuracy']/default)", "0.1" },
    { "normalize-space(//boolean[normalize-space(name)='match_histograms']/default)", "0" },
    { "count(//transform[normalize-space(name)='output_xform']/default)", "0" },
    { "normalize-space(//transform[normalize-space(name)='output_xform']/channel)", "output" },
    { "string(//image[normalize-space(name)='mask']/@type)", "label" },
    { "string(//image[normalize-space(name)='write_reformatted']/@reference)", "floating" },
    { "count(//*[normalize-space(name)='legacy_output'])", "0" },
    { "string(//integer-vector[normalize-space(name)='levels']/@multiple)", "true" },
    { "count(//boolean[normalize-space(name)='fast']/default)", "0" },
    { "normalize-space(//string-enumeration[normalize-space(name)='metric']/default)", "nmi" },
    { "count(//string-enumeration/element)", "3" },
    { "string(//double[normalize-space(name)='min_sigma']/@multiple)", "true" },
    { "string(//file[normalize-space(name)='log_file']/@multiple)", "" },
    { "string(//string[normalize-space(name)='log_file']/@multiple)", "true" },
    { "string(//string-vector[normalize-space(name)='landmark_pair']/@multiple)", "true" },
    { "normalize-space(//boolean[normalize-space(name)='dump_state']/default)", "false" },
  };

  // Each query runs xmllint once more on the stored document. A path that matches no node yields
  // an empty string from string() and normalize-space(), so the row expecting "" for a file
  // element requires that attribute to be absent, and counts are used to prove elements missing.
  for ( const auto& [query, expected] : queries )
    {
      const ChildResult result = RunChild( { PLIX_XMLLINT, "--xpath", query, document } );
      std::string value = result.m_StdOut;
      // xmllint ends its result with a line break, which is taken off once; the test for empty
      // text comes first because back() needs at least one character.
      if ( !value.empty() && value.back() == '\n' )
        value.pop_back();
      EXPECT_EQ( expected, value ) << query << "\n" << result.m_StdErr;
    }
}
