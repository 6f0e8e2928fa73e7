#include <registration/framework/IntermediateResultRequest.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace
{

/// The signal number of a pending request, 0 when there is none. Lock-free, so that the handler may set it.
std::atomic<int> IntermediateResultRequestPending( 0 );

static_assert( std::atomic<int>::is_always_lock_free, "the request is recorded from a signal handler" );

} // namespace

extern "C" void
plixIntermediateResultRequestDispatchSIGUSR1( int sig )
{
  // No SA_RESETHAND: the handler stays installed, so every further signal asks for one more result.
  IntermediateResultRequestPending.store( sig );
}

namespace plix
{

IntermediateResultRequest* IntermediateResultRequest::StaticThis = nullptr;

IntermediateResultRequest::~IntermediateResultRequest()
{
  if ( StaticThis == this )
    StaticThis = nullptr;
  if ( m_Installed )
    sigaction( SIGUSR1, &m_PreviousAction, nullptr );
}

void
IntermediateResultRequest::Arm()
{
  StaticThis = this;
  if ( m_Installed )
    return;

  struct sigaction action;
  memset( &action, 0, sizeof( action ) );
  action.sa_handler = plixIntermediateResultRequestDispatchSIGUSR1;
  sigemptyset( &action.sa_mask );
  action.sa_flags = SA_RESTART;
  sigaction( SIGUSR1, &action, &m_PreviousAction );
  m_Installed = true;
}

bool
IntermediateResultRequest::TakeAndAnnounce( const int resultNumber )
{
  if ( StaticThis != this )
    return false;
  const int sig = IntermediateResultRequestPending.exchange( 0 );
  if ( !sig )
    return false;

  fprintf( stderr, "Received USR1 (%d) signal. Writing intermediate result #%d.\nNote that this result is not final.\n", sig,
           resultNumber );
  return true;
}

} // namespace plix
