/*
 * Checks the Jacobian matrices, determinants, volume-change constraint and unfolding of a spline
 * warp against values obtained by another route. The location form of the Jacobian is compared
 * with central differences of Apply first, and then serves as the reference for the row,
 * grid-point and control-point forms and for the constraint. Forms that take grid indices read the
 * grid set by RegisterVolumePoints, so the tests register one before calling them. The derivative
 * tests alter one parameter of a shared warp and rely on its exact restoration, as later
 * comparisons start from the same warp.
 */
#include <base/xform/SplineWarpXform.h>

#include "SplineWarpTestHelpers.h"

#include <tests/common/CentralDifference.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

using plix::Testing::CentralDifference;
using plix::Testing::ChildResult;
using plix::Testing::ExpectParameterChanges;
using plix::Testing::GeneralAffine;
using plix::Testing::GridRegion;
using plix::Testing::Perturb;
using plix::Testing::RegisteredDeformedWarp;
using plix::Testing::RunChild;
using plix::Testing::StreamCapture;
using plix::Testing::V;
using plix::Testing::Vec3;

namespace
{

/// Rounding tolerance of Jacobian entries of warps with control-point spacings near 10 mm.
constexpr double JacobianTolerance = 1e-10;

/// Error of central differences of step 1e-4 mm of a smooth warp (of order h^2 times the third derivative).
constexpr double WarpDifferenceTolerance = 1e-7;

typedef plix::SplineWarpGridTables::GridDimsType GridDims;

GridDims
GridDimensions( const long long x, const long long y, const long long z )
{
  GridDims dims;
  dims[0] = x;
  dims[1] = y;
  dims[2] = z;
  return dims;
}

/// The warp's derivative of output c along axis a at p, by central differences of Apply.
double
DifferenceOfApply( const plix::SplineWarpXform& warp, const Vec3& p, const int c, const int a )
{
  // Moving input coordinate a and reading output component c gives the entry [c][a] of
  // GetJacobian, so the two indices must not be swapped when comparing.
  return CentralDifference(
      [&]( const double x ) {
        Vec3 moved = p;
        moved[a] = x;
        return warp.Apply( moved )[c];
      },
      p[a], 1e-4 );
}

/// Mean of |ln( det J / global scaling )| over the grid points of a region, from the location form.
double
ReferenceConstraint( const plix::SplineWarpXform& warp, const Vec3& delta, const plix::WarpXform::VolumeRegionType& region )
{
  // Each logarithm is made positive before summing, so that expansion and compression do not
  // cancel: a determinant of twice the global scaling and one of half of it both add 0.693. The
  // upper bounds are exclusive, and the region must not be empty because the sum is divided by its
  // size.
  double sum = 0;
  // Grid positions are delta times the index with no origin added, so this holds for grids
  // registered with origin ( 0, 0, 0 ).
  for ( long long z = region.From()[2]; z < region.To()[2]; ++z )
    for ( long long y = region.From()[1]; y < region.To()[1]; ++y )
      for ( long long x = region.From()[0]; x < region.To()[0]; ++x )
        sum += std::abs( std::log( warp.GetJacobianDeterminant( ComponentMultiply( delta, V( x, y, z ) ) ) / warp.GetGlobalScaling() ) );
  return sum / region.Size();
}

/// Determinants of every grid point of the registered grid, row by row.
std::vector<double>
AllDeterminants( const plix::SplineWarpXform& warp )
{
  // The dimensions come from the registered grid, so the warp must have one before this is called.
  const GridDims& dims = warp.GetGridTables().GetVolumeDims();
  std::vector<double> determinants( dims.Product() );
  // The index along x runs fastest, and row ( y, z ) starts at dims[0] * ( y + dims[1] * z ). For
  // 26 x 26 x 26 points, row y = 2, z = 1 starts at 26 * ( 2 + 26 ) = 728.
  for ( int z = 0; z < dims[2]; ++z )
    for ( int y = 0; y < dims[1]; ++y )
      warp.GetJacobianDeterminantRow( &determinants[dims[0] * ( y + dims[1] * z )], 0, y, z, dims[0] );
  return determinants;
}

} // namespace

