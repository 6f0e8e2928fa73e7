/*
 * Checks polynomial transformations of degree 0 to 4 from the bottom up: the count and numbering
 * of monomials, their values and derivatives, and then the transformation that adds a weighted sum
 * of them to each point. Expected values come from an exponent table and std::pow, or from central
 * differences, so they do not depend on the code under test. Coefficient 3 * j + k weights
 * monomial j in component k, and monomials are evaluated at the offset from the centre; nearly
 * every expectation relies on these two conventions. Random input is seeded per test, so no test
 * depends on another.
 */
#include <base/xform/Polynomial.h>
#include <base/xform/PolynomialHelper.h>
#include <base/xform/PolynomialXform.h>

#include "tests/common/CentralDifference.h"
#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

using plix::PolynomialHelper;
using plix::PolynomialXform;
using plix::Testing::CentralDifference;
using plix::Testing::V;
using plix::Testing::Vec3;

typedef plix::Polynomial<4, double> Polynomial4;

/// Exponents of x, y and z of monomials 0 to 34, listed by hand in the documented order.
const int Exponents[35][3]
    = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 2, 0, 0 }, { 1, 1, 0 }, { 1, 0, 1 }, { 0, 2, 0 }, { 0, 1, 1 },
        { 0, 0, 2 }, { 3, 0, 0 }, { 2, 1, 0 }, { 2, 0, 1 }, { 1, 2, 0 }, { 1, 1, 1 }, { 1, 0, 2 }, { 0, 3, 0 }, { 0, 2, 1 },
        { 0, 1, 2 }, { 0, 0, 3 }, { 4, 0, 0 }, { 3, 1, 0 }, { 3, 0, 1 }, { 2, 2, 0 }, { 2, 1, 1 }, { 2, 0, 2 }, { 1, 3, 0 },
        { 1, 2, 1 }, { 1, 1, 2 }, { 1, 0, 3 }, { 0, 4, 0 }, { 0, 3, 1 }, { 0, 2, 2 }, { 0, 1, 3 }, { 0, 0, 4 } };

/// x^a y^b z^c from the hand-made list, through std::pow.
double
MonomialByPow( const size_t idx, const Vec3& d )
{
  // An exponent of 0 gives 1 even for a coordinate of 0, so monomial 0 is 1 everywhere.
  return std::pow( d[0], Exponents[idx][0] ) * std::pow( d[1], Exponents[idx][1] ) * std::pow( d[2], Exponents[idx][2] );
}

/// Derivative of that monomial by one axis, by the power rule.
double
MonomialDerivativeByPow( const size_t idx, const int axis, const Vec3& d )
{
  const int power = Exponents[idx][axis];
  // Leaving early keeps a factor with exponent -1 out of the product below, which would be
  // infinite at a coordinate of 0.
  if ( !power )
    return 0;
  // The exponent comes down as a factor and the loop lowers it by one on the chosen axis. For x^2
  // y at (2, 3, 5), the derivative by x is 2 * 2^1 * 3^1 * 5^0 = 12.
  double value = power;
  for ( int a = 0; a < 3; ++a )
    value *= std::pow( d[a], Exponents[idx][a] - ( a == axis ? 1 : 0 ) );
  return value;
}

/// Relative tolerance of products of up to four coordinates of magnitude up to 20.
constexpr double MonomialTolerance = 1e-13;

/// Central differences of polynomials of degree at most 4 err by exactly h^2 / 6 times the third derivative (at
/// most about 100 here), and by rounding of about 1e-16 times the value (at most about 100) over the step.
constexpr double PolynomialDifferenceStep = 1e-5;
// With the step of 1e-5 the truncation error is about 1e-10 / 6 * 100 = 1.7e-9 and the rounding
// error about 1e-14 / 1e-5 = 1e-9, so this bound leaves ample room. A much smaller step would
// raise the rounding part, a much larger one the truncation part.
constexpr double PolynomialDifferenceTolerance = 1e-7;

Vec3
RandomPointInCube( std::mt19937& random, const double halfWidth )
{
  std::uniform_real_distribution<double> coordinate( -halfWidth, halfWidth );
  // The first two draws go into named variables because the order in which function arguments are
  // evaluated is unspecified. Three draws inside the call could swap coordinates between
  // compilers.
  const double x = coordinate( random );
  const double y = coordinate( random );
  return V( x, y, coordinate( random ) );
}

