/*
 * Exercises what a spline warp shares with other control point warps: parameter flags and steps,
 * the domain, the control point layout, the initial affine and landmark derivatives. Parameters
 * are stored as x, y, z triples per control point, with x running fastest over the grid, and they
 * hold shifted positions rather than displacements. The grid starts one spacing before the domain
 * and has three more points per axis than the domain has intervals. Several tests clone the warp
 * or save a value first, because the operation under test changes the warp in place.
 */
#include <base/image/LandmarkPairList.h>
#include <base/xform/SplineWarpXform.h>

#include "SplineWarpTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using plix::Testing::Distance;
using plix::Testing::GeneralAffine;
using plix::Testing::Perturb;
using plix::Testing::RandomPointIn;
using plix::Testing::V;
using plix::Testing::Vec3;

namespace
{

/// Mapping tolerance after affine matrices have been inverted and combined.
constexpr double WarpMappingTolerance = 1e-9;

} // namespace

TEST( WarpXformTest, IgnoredEdgeAndInactiveFlagsZeroTheSteps )
{
  // Five points per axis leave two intervals over 20 mm, so the spacing is 10 mm.
  plix::SplineWarpXform warp( V( 20, 20, 20 ), plix::Testing::ControlPointDims( 5, 5, 5 ), plix::Vector<double>::SmartPtr::Null() );
  const Vec3 size = V( 100, 100, 100 );

  for ( const unsigned int edge : { 0u, 1u } )
    {
      warp.SetIgnoreEdge( edge );
      int active = 0;
      for ( size_t idx = 0; idx < warp.ParamVectorDim(); ++idx )
        {
          const plix::WarpXform::ControlPointIndexType c = warp.GetControlPointIndex( idx / 3 );
          // With an edge of 1 the indices 1 to 3 remain on an axis of five, which keeps 27 of the
          // 125 control points.
          const bool inside = c.MinValue() >= static_cast<int>( edge ) && c.MaxValue() <= 4 - static_cast<int>( edge );
          // The expected step is four times the last argument: 0.5 gives 2 here, and 1 gives 4
          // further down.
          const double step = warp.GetParamStep( idx, size, 0.5 );
          EXPECT_EQ( inside ? 2.0 : 0.0, step ) << idx;
          active += ( step > 0 );
        }
      EXPECT_EQ( edge ? 3 * 27 : 3 * 125, active );
    }

  // Parameter 7 is the y coordinate of control point 2, at index (2, 0, 0) on the grid's face, so
  // an ignored edge would zero its step regardless of its flag.
  warp.SetIgnoreEdge( 0 );
  EXPECT_TRUE( warp.GetParameterActive( 7 ) );
  warp.SetParameterInactive( 7 );
  EXPECT_EQ( 0.0, warp.GetParamStep( 7, size, 1 ) );
  // Parameter 8 belongs to the same control point, which shows that a flag covers one coordinate
  // and not the whole point.
  EXPECT_EQ( 4.0, warp.GetParamStep( 8, size, 1 ) );
  warp.SetParameterActive( 7 );
  EXPECT_EQ( 4.0, warp.GetParamStep( 7, size, 1 ) );
}

TEST( WarpXformTest, AxisLettersActivateWholeCoordinates )
{
  struct Case
  {
    bool existingAllActive;
    const char* letters;
    bool expected[3];
  };
  // Letters count in either case, and an empty or null string activates nothing. The last case
  // shows that letters add to existing flags: y stays active although it is not named.
  const Case cases[] = {
    { false, "xz", { true, false, true } },      { false, "Y", { false, true, false } }, { false, "", { false, false, false } },
    { false, nullptr, { false, false, false } }, { true, "xz", { true, true, true } },
  };
  for ( const Case& c : cases )
    {
      plix::SplineWarpXform warp( V( 10, 10, 10 ), 5.0 );
      if ( c.existingAllActive )
        warp.SetParametersActive();
      // A warp without flags treats its parameters as active, yet this call starts from all
      // inactive when it has to create the flags.
      warp.SetParametersActive( c.letters );
      for ( size_t idx = 0; idx < warp.ParamVectorDim(); ++idx )
        ASSERT_EQ( c.expected[idx % 3], warp.GetParameterActive( idx ) ) << ( c.letters ? c.letters : "null" ) << " " << idx;
    }

  plix::SplineWarpXform warp( V( 10, 10, 10 ), 5.0 );
  // Unlike the letters, switching off one axis leaves the others active: parameter 4 is the y
  // coordinate of control point 1, parameter 0 an x coordinate.
  warp.SetParametersActive( 1, false );
  EXPECT_TRUE( warp.GetParameterActive( 0 ) );
  EXPECT_FALSE( warp.GetParameterActive( 4 ) );
  warp.DeleteParameterActiveFlags();
  EXPECT_TRUE( warp.GetParameterActive( 4 ) );
}

