#pragma once

#include <system/CompressedStreamReaderBase.h>

#include <cstdio>
#include <string>

#include <sys/types.h>

namespace plix
{

/// Reader of the output of a decompression program run on a file.
///
/// The program is started with an argument vector, never through a shell, so no file name can change what
/// runs. It cannot rewind. When the output ends, the program's exit status is checked, so a damaged file is
/// an error rather than silently short data.
class CompressedStream::Pipe : public CompressedStream::ReaderBase
{
public:
  /// Start the program (its name and options, null-terminated) with the file name as one more argument.
  /// When it cannot be started: a message on the error console and plix::Exception.
  Pipe( const std::string& filename, const char* const* command );
  ~Pipe() override;

  /// Close the pipe and wait for the program; one still writing ends on the closed pipe.
  void Close() override;

  /// Not possible: message and plix::ExitException(1).
  void Rewind() override;

  /// At the end of the output, a negative result when the program failed.
  ssize_t Read( void* data, const size_t size, const size_t count ) override;

  bool Get( char& c ) override;
  int64_t Tell() const override;
  bool Feof() const override;

private:
  /// Wait for the program once; true when it ended with exit code 0.
  bool WaitForProgram();

  FILE* m_Pipe;
  pid_t m_Child;
  bool m_ProgramSucceeded;
  std::string m_Filename;
  std::string m_Program;
};

} // namespace plix
