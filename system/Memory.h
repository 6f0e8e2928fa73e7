#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace plix
{

/// Heap blocks handed between typed arrays, readers and callers, and byte-level helpers.
namespace Memory
{

/// Smallest power of two not below n; 1 for 0.
size_t GetNextPowerOfTwo( size_t n );

/// The value with its bytes in reverse order.
template <class T>
T
ByteSwap( T value )
{
  static_assert( std::is_trivially_copyable_v<T> );
  unsigned char bytes[sizeof( T )];
  memcpy( bytes, &value, sizeof( T ) );
  std::reverse( bytes, bytes + sizeof( T ) );
  memcpy( &value, bytes, sizeof( T ) );
  return value;
}

/// Bytes in use as tracked by the system; this platform tracks none, so always 0.
size_t Used();

/// Print the bytes in use, with an optional label.
void Info( const char* label = nullptr );

/// Print the change of the bytes in use since an earlier Used().
void Diff( const size_t before, const char* label );

/// Blocks on the C heap: no constructors run, contents uninitialised.
namespace ArrayC
{

/// count elements of T, or null when the allocation fails or the byte count does not fit a size_t.
template <class T>
T*
Allocate( const size_t count )
{
  if ( count > std::numeric_limits<size_t>::max() / sizeof( T ) )
    return nullptr;
  return static_cast<T*>( malloc( count * sizeof( T ) ) );
}

/// Release a block from Allocate; null is allowed.
template <class T>
void
Delete( T* const array )
{
  free( const_cast<std::remove_const_t<T>*>( array ) );
}

/// Release function handed to a typed array together with a block from Allocate.
inline void
DeleteWrapper( void* const array )
{
  free( array );
}

} // namespace ArrayC

/// Blocks allocated with array new.
namespace ArrayCXX
{

/// Release function handed to a typed array together with a block from new T[]; nothing for null.
template <class T>
void
DeleteWrapper( void* const array )
{
  delete[] static_cast<T*>( array );
}

} // namespace ArrayCXX

} // namespace Memory

} // namespace plix
