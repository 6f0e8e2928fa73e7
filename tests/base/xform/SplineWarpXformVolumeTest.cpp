/*
 * Tests the parts of the warp that work with an image volume or with regions: row evaluation on a
 * volume's grid, inverse consistency and its parameter derivative, the region a control point
 * influences, and activation of parameters by region. Warps that only translate serve where the
 * error has to be known in advance, because they move each grid point by the same vector. A volume
 * is registered with a warp before that warp is evaluated on its grid.
 */
#include <base/image/UniformVolume.h>
#include <base/xform/SplineWarpXform.h>

#include "SplineWarpTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using plix::Testing::ControlPointDims;
using plix::Testing::Distance;
using plix::Testing::Perturb;
using plix::Testing::SplineTolerance;
using plix::Testing::V;
using plix::Testing::Vec3;

namespace
{

plix::UniformVolume
Grid( const long long nx, const long long ny, const long long nz, const double delta )
{
  // The temporary vector lives until the end of the return statement, so its data stays valid
  // while the volume is constructed. With 21 points 2 apart the grid spans 40, the domain used by
  // the consistency tests.
  return plix::UniformVolume( plix::DataGrid::IndexType::FromPointer( std::vector<long long>{ nx, ny, nz }.data() ), delta, delta, delta );
}

/// A warp over the domain whose control points are translated by t.
plix::SplineWarpXform::SmartPtr
TranslatingWarp( const Vec3& domain, const Vec3& t )
{
  plix::AffineXform translation;
  translation.SetTranslation( t );
  return plix::SplineWarpXform::SmartPtr( new plix::SplineWarpXform( domain, 10.0, &translation ) );
}

} // namespace

TEST( SplineWarpXformVolumeTest, RegisteredVolumeRowsFollowTheVolumeOffset )
{
  plix::UniformVolume volume( plix::DataGrid::IndexType::FromPointer( std::vector<long long>{ 17, 5, 4 }.data() ), 3.0, 4.0, 5.0 );
  // The offset starts the grid more than one spacing below the domain in x and beyond its far end
  // of 50 in z, so rows outside the domain are compared as well.
  volume.SetOffset( V( -12, 3, 60 ) );

  plix::SplineWarpXform warp( V( 40, 30, 50 ), 8.0 );
  Perturb( warp, 31, 2.0 );
  warp.RegisterVolume( volume );

  std::vector<Vec3> row( 17 );
  for ( int z = 0; z < 4; ++z )
    for ( int y = 0; y < 5; ++y )
      {
        warp.GetTransformedGridRow( 17, row.data(), 0, y, z );
        for ( int x = 0; x < 17; ++x )
          ASSERT_LT( Distance( warp.Apply( volume.GetGridLocation( x, y, z ) ), row[x] ), SplineTolerance ) << x << "," << y << "," << z;
      }
}

TEST( SplineWarpXformVolumeTest, InverseConsistencyMeasuresHowFarTheInverseMissesTheStart )
{
  const plix::UniformVolume volume = Grid( 21, 21, 21, 2.0 );
  const Vec3 domain = V( 40, 40, 40 );
  const Vec3 t = V( 2, -1, 3 );

  const plix::SplineWarpXform::SmartPtr identity = TranslatingWarp( domain, V( 0, 0, 0 ) );
  const plix::SplineWarpXform::SmartPtr forward = TranslatingWarp( domain, t );
  const plix::SplineWarpXform::SmartPtr backward = TranslatingWarp( domain, -1.0 * t );
  const plix::SplineWarpXform::SmartPtr farAway = TranslatingWarp( domain, V( 1000, 0, 0 ) );
  // The consistency error is computed on these three, so they need the volume's grid; backward
  // serves only as an inverse.
  for ( const plix::SplineWarpXform::SmartPtr& warp : { identity, forward, farAway } )
    warp->RegisterVolume( volume );

  struct Case
  {
    const char* name;
    const plix::SplineWarpXform* warp;
    const plix::SplineWarpXform* inverse;
    double expected;
  };
  // With the identity as inverse, the points that count miss by t, sqrt(4 + 1 + 9) or about 3.74,
  // so their mean is the same whichever are left out. A shift of 1000 puts all images outside the
  // inverse's domain, and the error is then 0 instead of a division by zero.
  const Case cases[] = {
    { "identity", identity, identity, 0 },
    { "true inverse", forward, backward, 0 },
    { "identity as inverse", forward, identity, t.RootSumOfSquares() },
    { "nothing inside the inverse's domain", farAway, identity, 0 },
  };
  for ( const Case& c : cases )
    {
      EXPECT_NEAR( c.expected, c.warp->GetInverseConsistencyError( c.inverse, &volume ), SplineTolerance ) << c.name;
      // The qualified name bypasses virtual dispatch, so the base class version is held to the
      // same values as the one for splines.
      EXPECT_NEAR( c.expected, c.warp->plix::WarpXform::GetInverseConsistencyError( c.inverse, &volume ), SplineTolerance ) << c.name;
    }

  // A region that samples only its own part of the grid.
  const plix::WarpXform::VolumeRegionType voi( plix::DataGrid::IndexType( 3LL ), plix::DataGrid::IndexType( 9LL ) );
  EXPECT_NEAR( t.RootSumOfSquares(), forward->GetInverseConsistencyError( identity, &volume, &voi ), SplineTolerance );
}

