/*
 * Tests the 3x3 matrix as a 2-D affine transformation on row vectors, and as a plain matrix with
 * determinant and eigenvalues. Composition is compared with a product written out by hand, and
 * decomposition with the parameters that were composed. The eight parameters are the translation,
 * the angle in degrees, two scales, one shear and the centre.
 */
#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/numerics/Matrix3x3.h>

#include "RandomMatrix.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace
{

typedef plix::Matrix3x3<double> M3;

/// Rounding tolerance of a 2-D compose/decompose round trip.
constexpr double Matrix3x3RoundTripTolerance = 1e-12;

/// The homogeneous image of the 2-D point (x, y).
std::pair<double, double>
Map( const M3& m, const double x, const double y )
{
  // The point multiplies from the left, so the translation sits in row 2. Dropping p[2] needs no
  // division as long as column 2 is (0, 0, 1).
  const plix::FixedVector<3, double> p = plix::FixedVectorStaticInitializer<3, double>::Init( x, y, 1 ) * m;
  return { p[0], p[1] };
}

} // namespace

TEST( Matrix3x3Test, ComposeRotatesScalesThenShearsAboutTheCentre )
{
  const double p[8] = { 3, -2, 30, 2, 0.5, 0.25, 10, 20 };
  M3 m;
  m.Compose( p );

  const double c = std::cos( M_PI / 6 ), s = std::sin( M_PI / 6 );
  // The product scale * rotation * shear with the shear above the diagonal, for scales 2 and 0.5
  // and shear 0.25. Rounded, it is { 1.732, -0.567 }, { 0.25, 0.496 }.
  const double linear[2][2] = { { c * 2 + 0 * 0.25, -s * 2 + c * 2 * 0.25 }, { s * 0.5, c * 0.5 + s * 0.5 * 0.25 } };
  for ( int i = 0; i < 2; ++i )
    for ( int j = 0; j < 2; ++j )
      EXPECT_NEAR( linear[i][j], m[i][j], 1e-15 ) << i << "," << j;
  EXPECT_EQ( 0, m[0][2] );
  EXPECT_EQ( 0, m[1][2] );
  EXPECT_EQ( 1, m[2][2] );

  // (x - centre) * L + centre + translation
  const auto [x, y] = Map( m, 12, 17 );
  EXPECT_NEAR( 2 * linear[0][0] - 3 * linear[1][0] + 10 + 3, x, 1e-13 );
  EXPECT_NEAR( 2 * linear[0][1] - 3 * linear[1][1] + 20 - 2, y, 1e-13 );
  const auto [cx, cy] = Map( m, 10, 20 );
  EXPECT_NEAR( 13, cx, 1e-13 ) << "the centre moves by the translation only";
  EXPECT_NEAR( 18, cy, 1e-13 );
}

TEST( Matrix3x3Test, DecomposeRecoversComposedParametersWithoutShear )
{
  const double cases[][8] = {
    { 0, 0, 0, 1, 1, 0, 0, 0 },
    { 3, -2, 30, 2, 0.5, 0, 10, 20 },
    { -7.5, 1e3, -179, 1e-3, 40, 0, -5, 0.5 },
    { 0.25, 0.5, 179.5, 3, 3, 0, 0, 0 },
  };
  for ( const auto& p : cases )
    {
      M3 m;
      m.Compose( p );
      double q[8];
      // Gives the comparison of parameter 5 a defined value even if Decompose does not write the
      // shear.
      q[5] = 0;
      // The centre has to be supplied, since the matrix alone cannot separate it from the
      // translation.
      m.Decompose( q, p + 6 );
      for ( int i = 0; i < 8; ++i )
        EXPECT_NEAR( p[i], q[i], Matrix3x3RoundTripTolerance * std::max( 1.0, std::abs( p[i] ) ) )
            << "parameter " << i << ", angle " << p[2];

      // Reuses q, so the zeros expected for the centre must be written over the values of the
      // first call.
      m.Decompose( q );
      EXPECT_EQ( m[2][0], q[0] ) << "without a centre the translation is the plain row 2";
      EXPECT_EQ( m[2][1], q[1] );
      EXPECT_EQ( 0, q[6] );
      EXPECT_EQ( 0, q[7] );
    }
}

