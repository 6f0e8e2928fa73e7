/*
 * Samples chains of transformations on a small grid, checks the target or displacement and the
 * validity flag of the grid points, and then checks that affine fits to such samples give back the
 * transformation the data came from. The sampling tests pin down element order and validity; the
 * fit tests build on both, because points flagged invalid must not influence a fit. Known
 * transformations go in and the resulting matrices are compared element by element. The last test
 * fits to the control points of a spline warp instead of a sampled chain.
 */
#include <base/xform/FitAffineToXformList.h>

#include <base/image/UniformVolume.h>
#include <base/xform/DeformationField.h>
#include <base/xform/FitAffineToWarpXform.h>
#include <base/xform/FitToXformListBase.h>
#include <base/xform/SplineWarpXform.h>
#include <base/xform/XformList.h>

#include <system/Exception.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{

using plix::AffineXform;
using plix::FitToXformListBase;
using plix::SplineWarpXform;
using plix::UniformVolume;
using plix::XformList;
using plix::Testing::ControlPointDims;
using plix::Testing::V;
using plix::Testing::Vec3;

/// 4 x 3 x 2 grid points, anisotropic spacing, away from the origin.
UniformVolume
XformListFitTestVolume()
{
  // The three sizes differ, so code that swaps two axes ends up at a wrong element. With the
  // spacing and offset below, the 24 points lie at x = -3, -0.5, 2, 4.5, at y = 10, 14, 18 and at
  // z = 20, 27.
  plix::DataGrid::IndexType dims;
  dims[0] = 4;
  dims[1] = 3;
  dims[2] = 2;
  UniformVolume volume( dims, 2.5, 4, 7 );
  volume.m_Offset = V( -3, 10, 20 );
  return volume;
}

void
XformListFitTestExpectMatrixNear( const AffineXform::MatrixType& expected, const AffineXform::MatrixType& actual, const double tolerance )
{
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      EXPECT_NEAR( expected[i][j], actual[i][j], tolerance ) << "[" << i << "][" << j << "]";
}

TEST( FitToXformListBase, AnEmptyChainGivesTheGridLocationsOrZeroDisplacements )
{
  const UniformVolume volume = XformListFitTestVolume();
  for ( const bool absolute : { true, false } )
    {
      SCOPED_TRACE( absolute );
      const FitToXformListBase sampled( volume, XformList(), absolute );
      ASSERT_EQ( volume.GetNumberOfPixels(), sampled.GetXformValidAt().size() );
      ASSERT_EQ( volume.GetDims(), sampled.GetXformField().GetDims() );
      for ( size_t offset = 0; offset < volume.GetNumberOfPixels(); ++offset )
        {
          EXPECT_TRUE( sampled.GetXformValidAt()[offset] );
          // Absolute sampling stores where a point ends up, relative sampling how far it moves. An
          // empty chain moves nothing, so the comparison needs no tolerance.
          EXPECT_EQ( absolute ? volume.GetGridLocation( offset ) : Vec3( 0.0 ), sampled.GetXformField()[offset] ) << offset;
        }
    }
}

TEST( FitToXformListBase, ElementIJKLiesAtOffsetIPlusDimsXTimesJPlusDimsYTimesK )
{
  const UniformVolume volume = XformListFitTestVolume();
  const AffineXform::SmartPtr affine( new AffineXform( plix::Testing::GeneralAffine() ) );
  XformList list;
  list.Add( affine );
  const FitToXformListBase sampled( volume, list, true );
  // x runs fastest, then y, then z: element (1, 2, 1) is expected at 1 + 4 * ( 2 + 3 * 1 ) = 21.
  for ( int k = 0; k < 2; ++k )
    for ( int j = 0; j < 3; ++j )
      for ( int i = 0; i < 4; ++i )
        EXPECT_EQ( affine->Apply( volume.GetGridLocation( i, j, k ) ), sampled.GetXformField()[i + 4 * ( j + 3 * k )] ) << i << j << k;
}

TEST( FitToXformListBase, AForwardWarpOnASmallerDomainMarksExactlyThePointsOutsideItInvalid )
{
  plix::DataGrid::IndexType dims;
  dims[0] = dims[1] = dims[2] = 5;
  UniformVolume volume( dims, 10, 10, 10 );
  volume.m_Offset = V( -10, 0, 5 );

  SplineWarpXform::SmartPtr warp( new SplineWarpXform( V( 20, 25, 20 ), 5.0 ) );
  plix::Testing::Perturb( *warp, 21, 1.0 );
  XformList list;
  list.Add( warp );
  const FitToXformListBase sampled( volume, list, false );

  size_t valid = 0;
  for ( size_t offset = 0; offset < volume.GetNumberOfPixels(); ++offset )
    {
      const Vec3 location = volume.GetGridLocation( offset );
      // The domain is closed at both ends: points at x = 0 and x = 20 lie on its faces and count
      // as inside, while x = -10 and x = 30 do not.
      const bool inside
          = location[0] >= 0 && location[0] <= 20 && location[1] >= 0 && location[1] <= 25 && location[2] >= 0 && location[2] <= 20;
      EXPECT_EQ( inside, sampled.GetXformValidAt()[offset] ) << offset;
      if ( inside )
        {
          ++valid;
          EXPECT_EQ( warp->Apply( location ) - location, sampled.GetXformField()[offset] ) << offset;
        }
    }
  // x in { 0, 10, 20 }, y in { 0, 10, 20 }, z in { 5, 15 }.
  EXPECT_EQ( 18u, valid );
}