/// A transformation of the given degree about a centre off the origin, with every coefficient set. Monomials of
/// degree g get coefficients up to 0.004 / 20^(g - 1), so that within 20 mm of the centre the Jacobian stays
/// within 0.5 of the identity and the mapping is invertible; monomial 0 translates by up to 5 mm.
PolynomialXform
RandomPolynomial( const int degree, const unsigned int seed )
{
  std::mt19937 random( seed );
  std::uniform_real_distribution<double> unit( -1, 1 );
  PolynomialXform xform( degree );
  // A centre away from the origin reveals code that evaluates the monomials at the point itself
  // instead of at its offset.
  xform.SetCenter( V( 10, -20, 30 ) );
  for ( size_t j = 0; j < xform.GetNumberOfMonomials(); ++j )
    {
      const int g = Exponents[j][0] + Exponents[j][1] + Exponents[j][2];
      // At an offset of 20 mm a monomial of degree g is at most 20^g, so each term of degree 1 or
      // more moves a point by at most 0.004 * 20 = 0.08 mm per component. Larger amplitudes could
      // fold space and make the inverse ambiguous.
      const double amplitude = g ? 0.004 / std::pow( 20.0, g - 1 ) : 5.0;
      for ( int k = 0; k < 3; ++k )
        xform.SetParameter( 3 * j + k, amplitude * unit( random ) );
    }
  return xform;
}

} // namespace

TEST( PolynomialHelperTest, CountsMonomialsUpToEachDegreeAndRefusesOthers )
{
  // The first entry belongs to degree -1, hence the shift by one below. The others are (d + 1)(d +
  // 2)(d + 3) / 6, for example 3 * 4 * 5 / 6 = 10 for degree 2.
  const size_t expected[] = { 0, 1, 4, 10, 20, 35 };
  for ( int degree = -1; degree <= 4; ++degree )
    EXPECT_EQ( expected[degree + 1], PolynomialHelper::GetNumberOfMonomials( degree ) ) << degree;

  // Degree -1 is accepted as a count of 0, so the refused values start at -2. 255 is what -1 turns
  // into as an unsigned 8-bit number, and it must not be taken for -1.
  for ( const int degree : { -2, 5, 255 } )
    {
      try
        {
          PolynomialHelper::GetNumberOfMonomials( degree );
          ADD_FAILURE() << "no exception for degree " << degree;
        }
      catch ( const PolynomialHelper::DegreeUnsupported& e )
        {
          EXPECT_STREQ( "Supported degrees are 0 through 4", e.what() );
        }
    }
}

TEST( PolynomialTest, MonomialsFollowTheDocumentedNumbering )
{
  std::mt19937 random( 3 );
  for ( int n = 0; n < 5; ++n )
    {
      const Vec3 d = RandomPointInCube( random, 20 );
      // The batch evaluation fills this array in the same numbering as the single evaluation, so
      // both are held against one expected value. The added 1 in the tolerance keeps it usable for
      // monomials close to 0.
      double all[Polynomial4::NumberOfMonomials];
      Polynomial4::EvaluateAllMonomials( all, d[0], d[1], d[2] );
      for ( int idx = 0; idx < 35; ++idx )
        {
          const double expected = MonomialByPow( idx, d );
          EXPECT_NEAR( expected, Polynomial4::EvaluateMonomialAt( idx, d[0], d[1], d[2] ),
                       MonomialTolerance * ( 1 + std::fabs( expected ) ) )
              << idx;
          EXPECT_NEAR( expected, all[idx], MonomialTolerance * ( 1 + std::fabs( expected ) ) ) << idx;
        }
    }

  // Monomial 11 is x^2 y.
  EXPECT_EQ( 12.0, Polynomial4::EvaluateMonomialAt( 11, 2, 3, 5 ) );
  // The derivatives of x^2 y at (2, 3, 5) are 2xy = 12, x^2 = 4 and 0. All are small integers, so
  // exact comparison is valid.
  EXPECT_EQ( 12.0, Polynomial4::EvaluateMonomialDXAt( 11, 2, 3, 5 ) );
  EXPECT_EQ( 4.0, Polynomial4::EvaluateMonomialDYAt( 11, 2, 3, 5 ) );
  EXPECT_EQ( 0.0, Polynomial4::EvaluateMonomialDZAt( 11, 2, 3, 5 ) );

  // 35 is the first index past the last monomial of degree 4. Indices beyond the table give 0
  // instead of an error.
  for ( const size_t beyond : { size_t( 35 ), size_t( 1000 ) } )
    {
      EXPECT_EQ( 0.0, Polynomial4::EvaluateMonomialAt( beyond, 2, 3, 5 ) );
      EXPECT_EQ( 0.0, Polynomial4::EvaluateMonomialDXAt( beyond, 2, 3, 5 ) );
      EXPECT_EQ( 0.0, Polynomial4::EvaluateMonomialDYAt( beyond, 2, 3, 5 ) );
      EXPECT_EQ( 0.0, Polynomial4::EvaluateMonomialDZAt( beyond, 2, 3, 5 ) );
    }
}

