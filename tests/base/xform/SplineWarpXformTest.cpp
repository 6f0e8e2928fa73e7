/*
 * Checks a cubic-spline control-point warp by holding its fast or derived results against an
 * independent way of getting them: an affine map, a closed-form value, finite differences or plain
 * pointwise evaluation. A typical fixture builds a warp from a domain and a spacing, displaces its
 * control points and then queries it. Parameters are addressed as three consecutive coordinates
 * per control point, with x running fastest over the grid. Grid row evaluation reads tables filled
 * by registering a volume, so registration has to come first, and refining the warp drops it
 * again.
 */
#include <base/xform/CubicSpline.h>
#include <base/xform/SplineWarpXform.h>

#include <system/Memory.h>

#include "SplineWarpTestHelpers.h"
#include "tests/common/CentralDifference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using plix::Testing::CentralDifference;
using plix::Testing::CentralDifferenceOfParameter;
using plix::Testing::ControlPointDims;
using plix::Testing::Distance;
using plix::Testing::GeneralAffine;
using plix::Testing::Perturb;
using plix::Testing::RandomPointIn;
using plix::Testing::SplineTolerance;
using plix::Testing::V;
using plix::Testing::Vec3;

// The domain is cut into floor(domain / delta) cells, at least one, and the grid has three more
// control points than cells. Exact mode keeps delta, adds one cell and lets the domain grow;
// otherwise the spacing changes to fill the domain. For 95 and 10 there are 9 whole cells: exact
// mode gives 10 cells, 13 control points and a domain of 100, while the other mode gives 12
// control points spaced 95 / 9.
TEST( SplineWarpXformTest, GridDimensionsAndSpacingFollowTheSetUpRule )
{
  struct Case
  {
    double domain;
    double delta;
    bool exact;
    int dims;
    double spacing;
    double resultingDomain;
  };
  const Case cases[] = {
    { 100, 10, true, 14, 10, 110 },      { 100, 10, false, 13, 10, 100 }, { 95, 10, true, 13, 10, 100 },
    { 95, 10, false, 12, 95.0 / 9, 95 }, { 5, 10, false, 4, 5, 5 },
  };
  for ( const Case& c : cases )
    {
      const plix::SplineWarpXform warp( V( c.domain, c.domain, c.domain ), c.delta, nullptr, c.exact );
      EXPECT_EQ( ControlPointDims( c.dims, c.dims, c.dims ), warp.m_Dims ) << c.domain << " " << c.exact;
      // Domain and delta are the same on the three axes, so spacing, domain and offset can each be
      // read from a different axis.
      EXPECT_DOUBLE_EQ( c.spacing, warp.m_Spacing[1] ) << c.domain << " " << c.exact;
      EXPECT_DOUBLE_EQ( c.resultingDomain, warp.m_Domain[2] ) << c.domain << " " << c.exact;
      // The first control point lies one spacing before the origin, which gives a location at 0
      // its full support of four control points per axis.
      EXPECT_DOUBLE_EQ( -c.spacing, warp.m_Offset[0] );
      EXPECT_EQ( 3u * c.dims * c.dims * c.dims, warp.ParamVectorDim() );
    }
}

// Cubic B-splines reproduce linear functions, so control points placed by an affine map give back
// that map inside the domain, up to rounding. Without an initial affine the same holds for the
// identity.
TEST( SplineWarpXformTest, UndeformedWarpEqualsItsInitialAffineTransformation )
{
  const plix::AffineXform affine = GeneralAffine();
  const Vec3 domain = V( 90, 70, 110 );
  const plix::SplineWarpXform withAffine( domain, 13.0, &affine );
  const plix::SplineWarpXform identity( domain, 13.0 );

  EXPECT_DOUBLE_EQ( affine.GetGlobalScaling(), withAffine.GetGlobalScaling() );
  EXPECT_EQ( affine.GetScales(), withAffine.GetInitialAffineScales() );
  EXPECT_EQ( V( 1, 1, 1 ), identity.GetInitialAffineScales() );

  std::mt19937 random( 1 );
  for ( int n = 0; n < 200; ++n )
    {
      const Vec3 p = RandomPointIn( random, V( 0, 0, 0 ), domain );
      ASSERT_LT( Distance( affine.Apply( p ), withAffine.Apply( p ) ), SplineTolerance ) << n;
      ASSERT_LT( Distance( p, identity.Apply( p ) ), SplineTolerance ) << n;
    }
}

