#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace plix
{
namespace Testing
{

/// Builds Siemens CSA header blocks byte by byte, so that tests can also write what no scanner writes: wrong
/// counts, huge lengths, names without a terminator, blocks cut short.
class CSABlockBuilder
{
public:
  /// With signature, "SV10", 4 unused bytes, the tag count and 4 unused bytes; without, the tag count and 4
  /// unused bytes.
  CSABlockBuilder( const bool signature, const uint32_t tagCount )
  {
    if ( signature )
      {
        m_Bytes = "SV10";
        AppendU32( 0x01020304 );
      }
    AppendU32( tagCount );
    AppendU32( 77 );
  }

  /// A tag record; the name is cut or zero-padded to its 64 bytes.
  CSABlockBuilder& Tag( const std::string& name, const uint32_t itemCount )
  {
    std::string field( 64, '\0' );
    memcpy( field.data(), name.data(), std::min<size_t>( name.size(), 64 ) );
    m_Bytes += field;
    m_Bytes += std::string( 12, 'x' );
    AppendU32( itemCount );
    AppendU32( 77 );
    return *this;
  }

  /// An item of the data's own length, padded to a multiple of 4.
  CSABlockBuilder& Item( const std::string& data ) { return ItemWithLength( static_cast<uint32_t>( data.size() ), data ); }

  /// An item header recording any length, followed by the data as given and its padding to a multiple of 4.
  CSABlockBuilder& ItemWithLength( const uint32_t length, const std::string& data )
  {
    for ( int word = 0; word < 4; ++word )
      AppendU32( word == 2 ? 77 : length );
    m_Bytes += data;
    m_Bytes += std::string( ( 4 - data.size() % 4 ) % 4, '\0' );
    return *this;
  }

  CSABlockBuilder& Append( const std::string& bytes )
  {
    m_Bytes += bytes;
    return *this;
  }

  const std::string& Bytes() const { return m_Bytes; }

private:
  void AppendU32( const uint32_t value )
  {
    for ( int byte = 0; byte < 4; ++byte )
      m_Bytes += static_cast<char>( ( value >> ( 8 * byte ) ) & 0xff );
  }

  std::string m_Bytes;
};

} // namespace Testing
} // namespace plix
