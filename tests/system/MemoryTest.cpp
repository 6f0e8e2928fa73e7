/*
 * Tests the helpers that round sizes up to powers of two, reverse byte order, and allocate and
 * release arrays, null blocks and oversized counts included.
 */
#include <system/Memory.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST( MemoryTest, NextPowerOfTwo )
{
  // Zero rounds up to 1 and a power of two stays as it is; the last pair needs more than 32 bits
  // to come out right.
  const std::pair<size_t, size_t> cases[] = { { 0, 1 }, { 1, 1 }, { 5, 8 }, { 64, 64 }, { 65, 128 }, { ( 1ull << 40 ) + 1, 1ull << 41 } };
  for ( const auto& [n, expected] : cases )
    EXPECT_EQ( expected, plix::Memory::GetNextPowerOfTwo( n ) ) << n;
}

TEST( MemoryTest, ByteSwapReversesBytesAndTwiceRestores )
{
  EXPECT_EQ( 0x3412, plix::Memory::ByteSwap<uint16_t>( 0x1234 ) );
  EXPECT_EQ( 0x78563412u, plix::Memory::ByteSwap<uint32_t>( 0x12345678u ) );
  EXPECT_EQ( 0x0807060504030201ull, plix::Memory::ByteSwap<uint64_t>( 0x0102030405060708ull ) );
  const double value = -1234.5678;
  EXPECT_EQ( value, plix::Memory::ByteSwap( plix::Memory::ByteSwap( value ) ) );
  // Without this check, a swap that left doubles alone would pass the round trip above.
  EXPECT_NE( value, plix::Memory::ByteSwap( value ) );
}

TEST( MemoryTest, ReleaseWrappersFreeTheirBlocksAndAcceptNull )
{
  plix::Memory::ArrayCXX::DeleteWrapper<int>( new int[10] );
  plix::Memory::ArrayCXX::DeleteWrapper<int>( nullptr );
  plix::Memory::ArrayC::DeleteWrapper( plix::Memory::ArrayC::Allocate<double>( 10 ) );
  plix::Memory::ArrayC::Delete( plix::Memory::ArrayC::Allocate<float>( 3 ) );
  plix::Memory::ArrayC::Delete<float>( nullptr );
}

TEST( MemoryTest, AllocateRefusesCountsWhoseByteSizeOverflows )
{
  // A quarter of the largest size_t, at 8 bytes each, is about twice what size_t can hold.
  EXPECT_EQ( nullptr, plix::Memory::ArrayC::Allocate<double>( std::numeric_limits<size_t>::max() / 4 ) );
  EXPECT_EQ( nullptr, plix::Memory::ArrayC::Allocate<int>( std::numeric_limits<size_t>::max() ) );
}