// A control point's parameters are coefficients, not the place it is mapped to. At a control point
// the spline mixes neighbours with weights 1/6, 2/3 and 1/6 per axis, and the deformed position
// has to include that mixing.
TEST( SplineWarpXformTest, DeformedControlPointPositionIsTheWarpAtTheControlPoint )
{
  plix::SplineWarpXform warp( V( 60, 50, 40 ), 10.0, nullptr );
  Perturb( warp, 2, 3.0 );
  // The outermost layer lies outside the domain and is skipped. On x, 60 / 10 gives 9 control
  // points from -10 to 70, so indexes 1 to 7 cover 0 to 60.
  for ( int z = 1; z < warp.m_Dims[2] - 1; ++z )
    for ( int y = 1; y < warp.m_Dims[1] - 1; ++y )
      for ( int x = 1; x < warp.m_Dims[0] - 1; ++x )
        {
          const Vec3 location = warp.GetOriginalControlPointPosition( x, y, z );
          ASSERT_LT( Distance( warp.Apply( location ), warp.GetDeformedControlPointPosition( x, y, z ) ), SplineTolerance );
        }
}

TEST( SplineWarpXformTest, BasisIsAPartitionOfUnity )
{
  // Both ends of the unit interval are included, and the differences there sample slightly outside
  // it, so the basis polynomials must continue past 0 and 1 instead of being clamped.
  for ( const double t : { 0.0, 0.125, 0.5, 0.7, 1.0 } )
    {
      double sum = 0, derivativeSum = 0, secondSum = 0;
      for ( int k = 0; k < 4; ++k )
        {
          sum += plix::CubicSpline::ApproxSpline( k, t );
          derivativeSum += plix::CubicSpline::DerivApproxSpline( k, t );
          secondSum += plix::CubicSpline::SecondDerivApproxSpline( k, t );
          // For a cubic, the central difference errs by h^2 / 6 times the constant third
          // derivative, which is at most 3 here. That is about 5e-11 for h = 1e-5 and leaves room
          // for rounding under the 1e-9 limit.
          EXPECT_NEAR( CentralDifference( [k]( double s ) { return plix::CubicSpline::ApproxSpline( k, s ); }, t, 1e-5 ),
                       plix::CubicSpline::DerivApproxSpline( k, t ), 1e-9 );
          EXPECT_NEAR( CentralDifference( [k]( double s ) { return plix::CubicSpline::DerivApproxSpline( k, s ); }, t, 1e-5 ),
                       plix::CubicSpline::SecondDerivApproxSpline( k, t ), 1e-9 );
        }
      // Weights summing to one make the warp follow a common shift of the control points; the
      // derivative sums must then vanish, since they differentiate a constant.
      EXPECT_NEAR( 1.0, sum, 1e-15 ) << t;
      EXPECT_NEAR( 0.0, derivativeSum, 1e-15 ) << t;
      EXPECT_NEAR( 0.0, secondSum, 1e-15 ) << t;
    }
  // Only indexes 0 to 3 name a basis function; others on either side give zero rather than an
  // error.
  EXPECT_EQ( 0.0, plix::CubicSpline::ApproxSpline( 4, 0.5 ) );
  EXPECT_EQ( 0.0, plix::CubicSpline::DerivApproxSpline( -1, 0.5 ) );
  EXPECT_EQ( 0.0, plix::CubicSpline::SecondDerivApproxSpline( 7, 0.5 ) );
}