TEST( SplineWarpXformVolumeTest, InverseConsistencyDerivativeGivesChangesAndRestoresTheParameter )
{
  const plix::UniformVolume volume = Grid( 21, 21, 21, 2.0 );
  const plix::SplineWarpXform::SmartPtr identity = TranslatingWarp( V( 40, 40, 40 ), V( 0, 0, 0 ) );
  const plix::SplineWarpXform::SmartPtr warp = TranslatingWarp( V( 40, 40, 40 ), V( 1, 1, 1 ) );
  warp->RegisterVolume( volume );

  const unsigned int idx = warp->GetOffsetFromIndex( 2, 3, 2 );
  const double value = warp->GetParameter( idx );
  double lower, upper;
  // The null region means the whole grid. The two results are changes of the error for a step of
  // 0.5 down and up, and the parameter is put back afterwards.
  warp->GetDerivativeInverseConsistencyError( lower, upper, identity, &volume, nullptr, idx, 0.5 );
  EXPECT_EQ( value, warp->GetParameter( idx ) );

  const double ground = warp->GetInverseConsistencyError( identity, &volume );
  warp->SetParameter( idx, value + 0.5 );
  EXPECT_DOUBLE_EQ( warp->GetInverseConsistencyError( identity, &volume ) - ground, upper );
  warp->SetParameter( idx, value - 0.5 );
  EXPECT_DOUBLE_EQ( warp->GetInverseConsistencyError( identity, &volume ) - ground, lower );
  // The control point lies at (10, 20, 10), inside the volume, so shifting it has to alter the
  // error.
  EXPECT_NE( 0, upper );
}

TEST( SplineWarpXformVolumeTest, VolumeOfInfluenceIsTheClippedSupportOfTheControlPoint )
{
  // 8 x 9 x 10 control points at spacing 10 over the domain (50, 60, 70).
  const plix::SplineWarpXform warp( V( 50, 60, 70 ), 10.0 );
  ASSERT_EQ( ControlPointDims( 8, 9, 10 ), warp.m_Dims );
  const plix::Region<3, double> domain( V( 0, 0, 0 ), V( 50, 60, 70 ) );
  const plix::Region<3, double> wide( V( -100, -100, -100 ), V( 100, 100, 100 ) );

  struct Case
  {
    int x, y, z;
    bool fast;
    const plix::Region<3, double>* region;
    Vec3 from, to;
  };
  // The support reaches two spacings to each side, or one in fast mode. Index 4 on y sits at 30,
  // giving 10 to 50 or 20 to 40. Index 7 on x sits at 60, so its fast range of 50 to 70 is cut to
  // the single plane at 50.
  const Case cases[] = {
    { 0, 4, 9, false, &wide, V( 0, 10, 60 ), V( 10, 50, 80 ) },
    { 0, 4, 9, true, &wide, V( 0, 20, 70 ), V( 0, 40, 70 ) },
    { 7, 1, 5, false, &domain, V( 40, 0, 20 ), V( 50, 20, 60 ) },
    { 7, 1, 5, true, &wide, V( 50, 0, 30 ), V( 50, 10, 50 ) },
  };
  for ( const Case& c : cases )
    {
      // Adding 1 selects the y coordinate of the control point.
      const plix::Region<3, double> influence
          = warp.GetVolumeOfInfluence( warp.GetOffsetFromIndex( c.x, c.y, c.z ) + 1, *c.region, c.fast );
      EXPECT_EQ( c.from, influence.From() ) << c.x << "," << c.y << "," << c.z << " " << c.fast;
      EXPECT_EQ( c.to, influence.To() ) << c.x << "," << c.y << "," << c.z << " " << c.fast;
    }
}

TEST( SplineWarpXformVolumeTest, ControlPointRegionsAndRegionActivation )
{
  plix::SplineWarpXform warp( V( 30, 30, 30 ), ControlPointDims( 5, 6, 7 ), plix::Vector<double>::SmartPtr::Null() );
  EXPECT_EQ( ControlPointDims( 0, 0, 0 ), warp.GetAllControlPointsRegion().From() );
  EXPECT_EQ( ControlPointDims( 5, 6, 7 ), warp.GetAllControlPointsRegion().To() );
  // Leaves out one layer on each side. The upper bound is exclusive, as for the full region, so x
  // runs over 1, 2 and 3.
  const plix::WarpXform::ControlPointRegionType inside = warp.GetInsideControlPointsRegion();
  EXPECT_EQ( ControlPointDims( 1, 1, 1 ), inside.From() );
  EXPECT_EQ( ControlPointDims( 4, 5, 6 ), inside.To() );

  warp.SetParametersActive( "" );
  warp.SetParametersActive( inside );
  size_t active = 0;
  for ( size_t idx = 0; idx < warp.ParamVectorDim(); ++idx )
    {
      // Dividing by 3 turns a parameter index into its control point, so three coordinates share
      // one expected state.
      const plix::WarpXform::ControlPointIndexType c = warp.GetControlPointIndex( idx / 3 );
      const bool expected = c[0] >= 1 && c[0] < 4 && c[1] >= 1 && c[1] < 5 && c[2] >= 1 && c[2] < 6;
      ASSERT_EQ( expected, warp.GetParameterActive( idx ) ) << idx;
      active += expected;
    }
  // The inside region has 3 * 4 * 5 = 60 control points, hence 180 active parameters out of 630.
  EXPECT_EQ( 3u * 3 * 4 * 5, active );
}
