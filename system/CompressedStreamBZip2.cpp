/*
 * Decompresses a bzip2 file from front to back through libbz2. The constructor stacks the
 * library's handle on a C stream, Read pulls data through that handle, and Close releases both.
 * The status left by the last read steers what follows: once it marks the stream end, Feof is true
 * and further reads deliver nothing.
 */
#include <system/CompressedStreamBZip2.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <bzlib.h>

namespace plix
{

CompressedStream::BZip2::BZip2( const std::string& filename )
    : m_File( fopen( filename.c_str(), "rb" ) ), m_BzFile( nullptr ), m_BzError( BZ_OK )
{
  if ( m_File )
    m_BzFile = BZ2_bzReadOpen( &m_BzError, m_File, 0, 0, nullptr, 0 );

  // Covers both a failed fopen and a refusal by libbz2. The stream is closed by hand since no
  // destructor runs for a constructor that throws.
  if ( !m_BzFile )
    {
      if ( m_File )
        fclose( m_File );
      StdErr << "ERROR: CompressedStream::BZip2 could not open file '" << filename << "'\n";
      throw ExitException( 1 );
    }
}

CompressedStream::BZip2::~BZip2() { this->Close(); }

void
CompressedStream::BZip2::Close()
{
  if ( m_BzFile )
    {
      int error = BZ_OK;
      // The handle still refers to m_File, and closing it leaves that stream open, so fclose must
      // come second.
      BZ2_bzReadClose( &error, m_BzFile );
      m_BzFile = nullptr;
      fclose( m_File );
      m_File = nullptr;
    }
}

void
CompressedStream::BZip2::Rewind()
{
  RewindNotPossible( "BZip2" );
}

ssize_t
CompressedStream::BZip2::Read( void* data, const size_t size, const size_t count )
{
  const ssize_t total = TransferInChunks( size * count, [&]( const size_t offset, const size_t chunk ) -> ssize_t {
    // The library refuses any read after the end of the stream; that is simply no more data.
    if ( m_BzError == BZ_STREAM_END )
      return 0;
    const int n = BZ2_bzRead( &m_BzError, m_BzFile, static_cast<char*>( data ) + offset, static_cast<int>( chunk ) );
    if ( m_BzError < 0 )
      {
        StdErr << "BZ2_bzRead() returned error " << m_BzError << "\n";
        throw ExitException( 1 );
      }
    return n;
  } );
  m_BytesRead += total;
  // Whole items only: 10 bytes at size 4 give 2, though m_BytesRead grows by 10.
  return size ? total / size : 0;
}

bool
CompressedStream::BZip2::Get( char& c )
{
  return !this->Feof() && this->Read( &c, 1, 1 ) == 1;
}

int64_t
CompressedStream::BZip2::Tell() const
{
  return m_BytesRead;
}

bool
CompressedStream::BZip2::Feof() const
{
  return m_BzError == BZ_STREAM_END;
}

} // namespace plix
