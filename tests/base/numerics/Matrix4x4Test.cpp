/*
 * Verifies how 15 affine parameters become a 4x4 matrix for row vectors and how they are recovered
 * from it. Small helpers wrap Compose and Decompose, so most tests are round trips: parameters to
 * matrix to parameters, or matrix to parameters to matrix where the parameters are not unique. The
 * composition is also rebuilt from elementary matrices, both in the current order and in the older
 * one of CompatibilityMatrix4x4. The rest covers singular input, the 3x3 block and a change of
 * axes.
 */
#include <base/numerics/CompatibilityMatrix4x4.h>
#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/numerics/Matrix4x4.h>
#include <base/numerics/Vector.h>

#include "RandomMatrix.h"
#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace
{

using plix::Testing::Vec3;

typedef plix::Matrix4x4<double> M4;
// Layout by index: 0-2 translation, 3-5 angles in degrees about x, y and z, 6-8 scales or their
// logarithms, 9-11 shears, 12-14 centre.
typedef std::array<double, 15> Params;

/// Rounding tolerance of parameters and matrix elements after a compose/decompose round trip.
constexpr double Matrix4x4RoundTripTolerance = 1e-10;

double
Radians( const double degrees )
{
  return degrees * M_PI / 180;
}

M4
Compose( const Params& p, const bool logScales = false )
{
  M4 m;
  return m.Compose( p.data(), logScales );
}

// A null centre means the origin. Exceptions from the matrix pass through to the caller, which the
// test for vanishing scales relies on.
Params
Decompose( const M4& m, const double* center, const bool logScales = false )
{
  Params p;
  // An impossible filler, so that an element Decompose fails to write shows up in the comparisons.
  p.fill( -999 );
  EXPECT_TRUE( m.Decompose( p.data(), center, logScales ) );
  return p;
}

void
ExpectParamsNear( const Params& expected, const Params& actual, const char* what )
{
  for ( int i = 0; i < 15; ++i )
    EXPECT_NEAR( expected[i], actual[i], Matrix4x4RoundTripTolerance * std::max( 1.0, std::abs( expected[i] ) ) )
        << what << ", parameter " << i;
}

/// The composition written out as matrices: scale and shear S (shears below the diagonal), then the rotations.
M4
ScaleShearTimesRotations( const Params& p )
{
  // With row vectors the leftmost factor acts first, so the scales and shears apply before the
  // rotations. The x angle enters negated, because that parameter turns in the opposite sense to
  // RotateX.
  M4 s = M4::Identity();
  s[0][0] = p[6];
  s[1][1] = p[7];
  s[2][2] = p[8];
  s[1][0] = p[9];
  s[2][0] = p[10];
  s[2][1] = p[11];
  return s * M4::RotateX( -Radians( p[3] ) ) * M4::RotateY( Radians( p[4] ) ) * M4::RotateZ( Radians( p[5] ) );
}

// The values are distinct, so two parameters mixed up inside Compose or Decompose cannot cancel
// out unnoticed.
const Params ReferenceParameters = { 1, 2, 3, 10, 20, 30, 1.1, 0.9, 1.2, 0.1, 0.05, -0.02, 5, 6, 7 };

} // namespace

TEST( Matrix4x4Test, ComposeIsScaleShearTimesRotationsAboutTheCentre )
{
  const M4 m = Compose( ReferenceParameters );
  const M4 linear = ScaleShearTimesRotations( ReferenceParameters );
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      EXPECT_NEAR( linear[i][j], m[i][j], 1e-15 ) << i << "," << j;
  for ( int i = 0; i < 3; ++i )
    {
      EXPECT_EQ( 0, m[i][3] );
    }
  EXPECT_EQ( 1, m[3][3] );

  // x maps to (x - c) * L + c + t for any point x.
  const Vec3 center = Vec3::FromPointer( ReferenceParameters.data() + 12 );
  const Vec3 translation = Vec3::FromPointer( ReferenceParameters.data() );
  const Vec3 x = plix::FixedVectorStaticInitializer<3, double>::Init( -4, 9, 0.5 );
  const Vec3 expected = ( x - center ) * linear + center + translation;
  EXPECT_LT( ( x * m - expected ).MaxAbsValue(), 1e-13 );
  EXPECT_LT( ( center * m - center - translation ).MaxAbsValue(), 1e-13 ) << "the centre moves by the translation only";
}

