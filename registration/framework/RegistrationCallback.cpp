#include <registration/framework/RegistrationCallback.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <unistd.h>

static_assert( std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from a signal handler" );

namespace plix
{

std::atomic<bool> InterruptSignalReceived( false );

RegistrationCallback::RegistrationCallback()
{
  InterruptSignalReceived = false;

  // Without SA_RESETHAND the handler stays installed after it ran, so the second Ctrl-C reaches it too.
  struct sigaction action;
  memset( &action, 0, sizeof( action ) );
  action.sa_handler = plixRegistrationCallbackDispatchSIGINT;
  sigemptyset( &action.sa_mask );
  action.sa_flags = SA_RESTART;
  sigaction( SIGINT, &action, nullptr );
}

CallbackResult
RegistrationCallback::ExecuteWithData( const Vector<double>&, const double )
{
  return this->Execute();
}

CallbackResult
RegistrationCallback::Execute()
{
  return InterruptSignalReceived ? CALLBACK_INTERRUPTED : CALLBACK_CONTINUE;
}

void
RegistrationCallback::Comment( const char* )
{}

} // namespace plix

namespace
{

/// Writes all of text to standard error with write(2), the only output allowed in a signal handler: a console
/// takes a mutex the interrupted thread may be holding.
void
WriteToStdErr( const char* text, const size_t length )
{
  size_t written = 0;
  while ( written < length )
    {
      const ssize_t result = write( STDERR_FILENO, text + written, length - written );
      if ( result <= 0 )
        return;
      written += static_cast<size_t>( result );
    }
}

void
WriteToStdErr( const char* text )
{
  WriteToStdErr( text, strlen( text ) );
}

} // namespace

void
plixRegistrationCallbackDispatchSIGINT( int sig )
{
  if ( plix::InterruptSignalReceived.exchange( true ) )
    {
      WriteToStdErr( "Received repeated INT signal... exiting.\n" );
      // exit() would run exit handlers and flush streams whose locks the interrupted thread may hold.
      _exit( 3 );
    }

  // The interrupted code may be about to read errno; the writes below must not change it under its feet.
  const int savedErrno = errno;

  char number[16];
  size_t length = 0;
  unsigned int magnitude = static_cast<unsigned int>( sig );
  do
    {
      number[sizeof( number ) - 1 - length++] = static_cast<char>( '0' + magnitude % 10 );
      magnitude /= 10;
  } while ( magnitude && length < sizeof( number ) );

  WriteToStdErr( "Received INT (" );
  WriteToStdErr( number + sizeof( number ) - length, length );
  WriteToStdErr( ") signal... preparing exit. Press Ctrl-C again to abort immediately.\n" );
  errno = savedErrno;
}