TEST( PolynomialTest, MonomialDerivativesAgreeWithThePowerRuleAndCentralDifferences )
{
  std::mt19937 random( 5 );
  for ( int n = 0; n < 5; ++n )
    {
      // The cube is smaller than in the test of the values because the difference tolerance is
      // absolute. At 3 the largest monomial is 81, but at 20 it would be 160000, and its rounding
      // error over the step would exceed the tolerance.
      const Vec3 d = RandomPointInCube( random, 3 );
      double gradients[Polynomial4::NumberOfMonomials][3];
      Polynomial4::EvaluateMonomialGradients( gradients, Polynomial4::NumberOfMonomials, d[0], d[1], d[2] );
      for ( int idx = 0; idx < 35; ++idx )
        for ( int axis = 0; axis < 3; ++axis )
          {
            // Varies one coordinate and holds the other two at d, which makes the monomial a
            // function of one variable for the central difference.
            const auto monomialAlong = [&]( const double t ) {
              Vec3 moved = d;
              moved[axis] = t;
              return Polynomial4::EvaluateMonomialAt( idx, moved[0], moved[1], moved[2] );
            };
            // Each axis has its own function. Its result is checked twice, by the power rule and
            // numerically, and then serves as the reference for the batch gradients.
            const double derivative = axis == 0   ? Polynomial4::EvaluateMonomialDXAt( idx, d[0], d[1], d[2] )
                                      : axis == 1 ? Polynomial4::EvaluateMonomialDYAt( idx, d[0], d[1], d[2] )
                                                  : Polynomial4::EvaluateMonomialDZAt( idx, d[0], d[1], d[2] );
            EXPECT_NEAR( MonomialDerivativeByPow( idx, axis, d ), derivative, MonomialTolerance * ( 1 + std::fabs( derivative ) ) )
                << idx << " axis " << axis;
            EXPECT_NEAR( CentralDifference( monomialAlong, d[axis], PolynomialDifferenceStep ), derivative, PolynomialDifferenceTolerance )
                << idx << " axis " << axis;
            EXPECT_NEAR( derivative, gradients[idx][axis], MonomialTolerance * ( 1 + std::fabs( derivative ) ) ) << idx << " axis " << axis;
          }
    }
}

TEST( PolynomialXformTest, RefusesDegreesOutsideZeroToFourBeforeNarrowingThem )
{
  // 260 and 256 would pass as 4 and 0 once narrowed to 8 bits; -1 counts no monomials at all.
  for ( const int degree : { -1, 5, 256, 260 } )
    EXPECT_THROW( PolynomialXform xform( degree ), PolynomialHelper::DegreeUnsupported ) << degree;
}

TEST( PolynomialXformTest, DegreeZeroTranslates )
{
  PolynomialXform xform( 0 );
  ASSERT_EQ( 3u, xform.ParamVectorDim() );
  // The centre must have no effect at degree 0, as monomial 0 does not depend on the offset.
  xform.SetCenter( V( 7, 8, 9 ) );
  for ( int k = 0; k < 3; ++k )
    xform.SetParameter( k, k + 1 );

  const Vec3 point = V( -4, 0.5, 100 );
  // The coefficients 1, 2 and 3 are added to the point: -4 + 1, 0.5 + 2 and 100 + 3. These values
  // are exact in binary, so no tolerance is needed.
  EXPECT_EQ( V( -3, 2.5, 103 ), xform.Apply( point ) );
  const plix::Matrix3x3<double> linear = xform.GetLinearMatrix(), jacobian = xform.GetJacobian( point );
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      {
        EXPECT_EQ( i == j ? 1.0 : 0.0, linear[i][j] );
        EXPECT_EQ( i == j ? 1.0 : 0.0, jacobian[i][j] );
      }
  EXPECT_EQ( 1.0, xform.GetGlobalScaling() );
}