TEST( Matrix4x4Test, ComposeOfUnitScalesIsTheIdentity )
{
  const Params p = { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 };
  // Requires exact equality, so zero angles and unit scales must not introduce rounding.
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( Compose( p ), M4::Identity() ) );
  // A logarithmic scale of 0 stands for the factor 1.
  const Params logUnit = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( Compose( logUnit, true ), M4::Identity() ) );
  ExpectParamsNear( p, Decompose( M4::Identity(), nullptr ), "identity" );
}

TEST( Matrix4x4Test, DecomposeReturnsComposedParameters )
{
  // The y angles stay strictly within 90 degrees of zero and the x and z angles within 180,
  // because outside that range an equivalent but different triple comes back. The scale 1e-6 must
  // still count as non-singular, and a mirrored matrix must return its minus sign on the x scale.
  const struct
  {
    const char* name;
    Params p;
    bool logScales;
  } cases[] = {
    { "reference", ReferenceParameters, false },
    { "negative x scale", { 1, 2, 3, 10, 20, 30, -1.1, 0.9, 1.2, 0.1, 0.05, -0.02, 5, 6, 7 }, false },
    { "log scales", { 1, 2, 3, 10, 20, 30, 0.1, -0.1, 0.2, 0.1, 0.05, -0.02, 5, 6, 7 }, true },
    { "large angles", { -40, 0, 12.5, -40, 70, 130, 2, 0.5, 3, 0, 0, 0, 0, 0, 0 }, false },
    { "angles near the bounds", { 0, 0, 0, 179.5, -89, -179.5, 1, 1, 1, 0, 0, 0, 100, -100, 50 }, false },
    { "strong shears", { 0, 0, 0, 5, -5, 5, 1, 2, 0.5, 1.5, -2, 3, 1, 1, 1 }, false },
    { "tiny scale", { 0, 0, 0, 0, 0, 0, 1e-6, 1, 1, 0, 0, 0, 0, 0, 0 }, false },
  };
  for ( const auto& c : cases )
    {
      const M4 m = Compose( c.p, c.logScales );
      // The same centre and scale mode as in Compose are needed to get the same numbers back.
      const Params q = Decompose( m, c.p.data() + 12, c.logScales );
      ExpectParamsNear( c.p, q, c.name );
      EXPECT_LT( plix::Testing::MaxAbsDifference( Compose( q, c.logScales ), m ), Matrix4x4RoundTripTolerance ) << c.name;
    }
}

TEST( Matrix4x4Test, DecomposeMayReadTheCentreFromTheParameterArray )
{
  const M4 m = Compose( ReferenceParameters );
  Params q = ReferenceParameters;
  // Cleared so that the comparison proves the translation was written, not left over from the
  // copy.
  q[0] = q[1] = q[2] = 0;
  // Input and output overlap here: the centre is read from elements 12-14 of the array being
  // filled.
  EXPECT_TRUE( m.Decompose( q.data(), q.data() + 12, false ) );
  ExpectParamsNear( ReferenceParameters, q, "centre inside the array" );
}

TEST( Matrix4x4Test, DecomposeWithoutCentreGivesTheCentreFreeTranslation )
{
  const M4 m = Compose( ReferenceParameters );
  const Params q = Decompose( m, nullptr );
  for ( int j = 0; j < 3; ++j )
    {
      // Row 3 holds t + c - c * L. Without a centre nothing is taken out of it, so it is returned
      // unchanged as the translation.
      EXPECT_EQ( m[3][j], q[j] );
      EXPECT_EQ( 0, q[12 + j] );
    }
  for ( int i = 3; i < 12; ++i )
    EXPECT_NEAR( ReferenceParameters[i], q[i], Matrix4x4RoundTripTolerance ) << "parameter " << i;
}

// The triples (x, y, z) and (x - 180, 180 - y, z - 180) describe the same rotation. For (10, 120,
// 30) the one with y within 90 degrees is (-170, 60, -150).
TEST( Matrix4x4Test, AnglesBeyondNinetyDegreesComeBackAsTheEquivalentTriple )
{
  const Params p = { 0, 0, 0, 10, 120, 30, 1, 1, 1, 0, 0, 0, 0, 0, 0 };
  const Params q = Decompose( Compose( p ), nullptr );
  EXPECT_NEAR( -170, q[3], 1e-10 );
  EXPECT_NEAR( 60, q[4], 1e-10 );
  EXPECT_NEAR( -150, q[5], 1e-10 );
}

