/*
 * Rounds sizes up to powers of two and prints memory use, with Info and Diff both drawing on Used.
 */
#include <system/Memory.h>

#include <cstdio>

namespace plix
{

namespace Memory
{

size_t
GetNextPowerOfTwo( size_t n )
{
  if ( !n )
    return 1;

  // Starting from n - 1 preserves exact powers: 8 becomes 7 and returns 8, while 9 becomes 8,
  // fills to 15 and returns 16.
  --n;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  n |= n >> 32;
  return n + 1;
}

size_t
Used()
{
  return 0;
}

void
Info( const char* label )
{
  if ( label )
    printf( "%d bytes in use %s\n", static_cast<int>( Used() ), label );
  else
    printf( "%d bytes in use.\n", static_cast<int>( Used() ) );
}

void
Diff( const size_t before, const char* label )
{
  const long long difference = static_cast<long long>( Used() ) - static_cast<long long>( before );
  if ( difference < 0 )
    printf( "%s freed %d bytes.\n", label, static_cast<int>( -difference ) );
  else
    printf( "%s allocated %d bytes.\n", label, static_cast<int>( difference ) );
}

} // namespace Memory

} // namespace plix