TEST( SplineWarpXformJacobianTest, GridRowAndPointFormsAgreeWithCentralDifferencesOfApply )
{
  // Grid points inside the domain, with rows crossing many cells and with voxels wider than the control-point
  // spacing (rows then skip cells).
  struct Case
  {
    const char* name;
    long long dims[3];
    // Distance between grid points and position of grid point ( 0, 0, 0 ), both in mm.
    Vec3 delta, origin;
  };
  // Both grids must end inside the 60 x 50 x 40 domain. Along x the last points lie at 0.5 + 28 *
  // 2.1 = 59.3 and 1 + 3 * 19 = 58. The origins are not zero, so a form that ignored the origin
  // would be noticed.
  const Case cases[] = {
    { "fine", { 29, 4, 3 }, V( 2.1, 5.5, 7 ), V( 0.5, 3, 4 ) },
    { "wide voxels", { 4, 3, 3 }, V( 19, 23, 17 ), V( 1, 2, 3 ) },
  };

  const plix::AffineXform affine = GeneralAffine();
  plix::SplineWarpXform warp( V( 60, 50, 40 ), 8.0, &affine );
  // With equal spacings, a routine that divided by the spacing of the wrong axis would still give
  // the right result.
  ASSERT_NE( warp.m_Spacing[0], warp.m_Spacing[1] );
  Perturb( warp, 5, 2.0 );

  for ( const Case& c : cases )
    {
      const GridDims dims = GridDims::FromPointer( c.dims );
      // Registering again replaces the grid of the previous case; the row and index forms below
      // refer to the new one.
      warp.RegisterVolumePoints( dims, c.delta, c.origin );
      std::vector<plix::Matrix3x3<double>> jacobians( dims[0] );
      std::vector<double> determinants( dims[0] );
      for ( int z = 0; z < dims[2]; ++z )
        for ( int y = 0; y < dims[1]; ++y )
          {
            // The buffers hold one row along x and are overwritten for each pair of y and z.
            warp.GetJacobianRow( jacobians.data(), 0, y, z, dims[0] );
            warp.GetJacobianDeterminantRow( determinants.data(), 0, y, z, dims[0] );
            for ( int x = 0; x < dims[0]; ++x )
              {
                // The same grid point expressed as a location, which is what GetJacobian and Apply
                // take. In the first case x = 10 lies at 0.5 + 10 * 2.1 = 21.5.
                const Vec3 p = c.origin + ComponentMultiply( c.delta, V( x, y, z ) );
                const plix::Matrix3x3<double> atLocation = warp.GetJacobian( p );
                for ( int a = 0; a < 3; ++a )
                  for ( int o = 0; o < 3; ++o )
                    {
                      // GetJacobian is indexed by output and then axis, the row form by axis and
                      // then output. The two matrices are transposes of each other, hence the
                      // swapped indices in the second comparison.
                      ASSERT_NEAR( DifferenceOfApply( warp, p, o, a ), atLocation[o][a], WarpDifferenceTolerance ) << c.name;
                      ASSERT_NEAR( atLocation[o][a], jacobians[x][a][o], JacobianTolerance ) << c.name << " " << x << "," << y << "," << z;
                    }

                // A matrix and its transpose have the same determinant, so the index order plays
                // no part from here on.
                const double determinant = atLocation.Determinant();
                ASSERT_NEAR( determinant, determinants[x], JacobianTolerance ) << c.name;
                ASSERT_NEAR( determinant, warp.GetJacobianDeterminant( x, y, z ), JacobianTolerance ) << c.name;

                // Segments of one point give the values of the whole row.
                plix::Matrix3x3<double> single;
                double singleDeterminant;
                warp.GetJacobianRow( &single, x, y, z, 1 );
                warp.GetJacobianDeterminantRow( &singleDeterminant, x, y, z, 1 );
                // Equality is exact here, not within a tolerance: the value at a grid point must
                // not depend on where the requested segment starts or how long it is.
                ASSERT_EQ( singleDeterminant, determinants[x] ) << c.name;
                for ( int a = 0; a < 3; ++a )
                  for ( int o = 0; o < 3; ++o )
                    ASSERT_EQ( jacobians[x][a][o], single[a][o] ) << c.name;
              }
          }
    }
}

