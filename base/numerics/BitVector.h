#pragma once

#include <system/SmartPointer.h>

#include <cstddef>

namespace plix
{

/// Packed bits, least significant bit of each byte first. The object always owns its bytes (array new).
class BitVector
{
public:
  typedef BitVector Self;
  typedef SmartPointer<Self> SmartPtr;

  /// All bits set when initial is true, else all cleared.
  explicit BitVector( const size_t size, const bool initial = false );

  /// Takes over a buffer of (size + 7) / 8 bytes allocated with array new; contents as they are.
  BitVector( const size_t size, unsigned char* const bitSet );

  ~BitVector();

  BitVector( const BitVector& ) = delete;
  BitVector& operator=( const BitVector& ) = delete;

  /// A copy (allocated with new) of all bytes; its bit count is 8 times the byte count.
  BitVector* Clone() const;

  /// Set every byte to 255, including the unused bits of the last byte.
  void Set();

  void Set( const size_t pos, const bool val = true )
  {
    if ( val )
      m_BitVector[pos / 8] |= Mask( pos );
    else
      m_BitVector[pos / 8] &= ~Mask( pos );
  }

  /// Every byte to 255 when value is true, else to 0.
  void Reset( const bool value = false );

  void Reset( const size_t pos ) { m_BitVector[pos / 8] &= ~Mask( pos ); }

  /// Invert every byte.
  void Flip();

  void Flip( const size_t pos ) { m_BitVector[pos / 8] ^= Mask( pos ); }

  bool operator[]( const size_t pos ) const { return ( m_BitVector[pos / 8] & Mask( pos ) ) != 0; }

  const unsigned char* GetBitVector() const { return m_BitVector; }

private:
  static unsigned char Mask( const size_t pos ) { return static_cast<unsigned char>( 1u << ( pos % 8 ) ); }

  unsigned char* m_BitVector;
  size_t m_Size;
};

} // namespace plix
