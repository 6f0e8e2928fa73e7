#include <system/StackBacktrace.h>

#include <cstdint>
#include <cstring>

#include <execinfo.h>
#include <unistd.h>

namespace
{

const int MaxFrames = 16;

/// Async-signal-safe text builder over a fixed buffer; what does not fit is dropped.
class SignalSafeText
{
public:
  SignalSafeText& Append( const char* text )
  {
    while ( *text && m_Length < sizeof( m_Buffer ) )
      m_Buffer[m_Length++] = *text++;
    return *this;
  }

  SignalSafeText& AppendDecimal( long long value )
  {
    char digits[24];
    size_t n = 0;
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>( value ) : value;
    do
      {
      digits[n++] = static_cast<char>( '0' + magnitude % 10 );
      magnitude /= 10;
      }
    while ( magnitude );
    if ( negative )
      digits[n++] = '-';
    return this->AppendReversed( digits, n );
  }

  /// The same form as "%p": "0x" and lower-case hex digits, "(nil)" for a null address.
  SignalSafeText& AppendPointer( const void* pointer )
  {
    uintptr_t value = reinterpret_cast<uintptr_t>( pointer );
    if ( !value )
      return this->Append( "(nil)" );
    char digits[2 * sizeof( value ) + 2];
    size_t n = 0;
    while ( value )
      {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
      }
    digits[n++] = 'x';
    digits[n++] = '0';
    return this->AppendReversed( digits, n );
  }

  void WriteTo( const int fd ) const
  {
    size_t written = 0;
    while ( written < m_Length )
      {
      const ssize_t result = write( fd, m_Buffer + written, m_Length - written );
      if ( result <= 0 )
        return;
      written += static_cast<size_t>( result );
      }
  }

private:
  SignalSafeText& AppendReversed( const char* digits, size_t n )
  {
    while ( n && m_Length < sizeof( m_Buffer ) )
      m_Buffer[m_Length++] = digits[--n];
    return *this;
  }

  char m_Buffer[256];
  size_t m_Length = 0;
};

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
  SignalSafeText text;
  text.Append( "Caught signal " ).AppendDecimal( sig );
  if ( sig == SIGSEGV )
    text.Append( ", faulty address is " ).AppendPointer( info ? info->si_addr : nullptr );
  text.Append( "\n" ).WriteTo( STDOUT_FILENO );

  plix::StackBacktrace::PrintBacktrace( 0 );

  // exit() would run the exit handlers, which take locks a crashing thread may hold; end at once instead.
  _exit( plix::StackBacktrace::ExitCode );
}
