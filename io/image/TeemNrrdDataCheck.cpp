#include <io/image/TeemNrrdDataCheck.h>

#include <system/Console.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include <sys/stat.h>

#include <bzlib.h>
#include <zlib.h>

namespace plix
{

namespace
{

/// Decompresses gzip data from the file's current position, discarding them, until wanted bytes arrived or the data
/// end or break off; returns the bytes that arrived. The data may be several gzip members one after the other (as
/// concatenated and block-compressing gzip writers leave them), which Teem reads as one stream, as gzip -d does.
/// Bytes after a member that start no further member (zero padding, garbage) hold data for neither; Teem would take
/// them as raw data when the members hold too few, as it takes zlib-wrapped data for raw data, so only gzip members
/// count.
uint64_t
CountTeemNrrdGzipBytes( FILE* const file, const uint64_t wanted )
{
  z_stream stream = {};
  // 16 more window bits accept the gzip wrapping alone.
  if ( inflateInit2( &stream, MAX_WBITS + 16 ) != Z_OK )
    return 0;

  std::vector<unsigned char> input( 1 << 16 ), output( 1 << 16 );
  uint64_t arrived = 0;
  int status = Z_OK;
  while ( arrived < wanted && status == Z_OK )
    {
      if ( !stream.avail_in )
        {
          stream.next_in = input.data();
          stream.avail_in = static_cast<uInt>( fread( input.data(), 1, input.size(), file ) );
          if ( !stream.avail_in )
            break;
        }
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>( output.size() );
      status = inflate( &stream, Z_NO_FLUSH );
      arrived += output.size() - stream.avail_out;
      // The next member, if any, starts where this one ended.
      if ( status == Z_STREAM_END )
        status = inflateReset( &stream );
    }
  inflateEnd( &stream );
  return arrived;
}

/// The same for bzip2 data.
uint64_t
CountTeemNrrdBzip2Bytes( FILE* const file, const uint64_t wanted )
{
  int status = BZ_OK;
  BZFILE* const stream = BZ2_bzReadOpen( &status, file, 0, 0, nullptr, 0 );
  if ( status != BZ_OK )
    {
      BZ2_bzReadClose( &status, stream );
      return 0;
    }

  std::vector<char> output( 1 << 16 );
  uint64_t arrived = 0;
  while ( arrived < wanted && status == BZ_OK )
    {
      const int got = BZ2_bzRead( &status, stream, output.data(), static_cast<int>( output.size() ) );
      if ( got > 0 )
        arrived += static_cast<uint64_t>( got );
    }
  BZ2_bzReadClose( &status, stream );
  return arrived;
}

} // namespace

TeemNrrdDataCheck::TeemNrrdDataCheck( const std::string& path, const Nrrd& header, const NrrdIoState& ioState )
{
  FILE* const dataFile = ioState.dataFile;
  if ( !dataFile )
    {
      ReportSeveralDataFiles( path );
      return;
    }

  struct stat status;
  if ( fstat( fileno( dataFile ), &status ) || !S_ISREG( status.st_mode ) )
    {
      StdErr << "ERROR: the data of NRRD file " << path << " are not in a regular file\n";
      return;
    }
  const long position = ftell( dataFile );
  const uint64_t fileBytes = static_cast<uint64_t>( status.st_size );
  m_AvailableBytes = ( position >= 0 && static_cast<uint64_t>( position ) < fileBytes ) ? fileBytes - position : 0;

  const uint64_t elements = nrrdElementNumber( &header );
  if ( __builtin_mul_overflow( elements, static_cast<uint64_t>( nrrdElementSize( &header ) ), &m_NeededBytes ) )
    m_NeededBytes = std::numeric_limits<uint64_t>::max();

  const NrrdEncoding* const encoding = ioState.encoding;
  bool fits = false;
  if ( encoding == nrrdEncodingRaw )
    fits = m_NeededBytes <= ( ioState.byteSkip < 0 ? fileBytes : m_AvailableBytes );
  else if ( encoding == nrrdEncodingAscii )
    fits = elements <= m_AvailableBytes; // every value takes at least one character
  else if ( encoding == nrrdEncodingHex )
    fits = m_NeededBytes <= m_AvailableBytes / 2;
  else if ( encoding == nrrdEncodingGzip || encoding == nrrdEncodingBzip2 )
    {
      // Compressed data are counted by decompressing them: a ratio bound would be too loose for long runs of one value,
      // and data that break off would reach Teem. The byte skip applies to the decompressed bytes.
      const uint64_t skip = static_cast<uint64_t>( std::max<long>( ioState.byteSkip, 0 ) );
      const uint64_t wanted
          = ( m_NeededBytes > std::numeric_limits<uint64_t>::max() - skip ) ? std::numeric_limits<uint64_t>::max() : m_NeededBytes + skip;
      fits = wanted
             <= ( encoding == nrrdEncodingGzip ? CountTeemNrrdGzipBytes( dataFile, wanted ) : CountTeemNrrdBzip2Bytes( dataFile, wanted ) );
    }
  else
    {
      StdErr << "ERROR: NRRD file " << path << " uses the " << encoding->name << " encoding, whose data are not read\n";
      return;
    }
  m_Status = fits ? STATUS_FITS : STATUS_TOO_SHORT;
}

void
TeemNrrdDataCheck::ReportSeveralDataFiles( const std::string& path )
{
  StdErr << "ERROR: NRRD file " << path << " spreads its data over several data files; only a single data file is read\n";
}

} // namespace plix
