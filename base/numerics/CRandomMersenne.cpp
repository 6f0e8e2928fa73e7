/*
 * Seeds a 624-word state, then hands out one tempered word per call and regenerates the whole
 * state when the words run out.
 */
#include <base/numerics/CRandomMersenne.h>

namespace plix
{

CRandomMersenne::CRandomMersenne( const int seed )
{
  m_State[0] = static_cast<uint32_t>( seed );
  for ( int i = 1; i < StateSize; ++i )
    m_State[i] = 1812433253u * ( m_State[i - 1] ^ ( m_State[i - 1] >> 30 ) ) + static_cast<uint32_t>( i );
  // Marks every word as used, so the first NextOutput calls Twist before it reads any.
  m_Index = StateSize;

  for ( int i = 0; i < 37; ++i )
    this->NextOutput();
}

void
CRandomMersenne::Twist()
{
  constexpr uint32_t upperMask = 0x80000000u;
  constexpr uint32_t lowerMask = 0x7fffffffu;
  constexpr uint32_t matrixA = 0x9908b0dfu;

  for ( int i = 0; i < StateSize; ++i )
    {
      const uint32_t y = ( m_State[i] & upperMask ) | ( m_State[( i + 1 ) % StateSize] & lowerMask );
      // The update is in place and depends on the loop order: from i = 227 on, ( i + 397 ) % 624
      // wraps to words already renewed in this pass.
      m_State[i] = m_State[( i + ShiftSize ) % StateSize] ^ ( y >> 1 ) ^ ( ( y & 1u ) ? matrixA : 0u );
    }
  m_Index = 0;
}

uint32_t
CRandomMersenne::NextOutput()
{
  if ( m_Index >= StateSize )
    this->Twist();

  uint32_t y = m_State[m_Index++];
  // Tempering changes only the local copy, never the state.
  y ^= y >> 11;
  y ^= ( y << 7 ) & 0x9d2c5680u;
  y ^= ( y << 15 ) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

} // namespace plix
