#include <tests/common/ChildProcess.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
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
  std::vector<char*> pointers;
  for ( auto& s : strings )
    pointers.push_back( s.data() );
  pointers.push_back( nullptr );
  return pointers;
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
  while ( waitpid( pid, &waitStatus, WNOHANG ) == 0 )
    {
      if ( nextSignal < signals.size() )
        {
          // Both streams, read afresh: they are files the child appends to.
          const std::string& text = signals[nextSignal].m_AfterText;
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
    {
      if ( WIFEXITED( waitStatus ) )
        result.m_ExitCode = WEXITSTATUS( waitStatus );
      else if ( WIFSIGNALED( waitStatus ) )
        result.m_Signal = WTERMSIG( waitStatus );
    }

  result.m_StdOut = ReadAndRemove( outTemplate );
  result.m_StdErr = ReadAndRemove( errTemplate );
  return result;
}

} // namespace Testing
} // namespace plix
