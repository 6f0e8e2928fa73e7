/*
 * Runs programs as child processes and returns their output with the way they ended. RunChild and
 * RunChildWithSignals use posix_spawn with temporary files, which can be read again while the
 * child runs, so that a signal can wait for a text. RunChildWithFileSizeLimit and, under the
 * superuser, RunChildUnprivileged go through RunForkedChild, which runs a setup step between fork
 * and exec and collects the output through pipes. Both routes connect standard input to /dev/null
 * and kill the child once the deadline has passed.
 */
#include <tests/common/ChildProcess.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plix
{
namespace Testing
{

namespace
{

std::string
ReadWhole( const std::string& path )
{
  std::ifstream stream( path, std::ios::binary );
  std::stringstream contents;
  contents << stream.rdbuf();
  return contents.str();
}

std::string
ReadAndRemove( const std::string& path )
{
  const std::string contents = ReadWhole( path );
  unlink( path.c_str() );
  return contents;
}

std::vector<std::string>
MergedEnvironment( const EnvironmentChanges& changes )
{
  // Inherited entries named in the changes are left out first, so that a changed name does not
  // occur twice: with A=1 and B=2 inherited, setting A to 3 and removing B leaves just A=3.
  std::vector<std::string> merged;
  for ( char** entry = environ; *entry; ++entry )
    {
      const std::string text( *entry );
      const std::string name = text.substr( 0, text.find( '=' ) );
      if ( !changes.count( name ) )
        merged.push_back( text );
    }
  for ( const auto& [name, value] : changes )
    if ( value )
      merged.push_back( name + "=" + *value );
  return merged;
}

std::vector<char*>
PointerArray( std::vector<std::string>& strings )
{
  // The pointers refer into the strings, so the vector passed in must outlive the result and stay
  // unchanged. The closing null marks the end of the array for exec and spawn.
  std::vector<char*> pointers;
  for ( auto& s : strings )
    pointers.push_back( s.data() );
  pointers.push_back( nullptr );
  return pointers;
}

/// The exit code or signal of a child that has ended.
void
RecordEnd( const int waitStatus, ChildResult& result )
{
  if ( WIFEXITED( waitStatus ) )
    result.m_ExitCode = WEXITSTATUS( waitStatus );
  else if ( WIFSIGNALED( waitStatus ) )
    result.m_Signal = WTERMSIG( waitStatus );
}

/// Runs a child by fork and exec, with its output streams drained through pipes while it runs; prepare runs in the
/// child before the exec, where only async-signal-safe calls may be made, and a child whose prepare fails ends with
/// exit code 127. posix_spawn cannot set a resource limit or the user for the child alone.
ChildResult
RunForkedChild( const std::vector<std::string>& argv, const EnvironmentChanges& environment, const double timeoutSeconds,
                const std::function<bool()>& prepare )
{
  int outPipe[2], errPipe[2];
  // Close-on-exec drops the original descriptors in the child, while the dup2 copies stay open. It
  // also keeps the write ends out of programs that other threads start meanwhile, which would
  // delay the end of the streams.
  if ( pipe2( outPipe, O_CLOEXEC ) || pipe2( errPipe, O_CLOEXEC ) )
    throw std::runtime_error( "cannot create pipes for child output" );

  // Built before the fork, since allocating memory in the child of a multithreaded process could
  // block on a lock that another thread held.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment( environment );
  std::vector<char*> argPointers = PointerArray( args );
  std::vector<char*> envPointers = PointerArray( env );

  const pid_t pid = fork();
  if ( pid < 0 )
    throw std::runtime_error( "cannot start " + argv[0] );
  if ( !pid )
    {
      const int input = open( "/dev/null", O_RDONLY );
      if ( !prepare() || input < 0 || dup2( input, STDIN_FILENO ) < 0 || dup2( outPipe[1], STDOUT_FILENO ) < 0
           || dup2( errPipe[1], STDERR_FILENO ) < 0 )
        _exit( 127 );
      // Returns only on failure, so a program that cannot be started ends with code 127. _exit
      // skips the exit handlers and the buffered output copied from the parent.
      execve( argPointers[0], argPointers.data(), envPointers.data() );
      _exit( 127 );
    }
  // While the parent holds a write end, read cannot report the end of the stream, and the loop
  // below would run to the deadline.
  close( outPipe[1] );
  close( errPipe[1] );

  // Both pipes are drained while the child runs, so that it never blocks on a full one.
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>( timeoutSeconds );
  pollfd pipes[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
  std::string* const texts[2] = { &result.m_StdOut, &result.m_StdErr };
  while ( pipes[0].fd >= 0 || pipes[1].fd >= 0 )
    {
      if ( std::chrono::steady_clock::now() > deadline )
        {
          kill( pid, SIGKILL );
          result.m_TimedOut = true;
          break;
        }
      // The 50 ms limit brings a silent child back to the deadline check; an interrupted poll is
      // retried the same way.
      if ( poll( pipes, 2, 50 ) <= 0 )
        continue;
      for ( int n = 0; n < 2; ++n )
        if ( pipes[n].fd >= 0 && pipes[n].revents )
          {
            char buffer[4096];
            const ssize_t got = read( pipes[n].fd, buffer, sizeof( buffer ) );
            // Zero bytes mean that the write ends are closed. An fd of -1 makes poll skip the
            // entry and ends the loop once both are done; an interrupted read leaves the pipe for
            // the next round.
            if ( got > 0 )
              texts[n]->append( buffer, got );
            else if ( got == 0 || errno != EINTR )
              pipes[n].fd = -1;
          }
    }
  close( outPipe[0] );
  close( errPipe[0] );

  int waitStatus = 0;
  waitpid( pid, &waitStatus, 0 );
  // After a timeout the exit code stays -1 and the signal 0, so the SIGKILL sent above is not
  // reported as the child's own end.
  if ( !result.m_TimedOut )
    RecordEnd( waitStatus, result );
  return result;
}

} // namespace

ChildResult
RunChild( const std::vector<std::string>& argv, const EnvironmentChanges& environment, const double timeoutSeconds )
{
  return RunChildWithSignals( argv, {}, environment, timeoutSeconds );
}

ChildResult
RunChildWithSignals( const std::vector<std::string>& argv, const std::vector<ChildSignal>& signals, const EnvironmentChanges& environment,
                     const double timeoutSeconds )
{
  char outTemplate[] = "/tmp/plix-child-out-XXXXXX";
  char errTemplate[] = "/tmp/plix-child-err-XXXXXX";
  const int outFd = mkstemp( outTemplate );
  const int errFd = mkstemp( errTemplate );
  if ( outFd < 0 || errFd < 0 )
    throw std::runtime_error( "cannot create temporary files for child output" );

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init( &actions );
  posix_spawn_file_actions_addopen( &actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0 );
  posix_spawn_file_actions_adddup2( &actions, outFd, STDOUT_FILENO );
  posix_spawn_file_actions_adddup2( &actions, errFd, STDERR_FILENO );

  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment( environment );
  std::vector<char*> argPointers = PointerArray( args );
  std::vector<char*> envPointers = PointerArray( env );

  pid_t pid;
  const int status = posix_spawn( &pid, argPointers[0], &actions, nullptr, argPointers.data(), envPointers.data() );
  posix_spawn_file_actions_destroy( &actions );
  close( outFd );
  close( errFd );
  if ( status )
    throw std::runtime_error( "cannot start " + argv[0] );

  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>( timeoutSeconds );
  int waitStatus = 0;
  size_t nextSignal = 0;
  // Zero means that the child has not been reaped, so its process id cannot have passed to another
  // process when a signal is sent below.
  while ( waitpid( pid, &waitStatus, WNOHANG ) == 0 )
    {
      if ( nextSignal < signals.size() )
        {
          // Both streams, read afresh: they are files the child appends to.
          const std::string& text = signals[nextSignal].m_AfterText;
          // At most one signal goes out per round, and the search covers all output so far: a
          // second signal waiting for the same text follows about 5 ms later.
          if ( text.empty() || ( ReadWhole( outTemplate ) + ReadWhole( errTemplate ) ).find( text ) != std::string::npos )
            kill( pid, signals[nextSignal++].m_Signal );
        }
      if ( std::chrono::steady_clock::now() > deadline )
        {
          kill( pid, SIGKILL );
          waitpid( pid, &waitStatus, 0 );
          result.m_TimedOut = true;
          break;
        }
      std::this_thread::sleep_for( std::chrono::milliseconds( 5 ) );
    }

  if ( !result.m_TimedOut )
    RecordEnd( waitStatus, result );

  result.m_StdOut = ReadAndRemove( outTemplate );
  result.m_StdErr = ReadAndRemove( errTemplate );
  return result;
}

ChildResult
RunChildWithFileSizeLimit( const std::vector<std::string>& argv, const uint64_t maxFileBytes, const EnvironmentChanges& environment,
                           const double timeoutSeconds )
{
  return RunForkedChild( argv, environment, timeoutSeconds, [maxFileBytes]() {
    const struct rlimit limit = { static_cast<rlim_t>( maxFileBytes ), static_cast<rlim_t>( maxFileBytes ) };
    // An ignored signal stays ignored across execve, unlike one with a handler, so this setting
    // reaches the program.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    return !setrlimit( RLIMIT_FSIZE, &limit ) && !sigaction( SIGXFSZ, &ignore, nullptr );
  } );
}

ChildResult
RunChildUnprivileged( const std::vector<std::string>& argv, const EnvironmentChanges& environment, const double timeoutSeconds )
{
  if ( geteuid() )
    return RunChild( argv, environment, timeoutSeconds );
  // The groups first: once the user is dropped, they can no longer be changed.
  return RunForkedChild( argv, environment, timeoutSeconds,
                         []() { return !setgroups( 0, nullptr ) && !setgid( UnprivilegedId ) && !setuid( UnprivilegedId ); } );
}

void
GiveToUnprivilegedUser( const std::string& path )
{
  if ( geteuid() )
    return;
  if ( lchown( path.c_str(), UnprivilegedId, UnprivilegedId ) )
    throw std::runtime_error( "cannot give " + path + " to the unprivileged user" );
  // The path itself is handled above because the iterator lists only what lies below it. Neither
  // symlink_status nor the iterator's default follows symbolic links, so they do not lead out of
  // the tree.
  if ( std::filesystem::is_directory( std::filesystem::symlink_status( path ) ) )
    for ( const auto& entry : std::filesystem::recursive_directory_iterator( path ) )
      if ( lchown( entry.path().c_str(), UnprivilegedId, UnprivilegedId ) )
        throw std::runtime_error( "cannot give " + entry.path().string() + " to the unprivileged user" );
}

} // namespace Testing
} // namespace plix