TEST( SplineWarpXformJacobianTest, ControlPointFormIsTheJacobianAtTheUndeformedControlPoint )
{
  const plix::AffineXform affine = GeneralAffine();
  plix::SplineWarpXform warp( V( 60, 50, 40 ), 8.0, &affine );
  Perturb( warp, 9, 2.0 );

  // The control-point form reads the neighbours through the strides, so a copy of the parameters serves.
  plix::Vector<double> parameters;
  warp.GetParamVector( parameters );

  // The outermost layer is left out because the control-point form needs a neighbour on both sides
  // along each axis; from layer 0 the strides would lead to a wrong control point or out of the
  // vector.
  for ( int z = 1; z < warp.m_Dims[2] - 1; ++z )
    for ( int y = 1; y < warp.m_Dims[1] - 1; ++y )
      for ( int x = 1; x < warp.m_Dims[0] - 1; ++x )
        {
          // GetOffsetFromIndex gives the position of the control point's x coordinate in the
          // parameter vector; y and z follow it.
          const double* cp = &parameters[warp.GetOffsetFromIndex( x, y, z )];
          const plix::Matrix3x3<double> atControlPoint = warp.GetJacobianAtControlPoint( cp );
          const plix::Matrix3x3<double> atLocation = warp.GetJacobian( warp.GetOriginalControlPointPosition( x, y, z ) );
          // Like the row form, the control-point form is indexed by axis first.
          for ( int a = 0; a < 3; ++a )
            for ( int o = 0; o < 3; ++o )
              ASSERT_NEAR( atLocation[o][a], atControlPoint[a][o], JacobianTolerance ) << x << "," << y << "," << z;
          ASSERT_NEAR( atLocation.Determinant(), warp.JacobianDeterminant( cp ), JacobianTolerance );
        }
}

TEST( SplineWarpXformJacobianTest, UndeformedWarpHasIdentityJacobiansAndNoVolumeChange )
{
  plix::SplineWarpXform warp( V( 60, 50, 40 ), 8.0 );
  // The grid reaches from the origin to ( 12 * 5, 6 * 8, 4 * 10 ) = ( 60, 48, 40 ), so it includes
  // points on the domain's upper faces along x and z.
  warp.RegisterVolumePoints( GridDimensions( 13, 7, 5 ), V( 5, 8, 10 ), V( 0, 0, 0 ) );
  plix::Vector<double> parameters;
  warp.GetParamVector( parameters );

  const plix::Matrix3x3<double> identity = plix::Matrix3x3<double>::Identity();
  std::vector<plix::Matrix3x3<double>> row( 13 );
  warp.GetJacobianRow( row.data(), 0, 3, 2, 13 );
  // One sample of each matrix form, with the first, a middle and the last point of a row. The
  // identity is its own transpose, so the different index orders need no care here.
  const plix::Matrix3x3<double> jacobians[] = { warp.GetJacobian( V( 17, 23, 31 ) ), row[0], row[7], row[12],
                                                warp.GetJacobianAtControlPoint( &parameters[warp.GetOffsetFromIndex( 2, 3, 4 )] ) };
  for ( const plix::Matrix3x3<double>& jacobian : jacobians )
    for ( int i = 0; i < 3; ++i )
      for ( int j = 0; j < 3; ++j )
        EXPECT_NEAR( identity[i][j], jacobian[i][j], 1e-14 );
  EXPECT_NEAR( 1.0, warp.GetJacobianDeterminant( 4, 5, 1 ), 1e-14 );
  // Every determinant is 1 and ln 1 = 0, so nothing is added to the mean.
  EXPECT_NEAR( 0.0, warp.GetJacobianConstraint(), 1e-14 );

  // On top of an affine transformation the constraint is relative to its global scaling.
  const plix::AffineXform affine = GeneralAffine();
  // Guards the last check: if the constraint left out the global scaling, it would come to at
  // least |ln 1.05|, about 0.049, far above the tolerance. A scaling near 1 would hide that.
  ASSERT_GT( std::abs( affine.GetGlobalScaling() - 1 ), 0.05 );
  plix::SplineWarpXform scaled( V( 60, 50, 40 ), 8.0, &affine );
  scaled.RegisterVolumePoints( GridDimensions( 13, 7, 5 ), V( 5, 8, 10 ), V( 0, 0, 0 ) );
  EXPECT_NEAR( affine.GetGlobalScaling(), scaled.GetJacobianDeterminant( 4, 5, 1 ), 1e-12 );
  EXPECT_NEAR( 0.0, scaled.GetJacobianConstraint(), 1e-12 );
}

