/*
 * Keeps bits packed in a byte array and records its size in bytes only, so the exact bit count
 * given at construction is not kept.
 */
#include <base/numerics/BitVector.h>

#include <system/Memory.h>

#include <cstring>

namespace plix
{

// Rounds up to whole bytes: 10 bits take ( 10 + 7 ) / 8 = 2 bytes.
BitVector::BitVector( const size_t size, const bool initial )
    : m_BitVector( new unsigned char[( size + 7 ) / 8] ), m_Size( ( size + 7 ) / 8 )
{
  this->Reset( initial );
}

BitVector::BitVector( const size_t size, unsigned char* const bitSet ) : m_BitVector( bitSet ), m_Size( ( size + 7 ) / 8 ) {}

BitVector::~BitVector() { Memory::ArrayCXX::DeleteWrapper<unsigned char>( m_BitVector ); }

BitVector*
BitVector::Clone() const
{
  unsigned char* bytes = new unsigned char[m_Size];
  memcpy( bytes, m_BitVector, m_Size );
  // The new object takes over the buffer; 2 bytes are passed as 16 bits, which round back to 2
  // bytes.
  return new BitVector( 8 * m_Size, bytes );
}

void
BitVector::Set()
{
  memset( m_BitVector, 255, m_Size );
}

void
BitVector::Reset( const bool value )
{
  memset( m_BitVector, value ? 255 : 0, m_Size );
}

void
BitVector::Flip()
{
  // The operator ~ yields an int, hence the cast back to a byte.
  for ( size_t i = 0; i < m_Size; ++i )
    m_BitVector[i] = static_cast<unsigned char>( ~m_BitVector[i] );
}

} // namespace plix