// Halving the spacing must not change the mapping, only its representation. With n control points
// there are n - 3 cells; doubling them gives 2 (n - 3) + 3 = 2 n - 3 control points, so the 7 on
// the x axis become 11 and the spacing drops from 20 to 10.
TEST( SplineWarpXformTest, RefinementKeepsTheMapping )
{
  const plix::AffineXform affine = GeneralAffine();
  const Vec3 domain = V( 80, 60, 70 );
  plix::SplineWarpXform warp( domain, 20.0, &affine );
  Perturb( warp, 7, 4.0 );
  // Edge, activity and registration are set before refining because they refer to the coarse grid,
  // and the checks below show what becomes of each.
  warp.SetIgnoreEdge( 2 );
  warp.SetParameterInactive( 5 );
  warp.RegisterVolumePoints( plix::SplineWarpGridTables::GridDimsType( 4LL ), V( 10, 10, 10 ), V( 0, 0, 0 ) );
  // Refine() works in place, so the coarse mapping is kept in a deep copy to compare with.
  const plix::SplineWarpXform::SmartPtr coarse = warp.Clone();

  warp.Refine();
  for ( int axis = 0; axis < 3; ++axis )
    {
      EXPECT_EQ( 2 * coarse->m_Dims[axis] - 3, warp.m_Dims[axis] );
      EXPECT_DOUBLE_EQ( coarse->m_Spacing[axis] / 2, warp.m_Spacing[axis] );
    }
  EXPECT_EQ( domain, warp.m_Domain );
  // A nonzero edge width e becomes 2 e - 1, here 2 * 2 - 1 = 3.
  EXPECT_EQ( 3u, warp.GetIgnoreEdge() );
  // Flags indexed by old parameters and tables computed for the old spacing no longer fit the
  // refined grid. A caller has to set activity and register its volume again after refining.
  EXPECT_EQ( nullptr, warp.GetActiveFlags().GetConstPtr() );
  EXPECT_FALSE( warp.GetGridTables().IsRegistered() );

  std::mt19937 random( 8 );
  for ( int n = 0; n < 1000; ++n )
    {
      const Vec3 p = RandomPointIn( random, V( 0, 0, 0 ), domain );
      ASSERT_LT( Distance( coarse->Apply( p ), warp.Apply( p ) ), SplineTolerance ) << n;
    }
}

TEST( SplineWarpXformTest, RefiningTheSmallestGridAndTheIgnoredEdge )
{
  struct Case
  {
    unsigned int edge;
    unsigned int refinedEdge;
  };
  // A width of 0 has to stay 0, which the rule 2 e - 1 alone would not give.
  for ( const Case c : { Case{ 0, 0 }, Case{ 1, 1 }, Case{ 2, 3 } } )
    {
      // Four control points per axis are a single cell, so the spacing is the whole domain, 30.
      // Refining gives two cells of 15, hence 5 control points per axis and 3 * 125 = 375
      // parameters.
      plix::SplineWarpXform warp( V( 30, 30, 30 ), ControlPointDims( 4, 4, 4 ), plix::Vector<double>::SmartPtr::Null() );
      warp.SetIgnoreEdge( c.edge );
      warp.Refine();
      EXPECT_EQ( ControlPointDims( 5, 5, 5 ), warp.m_Dims );
      EXPECT_EQ( V( 15, 15, 15 ), warp.m_Spacing );
      EXPECT_EQ( 375u, warp.ParamVectorDim() );
      EXPECT_EQ( c.refinedEdge, warp.GetIgnoreEdge() );
      EXPECT_LT( Distance( V( 7, 19, 29 ), warp.Apply( V( 7, 19, 29 ) ) ), SplineTolerance );
    }
}