// At y = 90 or -90 the x and z rotations turn about the same axis, so just their combination is
// determined. The test therefore compares the y angle and the recomposed matrix, not the x and z
// angles.
TEST( Matrix4x4Test, GimbalLockDecomposesToAnEquivalentMatrix )
{
  for ( const double y : { 90.0, -90.0 } )
    {
      const Params p = { 1, 2, 3, 25, y, -40, 1.5, 1, 0.5, 0.2, 0, 0.1, 0, 0, 0 };
      const M4 m = Compose( p );
      const Params q = Decompose( m, nullptr );
      EXPECT_NEAR( y, q[4], 1e-6 );
      EXPECT_LT( plix::Testing::MaxAbsDifference( Compose( q ), m ), 1e-8 ) << "y = " << y;
    }
}

TEST( Matrix4x4Test, RandomMatricesOfBothOrientationsRecomposeExactly )
{
  std::mt19937 random( 4711 );
  int negativeDeterminants = 0;
  for ( int trial = 0; trial < 500; ++trial )
    {
      M4 m = plix::Testing::RandomMatrix<M4>( random );
      // Compose yields affine matrices, so the random last column has to be replaced by (0, 0, 0,
      // 1) before a round trip can succeed.
      m[0][3] = m[1][3] = m[2][3] = 0;
      m[3][3] = 1;
      negativeDeterminants += ( m.GetTopLeft3x3().Determinant() < 0 );

      // An arbitrary centre: a different one changes the translation found but not the recomposed
      // matrix.
      const double center[3] = { 3, -2, 0.5 };
      const Params q = Decompose( m, center );
      EXPECT_LT( plix::Testing::MaxAbsDifference( Compose( q ), m ), 1e-9 ) << trial;
      EXPECT_GT( q[4], -90 - 1e-9 );
      EXPECT_LT( q[4], 90 + 1e-9 );
    }
  // Guards the test itself, as a generator that rarely gave mirrored matrices would leave that
  // branch almost untried.
  EXPECT_GT( negativeDeterminants, 100 ) << "both orientations must be exercised";
}

TEST( Matrix4x4Test, DecomposeThrowsForVanishingScales )
{
  M4 zeroColumn = Compose( ReferenceParameters );
  // Clearing a column makes the linear part singular, so at least one scale has to vanish.
  for ( int i = 0; i < 4; ++i )
    zeroColumn[i][1] = 0;
  EXPECT_THROW( Decompose( zeroColumn, nullptr ), M4::SingularMatrixException );

  Params tiny = ReferenceParameters;
  tiny[6] = 1e-20;
  Params q;
  // Calls the member directly, because the helper's array would be lost when the exception leaves
  // it. q starts uninitialised, so after the throw just the translation may be read.
  EXPECT_THROW( Compose( tiny ).Decompose( q.data(), nullptr, false ), plix::FixedSquareMatrix<4>::SingularMatrixException );
  EXPECT_EQ( Compose( tiny )[3][0], q[0] ) << "the translation is written before the scales are tested";
}

TEST( Matrix4x4Test, OlderOrderEqualsComposeWithoutShearsOnly )
{
  Params p = ReferenceParameters;
  p[9] = p[10] = p[11] = 0;
  // In the logarithmic pass the same 1.1, 0.9 and 1.2 are taken as logarithms, giving different
  // but still positive scales.
  for ( const bool logScales : { false, true } )
    {
      const plix::Vector<double> v( 15, p.data(), false );
      EXPECT_LT( plix::Testing::MaxAbsDifference( plix::CompatibilityMatrix4x4<double>( v, logScales ), Compose( p, logScales ) ), 1e-14 );
    }

  // The older order scales, rotates and then shears with the shears above the diagonal.
  const plix::Vector<double> v( 15, const_cast<double*>( ReferenceParameters.data() ), false );
  const plix::CompatibilityMatrix4x4<double> older( v, false );
  M4 shear = M4::Identity();
  shear[0][1] = ReferenceParameters[9];
  shear[0][2] = ReferenceParameters[10];
  shear[1][2] = ReferenceParameters[11];
  M4 scale = M4::Identity();
  for ( int i = 0; i < 3; ++i )
    scale[i][i] = ReferenceParameters[6 + i];
  const M4 rotation = M4::RotateX( -Radians( ReferenceParameters[3] ) ) * M4::RotateY( Radians( ReferenceParameters[4] ) )
                      * M4::RotateZ( Radians( ReferenceParameters[5] ) );
  // The shear is the last factor here, whereas the current order applies it together with the
  // scales before rotating.
  const M4 linear = scale * rotation * shear;
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      EXPECT_NEAR( linear[i][j], older[i][j], 1e-15 );
  const Vec3 center = Vec3::FromPointer( ReferenceParameters.data() + 12 );
  EXPECT_LT( ( center * older - center - Vec3::FromPointer( ReferenceParameters.data() ) ).MaxAbsValue(), 1e-13 );

  // The two elements differ by scale * shear * cos(20) * cos(30) = 1.1 * 0.1 * 0.814, about 0.09,
  // well above the threshold.
  EXPECT_GT( std::abs( older[0][1] - Compose( ReferenceParameters )[0][1] ), 0.01 ) << "a shear makes the two orders differ";
}