TEST( PolynomialXformTest, DegreeOneStretchesAlongXAboutTheCentre )
{
  PolynomialXform xform( 1 );
  ASSERT_EQ( 12u, xform.ParamVectorDim() );
  const Vec3 center = V( 1, 2, 3 );
  xform.SetCenter( center );
  // Index 3 = 3 * 1 + 0 is the weight of monomial 1, x, in the x component. With weight 1 the x
  // offset from the centre is added once more and so doubles.
  xform.SetParameter( 3, 1 );

  const Vec3 point = V( 5, -1, 7 );
  // The x offset is 5 - 1 = 4, so x becomes 5 + 4 = 9, while y and z have zero coefficients and
  // stay.
  EXPECT_EQ( V( 9, -1, 7 ), xform.Apply( point ) );
  const plix::Matrix3x3<double> jacobian = xform.GetJacobian( point );
  EXPECT_EQ( 2.0, jacobian[0][0] );
  EXPECT_EQ( 1.0, jacobian[1][1] );
  EXPECT_EQ( 0.0, jacobian[0][1] );
  EXPECT_EQ( 2.0, xform.GetGlobalScaling() );
  EXPECT_EQ( 2.0, xform.GetJacobianDeterminant( point ) );

  // The affine start is already the inverse.
  Vec3 inverse;
  ASSERT_TRUE( xform.ApplyInverse( V( 9, -1, 7 ), inverse, 1e-12 ) );
  for ( int k = 0; k < 3; ++k )
    EXPECT_NEAR( point[k], inverse[k], 1e-12 );
}

// Carries the degree as its parameter and needs no fixture state; each test builds its own
// transformation from it.
class PolynomialXformDegree : public ::testing::TestWithParam<int>
{
};

TEST_P( PolynomialXformDegree, ApplyMatchesTheMonomialSumAboutTheCentre )
{
  const PolynomialXform xform = RandomPolynomial( GetParam(), 11 + GetParam() );
  ASSERT_EQ( 3 * PolynomialHelper::GetNumberOfMonomials( GetParam() ), xform.ParamVectorDim() );

  std::mt19937 random( 17 );
  for ( int n = 0; n < 10; ++n )
    {
      // Points stay within 20 mm per axis of the centre, the range for which the coefficients of
      // RandomPolynomial are scaled.
      const Vec3 v = xform.Center() + RandomPointInCube( random, 20 );
      const Vec3 d = v - xform.Center();
      // The sum starts from the point, not from 0, because the polynomial describes a
      // displacement. With all coefficients 0 the transformation is the identity.
      Vec3 expected = v;
      for ( size_t j = 0; j < xform.GetNumberOfMonomials(); ++j )
        {
          EXPECT_NEAR( MonomialByPow( j, d ), xform.GetMonomialAt( j, v ), MonomialTolerance * ( 1 + std::fabs( MonomialByPow( j, d ) ) ) );
          for ( int k = 0; k < 3; ++k )
            expected[k] += xform.GetParameter( 3 * j + k ) * MonomialByPow( j, d );
        }
      const Vec3 mapped = xform.Apply( v );
      for ( int k = 0; k < 3; ++k )
        EXPECT_NEAR( expected[k], mapped[k], 1e-12 * ( 1 + std::fabs( expected[k] ) ) ) << n << " component " << k;
      // Guards the test itself: with coefficients near 0, a transformation that ignored them would
      // pass the comparison above.
      ASSERT_GT( ( mapped - v ).RootSumOfSquares(), 1e-3 ) << "the fixture moves points";
    }
}

TEST_P( PolynomialXformDegree, JacobianAgreesWithCentralDifferencesOfApply )
{
  const PolynomialXform xform = RandomPolynomial( GetParam(), 31 + GetParam() );
  std::mt19937 random( 19 );
  for ( int n = 0; n < 10; ++n )
    {
      const Vec3 p = xform.Center() + RandomPointInCube( random, 20 );
      const plix::Matrix3x3<double> jacobian = xform.GetJacobian( p );
      for ( int axis = 0; axis < 3; ++axis )
        {
          // Moving one input coordinate and differencing the whole mapped point gives one column:
          // entry [k][axis] is the derivative of output k by input axis.
          const Vec3 column = CentralDifference(
              [&]( const double x ) {
                Vec3 moved = p;
                moved[axis] = x;
                return xform.Apply( moved );
              },
              p[axis], PolynomialDifferenceStep );
          for ( int k = 0; k < 3; ++k )
            EXPECT_NEAR( column[k], jacobian[k][axis], PolynomialDifferenceTolerance ) << n << " entry " << k << "," << axis;
        }
      EXPECT_NEAR( jacobian.Determinant(), xform.GetJacobianDeterminant( p ), 1e-14 );
    }
}