namespace
{

/// Rows with single parameters changed, from one walk, against rows transformed after really changing each
/// parameter: parameters of the control point at the segment's first grid point, of its far neighbour, and of a
/// control point outside the row's support.
void
ExpectRowChangesExact( plix::SplineWarpXform& warp, const int from, const int y, const int z, const std::vector<Vec3>& segment )
{
  // The grid indexes name the first of the four control points supporting a grid point on each
  // axis, so adding up to 3 stays inside the support. The volume must already be registered.
  const plix::SplineWarpGridTables& tables = warp.GetGridTables();
  const int n = static_cast<int>( segment.size() );
  const int cellX = tables.GetGridIndexes( 0 )[from], cellY = tables.GetGridIndexes( 1 )[y], cellZ = tables.GetGridIndexes( 2 )[z];
  const size_t inside = warp.GetOffsetFromIndex( cellX, cellY, cellZ );
  const size_t farCorner = warp.GetOffsetFromIndex( cellX + 3, cellY + 3, cellZ + 2 );
  // Five steps on in y, wrapped round, misses the support of four as long as the grid has at least
  // 6 control points in y. With 10 of them and cellY = 6, the index becomes 1 while the support is
  // 6 to 9.
  const size_t outside = warp.GetOffsetFromIndex( cellX, ( cellY + 5 ) % warp.m_Dims[1], cellZ );
  const size_t parameters[6] = { inside, inside + 1, inside + 2, farCorner + 1, farCorner + 2, outside };
  const double values[6] = { 1.5, -2, 7, 3.25, 0.5, -4 };

  std::vector<Vec3> base( n );
  std::vector<double> changed( 6 * n );
  // The result holds one run of n values per change. Only one coordinate is stored for each point,
  // because a parameter moves just the output coordinate given by its index modulo 3.
  warp.GetTransformedGridRowWithChanges( n, base.data(), from, y, z, parameters, values, 6, changed.data() );
  std::vector<Vec3> reference( n );
  int differing = 0;
  for ( size_t change = 0; change < 6; ++change )
    {
      const double value = warp.GetParameter( parameters[change] );
      warp.SetParameter( parameters[change], values[change] );
      warp.GetTransformedGridRow( n, reference.data(), from, y, z );
      // The old value goes back before the assertions, which return from this function on failure,
      // so the warp leaves here as it came.
      warp.SetParameter( parameters[change], value );
      for ( int i = 0; i < n; ++i )
        {
          // The comparisons are exact, without a tolerance: the base row must not be touched by
          // the changes, and a changed row must equal one computed with the parameter really set.
          ASSERT_EQ( segment[i], base[i] );
          ASSERT_EQ( reference[i][parameters[change] % 3], changed[change * n + i] ) << change << " " << i;
          differing += ( reference[i] != segment[i] ) ? 1 : 0;
        }
    }
  // The changes inside the support must move points.
  EXPECT_GT( differing, 0 );
}

} // namespace

TEST( SplineWarpXformTest, GridRowsAgreeWithPointwiseEvaluation )
{
  // Grids inside the domain, with voxels wider than the control-point spacing, starting more than one spacing
  // below the domain origin, and reaching beyond its far end.
  struct Case
  {
    const char* name;
    long long dims[3];
    double delta[3];
    double origin[3];
  };
  const Case cases[] = {
    { "inside", { 23, 5, 4 }, { 2.5, 3, 4 }, { 1, 2, 3 } },
    { "wide voxels", { 9, 4, 3 }, { 27, 31, 11 }, { 0, 0.5, 7 } },
    { "below origin", { 30, 3, 3 }, { 2, 9, 13 }, { -25, -30, -11.5 } },
    { "beyond far end", { 12, 3, 2 }, { 9, 40, 7 }, { 10, 20, 90 } },
  };

  // This spacing gives 11, 10 and 9 control points, enough in y for the helper to find a control
  // point outside the support.
  plix::SplineWarpXform warp( V( 80, 70, 60 ), 10.0, nullptr );
  Perturb( warp, 3, 3.0 );
  for ( const Case& c : cases )
    {
      const plix::SplineWarpGridTables::GridDimsType dims = plix::SplineWarpGridTables::GridDimsType::FromPointer( c.dims );
      const Vec3 delta = Vec3::FromPointer( c.delta ), origin = Vec3::FromPointer( c.origin );
      warp.RegisterVolumePoints( dims, delta, origin );
      EXPECT_EQ( dims, warp.GetGridTables().GetVolumeDims() );

      std::vector<Vec3> row( dims[0] );
      for ( int z = 0; z < dims[2]; ++z )
        for ( int y = 0; y < dims[1]; ++y )
          {
            warp.GetTransformedGridRow( static_cast<int>( dims[0] ), row.data(), 0, y, z );
            for ( int x = 0; x < dims[0]; ++x )
              {
                // Pointwise evaluation at the physical location is the reference, also where the
                // location lies outside the domain, so both paths must extend the warp there in
                // the same way.
                const Vec3 location = origin + ComponentMultiply( delta, V( x, y, z ) );
                ASSERT_LT( Distance( warp.Apply( location ), row[x] ), SplineTolerance ) << c.name << " " << x << "," << y << "," << z;
                ASSERT_LT( Distance( warp.Apply( location ), warp.GetTransformedGrid( x, y, z ) ), SplineTolerance ) << c.name;
              }

            // A segment from the middle of the row, and a single point, give the same values as the whole row.
            const int from = static_cast<int>( dims[0] / 3 );
            // With 23 grid points, from is 7 and the segment has the remaining 16. Starting off
            // the row's beginning tests that the walk finds its cell without having passed through
            // the earlier ones.
            std::vector<Vec3> segment( dims[0] - from );
            warp.GetTransformedGridRow( static_cast<int>( segment.size() ), segment.data(), from, y, z );
            for ( size_t i = 0; i < segment.size(); ++i )
              ASSERT_EQ( row[from + i], segment[i] ) << c.name;
            Vec3 single;
            warp.GetTransformedGridRow( 1, &single, from, y, z );
            ASSERT_EQ( row[from], single ) << c.name;

            ExpectRowChangesExact( warp, from, y, z, segment );
          }
    }

  // The fixture must actually deform: rows of an identity warp would agree trivially.
  EXPECT_GT( Distance( V( 40, 35, 30 ), warp.Apply( V( 40, 35, 30 ) ) ), 0.1 );
}

