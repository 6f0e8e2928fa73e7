#include <base/numerics/FixedVector.h>
#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/numerics/MathUtil.h>
#include <base/numerics/SurfaceNormal.h>
#include <base/numerics/Units.h>

#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <sstream>

namespace
{

using plix::Testing::V;
using plix::Testing::Vec3;

// The 64-bit element type lets the tests use values beyond the range of int.
typedef plix::FixedVector<3, long long> Index3;

Index3
I( const long long x, const long long y, const long long z )
{
  return plix::FixedVectorStaticInitializer<3, long long>::Init( x, y, z );
}

} // namespace

TEST( FixedVectorTest, ConstructorsFillConvertAndReadFromPointers )
{
  EXPECT_EQ( V( 2.5, 2.5, 2.5 ), Vec3( 2.5 ) );

  // The last element, 2^40, does not fit in 32 bits but is exact in double, so a conversion by way
  // of int would be noticed.
  const Index3 dims = I( 3, -4, 1LL << 40 );
  const Vec3 asDouble( dims );
  EXPECT_EQ( V( 3, -4, 1099511627776.0 ), asDouble );
  EXPECT_EQ( I( 3, -4, 5 ), Index3( plix::FixedVector<3, int>( I( 3, -4, 5 ) ) ) );

  // These fractions are exact in binary, so widening them to double leaves no rounding difference.
  const float floats[] = { 0.5f, -1.25f, 8.0f };
  EXPECT_EQ( V( 0.5, -1.25, 8.0 ), Vec3::FromPointer( floats ) );
  const int ints[] = { 7, 8, 9 };
  EXPECT_EQ( I( 7, 8, 9 ), Index3::FromPointer( ints ) );
  EXPECT_EQ( 3u, Vec3::Size() );
}

TEST( FixedVectorTest, ArithmeticIsElementWiseAndDotProductSums )
{
  const Vec3 a = V( 1, 2, 3 ), b = V( 4, -5, 0.5 );
  EXPECT_EQ( V( 5, -3, 3.5 ), a + b );
  EXPECT_EQ( V( -3, 7, 2.5 ), a - b );
  EXPECT_EQ( V( 4, -10, 1.5 ), plix::ComponentMultiply( a, b ) );
  EXPECT_EQ( V( 0.25, -0.4, 6 ), plix::ComponentDivide( a, b ) );
  EXPECT_DOUBLE_EQ( 4 - 10 + 1.5, a * b );
  EXPECT_EQ( V( 2, 4, 6 ), 2.0 * a );

  // The steps give (3, 6, 9), then (1.5, 3, 4.5), then (2.5, 4, 5.5).
  Vec3 c = a;
  c *= 3.0;
  c /= 2.0;
  c.AddScalar( 1 );
  EXPECT_EQ( V( 2.5, 4, 5.5 ), c );

  Index3 index = I( 7, -7, 9 );
  // Integer division truncates toward zero, so -7 / 2 is -3 and not -4. Doubling afterwards gives
  // (6, -6, 8), which does not restore the original.
  index /= 2;
  EXPECT_EQ( I( 3, -3, 4 ), index ) << "integer vectors divide as integers";
  EXPECT_EQ( I( 6, -6, 8 ), 2 * index );
}

TEST( FixedVectorTest, ReductionsOverElements )
{
  // The negative element has the largest magnitude, so MaxAbsValue gives 4 where MaxValue gives 3.
  const Vec3 v = V( 3, -4, 0 );
  EXPECT_DOUBLE_EQ( 25, v.SumOfSquares() );
  EXPECT_DOUBLE_EQ( 5, v.RootSumOfSquares() );
  EXPECT_DOUBLE_EQ( 4, v.MaxAbsValue() );
  EXPECT_DOUBLE_EQ( -4, v.MinValue() );
  EXPECT_DOUBLE_EQ( 3, v.MaxValue() );
  EXPECT_EQ( 1u, I( 5, 7, 7 ).MaxIndex() ) << "the first of equal maxima wins";
  EXPECT_EQ( 60LL, I( 3, 4, 5 ).Product() );
  EXPECT_EQ( I( 5, 2, 9 ), plix::Max( I( 1, 2, 9 ), I( 5, 0, 3 ) ) );
  EXPECT_EQ( I( 1, 0, 3 ), plix::Min( I( 1, 2, 9 ), I( 5, 0, 3 ) ) );
}

