/*
 * Runs a decompression program as a child process and reads its standard output as a C stream. The
 * constructor builds the argument vector and spawns the child; Read and Get consume the pipe, and
 * the child is reaped either by Read at the end of the output or by Close. m_Child tells whether
 * it is still to be waited for, and the stored result answers later calls.
 */
#include <system/CompressedStreamPipe.h>

#include <system/Console.h>
#include <system/Exception.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plix
{

namespace
{

/// Start the program with its standard output on a new pipe, which becomes the output stream; 0, or the
/// system error number.
int
SpawnWithOutputPipe( const std::vector<const char*>& argv, pid_t& child, FILE*& output )
{
  int fds[2];
  // Close-on-exec keeps stray copies of both ends out of the child and out of programs that other
  // threads start. A leftover write end elsewhere would hold back the end of file.
  if ( pipe2( fds, O_CLOEXEC ) )
    return errno;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init( &actions );
  // The duplicate does not inherit close-on-exec, so standard output survives in the started
  // program.
  posix_spawn_file_actions_adddup2( &actions, fds[1], STDOUT_FILENO );

  // The child must die quietly when the reader closes the pipe early, whatever this process does with SIGPIPE,
  // and must not inherit a worker thread's blocked signals.
  posix_spawnattr_t attributes;
  posix_spawnattr_init( &attributes );
  sigset_t defaults;
  sigemptyset( &defaults );
  sigaddset( &defaults, SIGPIPE );
  posix_spawnattr_setsigdefault( &attributes, &defaults );
  sigset_t noneBlocked;
  sigemptyset( &noneBlocked );
  posix_spawnattr_setsigmask( &attributes, &noneBlocked );
  posix_spawnattr_setflags( &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK );

  const int status = posix_spawnp( &child, argv[0], &actions, &attributes, const_cast<char* const*>( argv.data() ), environ );
  posix_spawn_file_actions_destroy( &actions );
  posix_spawnattr_destroy( &attributes );
  // The parent has to drop its write end, or its own reads would never see the end of the output.
  close( fds[1] );
  if ( status )
    {
      close( fds[0] );
      return status;
    }

  output = fdopen( fds[0], "r" );
  if ( !output )
    {
      const int error = errno;
      close( fds[0] );
      // With the read end closed first, a child still writing gets SIGPIPE and ends, so this wait
      // does not hang on a full pipe.
      waitpid( child, nullptr, 0 );
      return error;
    }
  return 0;
}

} // namespace

CompressedStream::Pipe::Pipe( const std::string& filename, const char* const* command )
    : m_Pipe( nullptr ), m_Child( -1 ), m_ProgramSucceeded( false ), m_Filename( filename ), m_Program( command[0] )
{
  // A name beginning with '-' would be taken for an option.
  const std::string argument = filename.starts_with( '-' ) ? "./" + filename : filename;

  std::vector<const char*> argv;
  for ( const char* const* word = command; *word; ++word )
    argv.push_back( *word );
  // For "a.xz" the vector becomes xz, -cd, a.xz, null. It only borrows the strings, so argument
  // must outlive the spawn call.
  argv.push_back( argument.c_str() );
  argv.push_back( nullptr );

  const int error = SpawnWithOutputPipe( argv, m_Child, m_Pipe );
  if ( error )
    {
      m_Child = -1;
      StdErr << "ERROR: could not start decompression program '" << m_Program << "' for file '" << filename << "' (errno " << error
             << ")\nSystem message: " << strerror( error ) << "\n";
      throw Exception( "could not start decompression program '" + m_Program + "' for file '" + filename + "'" );
    }
}

CompressedStream::Pipe::~Pipe() { this->Close(); }

void
CompressedStream::Pipe::Close()
{
  if ( m_Pipe )
    {
      // Must precede the wait: a child blocked on a full pipe would not exit while the read end
      // stays open.
      fclose( m_Pipe );
      m_Pipe = nullptr;
    }
  this->WaitForProgram();
}

bool
CompressedStream::Pipe::WaitForProgram()
{
  if ( m_Child > 0 )
    {
      int status = 0;
      while ( waitpid( m_Child, &status, 0 ) < 0 && errno == EINTR )
        {}
      // Marks the child as reaped, so a second call skips waitpid and returns the stored result.
      m_Child = -1;
      m_ProgramSucceeded = WIFEXITED( status ) && WEXITSTATUS( status ) == 0;
    }
  return m_ProgramSucceeded;
}

void
CompressedStream::Pipe::Rewind()
{
  RewindNotPossible( "Pipe" );
}

ssize_t
CompressedStream::Pipe::Read( void* data, const size_t size, const size_t count )
{
  const size_t items = this->ReadFromStream( m_Pipe, data, size, count );
  // A short count alone may also be a read error; only the end of the output makes it right to
  // wait for the exit status.
  if ( items < count && feof( m_Pipe ) )
    {
      // Taken before WaitForProgram clears m_Child, so repeated reads at the end print the message
      // once. They still return -1, even if this call delivered some items.
      const bool firstTimeAtEnd = ( m_Child > 0 );
      if ( !this->WaitForProgram() )
        {
          if ( firstTimeAtEnd )
            StdErr << "ERROR: decompression program '" << m_Program << "' failed on file '" << m_Filename << "'\n";
          return -1;
        }
    }
  return items;
}

bool
CompressedStream::Pipe::Get( char& c )
{
  return this->GetFromStream( m_Pipe, c );
}

int64_t
CompressedStream::Pipe::Tell() const
{
  return m_BytesRead;
}

bool
CompressedStream::Pipe::Feof() const
{
  return feof( m_Pipe );
}

} // namespace plix