TEST( SplineWarpXformJacobianTest, ConstraintIsInfiniteForZeroAndNotANumberForNegativeDeterminants )
{
  struct Case
  {
    const char* name;
    // 0 puts all control points in the plane x = 0, which makes the determinants 0; -1 turns them
    // from 1 to -1.
    double xFactor; // control points' x coordinates are scaled by this
    bool infinite;
  };
  const Case cases[] = { { "collapsed", 0.0, true }, { "mirrored", -1.0, false } };
  for ( const Case& c : cases )
    {
      plix::SplineWarpXform warp( V( 40, 40, 40 ), 10.0 );
      // Parameters are stored as x, y, z per control point, so 3 * n is the x coordinate of
      // control point n.
      for ( size_t n = 0; n < warp.GetNumberOfControlPoints(); ++n )
        warp.SetParameter( 3 * n, c.xFactor * warp.GetParameter( 3 * n ) );
      warp.RegisterVolumePoints( GridDimensions( 9, 9, 9 ), V( 5, 5, 5 ), V( 0, 0, 0 ) );

      // ln 0 is minus infinity, whose magnitude keeps the mean infinite, while the logarithm of a
      // negative number is NaN and stays NaN through the sum. A caller can thus tell collapsed
      // from mirrored volume.
      const double constraint = warp.GetJacobianConstraint();
      if ( c.infinite )
        EXPECT_EQ( std::numeric_limits<double>::infinity(), constraint ) << c.name;
      else
        EXPECT_TRUE( std::isnan( constraint ) ) << c.name;
    }
}

TEST( SplineWarpXformJacobianTest, ConstraintVisitsEveryRowOnceAndIsEqualForOneAndSeveralThreads )
{
  const plix::SplineWarpXform::SmartPtr warp = RegisteredDeformedWarp();
  const GridDims& dims = warp->GetGridTables().GetVolumeDims();
  // With as many rows as slices, exchanging y and z when a row number is split up would go
  // unnoticed.
  ASSERT_NE( dims[1], dims[2] );
  const double constraint = warp->GetJacobianConstraint();
  // A constraint near zero would make the comparisons below say little.
  EXPECT_GT( constraint, 0.01 );
  EXPECT_NEAR( ReferenceConstraint( *warp, V( 60.0 / 22, 50.0 / 12, 40.0 / 10 ), GridRegion( 0, 0, 0, dims[0], dims[1], dims[2] ) ),
               constraint, 1e-12 );

  // The probe runs in processes of its own, with the number of threads as its argument, and
  // reports the pool size it got, its task count and the constraint.
  const ChildResult one = RunChild( { PLIX_XFORM_PROBE, "1" } );
  const ChildResult several = RunChild( { PLIX_XFORM_PROBE, "3" } );
  ASSERT_EQ( 0, one.m_ExitCode ) << one.m_StdErr;
  ASSERT_EQ( 0, several.m_ExitCode ) << several.m_StdErr;

  // Eight tasks over 143 rows: the last one takes the rows the division leaves.
  char expected[64];
  // The format %a writes a double without rounding, so comparing the text demands the same bits
  // from this process and both children. With 8 tasks, 143 rows are 8 * 17 + 7.
  snprintf( expected, sizeof( expected ), "constraint=%a\n", constraint );
  EXPECT_EQ( std::string( "pool=1\ntasks=1\n" ) + expected, one.m_StdOut );
  EXPECT_EQ( std::string( "pool=3\ntasks=8\n" ) + expected, several.m_StdOut );
}

