#include <registration/framework/RegistrationCallback.h>

#include <system/SignalSafeText.h>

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

void
plixRegistrationCallbackDispatchSIGINT( int sig )
{
  if ( plix::InterruptSignalReceived.exchange( true ) )
    {
      plix::SignalSafeText().Append( "Received repeated INT signal... exiting.\n" ).WriteTo( STDERR_FILENO );
      // exit() would run exit handlers and flush streams whose locks the interrupted thread may hold.
      _exit( 3 );
    }

  // The interrupted code may be about to read errno; the write below must not change it under its feet.
  const int savedErrno = errno;
  plix::SignalSafeText()
      .Append( "Received INT (" )
      .AppendDecimal( sig )
      .Append( ") signal... preparing exit. Press Ctrl-C again to abort immediately.\n" )
      .WriteTo( STDERR_FILENO );
  errno = savedErrno;
}
