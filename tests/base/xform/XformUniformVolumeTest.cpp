/*
 * Checks that a transformation bound to a regular grid gives the same points as mapping every grid
 * point by itself. The grid-wide checks build a grid with Volume, bind a spline warp or an affine
 * transformation to it and pass the binding to ExpectGridMatches with a function for the expected
 * image. Spline expectations start from GetGridLocation, affine ones from index times spacing. The
 * test of later parameter changes looks at one grid point, and there the order of the steps is
 * what is tested.
 */
#include <base/image/UniformVolume.h>
#include <base/xform/AffineXformUniformVolume.h>
#include <base/xform/SplineWarpXformUniformVolume.h>

#include "SplineWarpTestHelpers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using plix::Testing::Distance;
using plix::Testing::GeneralAffine;
using plix::Testing::Perturb;
using plix::Testing::SplineTolerance;
using plix::Testing::V;
using plix::Testing::Vec3;

namespace
{

plix::UniformVolume
Volume( const long long nx, const long long ny, const long long nz, const Vec3& delta, const Vec3& offset )
{
  plix::UniformVolume volume( plix::DataGrid::IndexType::FromPointer( std::vector<long long>{ nx, ny, nz }.data() ), delta[0], delta[1],
                              delta[2] );
  volume.SetOffset( offset );
  return volume;
}

/// Checks every grid point of the bound volume, by single points, by whole rows, by a segment from the middle of
/// each row and by one-point rows, against the expected image of each grid point.
template <class TExpected>
void
ExpectGridMatches( const plix::XformUniformVolume& bound, const plix::UniformVolume& volume, TExpected&& expected, const double tolerance,
                   const char* name )
{
  const plix::DataGrid::IndexType dims = volume.GetDims();
  std::vector<Vec3> row( dims[0] );
  for ( int z = 0; z < dims[2]; ++z )
    for ( int y = 0; y < dims[1]; ++y )
      {
        bound.GetTransformedGridRow( row.data(), row.size(), 0, y, z );
        for ( int x = 0; x < dims[0]; ++x )
          {
            Vec3 point;
            bound.GetTransformedGrid( point, x, y, z );
            // A failed ASSERT leaves only this helper, so the calling test goes on with its next
            // case; the name in the message tells the cases apart.
            ASSERT_LT( Distance( expected( x, y, z ), point ), tolerance ) << name << " " << x << "," << y << "," << z;
            ASSERT_LT( Distance( point, row[x] ), tolerance ) << name << " " << x << "," << y << "," << z;
          }

        // Starts a third of the way along: 31 points give from = 10 and a segment of 21, one point
        // gives from = 0 and the whole row. The values must equal the full row exactly, so a
        // result may not depend on where its row starts.
        const int from = static_cast<int>( dims[0] / 3 );
        std::vector<Vec3> segment( dims[0] - from );
        bound.GetTransformedGridRow( segment.data(), segment.size(), from, y, z );
        for ( size_t i = 0; i < segment.size(); ++i )
          ASSERT_EQ( row[from + i], segment[i] ) << name;
        Vec3 single;
        bound.GetTransformedGridRow( &single, 1, dims[0] - 1, y, z );
        ASSERT_EQ( row[dims[0] - 1], single ) << name;
      }
}

} // namespace

TEST( XformUniformVolumeTest, SplineWarpBindingEqualsApplyAtEveryGridPoint )
{
  // Grids inside the domain with rows crossing many cells, one lying on control-point planes, with voxels wider
  // than the control-point spacing, starting more than one spacing below the domain origin, reaching beyond its
  // far end, and rows of a single point.
  struct Case
  {
    const char* name;
    long long dims[3];
    Vec3 delta, offset;
  };
  // The last coordinate on an axis is offset + ( dims - 1 ) * delta: "inside" ends at x = 1 + 30 *
  // 2.5 = 76, "wide voxels" at x = 8 * 27 = 216.
  const Case cases[] = {
    { "inside", { 31, 4, 3 }, V( 2.5, 3, 4 ), V( 1, 2, 3 ) },
    { "on control-point planes", { 9, 8, 7 }, V( 10, 10, 10 ), V( 0, 0, 0 ) },
    { "wide voxels", { 9, 4, 3 }, V( 27, 31, 11 ), V( 0, 0.5, 7 ) },
    { "below origin", { 30, 3, 3 }, V( 2, 9, 13 ), V( -25, -30, -11.5 ) },
    { "beyond far end", { 12, 3, 2 }, V( 9, 40, 7 ), V( 10, 20, 90 ) },
    { "single-point rows", { 1, 5, 4 }, V( 1, 13, 17 ), V( 33, 1, 2 ) },
  };

  const plix::AffineXform affine = GeneralAffine();
  plix::SplineWarpXform::SmartPtr warp( new plix::SplineWarpXform( V( 80, 70, 60 ), 10.0, &affine ) );
  Perturb( *warp, 3, 3.0 );
  // The fixture must deform: an affine warp would be reproduced by any sum of proper weights.
  ASSERT_GT( warp->GetGridEnergy(), 1e-4 );

  for ( const Case& c : cases )
    {
      const plix::UniformVolume volume = Volume( c.dims[0], c.dims[1], c.dims[2], c.delta, c.offset );
      const plix::SplineWarpXformUniformVolume bound( volume, warp );
      ExpectGridMatches(
          bound, volume, [&]( const int x, const int y, const int z ) { return warp->Apply( volume.GetGridLocation( x, y, z ) ); },
          SplineTolerance, c.name );
    }
}

