#pragma once

#include <csignal>

namespace plix
{

/// The process-wide crash handler: on SIGSEGV or SIGUSR1 it prints the signal and the call stack to standard
/// output and ends the process with ExitCode.
///
/// Everything it does on a signal is async-signal-safe (formatting into a stack buffer, write(2), _exit), so a
/// crash in any thread, with any lock held, ends the process instead of hanging it.
class StackBacktrace
{
public:
  /// Installs the handler for SIGSEGV and SIGUSR1.
  StackBacktrace();

  /// The process-wide instance, created (and the handler installed) on the first call.
  static StackBacktrace& Static();

  /// Print the call stack, innermost first, leaving out this function's own frame. A positive number of levels
  /// prints at most that many frames.
  static void PrintBacktrace( const int levels = 0 );

  /// Exit code used by the handler.
  static int ExitCode;
};

} // namespace plix

extern "C" void plixStackBacktraceSignalHandler( int sig, siginfo_t* info, void* context );
