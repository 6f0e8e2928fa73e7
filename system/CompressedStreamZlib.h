#pragma once

#include <system/CompressedStreamReaderBase.h>

#include <string>

#include <zlib.h>

namespace plix
{

/// Reader of a gzip file through zlib.
class CompressedStream::Zlib : public CompressedStream::ReaderBase
{
public:
  /// Throws plix::Exception when the file cannot be opened.
  explicit Zlib( const std::string& filename );
  ~Zlib() override;

  void Close() override;
  void Rewind() override;

  /// zlib's own seek; the new position, -1 on failure (zlib cannot seek from the end).
  int64_t Seek( const int64_t offset, const int whence ) override;

  /// A corrupt stream gives a message on the error console and a negative result.
  ssize_t Read( void* data, const size_t size, const size_t count ) override;

  bool Get( char& c ) override;
  int64_t Tell() const override;
  bool Feof() const override;

  /// Write a buffer to a gzip file in pieces small enough for zlib's int lengths. Returns the bytes written:
  /// fewer than asked after a failed write, or zlib's negative result.
  static ssize_t StaticSafeWrite( gzFile file, const void* data, const size_t nbytes );

private:
  gzFile m_GzFile;
  std::string m_Filename;
};

} // namespace plix