// The energy is built from second derivatives, so an affine map costs nothing. A quadratic has
// constant second derivatives and therefore gives a known nonzero value.
TEST( SplineWarpXformTest, BendingEnergyVanishesForAffineWarpsAndMeasuresCurvature )
{
  const plix::AffineXform affine = GeneralAffine();
  for ( const plix::AffineXform* initial : { static_cast<const plix::AffineXform*>( nullptr ), &affine } )
    {
      plix::SplineWarpXform warp( V( 60, 60, 60 ), 12.0, initial );
      EXPECT_NEAR( 0.0, warp.GetGridEnergy(), 1e-20 );
      EXPECT_NEAR( 0.0, warp.GetGridEnergy( V( 13, 27, 41 ) ), 1e-20 );
      for ( const int param : { 0, 1, 100, 101, 302 } )
        {
          double lower, upper;
          // The two results are energy changes for a step down and a step up, not a slope. Around
          // the zero minimum the energy is a pure square of the step, so both must be positive and
          // equal.
          warp.GetGridEnergyDerivative( lower, upper, param, 0.5 );
          EXPECT_GT( upper, 0 );
          EXPECT_NEAR( lower, upper, 1e-12 * upper ) << param;
        }
    }

  // The quadratic f(x) = a x^2 in the x output coordinate is reproduced exactly by the control points
  // a (X^2 - h^2 / 3); with the system's scaling the energy is ix^2 (2 a h^2)^2 = 4 a^2 h^2 everywhere.
  const double a = 0.01, h = 12.0;
  plix::SplineWarpXform quadratic( V( 60, 60, 60 ), h );
  for ( size_t n = 0; n < quadratic.GetNumberOfControlPoints(); ++n )
    {
      const double X = quadratic.GetOriginalControlPointPositionByOffset( n )[0];
      // The weights 1/6, 2/3 and 1/6 turn X^2 at the control points into X^2 + h^2 / 3, and the
      // subtracted term cancels this excess. Only the x coordinate is replaced; y and z stay the
      // identity.
      quadratic.SetParameter( 3 * n, a * ( X * X - h * h / 3 ) );
    }
  EXPECT_NEAR( a * 30 * 30, quadratic.Apply( V( 30, 10, 50 ) )[0], 1e-12 );
  // The expected energy is 4 * 0.0001 * 144 = 0.0576. The whole grid gives the same number as one
  // location, so the grid energy does not grow with the number of control points.
  EXPECT_NEAR( 4 * a * a * h * h, quadratic.GetGridEnergy(), 1e-12 );
  EXPECT_NEAR( 4 * a * a * h * h, quadratic.GetGridEnergy( V( 17, 33, 5 ) ), 1e-12 );
}