TEST( FitAffineToXformList, AListOfOneAffineTransformationGivesItOrItsInverse )
{
  const AffineXform::SmartPtr affine( new AffineXform( plix::Testing::GeneralAffine() ) );
  for ( const bool inverse : { false, true } )
    {
      SCOPED_TRACE( inverse );
      XformList list;
      list.Add( affine, inverse );
      plix::FitAffineToXformList fit( XformListFitTestVolume(), list );
      // The inverse flag belongs to the list entry, so one affine object serves both runs and only
      // the expected matrix changes. The grid has at least two points along each axis, which is
      // enough to determine a full affine matrix.
      const AffineXform::MatrixType expected = inverse ? affine->GetInverse()->GetMatrix() : affine->GetMatrix();
      XformListFitTestExpectMatrixNear( expected, fit.Fit( false )->GetMatrix(), 1e-9 );
    }
}

TEST( FitAffineToXformList, TheRigidFitRecoversARigidListAndSkipsInvalidPoints )
{
  const double p[15] = { 7, -3, 12, 25, -40, 65, 1, 1, 1, 0, 0, 0, 10, 40, 20 };
  plix::Vector<double> v( 15 );
  v.SetFromArray( p );
  AffineXform::SmartPtr rigid( new AffineXform );
  rigid->SetParamVector( v );

  // First a forward field of zero displacements whose domain ends at x = 2, so that the grid points at x = 4.5 are
  // invalid and must take no part.
  plix::DeformationField::GridDimsType fieldDims;
  fieldDims[0] = fieldDims[1] = fieldDims[2] = 3;
  plix::DeformationField::SmartPtr field( new plix::DeformationField( V( 5, 30, 50 ), fieldDims, V( -3, 10, 20 ).begin() ) );

  // The field has to come first: its domain is then tested against the untouched grid points, of
  // which 3 x 3 x 2 = 18 lie at x <= 2. After the rigid entry it would see moved points, and the
  // count below would no longer follow from the grid.
  XformList list;
  list.Add( field );
  list.Add( rigid );
  plix::FitAffineToXformList fit( XformListFitTestVolume(), list );
  size_t valid = 0;
  for ( const bool b : fit.GetXformValidAt() )
    valid += b;
  ASSERT_EQ( 18u, valid );

  // The valid data are exactly rigid, so restricting the fit to rigid transformations must cost
  // nothing, and both modes have to return the same matrix.
  XformListFitTestExpectMatrixNear( rigid->GetMatrix(), fit.Fit( true )->GetMatrix(), 1e-9 );
  XformListFitTestExpectMatrixNear( rigid->GetMatrix(), fit.Fit( false )->GetMatrix(), 1e-9 );
}

TEST( FitAffineToXformList, AListThatMapsNoGridPointThrows )
{
  // A deformation field has no inverse: the inverted entry fails everywhere.
  plix::DeformationField::GridDimsType fieldDims;
  fieldDims[0] = fieldDims[1] = fieldDims[2] = 3;
  XformList list;
  list.Add( plix::DeformationField::SmartPtr( new plix::DeformationField( V( 10, 10, 10 ), fieldDims ) ), true );
  plix::FitAffineToXformList fit( XformListFitTestVolume(), list );
  for ( const bool b : fit.GetXformValidAt() )
    ASSERT_FALSE( b );
  // Without a valid point no transformation is determined. Both modes must report this with an
  // exception instead of returning some matrix.
  EXPECT_THROW( fit.Fit( false ), plix::Exception );
  EXPECT_THROW( fit.Fit( true ), plix::Exception );
}

TEST( FitAffineToWarpXform, AWarpMovedByAnAffineTransformationGivesItAndSkipsUnusableControlPoints )
{
  const AffineXform affine = plix::Testing::GeneralAffine();
  SplineWarpXform::SmartPtr warp( new SplineWarpXform( V( 60, 50, 40 ), 10.0, &affine ) );
  XformListFitTestExpectMatrixNear( affine.GetMatrix(), plix::FitAffineToWarpXform( warp ).Fit()->GetMatrix(), 1e-9 );

  // A NaN x makes the deformed positions of its control point and its 26 neighbours unusable.
  const SplineWarpXform::ControlPointIndexType broken = ControlPointDims( 2, 3, 2 );
  warp->SetParameter( warp->GetOffsetFromIndex( broken ), std::numeric_limits<double>::quiet_NaN() );

  Vec3 sum( 0.0 );
  int count = 0;
  // Control points on the border of the grid are left out of the expected mean. A 60 x 50 x 40
  // domain at spacing 10 has 9 x 8 x 7 control points, of which 7 x 6 x 5 = 210 are inner ones;
  // the broken one excludes 27 of these, so 183 remain.
  const SplineWarpXform::ControlPointIndexType& dims = warp->m_Dims;
  for ( int k = 1; k < dims[2] - 1; ++k )
    for ( int j = 1; j < dims[1] - 1; ++j )
      for ( int i = 1; i < dims[0] - 1; ++i )
        if ( std::abs( i - broken[0] ) > 1 || std::abs( j - broken[1] ) > 1 || std::abs( k - broken[2] ) > 1 )
          {
            sum += warp->GetOriginalControlPointPosition( i, j, k );
            ++count;
          }
  ASSERT_LT( count, ( dims[0] - 2 ) * ( dims[1] - 2 ) * ( dims[2] - 2 ) );

  const AffineXform::SmartPtr fitted = plix::FitAffineToWarpXform( warp ).Fit();
  XformListFitTestExpectMatrixNear( affine.GetMatrix(), fitted->GetMatrix(), 1e-9 );
  // The data are affine, so the matrix comes out the same from many subsets of control points and
  // can't show which ones were used. The centre can: it must be the mean of the original positions
  // of the points that took part, and a wrongly included or dropped point would generally shift
  // it.
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( sum[axis] / count, fitted->RetCenter()[axis], 1e-12 );
}

} // namespace
