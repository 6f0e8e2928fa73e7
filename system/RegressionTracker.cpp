/*
 * Records checksums to a file or compares them with recorded ones, the mode being fixed at
 * construction by whether the file can be opened for reading. Values are matched purely by
 * position, so both runs must make their CompareChecksum calls in the same order.
 */
#include <system/RegressionTracker.h>

#include <system/Console.h>

#include <cstdint>
#include <cstdlib>

namespace plix
{

RegressionTracker::RegressionTracker() : m_File( nullptr ), m_WriteMode( false )
{
  const char* path = getenv( "PLIX_RTRACKER" );
  if ( !path )
    return;

  m_File = fopen( path, "r" );
  if ( !m_File )
    {
      m_File = fopen( path, "w" );
      // Set even if creating the file failed; the null m_File then turns comparisons off.
      m_WriteMode = true;
    }
}

RegressionTracker::~RegressionTracker()
{
  if ( m_File )
    fclose( m_File );
}

namespace
{

/// For each byte, the checksum so far rotated right by 8 bits, XOR the byte.
uint32_t
Checksum( const unsigned char* data, const size_t nbytes )
{
  uint32_t checksum = 0;
  // The rotation makes byte order count: bytes 1, 2 give 0x01000002, but 2, 1 give 0x02000001.
  for ( size_t i = 0; i < nbytes; ++i )
    checksum = ( ( checksum >> 8 ) | ( checksum << 24 ) ) ^ data[i];
  return checksum;
}

} // namespace

void
RegressionTracker::CompareChecksum( const unsigned char* data, const size_t nbytes )
{
  if ( !m_File )
    return;

  const uint32_t checksum = Checksum( data, nbytes );
  if ( m_WriteMode )
    {
      fprintf( m_File, "%u\n", checksum );
      return;
    }

  unsigned stored = 0;
  if ( fscanf( m_File, "%20u", &stored ) != 1 )
    this->Trap();
  else if ( stored != checksum )
    this->Trap();
}

void
RegressionTracker::Trap()
{
  StdErr << "Detected regression divergence.\n";
}

} // namespace plix