TEST( SplineWarpXformTest, BendingEnergyDerivativeMatchesDifferencesOfTheEnergy )
{
  plix::SplineWarpXform warp( V( 50, 60, 70 ), 10.0, nullptr );
  Perturb( warp, 12, 2.0 );
  const double step = 0.25;

  // Inner, face and corner parameters; the corner's only inner neighbour is control point (1, 1, 1).
  for ( const int param :
        { warp.GetOffsetFromIndex( 3, 2, 4 ) + 1, warp.GetOffsetFromIndex( 0, 3, 2 ), warp.GetOffsetFromIndex( 0, 0, 0 ) + 2 } )
    {
      double lower, upper;
      const double value = warp.GetParameter( param );
      // The derivative call may change the parameter while it works, but must restore the exact
      // value.
      warp.GetGridEnergyDerivative( lower, upper, param, step );
      EXPECT_EQ( value, warp.GetParameter( param ) );

      const double energy = warp.GetGridEnergy();
      const auto set = [&warp, param]( const double x ) { warp.SetParameter( param, x ); };
      const auto evaluate = [&warp] { return warp.GetGridEnergy(); };
      set( value + step );
      EXPECT_NEAR( evaluate() - energy, upper, 1e-12 ) << param;
      set( value - step );
      EXPECT_NEAR( evaluate() - energy, lower, 1e-12 ) << param;
      set( value );

      // Squares of terms linear in the parameter make the energy quadratic in it, so a central
      // difference has no truncation error even with a step as large as 0.25.
      EXPECT_NEAR( CentralDifferenceOfParameter( set, evaluate, value, step ), ( upper - lower ) / ( 2 * step ), 1e-10 ) << param;
      // Keeps the comparison from passing merely because both slopes are zero.
      EXPECT_GT( std::abs( upper - lower ), 1e-8 ) << param;
    }
}

TEST( SplineWarpXformTest, BendingEnergyAtALocationAgreesWithSecondDifferencesOfApply )
{
  // With the system's scaling each term is a squared second derivative per mm divided by the inverse spacings of
  // its two directions: E = sum over a, b of |d2f / dxa dxb|^2 / ( ia ib ), off-diagonal pairs counted twice.
  plix::SplineWarpXform warp( V( 60, 80, 100 ), 15.0 );
  // The spacings come out as 15, 16 and 100 / 6. Unequal ones are needed so that scaling with the
  // wrong axis shows up.
  ASSERT_NE( warp.m_Spacing[0], warp.m_Spacing[2] );
  Perturb( warp, 29, 3.0 );

  // Nesting divides rounding errors by about h^2, so the step is larger than the 1e-4 that serves
  // for first derivatives.
  const double h = 1e-2;
  std::mt19937 random( 31 );
  for ( int n = 0; n < 10; ++n )
    {
      const Vec3 p = RandomPointIn( random, V( 1, 1, 1 ), V( 59, 79, 99 ) );
      double expected = 0;
      for ( int a = 0; a < 3; ++a )
        for ( int b = 0; b < 3; ++b )
          {
            const Vec3 second = CentralDifference(
                [&]( const double xa ) {
                  return CentralDifference(
                      [&]( const double xb ) {
                        Vec3 moved = p;
                        moved[a] = xa;
                        // On the diagonal both displacements must add up on one axis. Assigning xb
                        // alone would overwrite xa, and the outer difference would then be zero.
                        moved[b] = ( a == b ) ? xa + xb - p[a] : xb;
                        return warp.Apply( moved );
                      },
                      p[b], h );
                },
                p[a], h );
            expected += second.SumOfSquares() / ( warp.m_InverseSpacing[a] * warp.m_InverseSpacing[b] );
          }
      // Nested differences err by about h^2 times fourth derivatives, some 1e-6 of the energy here.
      ASSERT_GT( expected, 1e-4 );
      EXPECT_NEAR( expected, warp.GetGridEnergy( p ), 1e-5 * expected ) << n;
    }
}