TEST_P( PolynomialXformDegree, AffinePartIsThePolynomialWithoutItsHigherTerms )
{
  const PolynomialXform xform = RandomPolynomial( GetParam(), 41 + GetParam() );
  // Degree 0 has no linear terms to keep. For higher degrees the first 12 coefficients carry over
  // unchanged, because the numbering lists monomials by rising degree.
  PolynomialXform truncated( std::min( 1, GetParam() ) );
  truncated.SetCenter( xform.Center() );
  for ( size_t i = 0; i < truncated.ParamVectorDim(); ++i )
    truncated.SetParameter( i, xform.GetParameter( i ) );

  const plix::Matrix4x4<double> affine = xform.GetGlobalAffineMatrix();
  std::mt19937 random( 23 );
  for ( int n = 0; n < 5; ++n )
    {
      const Vec3 v = xform.Center() + RandomPointInCube( random, 20 );
      // The point stands on the left as a row vector, so the linear part of this matrix is indexed
      // the other way round from the Jacobian.
      const Vec3 expected = truncated.Apply( v ), actual = v * affine;
      for ( int k = 0; k < 3; ++k )
        EXPECT_NEAR( expected[k], actual[k], 1e-12 * ( 1 + std::fabs( expected[k] ) ) );
    }
  EXPECT_EQ( xform.GetLinearMatrix().Determinant(), xform.GetGlobalScaling() );
  // The Jacobian of a polynomial of degree 0 or 1 is the same everywhere, so the centre is just a
  // convenient point.
  EXPECT_NEAR( truncated.GetJacobianDeterminant( xform.Center() ), xform.GetGlobalScaling(), 1e-14 );
}

TEST_P( PolynomialXformDegree, InverseMapsBackWithinTheAccuracy )
{
  const PolynomialXform xform = RandomPolynomial( GetParam(), 51 + GetParam() );
  const double accuracy = 1e-9;
  std::mt19937 random( 29 );
  for ( int n = 0; n < 20; ++n )
    {
      const Vec3 original = xform.Center() + RandomPointInCube( random, 20 );
      const Vec3 target = xform.Apply( original );
      Vec3 found;
      ASSERT_TRUE( xform.ApplyInverse( target, found, accuracy ) ) << n;
      // The accuracy limits the error after mapping the found point forward again, not its
      // distance from the true source point, which gets its own looser bound.
      EXPECT_LE( ( xform.Apply( found ) - target ).RootSumOfSquares(), accuracy );
      // A mild deformation: its inverse Jacobian is far from magnifying the image error tenfold.
      EXPECT_LE( ( found - original ).RootSumOfSquares(), 10 * accuracy );
    }
}

// The end of the range is exclusive, so the degrees run from 0 to 4.
INSTANTIATE_TEST_SUITE_P( DegreesZeroToFour, PolynomialXformDegree, ::testing::Range( 0, 5 ) );

TEST( PolynomialXformTest, ClonesAreIndependentWhileAssignmentSharesTheCoefficients )
{
  PolynomialXform original = RandomPolynomial( 2, 61 );
  original.SetMetaInfo( "SPACE", "LPS" );

  const PolynomialXform::SmartPtr clone = original.Clone();
  const PolynomialXform copy( original );
  // Starts with 3 coefficients, so the assignment has to take over the degree and the coefficient
  // array as well, not just copy values into the existing one.
  PolynomialXform assigned( 0 );
  assigned = original;
  EXPECT_EQ( 2, assigned.Degree() );
  EXPECT_EQ( original.Center(), assigned.Center() );
  EXPECT_EQ( 10u, assigned.GetNumberOfMonomials() );
  EXPECT_EQ( "LPS", assigned.GetMetaInfo( "SPACE" ) );

  const double before = original.GetParameter( 7 );
  // The change is made after all copies exist. It reaches the assigned object, which shares the
  // coefficients, but neither the clone nor the copy-constructed one. A caller who needs an
  // independent object must use one of those two.
  original.SetParameter( 7, before + 1 );
  EXPECT_EQ( before, clone->GetParameter( 7 ) );
  EXPECT_EQ( before, copy.GetParameter( 7 ) );
  EXPECT_EQ( before + 1, assigned.GetParameter( 7 ) );
  EXPECT_EQ( 2, clone->Degree() );
  EXPECT_EQ( original.Center(), clone->Center() );
}
