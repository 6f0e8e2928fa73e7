#include <system/StackBacktrace.h>

#include <system/SignalSafeText.h>

#include <cstring>

#include <execinfo.h>
#include <unistd.h>

namespace
{

const int MaxFrames = 16;

} // namespace

namespace plix
{

int StackBacktrace::ExitCode = 1;

StackBacktrace::StackBacktrace()
{
  // The first backtrace() call loads the unwinder library, which allocates; do it now rather than in a handler.
  void* frames[MaxFrames];
  backtrace( frames, MaxFrames );

  struct sigaction action;
  memset( &action, 0, sizeof( action ) );
  action.sa_sigaction = plixStackBacktraceSignalHandler;
  sigemptyset( &action.sa_mask );
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction( SIGSEGV, &action, nullptr );
  sigaction( SIGUSR1, &action, nullptr );
}

StackBacktrace&
StackBacktrace::Static()
{
  static StackBacktrace instance;
  return instance;
}

void
StackBacktrace::PrintBacktrace( const int levels )
{
  void* frames[MaxFrames];
  const int collected = backtrace( frames, MaxFrames );

  SignalSafeText().Append( "[stack] Execution path:\n" ).WriteTo( STDOUT_FILENO );

  int frameCount = levels ? levels + 1 : collected;
  if ( frameCount > collected )
    frameCount = collected;

  // Frame 0 is this function. backtrace_symbols_fd writes each description straight to the descriptor
  // without allocating, one frame at a time so that every line carries the prefix.
  for ( int i = 1; i < frameCount; ++i )
    {
      SignalSafeText().Append( "[stack] " ).WriteTo( STDOUT_FILENO );
      backtrace_symbols_fd( frames + i, 1, STDOUT_FILENO );
    }
}

} // namespace plix

void
plixStackBacktraceSignalHandler( int sig, siginfo_t* info, void* )
{
  plix::SignalSafeText text;
  text.Append( "Caught signal " ).AppendDecimal( sig );
  if ( sig == SIGSEGV )
    text.Append( ", faulty address is " ).AppendPointer( info ? info->si_addr : nullptr );
  text.Append( "\n" ).WriteTo( STDOUT_FILENO );

  plix::StackBacktrace::PrintBacktrace( 0 );

  // exit() would run the exit handlers, which take locks a crashing thread may hold; end at once instead.
  _exit( plix::StackBacktrace::ExitCode );
}