TEST( SplineWarpXformTest, JacobianAgreesWithCentralDifferencesOfApply )
{
  const plix::AffineXform affine = GeneralAffine();
  plix::SplineWarpXform warp( V( 60, 80, 100 ), 15.0, &affine );
  ASSERT_NE( warp.m_Spacing[0], warp.m_Spacing[2] );
  Perturb( warp, 5, 3.0 );

  std::mt19937 random( 13 );
  for ( int n = 0; n < 20; ++n )
    {
      const Vec3 p = RandomPointIn( random, V( 1, 1, 1 ), V( 59, 79, 99 ) );
      const plix::Matrix3x3<double> jacobian = warp.GetJacobian( p );
      for ( int axis = 0; axis < 3; ++axis )
        {
          const Vec3 column = CentralDifference(
              [&]( const double x ) {
                Vec3 moved = p;
                moved[axis] = x;
                return warp.Apply( moved );
              },
              p[axis], 1e-4 );
          // Rows of the matrix are output coordinates and columns are input axes. The determinant
          // is the same for the transpose, so only this elementwise check fixes the layout.
          for ( int c = 0; c < 3; ++c )
            EXPECT_NEAR( column[c], jacobian[c][axis], 1e-7 ) << n << " " << c << "," << axis;
        }
      EXPECT_NEAR( jacobian.Determinant(), warp.GetJacobianDeterminant( p ), 1e-12 );
    }
}

TEST( SplineWarpXformTest, InverseOfASmoothWarpMapsBackWithinTheAccuracy )
{
  const Vec3 domain = V( 60, 60, 60 );
  plix::SplineWarpXform warp( domain, 15.0 );
  Perturb( warp, 19, 2.0 );

  std::mt19937 random( 23 );
  for ( int n = 0; n < 50; ++n )
    {
      const Vec3 target = warp.Apply( RandomPointIn( random, V( 5, 5, 5 ), V( 55, 55, 55 ) ) );
      Vec3 u;
      ASSERT_TRUE( warp.ApplyInverse( target, u, 0.01 ) ) << n;
      // The accuracy is judged by the residual after mapping u forward again, not by the distance
      // between u and the point the target was made from.
      EXPECT_LE( Distance( warp.Apply( u ), target ), 0.01 ) << n;
    }
}

TEST( SplineWarpXformTest, InverseOfTheIdentityWarpIsExactWhateverTheStart )
{
  const plix::SplineWarpXform warp( V( 60, 40, 50 ), 10.0 );
  for ( const Vec3& v : { V( 30, 20, 25 ), V( 0, 0, 0 ), V( 60, 40, 50 ), V( 1.5, 39, 7.25 ) } )
    {
      Vec3 u;
      EXPECT_TRUE( warp.ApplyInverse( v, u, 0.01 ) );
      // The limit is far tighter than the accuracy asked for. The control points nearest to z = 25
      // are 5 away, so the search has to step onto the solution instead of stopping once it is
      // within 0.01.
      EXPECT_LT( Distance( v, u ), 1e-12 );
    }

  // The search for a start never leaves the control-point grid, also for points far outside the domain.
  for ( const Vec3& v : { V( -1000, 20, 25 ), V( 30, 1e6, -1e6 ) } )
    {
      // On x the control points run from -10 to 70, so the start for -1000 may not be less than
      // -10.
      const Vec3 start = warp.FindClosestControlPoint( v );
      for ( int axis = 0; axis < 3; ++axis )
        {
          EXPECT_GE( start[axis], warp.GetOriginalControlPointPosition( 0, 0, 0 )[axis] );
          EXPECT_LE( start[axis],
                     warp.GetOriginalControlPointPosition( warp.m_Dims[0] - 1, warp.m_Dims[1] - 1, warp.m_Dims[2] - 1 )[axis] );
        }
    }
}