TEST( XformUniformVolumeTest, UndeformedSplineWarpMapsGridPointsOntoTheirLocations )
{
  const plix::SplineWarpXform::SmartPtr warp( new plix::SplineWarpXform( V( 50, 40, 30 ), 7.0 ) );
  // The grid spans the domain exactly (20 * 2.5 = 50, 8 * 5 = 40, 6 * 5 = 30), so its last points
  // lie on the far faces, while the spacing of 7 divides none of these lengths.
  const plix::UniformVolume volume = Volume( 21, 9, 7, V( 2.5, 5, 5 ), V( 0, 0, 0 ) );
  const plix::SplineWarpXformUniformVolume bound( volume, warp );
  ExpectGridMatches(
      bound, volume, [&]( const int x, const int y, const int z ) { return volume.GetGridLocation( x, y, z ); }, 1e-12, "identity" );
}

TEST( XformUniformVolumeTest, SplineWarpBindingSeesLaterParameterChangesAndKeepsTheWarpAlive )
{
  const plix::UniformVolume volume = Volume( 11, 6, 5, V( 4, 6, 7 ), V( 1, 1, 1 ) );
  plix::SplineWarpXform::SmartPtr warp( new plix::SplineWarpXform( V( 40, 30, 30 ), 10.0 ) );
  // Bound before the parameters change: a binding that copied them here would still give the
  // undeformed location below.
  const plix::SplineWarpXformUniformVolume bound( volume, warp );

  Perturb( *warp, 8, 2.0 );
  const Vec3 expected = warp->Apply( volume.GetGridLocation( 5, 3, 2 ) );
  // Drops the test's own reference, so the lookup below works only if the binding holds one too.
  // The expected point has to be computed before this.
  warp = plix::SplineWarpXform::SmartPtr::Null();

  Vec3 point;
  bound.GetTransformedGrid( point, 5, 3, 2 );
  EXPECT_LT( Distance( expected, point ), SplineTolerance );
  // Shows that the change really moved this point; otherwise a warp left undeformed would pass the
  // check above.
  EXPECT_GT( Distance( volume.GetGridLocation( 5, 3, 2 ), point ), 0.01 );
}

TEST( XformUniformVolumeTest, AffineBindingEqualsApplyWithoutTheVolumeOffset )
{
  std::mt19937 random( 41 );
  std::uniform_real_distribution<double> uniform( -1, 1 );
  for ( int n = 0; n < 5; ++n )
    {
      plix::AffineXform xform;
      plix::Vector<double> parameters( 15 );
      const double ranges[15] = { 20, 20, 20, 90, 90, 90, 0.3, 0.3, 0.3, 0.2, 0.2, 0.2, 50, 50, 50 };
      // Parameters 6 to 8 vary around 1, the others around 0: a draw of 0.5 gives 10 for parameter
      // 0 and 1.15 for parameter 6.
      for ( int i = 0; i < 15; ++i )
        parameters[i] = ranges[i] * uniform( random ) + ( i >= 6 && i < 9 ? 1.0 : 0.0 );
      xform.SetParamVector( parameters );

      const plix::UniformVolume volume = Volume( 7 + n, 5, 4, V( 1.5, 2, 3.5 ), V( 11, -7, 3 ) );
      const plix::AffineXformUniformVolume bound( volume, xform );
      // For grid point (2, 1, 1) the expected image is that of (3, 2, 3.5); a binding that added
      // the offset (11, -7, 3) would fail.
      ExpectGridMatches(
          bound, volume, [&]( const int x, const int y, const int z ) { return xform.Apply( V( 1.5 * x, 2.0 * y, 3.5 * z ) ); }, 1e-10,
          "random affine" );
    }

  // The identity on a grid of spacing (2, 3, 4) with an offset: grid point (1, 1, 1) goes to (2, 3, 4).
  const plix::UniformVolume volume = Volume( 3, 3, 3, V( 2, 3, 4 ), V( 10, 20, 30 ) );
  const plix::AffineXformUniformVolume identity( volume, plix::AffineXform() );
  Vec3 point;
  identity.GetTransformedGrid( point, 1, 1, 1 );
  EXPECT_EQ( V( 2, 3, 4 ), point );
}
