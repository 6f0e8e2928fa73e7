/*
 * Checks how a registration run reacts to an interrupt and how missing parameter operations end
 * the program. The flag itself is tested in this process, but whatever sends signals or ends the
 * process runs in a separate probe program, whose exit code and output streams are then compared.
 * A probe that finishes prints a one-line report, which is parsed back into numbers for the checks
 * on the result.
 */
#include <registration/framework/RegistrationCallback.h>

#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using plix::CALLBACK_CONTINUE;
using plix::CALLBACK_INTERRUPTED;
using plix::RegistrationCallback;
using plix::Testing::ChildResult;
using plix::Testing::RunChild;

namespace
{

const std::string FirstMessage = "Received INT (2) signal... preparing exit. Press Ctrl-C again to abort immediately.\n";
const std::string SecondMessage = "Received repeated INT signal... exiting.\n";

struct ProbeReport
{
  // The starting values of -1 differ from a count of evaluations, so a field that was not parsed
  // is not mistaken for zero evaluations.
  int m_Result = -1;
  double m_Start = 0;
  double m_Value = 0;
  int m_After = -1;
};

ProbeReport
ParseReport( const std::string& text )
{
  ProbeReport report;
  // sscanf returns the number of fields it converted, so 4 means that the whole report was
  // understood. A mismatch fails the test but still returns the report, with defaults in the
  // fields not reached.
  EXPECT_EQ( 4, sscanf( text.c_str(), "result=%d start=%lf value=%lf after=%d", &report.m_Result, &report.m_Start, &report.m_Value,
                        &report.m_After ) )
      << text;
  return report;
}

ChildResult
RunProbe( const std::vector<std::string>& arguments )
{
  // The program path goes first, as argv[0], and the caller's arguments follow it.
  std::vector<std::string> argv = { PLIX_REGISTRATION_PROBE };
  argv.insert( argv.end(), arguments.begin(), arguments.end() );
  return RunChild( argv );
}

} // namespace

TEST( RegistrationCallbackTest, ReportsTheFlagAndANewCallbackClearsIt )
{
  RegistrationCallback first;
  EXPECT_EQ( CALLBACK_CONTINUE, first.Execute() );
  EXPECT_EQ( CALLBACK_CONTINUE, first.ExecuteWithData( plix::Vector<double>( 2 ), 1.0 ) );

  // Sets the flag directly instead of raising a signal, which leaves this process undisturbed.
  plix::InterruptSignalReceived = true;
  EXPECT_EQ( CALLBACK_INTERRUPTED, first.Execute() );
  EXPECT_EQ( CALLBACK_INTERRUPTED, first.ExecuteWithData( plix::Vector<double>( 2 ), 1.0 ) );

  // The flag is shared by all callbacks: constructing the second one clears it, so the first
  // reports that the run may continue as well.
  RegistrationCallback second;
  EXPECT_EQ( CALLBACK_CONTINUE, first.Execute() );
  EXPECT_EQ( CALLBACK_CONTINUE, second.Execute() );
}

namespace
{

struct InterruptCase
{
  const char* m_Optimizer;
  // Evaluations a run may still make after the one that received the signal: none for the neighbour search,
  // which asks before each; the direction search finishes its pass (the rest of a 3-D gradient, one line-search
  // step and 2 x 6 refinement steps).
  int m_MaxEvaluationsAfter;
};

const std::vector<InterruptCase> InterruptCases = { { "neighbour", 0 }, { "direction", 6 + 1 + 12 } };

} // namespace

TEST( RegistrationCallbackTest, WithoutSignalTheRunCompletes )
{
  for ( const InterruptCase& c : InterruptCases )
    {
      // The third argument is the number of signals: 0 here, 1 and 2 in the tests that follow.
      const ChildResult child = RunProbe( { "interrupt", c.m_Optimizer, "0", "0" } );
      EXPECT_EQ( 0, child.m_ExitCode ) << c.m_Optimizer;
      EXPECT_EQ( "", child.m_StdErr ) << c.m_Optimizer;
      const ProbeReport report = ParseReport( child.m_StdOut );
      EXPECT_EQ( CALLBACK_CONTINUE, report.m_Result ) << c.m_Optimizer;
      // The optimum is 0, so a value above -0.01 shows that the search went all the way.
      EXPECT_GT( report.m_Value, -0.01 ) << c.m_Optimizer;
    }
}

TEST( RegistrationCallbackTest, OneSignalEndsTheRunEarlyAndTheProgramNormally )
{
  for ( const InterruptCase& c : InterruptCases )
    {
      const ChildResult child = RunProbe( { "interrupt", c.m_Optimizer, "1", "12" } );
      // A single interrupt is not an error: the program still prints its report and exits with 0.
      EXPECT_EQ( 0, child.m_ExitCode ) << c.m_Optimizer;
      EXPECT_EQ( FirstMessage, child.m_StdErr ) << c.m_Optimizer;
      const ProbeReport report = ParseReport( child.m_StdOut );
      EXPECT_EQ( CALLBACK_INTERRUPTED, report.m_Result ) << c.m_Optimizer;
      // An upper bound, not an exact count: up to 0 further evaluations for the neighbour search
      // and 19 for the direction search.
      EXPECT_LE( report.m_After, c.m_MaxEvaluationsAfter ) << c.m_Optimizer;
      // A partial result: better than the start, short of the optimum 0.
      EXPECT_GT( report.m_Value, report.m_Start ) << c.m_Optimizer;
      EXPECT_LT( report.m_Value, -0.5 ) << c.m_Optimizer;
    }
}

TEST( RegistrationCallbackTest, SecondSignalEndsTheProcessWithExitCodeThree )
{
  for ( const InterruptCase& c : InterruptCases )
    {
      const ChildResult child = RunProbe( { "interrupt", c.m_Optimizer, "2", "12" } );
      EXPECT_EQ( 3, child.m_ExitCode ) << c.m_Optimizer;
      EXPECT_EQ( FirstMessage + SecondMessage, child.m_StdErr ) << c.m_Optimizer;
      // Empty output shows that the process ended before it could print a report, unlike after a
      // single signal.
      EXPECT_EQ( "", child.m_StdOut ) << c.m_Optimizer;
    }
}

TEST( RegistrationCallbackTest, FunctionalWithoutParameterOperationsEndsTheProcess )
{
  struct BareCase
  {
    const char* m_Command;
    const char* m_Message;
  };
  for ( const BareCase& c :
        std::vector<BareCase>{ { "set-parameters", "ERROR: Functional::SetParamVector() was called but not implemented\n" },
                               { "get-parameters", "ERROR: Functional::GetParamVector() was called but not implemented\n" } } )
    {
      // These calls end the process that makes them, so they have to run in the probe and not in
      // the test program.
      const ChildResult child = RunProbe( { c.m_Command } );
      EXPECT_EQ( 1, child.m_ExitCode ) << c.m_Command;
      EXPECT_EQ( c.m_Message, child.m_StdErr ) << c.m_Command;
      EXPECT_EQ( "", child.m_StdOut ) << c.m_Command;
    }
}
