/*
 * Pins down edge cases of the scalar and array helpers in plix::MathUtil with literal values. The
 * tests share no state, and cover rounding of halves, infinities and NaN, the zero limit of p log
 * p, disjoint intervals, and arrays too short for a variance.
 */
#include <base/numerics/MathUtil.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST( MathUtilScalarHelpersTest, RoundingAndSignTreatHalvesAndNegativeZero )
{
  EXPECT_EQ( 3, plix::MathUtil::Round( 2.5 ) );
  // Halves go towards positive infinity, as with floor(x + 0.5): -2.5 gives -2, while -2.6 gives
  // floor(-2.1) = -3.
  EXPECT_EQ( -2, plix::MathUtil::Round( -2.5 ) );
  EXPECT_EQ( -3, plix::MathUtil::Round( -2.6 ) );
  EXPECT_EQ( 0.0, plix::MathUtil::Sign( -0.0 ) );
  EXPECT_EQ( -1.0, plix::MathUtil::Sign( -1e-300 ) );
  EXPECT_EQ( 1.0, plix::MathUtil::Sign( 3.0 ) );
  EXPECT_EQ( 9, plix::MathUtil::Square( -3 ) );
  EXPECT_EQ( 6.25, plix::MathUtil::Square( 2.5 ) );
}

TEST( MathUtilScalarHelpersTest, FinitenessOnlyFailsForInfinitiesAndNotANumber )
{
  EXPECT_TRUE( plix::MathUtil::IsFinite( std::numeric_limits<int>::min() ) );
  EXPECT_TRUE( plix::MathUtil::IsFinite( std::numeric_limits<float>::max() ) );
  EXPECT_FALSE( plix::MathUtil::IsFinite( std::numeric_limits<float>::infinity() ) );
  EXPECT_FALSE( plix::MathUtil::IsFinite( -std::numeric_limits<double>::infinity() ) );
  EXPECT_FALSE( plix::MathUtil::IsFinite( std::numeric_limits<double>::quiet_NaN() ) );
}

TEST( MathUtilScalarHelpersTest, EntropyTermAndIntervalOverlap )
{
  // The limit for p towards 0; evaluating 0 * log(0) directly would give NaN.
  EXPECT_EQ( 0.0, plix::MathUtil::plogp( 0.0 ) );
  EXPECT_EQ( 0.0, plix::MathUtil::plogp( 1.0 ) );
  EXPECT_DOUBLE_EQ( 0.5 * std::log( 0.5 ), plix::MathUtil::plogp( 0.5 ) );
  EXPECT_EQ( 1, plix::MathUtil::Intersect( 0, 2, 1, 3 ) );
  // Disjoint intervals give the negative gap, not zero: min(1, 3) - max(0, 2) = -1.
  EXPECT_EQ( -1, plix::MathUtil::Intersect( 0, 1, 2, 3 ) );
}

TEST( MathUtilScalarHelpersTest, ArrayMinimumMeanAndVariance )
{
  const double values[] = { 3, 1, 2, 4 };
  EXPECT_EQ( 1.0, plix::MathUtil::Min( 4, values ) );
  EXPECT_EQ( 3.0, plix::MathUtil::Min( 1, values ) );

  const double sorted[] = { 1, 2, 3, 4 };
  const double mean = plix::MathUtil::Mean( 4, sorted );
  EXPECT_EQ( 2.5, mean );
  // The squared deviations 2.25, 0.25, 0.25 and 2.25 add up to 5. The last argument selects the
  // divisor: 4 for false, 3 for true.
  EXPECT_DOUBLE_EQ( 1.25, plix::MathUtil::Variance( 4, sorted, mean, false ) );
  EXPECT_DOUBLE_EQ( 5.0 / 3, plix::MathUtil::Variance( 4, sorted, mean, true ) );
  // About another mean the deviations' own mean is removed, so the result is the same.
  EXPECT_DOUBLE_EQ( 1.25, plix::MathUtil::Variance( 4, sorted, 0.0, false ) );
  // With one value the divisor n - 1 would be 0, yet the result is defined as 0.
  EXPECT_EQ( 0.0, plix::MathUtil::Variance( 1, sorted, 1.0, true ) );
  EXPECT_EQ( 0.0, plix::MathUtil::Variance<double>( 0, nullptr, 0.0, true ) );
}
