/*
 * Checks the rigidity constraint of a spline warp, a shear measure of its Jacobians, for single
 * matrices, as a mean over the registered grid and through its finite-difference derivatives. Two
 * independent computations provide the expected values: a Cholesky factor for most tests and a
 * Householder QR for random matrices. Jacobians taken from the warp are transposed before they are
 * measured, because the constraint works on the axis-major form. The grid tests share the
 * dimensions and spacing of RegisteredDeformedWarp, and the weight map must match that grid.
 */
#include <base/image/DataGrid.h>
#include <base/numerics/MathUtil.h>
#include <base/numerics/QRDecomposition.h>
#include <base/xform/SplineWarpXform.h>

#include "SplineWarpTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using plix::Testing::ExpectParameterChanges;
using plix::Testing::GridRegion;
using plix::Testing::RegisteredDeformedWarp;
using plix::Testing::V;
using plix::Testing::Vec3;

namespace
{

/// Rounding tolerance of shear measures of Jacobians with entries of order 1.
constexpr double MeasureTolerance = 1e-12;

// Must equal the spacing that RegisteredDeformedWarp registers, since the reference sums compute
// their grid positions from it.
const Vec3 GridDelta = V( 60.0 / 22, 50.0 / 12, 40.0 / 10 );

/// The shear measure from the Cholesky factor of J^T J, which equals R of J = QR up to the signs of its rows: an
/// independent route to the same value.
double
MeasureByCholesky( const plix::Matrix3x3<double>& j )
{
  // Entry [a][b] is the dot product of columns a and b of j. The columns must be linearly
  // independent, or a division below is by zero.
  double g[3][3];
  for ( int a = 0; a < 3; ++a )
    for ( int b = 0; b < 3; ++b )
      g[a][b] = j[0][a] * j[0][b] + j[1][a] * j[1][b] + j[2][a] * j[2][b];
  // For the unit shear with j[0][1] = 1, g has 1, 1 and 2 in [0][0], [0][1] and [1][1]. This gives
  // r00 = r01 = 1, r11 = sqrt( 2 - 1 ) = 1 and r02 = r12 = 0, so the measure is 1.
  const double r00 = std::sqrt( g[0][0] );
  const double r01 = g[0][1] / r00, r02 = g[0][2] / r00;
  const double r11 = std::sqrt( g[1][1] - r01 * r01 );
  const double r12 = ( g[1][2] - r01 * r02 ) / r11;
  // Each ratio divides entries of the same row of R, so the sign of a row cancels, and so does a
  // scaling of the whole matrix.
  return ( r01 / r00 ) * ( r01 / r00 ) + ( r02 / r00 ) * ( r02 / r00 ) + ( r12 / r11 ) * ( r12 / r11 );
}

/// Sum of weight times the measure of the axis-major Jacobian (the transpose of GetJacobian) over the grid
/// points of a region of RegisteredDeformedWarp's grid, from the location form.
template <class TWeight>
double
ReferenceSum( const plix::SplineWarpXform& warp, const plix::WarpXform::VolumeRegionType& region, TWeight&& weight )
{
  // The result is a sum, so callers divide by the region's size. Unlike the determinant, the
  // measure changes under transposition: the unit shear gives 1, its transpose 0.25. Leaving out
  // GetTranspose would therefore give wrong values.
  double sum = 0;
  for ( long long z = region.From()[2]; z < region.To()[2]; ++z )
    for ( long long y = region.From()[1]; y < region.To()[1]; ++y )
      for ( long long x = region.From()[0]; x < region.To()[0]; ++x )
        sum += weight( x, y, z ) * MeasureByCholesky( warp.GetJacobian( ComponentMultiply( GridDelta, V( x, y, z ) ) ).GetTranspose() );
  return sum;
}

double
Unit( const long long, const long long, const long long )
{
  return 1.0;
}

/// A weight map on the registered grid of RegisteredDeformedWarp: values 0, 1, 2 in turn, and padding at every
/// seventh grid point.
plix::DataGrid
WeightMap()
{
  plix::DataGrid map( GridRegion( 0, 0, 0, 23, 13, 11 ).To() );
  plix::TypedArray& data = *map.CreateDataArray( plix::TYPE_FLOAT );
  data.SetPaddingValue( -1 );
  // Grid points 3, 10, 17 and so on are padding; point 4 gets weight 1 and point 5 weight 2. A row
  // has 23 points, a multiple of neither 3 nor 7, so the pattern shifts from row to row and a
  // weight read from the wrong row shows.
  for ( size_t n = 0; n < map.GetNumberOfPixels(); ++n )
    data.Set( n % 7 == 3 ? -1.0 : static_cast<double>( n % 3 ), n );
  return map;
}

/// The test's view of a map weight, padding as 0.
auto
WeightOf( const plix::DataGrid& map )
{
  // The map is captured by reference and must outlive the returned function.
  return [&map]( const long long x, const long long y, const long long z ) {
    double value;
    // The value is used just when GetDataAt reports data; it is not initialised otherwise.
    return map.GetDataAt( value, x, y, z ) ? value : 0.0;
  };
}

} // namespace