TEST( FixedVectorTest, LessThanHoldsOnlyWhenEveryElementIsLess )
{
  // In the third case neither vector is less than the other, although they differ. The operator is
  // therefore no ordering for sorted containers or std::sort.
  const struct
  {
    Index3 a, b;
    bool less;
  } cases[] = {
    { I( 0, 0, 0 ), I( 1, 1, 0 ), false },
    { I( 0, 0, 0 ), I( 1, 1, 1 ), true },
    { I( 0, 5, 0 ), I( 1, 1, 1 ), false },
    { I( 2, 2, 2 ), I( 2, 2, 2 ), false },
  };
  for ( const auto& c : cases )
    EXPECT_EQ( c.less, c.a < c.b ) << c.a << "< " << c.b;
}

TEST( FixedVectorTest, StreamsWriteBlankSeparatedAndReadBack )
{
  std::ostringstream out;
  out << V( 1.5, -2, 3 );
  // The blank after the last element is part of the output.
  EXPECT_EQ( "1.5 -2 3 ", out.str() );

  std::istringstream in( out.str() );
  // Starting from zeros ensures that the comparison passes only if the values were really read.
  Vec3 read( 0.0 );
  in >> read;
  EXPECT_EQ( V( 1.5, -2, 3 ), read );
}

TEST( FixedVectorTest, SurfaceNormalIsTheUnnormalisedCrossProduct )
{
  EXPECT_EQ( V( 0, 0, 1 ), plix::SurfaceNormal( V( 1, 0, 0 ), V( 0, 1, 0 ) ).Get() );
  const Vec3 u = V( 1, 2, 3 ), v = V( -2, 0.5, 4 );
  // The first element is 2 * 4 - 3 * 0.5 = 6.5. Exchanging u and v would flip all signs.
  const Vec3 n = plix::SurfaceNormal( u, v ).Get();
  EXPECT_EQ( V( 6.5, -10, 4.5 ), n );
  EXPECT_DOUBLE_EQ( 0, n * u );
  EXPECT_DOUBLE_EQ( 0, n * v );
}

TEST( UnitsTest, AnglesConvertBetweenDegreesAndRadians )
{
  using namespace plix::Units;
  EXPECT_DOUBLE_EQ( UnitBase::Pi(), Radians( Degrees( 180 ) ).Value() );
  // The tolerance is relative above 1 degree and absolute below it; a purely relative one would be
  // zero for the angle 0.
  for ( const double degrees : { -270.0, -33.3, 0.0, 1e-3, 45.0, 720.5 } )
    EXPECT_NEAR( degrees, Degrees( Radians( Degrees( degrees ) ) ).Value(), 1e-12 * std::max( 1.0, std::abs( degrees ) ) );

  EXPECT_DOUBLE_EQ( -0.5, ( -Radians( 0.5 ) ).Value() );
  EXPECT_DOUBLE_EQ( 1.5, ( 3.0 * Radians( 0.5 ) ).Value() );

  EXPECT_NEAR( 0.5, plix::MathUtil::Sin( Degrees( 30 ) ), 1e-15 );
  EXPECT_NEAR( 0.5, plix::MathUtil::Cos( Degrees( 60 ) ), 1e-15 );
  // The first argument is y: the point x = -1, y = 1 lies at 135 degrees, while swapped arguments
  // would give -45.
  EXPECT_NEAR( 135, Degrees( plix::MathUtil::ArcTan2( 1, -1 ) ).Value(), 1e-12 );
  EXPECT_NEAR( 60, Degrees( plix::MathUtil::ArcCos( 0.5 ) ).Value(), 1e-12 );
  EXPECT_NEAR( -30, Degrees( plix::MathUtil::ArcSin( -0.5 ) ).Value(), 1e-12 );
}

TEST( UnitsTest, GaussianSigmaArithmetic )
{
  using plix::Units::GaussianSigma;
  // Sigmas subtract as plain numbers, 4 - 2.5 = 1.5, and not as the root of a difference of
  // squares, which would be about 3.12.
  EXPECT_DOUBLE_EQ( 1.5, ( GaussianSigma( 4 ) - GaussianSigma( 2.5 ) ).Value() );
  EXPECT_DOUBLE_EQ( 0.8, ( GaussianSigma( 2 ) / 2.5 ).Value() );
  EXPECT_TRUE( GaussianSigma( 1 ) < GaussianSigma( 2 ) );
  EXPECT_FALSE( GaussianSigma( 2 ) < GaussianSigma( 2 ) );
}