TEST( SplineWarpXformTest, PureDeformationRemovesTheInitialAffine )
{
  const plix::AffineXform affine = GeneralAffine();
  const plix::SplineWarpXform warp( V( 40, 50, 60 ), 10.0, &affine );

  // The array holds three doubles per control point and belongs to the caller, who frees it with
  // the matching ArrayC call. With false the initial scale is removed too, which leaves the
  // original positions.
  double* pure = warp.GetPureDeformation( false );
  for ( size_t n = 0; n < warp.GetNumberOfControlPoints(); ++n )
    ASSERT_LT( Distance( warp.GetOriginalControlPointPositionByOffset( n ), Vec3::FromPointer( pure + 3 * n ) ), SplineTolerance ) << n;
  plix::Memory::ArrayC::Delete( pure );

  // Keeping the scale leaves neighbouring control points apart by the spacing times the initial scale.
  plix::AffineXform scaling;
  scaling.SetScales( 2, 3, 4 );
  scaling.SetXlate( 5, -6, 7 );
  // The expected distances are the same in both modes, so how the scales are stored must not leak
  // into the result.
  for ( const bool logScales : { false, true } )
    {
      scaling.SetUseLogScaleFactors( logScales );
      const plix::SplineWarpXform scaled( V( 40, 50, 60 ), 10.0, &scaling );
      double* points = scaled.GetPureDeformation( true );
      const Vec3 first = Vec3::FromPointer( points );
      EXPECT_NEAR( 2 * scaled.m_Spacing[0], Distance( first, Vec3::FromPointer( points + 3 ) ), 1e-9 );
      // An offset of 3 * m_Dims[0] doubles skips a full row in x and reaches the next control
      // point in y.
      EXPECT_NEAR( 3 * scaled.m_Spacing[1], Distance( first, Vec3::FromPointer( points + 3 * scaled.m_Dims[0] ) ), 1e-9 );
      plix::Memory::ArrayC::Delete( points );
    }
}

TEST( SplineWarpXformTest, ClonesAreDeepAndSharedParameterVectorsAreShared )
{
  const plix::AffineXform affine = GeneralAffine();
  plix::SplineWarpXform warp( V( 40, 40, 40 ), 10.0, &affine );
  warp.SetMetaInfo( "SPACE", "LPS" );
  warp.SetParameterInactive( 4 );
  warp.RegisterVolumePoints( plix::SplineWarpGridTables::GridDimsType( 3LL ), V( 5, 5, 5 ), V( 1, 1, 1 ) );

  const plix::SplineWarpXform::SmartPtr clone = warp.Clone();
  EXPECT_EQ( "RAS", clone->GetMetaInfo( "SPACE" ) );
  EXPECT_FALSE( clone->GetParameterActive( 4 ) );
  // The clone answers grid queries without registering a volume itself, so the registration is
  // carried over.
  EXPECT_EQ( warp.GetTransformedGrid( 2, 1, 0 ), clone->GetTransformedGrid( 2, 1, 0 ) );
  // Different addresses show that the initial affine is copied, and the writes to the clone below
  // must likewise leave the source's parameters and flags alone.
  EXPECT_NE( warp.GetInitialAffineXform().GetConstPtr(), clone->GetInitialAffineXform().GetConstPtr() );
  clone->SetParameter( 0, 1234 );
  clone->SetParameterActive( 4 );
  EXPECT_NE( 1234, warp.GetParameter( 0 ) );
  EXPECT_FALSE( warp.GetParameterActive( 4 ) );
  EXPECT_EQ( nullptr, warp.MakeInverse() );

  plix::Vector<double>::SmartPtr parameters( new plix::Vector<double>( 3 * 4 * 5 * 6, 1.0 ) );
  // Given control-point counts, the spacing follows as domain / (count - 3): 10 / 1, 20 / 2 and 30
  // / 3. The vector must hold three values for each of the 4 * 5 * 6 control points.
  plix::SplineWarpXform shared( V( 10, 20, 30 ), ControlPointDims( 4, 5, 6 ), parameters, &affine );
  EXPECT_EQ( V( 10, 10, 10 ), shared.m_Spacing );
  EXPECT_EQ( 1.0, shared.GetParameter( 7 ) );
  ( *parameters )[7] = 2.0;
  // The write went through the outside vector, so the warp works on that storage and not on a
  // copy. Anyone holding the vector can change the mapping.
  EXPECT_EQ( 2.0, shared.GetParameter( 7 ) );
  EXPECT_DOUBLE_EQ( affine.GetGlobalScaling(), shared.GetGlobalScaling() );
}