TEST( Matrix4x4Test, OlderOrderConvertsThroughDecomposeToTheCurrentOrder )
{
  const plix::Vector<double> v( 15, const_cast<double*>( ReferenceParameters.data() ), false );
  const plix::CompatibilityMatrix4x4<double> older( v, false );
  // Re-expresses the older matrix in the current parameters. Its angles, scales and shears may
  // differ from the reference values, so the matrices are compared instead.
  const Params current = Decompose( older, ReferenceParameters.data() + 12 );
  EXPECT_LT( plix::Testing::MaxAbsDifference( Compose( current ), older ), Matrix4x4RoundTripTolerance );
}

TEST( Matrix4x4Test, ElementaryRotationsMoveTheAxesAsTabulated )
{
  const Vec3 x = plix::FixedVectorStaticInitializer<3, double>::Init( 1, 0, 0 );
  const Vec3 y = plix::FixedVectorStaticInitializer<3, double>::Init( 0, 1, 0 );
  const Vec3 z = plix::FixedVectorStaticInitializer<3, double>::Init( 0, 0, 1 );
  // Adding the axis tests for its negative: a quarter turn takes y to -z under RotateX, x to -z
  // under RotateY and x to -y under RotateZ.
  EXPECT_LT( ( y * M4::RotateX( M_PI / 2 ) + z ).MaxAbsValue(), 1e-15 );
  EXPECT_LT( ( x * M4::RotateY( M_PI / 2 ) + z ).MaxAbsValue(), 1e-15 );
  EXPECT_LT( ( x * M4::RotateZ( M_PI / 2 ) + y ).MaxAbsValue(), 1e-15 );
}

TEST( Matrix4x4Test, ConstructorFrom3x3AndTopLeftBlockRoundTrip )
{
  std::mt19937 random( 3 );
  const plix::Matrix3x3<double> block = plix::Testing::RandomMatrix<plix::Matrix3x3<double>>( random );
  const M4 m( block );
  // Copying in and out involves no arithmetic, so the block must match exactly, with the remaining
  // elements taken from the identity.
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( m.GetTopLeft3x3(), block ) );
  EXPECT_EQ( 0, m[3][0] );
  EXPECT_EQ( 0, m[2][3] );
  EXPECT_EQ( 1, m[3][3] );
}

TEST( Matrix4x4Test, ChangeCoordinateSystemExpressesTheTransformationInTheNewFrame )
{
  const Vec3 newX = plix::FixedVectorStaticInitializer<3, double>::Init( 0, 1, 0 );
  const Vec3 newY = plix::FixedVectorStaticInitializer<3, double>::Init( 0, 0, 1 );
  const Params shift = { 1, 2, 3, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 };
  M4 m = Compose( shift );
  // Two axes are passed and the third follows as their cross product: y x z = x. The shift (1, 2,
  // 3) thus reads (2, 3, 1) in the new frame.
  m.ChangeCoordinateSystem( newX, newY );
  EXPECT_NEAR( 2, m[3][0], 1e-14 ) << "the shift along the new x axis is the old y shift";
  EXPECT_NEAR( 3, m[3][1], 1e-14 );
  EXPECT_NEAR( 1, m[3][2], 1e-14 );

  // A general frame F (rows: new x, y, z axes): the result must be F * M * F^T.
  const Params frameAngles = { 0, 0, 0, 20, -35, 50, 1, 1, 1, 0, 0, 0, 0, 0, 0 };
  // Unit scales and no shears make this a pure rotation, so its transpose is its inverse and its
  // third row equals the cross product of the first two.
  const M4 frame = Compose( frameAngles );
  const Vec3 fx = Vec3::FromPointer( frame[0] ), fy = Vec3::FromPointer( frame[1] );
  M4 general = Compose( ReferenceParameters );
  const M4 expected = frame * Compose( ReferenceParameters ) * frame.GetTranspose();
  general.ChangeCoordinateSystem( fx, fy );
  EXPECT_LT( plix::Testing::MaxAbsDifference( general, expected ), 1e-12 );
}