TEST( SplineWarpXformJacobianTest, RegionDerivativeGivesTheChangesOfTheRegionMeanAndRestoresTheParameter )
{
  const plix::SplineWarpXform::SmartPtr warp = RegisteredDeformedWarp();
  const Vec3 delta = V( 60.0 / 22, 50.0 / 12, 40.0 / 10 );
  const GridDims& dims = warp->GetGridTables().GetVolumeDims();
  const double step = 0.2;

  struct Case
  {
    const char* name;
    plix::WarpXform::VolumeRegionType voi;
  };
  const Case cases[] = {
    { "whole grid", GridRegion( 0, 0, 0, dims[0], dims[1], dims[2] ) },
    { "part", GridRegion( 4, 2, 3, 15, 9, 7 ) },
  };
  // Adding 1 selects the y coordinate of the control point.
  const int param = warp->GetOffsetFromIndex( 4, 3, 3 ) + 1;
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.name );
      const double change = ExpectParameterChanges(
          *warp, param, step, 1e-12,
          [&]( double& lower, double& upper ) { warp->GetJacobianConstraintDerivative( lower, upper, param, c.voi, step ); },
          [&] { return ReferenceConstraint( *warp, delta, c.voi ); } );
      // If the parameter had no influence on the region, the comparisons would hold with zeros on
      // both sides.
      EXPECT_GT( std::abs( change ), 1e-6 );
    }

  // Over the whole grid the changes are those of the constraint itself.
  const double ground = warp->GetJacobianConstraint();
  double lower, upper;
  warp->GetJacobianConstraintDerivative( lower, upper, param, cases[0].voi, step );
  warp->SetParameter( param, warp->GetParameter( param ) + step );
  EXPECT_NEAR( warp->GetJacobianConstraint() - ground, upper, 1e-12 );

  // The region is empty along x, from 3 to 3. The outputs still hold the changes of the previous
  // call, so the zeros must be written by this one, without dividing by the region's size of 0.
  // The parameter is still raised, which does not matter here.
  warp->GetJacobianConstraintDerivative( lower, upper, param, GridRegion( 3, 3, 3, 3, 9, 9 ), step );
  EXPECT_EQ( 0.0, lower );
  EXPECT_EQ( 0.0, upper );
}

TEST( SplineWarpXformJacobianTest, ControlPointDerivativeMeasuresTheInnerNeighboursAndRestoresTheParameter )
{
  const plix::SplineWarpXform::SmartPtr warp = RegisteredDeformedWarp();
  const plix::WarpXform::ControlPointIndexType dims = warp->m_Dims;
  const double step = 0.2;

  // An inner control point (27 neighbours), one next to a face (18) and one on the outer layer, which still
  // moves the layer inside it (9).
  struct Case
  {
    int x, y, z;
    int neighbours;
  };
  // The counts follow from clipping each axis to the layers 1 to dims - 2. For x = 1 the range 0
  // to 2 shrinks to 1 to 2, giving 2 * 3 * 3 = 18; for the outer layer just dims[0] - 2 remains,
  // giving 1 * 3 * 3 = 9.
  const Case cases[] = { { 4, 3, 3, 27 }, { 1, 4, 3, 18 }, { dims[0] - 1, 3, 3, 9 } };
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.x );
      const int param = warp->GetOffsetFromIndex( c.x, c.y, c.z ) + 2;

      // The term at the undeformed positions of the inner neighbours, from the location form.
      int count = 0;
      // The count restarts with each evaluation, so after the check it holds the neighbours of one
      // evaluation and not a running total.
      const auto evaluate = [&] {
        double sum = 0;
        count = 0;
        for ( int z = std::max( 1, c.z - 1 ); z <= std::min( dims[2] - 2, c.z + 1 ); ++z )
          for ( int y = std::max( 1, c.y - 1 ); y <= std::min( dims[1] - 2, c.y + 1 ); ++y )
            for ( int x = std::max( 1, c.x - 1 ); x <= std::min( dims[0] - 2, c.x + 1 ); ++x, ++count )
              sum += std::abs(
                  std::log( warp->GetJacobianDeterminant( warp->GetOriginalControlPointPosition( x, y, z ) ) / warp->GetGlobalScaling() ) );
        // The divisor is the number of all control points, not of the neighbours visited, so that
        // the changes are those of a mean over the whole control grid.
        return sum / warp->GetNumberOfControlPoints();
      };
      const double change = ExpectParameterChanges(
          *warp, param, step, 1e-12,
          [&]( double& lower, double& upper ) { warp->GetJacobianConstraintDerivative( lower, upper, param, step ); }, evaluate );
      EXPECT_EQ( c.neighbours, count );
      EXPECT_GT( std::abs( change ), 1e-8 );
    }
}