TEST( SplineWarpXformRigidityTest, ShearMeasureVanishesForRotationsWithScalingAndIsOneForTheUnitShear )
{
  const plix::SplineWarpXform warp;
  // The columns are orthogonal with lengths 1, 2 and 0.5; for the first and third, 0.6 * -0.4 +
  // 0.8 * 0.3 = 0. R is then diagonal and the measure 0, although the scaling is anisotropic.
  const double rotationAndScaling[3][3] = { { 0.0, -2.0, 0.0 }, { 0.6, 0.0, -0.4 }, { 0.8, 0.0, 0.3 } };
  const double shear[3][3] = { { 1, 1, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  EXPECT_NEAR( 0.0, warp.GetRigidityConstraint( plix::Matrix3x3<double>::Identity() ), MeasureTolerance );
  EXPECT_NEAR( 0.0, warp.GetRigidityConstraint( plix::Matrix3x3<double>( rotationAndScaling ) ), MeasureTolerance );
  EXPECT_NEAR( 1.0, warp.GetRigidityConstraint( plix::Matrix3x3<double>( shear ) ), MeasureTolerance );

  std::mt19937 random( 17 );
  std::uniform_real_distribution<double> uniform( -1, 1 );
  for ( int n = 0; n < 20; ++n )
    {
      plix::Matrix3x3<double> j;
      // The diagonal stays between 1 and 2 and the other entries within 0.5 of zero, which keeps
      // the columns independent for the Cholesky route.
      for ( int a = 0; a < 3; ++a )
        for ( int b = 0; b < 3; ++b )
          j[a][b] = ( a == b ? 1.5 : 0.0 ) + 0.5 * uniform( random );
      const double expected = MeasureByCholesky( j );
      // The tolerance grows with the expected value, as rounding errors do.
      EXPECT_NEAR( expected, warp.GetRigidityConstraint( j ), MeasureTolerance * ( 1 + expected ) ) << n;
    }
}

TEST( SplineWarpXformRigidityTest, ClosedFormMeasureAgreesWithHouseholderFactorisation )
{
  // The measure from R of a Householder QR (ALGLIB), over Jacobians from near-rigid to strongly sheared and
  // scaled, including ones with negative determinant.
  const plix::SplineWarpXform warp;
  std::mt19937 random( 29 );
  // At spread 3 the diagonal entries range from -2 to 4, so the sign of the determinant can
  // change.
  for ( const double spread : { 0.01, 0.3, 1.0, 3.0 } )
    {
      std::uniform_real_distribution<double> uniform( -spread, spread );
      for ( int n = 0; n < 50; ++n )
        {
          plix::Matrix3x3<double> j;
          for ( int a = 0; a < 3; ++a )
            for ( int b = 0; b < 3; ++b )
              j[a][b] = ( a == b ? 1.0 : 0.0 ) + uniform( random );
          plix::QRDecomposition<double> qr( j );
          const plix::Matrix2D<double>& r = qr.GetR();
          const double expected = plix::MathUtil::Square( r[0][1] / r[0][0] ) + plix::MathUtil::Square( r[0][2] / r[0][0] )
                                  + plix::MathUtil::Square( r[1][2] / r[1][1] );
          EXPECT_NEAR( expected, warp.GetRigidityConstraint( j ), 1e-12 * ( 1 + expected ) ) << spread << " " << n;
        }
    }
}

TEST( SplineWarpXformRigidityTest, ConstraintIsTheMeanMeasureOverTheRegisteredGrid )
{
  plix::SplineWarpXform identity( V( 60, 50, 40 ), 8.0 );
  identity.RegisterVolumePoints( GridRegion( 0, 0, 0, 23, 13, 11 ).To(), GridDelta, V( 0, 0, 0 ) );
  EXPECT_NEAR( 0.0, identity.GetRigidityConstraint(), MeasureTolerance );

  const plix::SplineWarpXform::SmartPtr warp = RegisteredDeformedWarp();
  const plix::WarpXform::VolumeRegionType whole = GridRegion( 0, 0, 0, 23, 13, 11 );
  const double expected = ReferenceSum( *warp, whole, Unit ) / whole.Size();
  // Makes sure that the deformation has shear to measure, so that the comparison is not between
  // two zeros.
  EXPECT_GT( expected, 1e-3 );
  EXPECT_NEAR( expected, warp->GetRigidityConstraint(), MeasureTolerance );

  const plix::DataGrid map = WeightMap();
  // The weighted sum is divided by the number of grid points, 23 * 13 * 11 = 3289, not by the sum
  // of the weights. Padding and zero weights still count in the divisor.
  EXPECT_NEAR( ReferenceSum( *warp, whole, WeightOf( map ) ) / whole.Size(), warp->GetRigidityConstraint( map ), MeasureTolerance );

  plix::DataGrid zeros( whole.To() );
  zeros.CreateDataArray( plix::TYPE_FLOAT, true );
  EXPECT_EQ( 0.0, warp->GetRigidityConstraint( zeros ) );
}

TEST( SplineWarpXformRigidityTest, RegionDerivativesGiveTheChangesOfTheRegionMeanAndRestoreTheParameter )
{
  const plix::SplineWarpXform::SmartPtr warp = RegisteredDeformedWarp();
  const plix::DataGrid map = WeightMap();
  // An inner part of the grid with 14 * 8 * 6 = 672 points, so a routine that averaged over the
  // whole grid would fail.
  const plix::WarpXform::VolumeRegionType voi = GridRegion( 3, 2, 2, 17, 10, 8 );
  const int param = warp->GetOffsetFromIndex( 4, 3, 3 );
  const double step = 0.2;

  for ( const bool weighted : { false, true } )
    {
      SCOPED_TRACE( weighted );
      // The weighted and the plain derivative are each compared with a mean over the same region,
      // divided by its size.
      const double change = ExpectParameterChanges(
          *warp, param, step, MeasureTolerance,
          [&]( double& lower, double& upper ) {
            if ( weighted )
              warp->GetRigidityConstraintDerivative( lower, upper, param, voi, step, map );
            else
              warp->GetRigidityConstraintDerivative( lower, upper, param, voi, step );
          },
          [&] { return ( weighted ? ReferenceSum( *warp, voi, WeightOf( map ) ) : ReferenceSum( *warp, voi, Unit ) ) / voi.Size(); } );
      EXPECT_GT( std::abs( change ), 1e-8 );
    }

  // Starting from 1 shows that the call itself writes the zeros for a region that is empty along
  // x.
  double lower = 1, upper = 1;
  warp->GetRigidityConstraintDerivative( lower, upper, param, GridRegion( 3, 2, 2, 3, 10, 8 ), step );
  EXPECT_TRUE( lower == 0 && upper == 0 );
}

TEST( SplineWarpXformRigidityTest, ControlPointDerivativeCoversTheControlPointAndItsLowerNeighbours )
{
  const plix::SplineWarpXform::SmartPtr warp = RegisteredDeformedWarp();
  const plix::WarpXform::ControlPointIndexType dims = warp->m_Dims;
  const double step = 0.2;

  // Inner: 2 x 2 x 2 control points; on layer 1 along x: one layer; on layer 0 along x: none.
  struct Case
  {
    int x, y, z;
    int measured;
  };
  // Each axis runs from the layer below to the control point's own layer, clipped to 1 to dims -
  // 3. For x = 1 that leaves layer 1, for x = 0 nothing, and for dims[0] - 2 just dims[0] - 3, so
  // the counts are 1 * 2 * 2 = 4, 0 and 4.
  const Case cases[] = { { 4, 3, 3, 8 }, { 1, 3, 3, 4 }, { 0, 3, 3, 0 }, { dims[0] - 2, 3, 3, 4 } };
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.x );
      const int param = warp->GetOffsetFromIndex( c.x, c.y, c.z ) + 1;

      int count = 0;
      const auto evaluate = [&] {
        double sum = 0;
        count = 0;
        for ( int z = std::max( 1, c.z - 1 ); z <= std::min( dims[2] - 3, c.z ); ++z )
          for ( int y = std::max( 1, c.y - 1 ); y <= std::min( dims[1] - 3, c.y ); ++y )
            for ( int x = std::max( 1, c.x - 1 ); x <= std::min( dims[0] - 3, c.x ); ++x, ++count )
              sum += MeasureByCholesky( warp->GetJacobian( warp->GetOriginalControlPointPosition( x, y, z ) ).GetTranspose() );
        // As a mean over the whole control grid, the sum is divided by the number of all control
        // points, even when few or none are measured.
        return sum / warp->GetNumberOfControlPoints();
      };
      // The lambda copies the two changes out, because ExpectParameterChanges returns just their
      // difference, and a difference of 0 would not prove that both are 0.
      double lower = 1, upper = 1;
      const double change = ExpectParameterChanges(
          *warp, param, step, MeasureTolerance,
          [&]( double& l, double& u ) {
            warp->GetRigidityConstraintDerivative( l, u, param, step );
            lower = l;
            upper = u;
          },
          evaluate );
      EXPECT_EQ( c.measured, count );
      if ( c.measured )
        EXPECT_GT( std::abs( change ), 1e-9 );
      else
        EXPECT_TRUE( lower == 0 && upper == 0 );
    }
}
