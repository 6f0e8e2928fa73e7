#pragma once

#include <io/image/FileConstHeader.h>

#include <system/Memory.h>

#include <cstddef>
#include <cstring>

namespace plix
{

/// Write access to the fields of a fixed-layout binary header, in the byte order chosen at construction; every
/// read operation of the constant view works on the same buffer.
class FileHeader : public FileConstHeader
{
public:
  FileHeader( void* const header, const bool swap ) : FileConstHeader( header, swap ), m_Header( static_cast<char*>( header ) ) {}

  template <class T> void StoreField( const size_t offset, T value )
  {
    if ( m_Swap )
      value = Memory::ByteSwap( value );
    memcpy( m_Header + offset, &value, sizeof( T ) );
  }

  /// With length 0 the whole text and its terminator; otherwise exactly length bytes: the text, zero-filled
  /// after it, without a terminator when it fills the field.
  void StoreFieldString( const size_t offset, const char* const text, const size_t length = 0 )
  {
    if ( length )
      strncpy( m_Header + offset, text, length );
    else
      strcpy( m_Header + offset, text );
  }

private:
  char* m_Header;
};

} // namespace plix
