/*
 * Text collects in m_Buffer without a terminator, m_Length alone marking its end, and WriteTo
 * sends it out. The number methods produce digits from the lowest up and let AppendReversed turn
 * them round.
 */
#include <system/SignalSafeText.h>

#include <cstdint>

#include <unistd.h>

namespace plix
{

SignalSafeText&
SignalSafeText::Append( const char* text )
{
  while ( *text && m_Length < sizeof( m_Buffer ) )
    m_Buffer[m_Length++] = *text++;
  return *this;
}

SignalSafeText&
SignalSafeText::AppendDecimal( long long value )
{
  char digits[24];
  size_t n = 0;
  const bool negative = value < 0;
  // Negated as unsigned, since the smallest long long has no positive counterpart.
  unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>( value ) : value;
  // Runs at least once, so that 0 gives "0".
  do
    {
      digits[n++] = static_cast<char>( '0' + magnitude % 10 );
      magnitude /= 10;
  } while ( magnitude );
  if ( negative )
    digits[n++] = '-';
  return this->AppendReversed( digits, n );
}

SignalSafeText&
SignalSafeText::AppendPointer( const void* pointer )
{
  uintptr_t value = reinterpret_cast<uintptr_t>( pointer );
  if ( !value )
    return this->Append( "(nil)" );
  // Two hex digits a byte, plus "0x"; 0x1f is stored as "f1x0".
  char digits[2 * sizeof( value ) + 2];
  size_t n = 0;
  while ( value )
    {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    }
  digits[n++] = 'x';
  digits[n++] = '0';
  return this->AppendReversed( digits, n );
}

void
SignalSafeText::WriteTo( const int fd ) const
{
  size_t written = 0;
  while ( written < m_Length )
    {
      // A call may take only part of the text; the next round sends the rest.
      const ssize_t result = write( fd, m_Buffer + written, m_Length - written );
      if ( result <= 0 )
        return;
      written += static_cast<size_t>( result );
    }
}

SignalSafeText&
SignalSafeText::AppendReversed( const char* digits, size_t n )
{
  while ( n && m_Length < sizeof( m_Buffer ) )
    m_Buffer[m_Length++] = digits[--n];
  return *this;
}

} // namespace plix
