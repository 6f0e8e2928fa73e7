#pragma once

#include <system/CompressedStreamReaderBase.h>

#include <cstdio>
#include <string>

namespace plix
{

/// Reader of a bzip2 file through libbz2. It cannot rewind; a read error ends the program.
class CompressedStream::BZip2 : public CompressedStream::ReaderBase
{
public:
  /// A file that cannot be opened gives a message and plix::ExitException(1).
  explicit BZip2( const std::string& filename );
  ~BZip2() override;

  void Close() override;

  /// Not possible: message and plix::ExitException(1).
  void Rewind() override;

  /// A corrupt stream gives a message and plix::ExitException(1).
  ssize_t Read( void* data, const size_t size, const size_t count ) override;

  bool Get( char& c ) override;
  int64_t Tell() const override;
  bool Feof() const override;

private:
  FILE* m_File;

  /// The library's stream handle (BZFILE), kept opaque so its header stays out of this one.
  void* m_BzFile;

  /// Status of the last library call; the end of the stream once it equals BZ_STREAM_END.
  int m_BzError;
};

} // namespace plix