TEST( WarpXformTest, DomainIncludesItsFacesAndProjectionClamps )
{
  const plix::SplineWarpXform warp( V( 30, 40, 50 ), 10.0 );
  EXPECT_TRUE( warp.InDomain( V( 30, 40, 50 ) ) );
  EXPECT_TRUE( warp.InDomain( V( 0, 0, 0 ) ) );
  EXPECT_FALSE( warp.InDomain( V( 30.001, 0, 0 ) ) );
  // The bounds are exact, with no tolerance for rounding, so callers with points near a face may
  // have to project them first.
  EXPECT_FALSE( warp.InDomain( V( 0, -1e-9, 0 ) ) );
  // Comparisons with NaN are false, so a check that merely looks for coordinates beyond a bound
  // would accept this point.
  EXPECT_FALSE( warp.InDomain( V( NAN, 1, 1 ) ) );

  Vec3 v = V( -3, 45, 20 );
  warp.ProjectToDomain( v );
  EXPECT_EQ( V( 0, 40, 20 ), v );
}

TEST( WarpXformTest, ControlPointPositionsFollowTheGridLayout )
{
  plix::SplineWarpXform warp( V( 30, 40, 50 ), 10.0 );
  EXPECT_EQ( warp.m_Offset, warp.GetOriginalControlPointPositionByOffset( 0 ) );
  EXPECT_EQ( V( -10, -10, -10 ), warp.m_Offset );

  // Control point (2, 3, 1) is number 2 + 6 (3 + 7 * 1) in a 6 x 7 x 8 grid.
  ASSERT_EQ( plix::Testing::ControlPointDims( 6, 7, 8 ), warp.m_Dims );
  // This gives n = 62, so the point's parameters are 186, 187 and 188.
  const size_t n = 2 + 6 * ( 3 + 7 * 1 );
  // The offset plus index times spacing: -10 + 2 * 10 = 10, -10 + 3 * 10 = 20 and -10 + 1 * 10 =
  // 0.
  EXPECT_EQ( V( 10, 20, 0 ), warp.GetOriginalControlPointPositionByOffset( n ) );
  // Fractional grid positions are interpolated linearly, for example -10 + 0.75 * 10 = -2.5.
  EXPECT_EQ( V( 5, 15, -2.5 ), warp.GetOriginalControlPointPosition( 1.5, 2.5, 0.75 ) );
  EXPECT_EQ( static_cast<int>( 3 * n ), warp.GetOffsetFromIndex( 2, 3, 1 ) );

  warp.SetShiftedControlPointPosition( V( 1, 2, 3 ), 2, 3, 1 );
  EXPECT_EQ( V( 1, 2, 3 ), warp.GetShiftedControlPointPositionByOffset( n ) );
  EXPECT_EQ( 2.0, warp.GetParameter( 3 * n + 1 ) );
}

TEST( WarpXformTest, InitGridLetsTheSplineDeriveItsSpacing )
{
  plix::SplineWarpXform warp;
  warp.InitGrid( V( 30, 60, 90 ), plix::Testing::ControlPointDims( 5, 6, 7 ) );
  // The spacing is the domain divided by the points less three: 30 / 2, 60 / 3 and 90 / 4.
  EXPECT_EQ( V( 15, 20, 22.5 ), warp.m_Spacing );
  EXPECT_EQ( V( -15, -20, -22.5 ), warp.m_Offset );
  EXPECT_EQ( 3u * 5 * 6 * 7, warp.ParamVectorDim() );
  // InitGrid does not place the control points. Parameter 100 is the y coordinate of the point at
  // index (3, 0, 1), which would be -20 on the regular grid.
  EXPECT_EQ( 0.0, warp.GetParameter( 100 ) );
}

TEST( WarpXformTest, ReplacingTheInitialAffineKeepsTheDeformationOnTopOfIt )
{
  const plix::AffineXform first = GeneralAffine();
  plix::AffineXform second;
  second.SetAngles( V( 5, 0, -10 ).begin() );
  second.SetXlate( 2, 2, 2 );

  const Vec3 domain = V( 80, 90, 70 );
  plix::SplineWarpXform warp( domain, 15.0, &first );
  // The path is set on the warp before the replacement and must be found on the new initial affine
  // afterwards.
  warp.SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", "moving.nii" );
  warp.ReplaceInitialAffine( &second );

  std::mt19937 random( 3 );
  for ( int n = 0; n < 50; ++n )
    {
      const Vec3 p = RandomPointIn( random, V( 0, 0, 0 ), domain );
      ASSERT_LT( Distance( second.Apply( p ), warp.Apply( p ) ), WarpMappingTolerance ) << n;
    }
  EXPECT_EQ( "moving.nii", warp.GetInitialAffineXform()->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );

  // Without a new transformation every control point goes back through the old one's inverse.
  plix::SplineWarpXform other( domain, 15.0, &first );
  // Saved first, because the replacement overwrites the control points.
  const Vec3 before = other.GetShiftedControlPointPositionByOffset( 17 );
  other.ReplaceInitialAffine( nullptr );
  EXPECT_LT( Distance( first.GetInverse()->Apply( before ), other.GetShiftedControlPointPositionByOffset( 17 ) ), WarpMappingTolerance );
  for ( int i = 0; i < 15; ++i )
    EXPECT_EQ( plix::AffineXform().GetParameter( i ), other.GetInitialAffineXform()->GetParameter( i ) );
}

