#pragma once

#include <system/CannotBeCopied.h>

#include <csignal>

namespace plix
{

/// The SIGUSR1 request for an intermediate result, shared by the nonrigid registration command lines.
///
/// Writing a result directory allocates and reads a transformation that the registration may be changing at that
/// very moment, so the handler only records the signal. The command line that armed the request takes it on its
/// main thread at a point where the transformation is consistent (an optimiser report, a pass boundary) and
/// writes the result there.
///
/// One request is served at a time: arming makes this object the one the handler serves. Destroying it (or
/// arming another) means a later signal reaches no destroyed object; the destructor also restores the handler that
/// was in place before the first arming.
class IntermediateResultRequest : private CannotBeCopied
{
public:
  IntermediateResultRequest() = default;

  /// Restores the previous SIGUSR1 handler when this object installed its own, and stops serving.
  ~IntermediateResultRequest();

  /// Installs the handler (once; it stays installed for the object's life) and makes this object the one served.
  void Arm();

  /// Whether a signal asked for a result since the last call (false when this object is not the one served). The
  /// request is consumed, and the note naming the signal and the number of the result to be written is printed on
  /// the standard error stream.
  bool TakeAndAnnounce( const int resultNumber );

private:
  /// The SIGUSR1 action in place before this object installed its own.
  struct sigaction m_PreviousAction;
  bool m_Installed = false;

  /// The object whose requests the handler records.
  static IntermediateResultRequest* StaticThis;
};

} // namespace plix

/// The SIGUSR1 handler: records the request for an intermediate result and stays installed.
extern "C" void plixIntermediateResultRequestDispatchSIGUSR1( int sig );