TEST( Matrix3x3Test, DecomposeOfAZeroRowThrowsAfterWritingTheTranslation )
{
  // Row 0 has length 1 and row 1 has length 0, so the first scale can be found and the second
  // cannot.
  const double values[3][3] = { { 1, 0, 0 }, { 0, 0, 0 }, { 4, 5, 1 } };
  double p[8] = { 0, 0, 0, 0, 0, 0, 0, 0 };
  EXPECT_THROW( M3( values ).Decompose( p ), M3::SingularMatrixException );
  EXPECT_EQ( 4, p[0] );
  EXPECT_EQ( 5, p[1] );
  // The first scale is already stored when the second one fails, so a caller that catches the
  // exception holds a partly filled array.
  EXPECT_EQ( 1, p[3] );
}

TEST( Matrix3x3Test, DeterminantMatchesCofactorExpansion )
{
  std::mt19937 random( 7 );
  for ( int trial = 0; trial < 20; ++trial )
    {
      const M3 m = plix::Testing::RandomMatrix<M3>( random );
      const double cofactor = m[0][0] * ( m[1][1] * m[2][2] - m[1][2] * m[2][1] ) - m[0][1] * ( m[1][0] * m[2][2] - m[1][2] * m[2][0] )
                              + m[0][2] * ( m[1][0] * m[2][1] - m[1][1] * m[2][0] );
      EXPECT_NEAR( cofactor, m.Determinant(), 1e-14 );
    }
  // The temporary array lives until the end of the full expression, long enough for the matrix to
  // be built and evaluated.
  EXPECT_EQ( 24, M3( std::array<double, 9>{ 2, 0, 0, 0, 3, 0, 0, 0, 4 }.data() ).Determinant() );
}

TEST( Matrix3x3Test, ClosedFormEigenvaluesOfKnownMatrices )
{
  // Expected values are in ascending order, whatever the order on the diagonal. Several cases
  // repeat an eigenvalue, where a closed form loses about half of the digits, hence the loose
  // tolerance of 1e-7. The block { 2, 1 }, { 1, 2 } contributes 2 - 1 = 1 and 2 + 1 = 3.
  const struct
  {
    double m[3][3];
    double eigenvalues[3];
  } cases[] = {
    { { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }, { 1, 1, 1 } },   { { { 3, 0, 0 }, { 0, 1, 0 }, { 0, 0, 2 } }, { 1, 2, 3 } },
    { { { 2, 1, 0 }, { 1, 2, 0 }, { 0, 0, 5 } }, { 1, 3, 5 } },   { { { 1, 0, 0 }, { 0, 3, 0 }, { 0, 0, 1 } }, { 1, 1, 3 } },
    { { { -2, 0, 0 }, { 0, 4, 0 }, { 0, 0, 4 } }, { -2, 4, 4 } }, { { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } }, { 0, 0, 0 } },
  };
  for ( const auto& c : cases )
    {
      plix::FixedArray<3, double> lambda;
      M3( c.m ).ComputeEigenvalues( lambda );
      for ( int i = 0; i < 3; ++i )
        EXPECT_NEAR( c.eigenvalues[i], lambda[i], 1e-7 )
            << "eigenvalue " << i << " of diagonal (" << c.m[0][0] << ", " << c.m[1][1] << ", " << c.m[2][2] << ")";
    }
}

TEST( Matrix3x3Test, SinglePrecisionRoundTrip )
{
  const float p[8] = { 3, -2, 30, 2, 0.5f, 0, 10, 20 };
  plix::Matrix3x3<float> m;
  m.Compose( p );
  float q[8] = {};
  m.Decompose( q, p + 6 );
  // The tolerance grows with the parameter: 1e-5 up to magnitude 1, and 3e-4 for the angle 30.
  for ( int i = 0; i < 8; ++i )
    EXPECT_NEAR( p[i], q[i], 1e-5f * std::max( 1.0f, std::abs( p[i] ) ) ) << "parameter " << i;
}
