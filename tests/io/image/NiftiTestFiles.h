#pragma once

#include <tests/common/TemporaryDirectory.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// Stores a value at a byte offset of a header in either byte order, as crafted Analyze and NIfTI headers need.
template <class T>
inline void
StoreInByteOrder( std::string& header, const size_t offset, const T value, const bool bigEndian )
{
  char bytes[sizeof( T )];
  memcpy( bytes, &value, sizeof( T ) );
  if ( bigEndian )
    std::reverse( bytes, bytes + sizeof( T ) );
  memcpy( header.data() + offset, bytes, sizeof( T ) );
}

/// The header fields of a NIfTI-1 file that the tests vary; the defaults describe a valid little-endian single
/// file of 2 x 3 x 4 signed 16-bit voxels of 1 mm without any transform.
struct NiftiFields
{
  short m_Dim[8] = { 3, 2, 3, 4, 1, 1, 1, 1 };
  float m_Pixdim[8] = { 1, 1, 1, 1, 0, 0, 0, 0 };
  short m_Datatype = 4;
  short m_Bitpix = 16;
  short m_IntentCode = 0;
  float m_VoxOffset = 352;
  char m_XyztUnits = 2;
  short m_QformCode = 0;
  short m_SformCode = 0;
  /// quatern_b, c, d, qoffset_x, y, z.
  float m_Quatern[6] = { 0, 0, 0, 0, 0, 0 };
  float m_Srow[3][4] = { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 } };
  std::string m_Description;
  std::string m_Magic = std::string( "n+1\0", 4 );
  bool m_BigEndian = false;
};

/// The 352 bytes of header and empty extension flag, laid out by the published byte offsets.
inline std::string
MakeNiftiHeader( const NiftiFields& f )
{
  std::string header( 352, '\0' );
  const auto store = [&]( const size_t offset, const auto value ) { StoreInByteOrder( header, offset, value, f.m_BigEndian ); };

  store( 0, 348 );
  for ( int n = 0; n < 8; ++n )
    {
      store( 40 + 2 * n, f.m_Dim[n] );
      store( 76 + 4 * n, f.m_Pixdim[n] );
    }
  store( 68, f.m_IntentCode );
  store( 70, f.m_Datatype );
  store( 72, f.m_Bitpix );
  store( 108, f.m_VoxOffset );
  header[123] = f.m_XyztUnits;
  header.replace( 148, std::min<size_t>( f.m_Description.size(), 80 ), f.m_Description.substr( 0, 80 ) );
  store( 252, f.m_QformCode );
  store( 254, f.m_SformCode );
  for ( int n = 0; n < 6; ++n )
    store( 256 + 4 * n, f.m_Quatern[n] );
  for ( int row = 0; row < 3; ++row )
    for ( int n = 0; n < 4; ++n )
      store( 280 + 16 * row + 4 * n, f.m_Srow[row][n] );
  header.replace( 344, 4, f.m_Magic.substr( 0, 4 ) );
  return header;
}

/// Signed 16-bit voxel values 0, 1, 2, ... in the file's byte order.
inline std::string
MakeShortData( const size_t count, const bool bigEndian )
{
  std::string data( 2 * count, '\0' );
  for ( size_t n = 0; n < count; ++n )
    {
      const short value = static_cast<short>( n );
      memcpy( data.data() + 2 * n, &value, 2 );
      if ( bigEndian )
        std::swap( data[2 * n], data[2 * n + 1] );
    }
  return data;
}

} // namespace Testing
} // namespace plix
