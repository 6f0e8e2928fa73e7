/*
 * Compares plix::CRandomMersenne exactly with std::mt19937. A generator built from a seed must
 * match the standard engine after 37 discarded outputs, with each 32-bit output scaled by 2^-32
 * into [0, 1). Further tests bound a long run of values and check that MathUtil::UniformRandom
 * moves on between calls.
 */
#include <base/numerics/CRandomMersenne.h>
#include <base/numerics/MathUtil.h>

#include <gtest/gtest.h>

#include <random>

TEST( CRandomMersenneTest, FollowsTheStandardSequenceAfterDiscardingThirtySevenOutputs )
{
  for ( const int seed : { 0, 1, 5489, 123456789, -42, 2147483647 } )
    {
      // The cast wraps negative seeds modulo 2^32, so -42 becomes 4294967254.
      std::mt19937 reference( static_cast<uint32_t>( seed ) );
      reference.discard( 37 );

      plix::CRandomMersenne generator( seed );
      // Far enough to cross two regenerations of the 624-word state.
      for ( int i = 0; i < 1500; ++i )
        ASSERT_EQ( reference() * ( 1.0 / 4294967296.0 ), generator.Random() ) << "seed " << seed << " draw " << i;
    }
}

TEST( CRandomMersenneTest, FirstValueIsTheThirtyEighthStandardOutput )
{
  std::mt19937 reference( 5489u );
  uint32_t output = 0;
  for ( int i = 0; i < 38; ++i )
    output = reference();

  plix::CRandomMersenne generator( 5489 );
  // Scaling a 32-bit integer by a power of two is exact in a double, so equality needs no
  // tolerance.
  EXPECT_EQ( output * 0x1p-32, generator.Random() );
}

TEST( CRandomMersenneTest, ValuesStayBelowOne )
{
  plix::CRandomMersenne generator( 7 );
  double largest = 0, smallest = 1;
  for ( int i = 0; i < 100000; ++i )
    {
      const double value = generator.Random();
      largest = std::max( largest, value );
      smallest = std::min( smallest, value );
    }
  EXPECT_LT( largest, 1.0 );
  EXPECT_GE( smallest, 0.0 );
  // Not a degenerate sequence.
  EXPECT_GT( largest, 0.99 );
  EXPECT_LT( smallest, 0.01 );
}

TEST( CRandomMersenneTest, ProcessWideUniformRandomAdvancesOneSharedState )
{
  const double first = plix::MathUtil::UniformRandom();
  const double second = plix::MathUtil::UniformRandom();
  EXPECT_GE( first, 0.0 );
  EXPECT_LT( first, 1.0 );
  EXPECT_GE( second, 0.0 );
  EXPECT_LT( second, 1.0 );
  EXPECT_NE( first, second );
}