TEST( WarpXformTest, ConcatAffineAppliesAfterTheWarpWithoutTouchingOtherHolders )
{
  const plix::AffineXform initial = GeneralAffine();
  plix::SplineWarpXform warp( V( 50, 50, 50 ), 12.0, &initial );
  // A deformation is needed to show that the affine acts on the finished warp and not just on its
  // affine part.
  Perturb( warp, 11, 2.0 );
  const plix::SplineWarpXform::SmartPtr before = warp.Clone();

  // This second holder must keep seeing the old values, so ConcatAffine has to install a new
  // affine rather than edit the shared one.
  const plix::AffineXform::SmartPtr sharedInitial = warp.GetInitialAffineXform();
  const plix::AffineXform after = [] {
    plix::AffineXform a;
    a.SetAngles( V( 30, 0, 0 ).begin() );
    a.SetXlate( -5, 0, 1 );
    return a;
  }();
  warp.ConcatAffine( &after );

  std::mt19937 random( 4 );
  for ( int n = 0; n < 30; ++n )
    {
      const Vec3 p = RandomPointIn( random, V( 0, 0, 0 ), V( 50, 50, 50 ) );
      ASSERT_LT( Distance( after.Apply( before->Apply( p ) ), warp.Apply( p ) ), WarpMappingTolerance );
    }
  EXPECT_EQ( initial.GetParameter( 0 ), sharedInitial->GetParameter( 0 ) );
  EXPECT_LT( Distance( after.Apply( initial.Apply( V( 1, 2, 3 ) ) ), warp.GetInitialAffineXform()->Apply( V( 1, 2, 3 ) ) ),
             WarpMappingTolerance );

  // A warp built without an initial affine ends up with the concatenated one as its own.
  plix::SplineWarpXform plain( V( 50, 50, 50 ), 12.0 );
  plain.ConcatAffine( &after );
  EXPECT_LT( Distance( after.Apply( V( 1, 2, 3 ) ), plain.GetInitialAffineXform()->Apply( V( 1, 2, 3 ) ) ), WarpMappingTolerance );
}

TEST( WarpXformTest, LandmarkDerivativeGivesBothMeansAndRestoresTheParameter )
{
  plix::SplineWarpXform warp( V( 40, 40, 40 ), 10.0 );
  Perturb( warp, 21, 1.0 );
  plix::LandmarkPairList pairs;
  pairs.push_back( plix::LandmarkPair( "a", V( 12, 13, 14 ), V( 13, 12, 15 ), -1, true ) );
  pairs.push_back( plix::LandmarkPair( "b", V( 20, 25, 18 ), V( 21, 25, 17 ), -1, true ) );

  // The y coordinate of control point (2, 2, 2), which lies near both landmarks, so moving it
  // changes the error.
  const unsigned int idx = warp.GetOffsetFromIndex( 2, 2, 2 ) + 1;
  const double value = warp.GetParameter( idx );
  double lower, upper;
  warp.GetDerivativeLandmarksMSD( lower, upper, pairs, idx, 0.5 );
  // Exact equality requires the old value to be put back as saved; adding and subtracting the step
  // could leave a rounding error.
  EXPECT_EQ( value, warp.GetParameter( idx ) );

  plix::SplineWarpXform::SmartPtr moved = warp.Clone();
  moved->SetParameter( idx, value + 0.5 );
  EXPECT_DOUBLE_EQ( moved->GetLandmarksMSD( pairs ), upper );
  moved->SetParameter( idx, value - 0.5 );
  EXPECT_DOUBLE_EQ( moved->GetLandmarksMSD( pairs ), lower );
  EXPECT_NE( lower, upper );

  // Without pairs both results must still be written, as zero, replacing those of the previous
  // call.
  plix::LandmarkPairList none;
  warp.GetDerivativeLandmarksMSD( lower, upper, none, idx, 0.5 );
  EXPECT_EQ( 0.0, lower );
  EXPECT_EQ( 0.0, upper );
}

TEST( WarpXformTest, SettingUpANewGridDropsTheFlagsAndRegistrationOfTheOldOne )
{
  plix::SplineWarpXform warp( V( 20, 20, 20 ), 10.0 );
  warp.SetParametersActive( "x" );
  warp.RegisterVolumePoints( plix::SplineWarpGridTables::GridDimsType( 2LL ), V( 1, 1, 1 ), V( 0, 0, 0 ) );

  warp.Init( V( 80, 80, 80 ), 10.0 );
  EXPECT_EQ( nullptr, warp.GetActiveFlags().GetConstPtr() );
  EXPECT_FALSE( warp.GetGridTables().IsRegistered() );
  // The new grid has 11 points per axis and 3993 parameters, against 375 before. The last one is a
  // z coordinate beyond the end of the old flags, and it must count as active.
  EXPECT_EQ( 4.0, warp.GetParamStep( warp.ParamVectorDim() - 1, V( 1, 1, 1 ), 1 ) );
}