TEST( SplineWarpXformJacobianTest, RelaxToUnfoldRemovesFoldsAndLeavesDistantControlPointsAlone )
{
  const plix::AffineXform affine = GeneralAffine();
  for ( const plix::AffineXform* initial : { static_cast<const plix::AffineXform*>( nullptr ), &affine } )
    {
      plix::SplineWarpXform warp( V( 100, 100, 100 ), 10.0, initial );
      warp.RegisterVolumePoints( GridDimensions( 26, 26, 26 ), V( 4, 4, 4 ), V( 0, 0, 0 ) );
      // Push one control point through its neighbour along x.
      const int param = warp.GetOffsetFromIndex( 4, 4, 4 );
      // Control points lie in the output space of the initial transformation, so the push goes
      // through its linear part. The deformation relative to the affine is then the same in both
      // runs.
      const Vec3 shift = initial ? affine.RotateScaleShear( V( 60, 0, 0 ) ) : V( 60, 0, 0 );
      for ( int c = 0; c < 3; ++c )
        warp.SetParameter( param + c, warp.GetParameter( param + c ) + shift[c] );
      std::vector<double> determinants = AllDeterminants( warp );
      // The test is meaningless unless the push really folds the warp at a grid point.
      ASSERT_LT( *std::min_element( determinants.begin(), determinants.end() ), 0 );

      // Taken after the push, so that the comparisons below show what RelaxToUnfold itself
      // changed.
      plix::Vector<double> before;
      warp.GetParamVector( before );
      StreamCapture capture( std::cerr );
      warp.RelaxToUnfold();
      EXPECT_EQ( "", capture.GetText() );

      determinants = AllDeterminants( warp );
      EXPECT_GT( *std::min_element( determinants.begin(), determinants.end() ), 0 );
      // This control point is six layers away from the pushed one along each axis and must keep
      // its value exactly.
      const int far = warp.GetOffsetFromIndex( 10, 10, 10 );
      EXPECT_EQ( before[far], warp.GetParameter( far ) );
      EXPECT_NE( before[param], warp.GetParameter( param ) );
    }
}

TEST( SplineWarpXformJacobianTest, RelaxToUnfoldLeavesUnfoldedWarpsAloneAndStopsOnWhatItCannotRepair )
{
  // A smooth warp has no fold; NaN determinants are no folds; an initial mirror makes every determinant
  // negative, and smoothing a deformation of zero cannot change that.
  plix::AffineXform mirror;
  mirror.SetScales( -1, 1, 1 );
  struct Case
  {
    const char* name;
    const plix::AffineXform* initial;
    bool notANumber;
    bool warns;
  };
  const Case cases[] = {
    { "smooth", nullptr, false, false },
    { "not a number", nullptr, true, false },
    { "mirrored", &mirror, false, true },
  };
  for ( const Case& c : cases )
    {
      plix::SplineWarpXform warp( V( 40, 40, 40 ), 10.0, c.initial );
      // The mirrored case gets amplitude 0, which leaves the control points where the initial
      // transformation put them.
      Perturb( warp, 3, c.initial ? 0.0 : 1.0 );
      if ( c.notANumber )
        for ( size_t i = 0; i < warp.ParamVectorDim(); ++i )
          warp.SetParameter( i, std::numeric_limits<double>::quiet_NaN() );
      warp.RegisterVolumePoints( GridDimensions( 9, 9, 9 ), V( 5, 5, 5 ), V( 0, 0, 0 ) );

      plix::Vector<double> before;
      warp.GetParamVector( before );
      StreamCapture capture( std::cerr );
      warp.RelaxToUnfold();
      if ( c.warns )
        EXPECT_EQ( "WARNING: RelaxToUnfold stopped after 100 passes; the deformation is still folded.\n", capture.GetText() ) << c.name;
      else
        {
          EXPECT_EQ( "", capture.GetText() ) << c.name;
          // The parameters must be unchanged bit for bit when there is nothing to unfold. NaN is
          // unequal even to itself, so it needs the second condition.
          for ( size_t i = 0; i < warp.ParamVectorDim(); ++i )
            ASSERT_TRUE( before[i] == warp.GetParameter( i ) || std::isnan( before[i] ) ) << c.name << " " << i;
        }
    }
}
