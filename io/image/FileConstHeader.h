#pragma once

#include <system/Memory.h>

#include <cstddef>
#include <cstring>

namespace plix
{

/// Read access to the fields of a fixed-layout binary header, by byte offset and in either byte order.
///
/// Fields need not be aligned: every value is copied out byte by byte. The view neither owns nor checks the
/// buffer; callers keep every offset plus field size within it.
class FileConstHeader
{
public:
  /// With swap set, every multi-byte value is stored in the byte order opposite to the machine's.
  FileConstHeader( const void* const header, const bool swap ) : m_ConstHeader( static_cast<const char*>( header ) ), m_Swap( swap ) {}

  template <class T> T GetField( const size_t offset ) const
  {
    T value;
    memcpy( &value, m_ConstHeader + offset, sizeof( T ) );
    return m_Swap ? Memory::ByteSwap( value ) : value;
  }

  /// count consecutive values, each swapped on its own.
  template <class T> void GetArray( T* const target, const size_t offset, const size_t count = 1 ) const
  {
    for ( size_t i = 0; i < count; ++i )
      target[i] = this->GetField<T>( offset + i * sizeof( T ) );
  }

  /// With length 0 the text up to and including its terminator; otherwise at most length bytes, zero-filled
  /// after a terminator but not terminated when the field is full, so the target needs length + 1 bytes with
  /// a zero at the end.
  char* GetFieldString( const size_t offset, char* const target, const size_t length = 0 ) const
  {
    if ( !length )
      return strcpy( target, m_ConstHeader + offset );

    const char* const field = m_ConstHeader + offset;
    const size_t used = strnlen( field, length );
    memcpy( target, field, used );
    memset( target + used, 0, length - used );
    return target;
  }

  /// Byte comparison of length bytes, zero bytes included.
  bool CompareFieldStringN( const size_t offset, const char* const text, const size_t length ) const
  {
    return !memcmp( m_ConstHeader + offset, text, length );
  }

private:
  const char* m_ConstHeader;

protected:
  bool m_Swap;
};

} // namespace plix
