#pragma once

#include <system/CompressedStreamReaderBase.h>

#include <cstdio>
#include <string>

namespace plix
{

/// Reader of an uncompressed file.
class CompressedStream::File : public CompressedStream::ReaderBase
{
public:
  /// Throws plix::Exception when the file cannot be opened.
  explicit File( const std::string& filename );
  ~File() override;

  void Close() override;
  void Rewind() override;
  int64_t Seek( const int64_t offset, const int whence ) override;
  ssize_t Read( void* data, const size_t size, const size_t count ) override;
  bool Get( char& c ) override;
  int64_t Tell() const override;
  bool Feof() const override;

private:
  FILE* m_File;
};

} // namespace plix
