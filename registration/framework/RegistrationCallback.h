#pragma once

#include <registration/framework/CallbackResult.h>

#include <base/numerics/Vector.h>
#include <system/SmartPointer.h>

#include <atomic>

namespace plix
{

/// Set by the first SIGINT, cleared whenever a RegistrationCallback is created; shared by all callbacks.
/// Lock-free, so the signal handler may set it while an optimiser in any thread reads it.
extern std::atomic<bool> InterruptSignalReceived;

/// Hook through which an optimiser reports its progress and learns whether it must stop.
///
/// Creating one installs a SIGINT handler for the rest of the process: the first Ctrl-C asks the running
/// optimisation to stop at its next check, so that a partial result can still be written; a second one ends the
/// process with exit code 3.
class RegistrationCallback
{
public:
  typedef RegistrationCallback Self;
  typedef SmartPointer<Self> SmartPtr;

  /// Clears the interrupt flag and (re)installs the SIGINT handler.
  RegistrationCallback();

  /// Called with each accepted point and its value; CALLBACK_INTERRUPTED once SIGINT was received.
  virtual CallbackResult ExecuteWithData( const Vector<double>& v, const double value );

  /// The same interrupt check without data, for the optimiser's inner loops.
  virtual CallbackResult Execute();

  /// A note from the optimiser (such as a new step size); text may be null. Ignored here.
  virtual void Comment( const char* text = nullptr );

  /// Leaves the SIGINT handler installed: a later Ctrl-C must still not kill a program mid-write.
  virtual ~RegistrationCallback() {}
};

} // namespace plix

/// The SIGINT handler: sets the interrupt flag on the first signal and ends the process on the second.
extern "C" void plixRegistrationCallbackDispatchSIGINT( int sig );
