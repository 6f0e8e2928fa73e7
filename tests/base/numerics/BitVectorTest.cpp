/*
 * Pins down how plix::BitVector maps bit indices onto bytes and which bits its whole-vector
 * operations reach. Bit i sits in byte i / 8, lowest bit first. Storage is in whole bytes, so nine
 * bits occupy two bytes and indices up to 15 stay readable.
 */
#include <base/numerics/BitVector.h>

#include <gtest/gtest.h>

#include <memory>

TEST( BitVectorTest, SingleBitOperationsTouchOnlyTheirBit )
{
  plix::BitVector bits( 20, false );
  bits.Set( 3 );
  bits.Set( 17, true );
  bits.Flip( 9 );
  bits.Set( 10, false );
  for ( size_t i = 0; i < 20; ++i )
    EXPECT_EQ( ( i == 3 ) || ( i == 9 ) || ( i == 17 ), bits[i] ) << i;

  // Least significant bit first.
  EXPECT_EQ( 0x08, bits.GetBitVector()[0] );
  EXPECT_EQ( 0x02, bits.GetBitVector()[1] );
  EXPECT_EQ( 0x02, bits.GetBitVector()[2] );

  // The cast selects the overload that takes a bit index; a plain int 3 would convert equally well
  // to bool.
  bits.Reset( size_t( 3 ) );
  bits.Flip( 9 );
  EXPECT_FALSE( bits[3] );
  EXPECT_FALSE( bits[9] );
  EXPECT_TRUE( bits[17] );
}

TEST( BitVectorTest, WholeVectorOperationsCoverTheUnusedBitsOfTheLastByte )
{
  plix::BitVector bits( 9, false );
  bits.Set();
  // Bit 15 lies beyond the nine bits but inside the second byte.
  EXPECT_TRUE( bits[15] );

  bits.Reset( false );
  EXPECT_EQ( 0, bits.GetBitVector()[1] );
  bits.Reset( true );
  EXPECT_EQ( 255, bits.GetBitVector()[1] );

  bits.Set( 0, false );
  bits.Flip();
  EXPECT_TRUE( bits[0] );
  for ( size_t i = 1; i < 16; ++i )
    EXPECT_FALSE( bits[i] ) << i;

  const plix::BitVector allSet( 9, true );
  EXPECT_TRUE( allSet[15] );
}

TEST( BitVectorTest, CloneCopiesAllBytesIndependently )
{
  plix::BitVector bits( 9, false );
  bits.Set( 2 );
  bits.Set( 8 );
  bits.Set( 14 );

  const std::unique_ptr<plix::BitVector> clone( bits.Clone() );
  bits.Reset( false );
  for ( size_t i = 0; i < 16; ++i )
    EXPECT_EQ( ( i == 2 ) || ( i == 8 ) || ( i == 14 ), ( *clone )[i] ) << i;
  EXPECT_NE( bits.GetBitVector(), clone->GetBitVector() );
}

TEST( BitVectorTest, TakesOverAGivenBuffer )
{
  // The vector takes ownership, so the buffer comes from new[] and the test does not delete it.
  // 0x81 sets bits 0 and 7, and 0x01 in the second byte sets bit 8.
  unsigned char* buffer = new unsigned char[2]{ 0x81, 0x01 };
  const plix::BitVector bits( 9, buffer );
  EXPECT_EQ( buffer, bits.GetBitVector() );
  EXPECT_TRUE( bits[0] );
  EXPECT_TRUE( bits[7] );
  EXPECT_TRUE( bits[8] );
  EXPECT_FALSE( bits[1] );
}
