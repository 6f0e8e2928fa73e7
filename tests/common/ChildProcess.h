#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// What a child process left behind.
struct ChildResult
{
  /// Exit status, or -1 when the child died from a signal or was killed after the time limit.
  int m_ExitCode = -1;

  /// Signal that ended the child, 0 if none.
  int m_Signal = 0;

  /// The child did not end within the time limit and was killed.
  bool m_TimedOut = false;

  std::string m_StdOut;
  std::string m_StdErr;
};

/// Environment changes for a child: a value sets a variable, std::nullopt removes it.
typedef std::map<std::string, std::optional<std::string>> EnvironmentChanges;

/// Run a program with an argument vector (no shell), capture its output, and kill it after timeoutSeconds.
ChildResult RunChild( const std::vector<std::string>& argv, const EnvironmentChanges& environment = {}, const double timeoutSeconds = 60 );

/// A signal sent to a running child once a text has appeared in its standard output or error stream; an empty text
/// sends at once.
struct ChildSignal
{
  std::string m_AfterText;
  int m_Signal;
};

/// RunChild that sends the signals, in order, while the child runs. Signals whose text never appears are not sent.
ChildResult RunChildWithSignals( const std::vector<std::string>& argv, const std::vector<ChildSignal>& signals,
                                 const EnvironmentChanges& environment = {}, const double timeoutSeconds = 60 );

/// RunChild with every file that the child writes limited to maxFileBytes (RLIMIT_FSIZE) and SIGXFSZ ignored, so
/// that a write beyond the limit fails with EFBIG, as a write to a full disk fails. The child's output streams are
/// pipes, which the limit does not cut.
ChildResult RunChildWithFileSizeLimit( const std::vector<std::string>& argv, const uint64_t maxFileBytes,
                                       const EnvironmentChanges& environment = {}, const double timeoutSeconds = 60 );

/// The user and group that RunChildUnprivileged runs a child as under the superuser: "nobody".
constexpr unsigned UnprivilegedId = 65534;

/// RunChild as a user to whom permission bits apply, so that a file that may not be written is one: under the
/// superuser the child drops to the user and group UnprivilegedId before it starts (GiveToUnprivilegedUser gives it
/// its folders); under any other user it runs as that user.
ChildResult RunChildUnprivileged( const std::vector<std::string>& argv, const EnvironmentChanges& environment = {},
                                  const double timeoutSeconds = 60 );

/// Under the superuser, makes UnprivilegedId the owner of a path and everything below it, so that a child of
/// RunChildUnprivileged may use them as the test's own user would; nothing otherwise.
void GiveToUnprivilegedUser( const std::string& path );

} // namespace Testing
} // namespace plix
