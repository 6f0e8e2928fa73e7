/*
 * Checks the initial affine alignment of two volumes in each of its modes, together with the
 * answers to unknown modes, volumes without intensity and coordinate spaces that do not match. The
 * volumes are built in code: EmptyVolume gives a bare grid, and Blob fills such a grid with a
 * turned Gaussian whose centre and axes are known, so the expected mapping can be written down in
 * closed form. Points are row vectors throughout, so transformations act in the order in which
 * they are concatenated. The tests share no state and can run in any order.
 */
#include <base/image/UniformVolume.h>
#include <base/xform/MakeInitialAffineTransformation.h>

#include "SplineWarpTestHelpers.h"
#include "tests/common/StreamCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

using plix::Testing::Distance;
using plix::Testing::StreamCapture;
using plix::Testing::V;
using plix::Testing::Vec3;

namespace
{

typedef plix::MakeInitialAffineTransformation Initial;

/// Moments of a Gaussian sampled at several points per standard deviation are exact to far below this (mm).
constexpr double MomentTolerance = 1e-6;

// Makes a cubic grid with the same spacing along each axis and no pixel data, which is enough for
// the modes that use geometry alone. An axis spans (n - 1) * delta, so 21 points at 1.5 mm cover
// 30 mm.
plix::UniformVolume
EmptyVolume( const long long n, const double delta )
{
  return plix::UniformVolume( plix::DataGrid::IndexType( n ), delta, delta, delta );
}

/// The rotation part of an affine transformation with the given angles (degrees).
plix::AffineXform
Rotation( const Vec3& angles )
{
  plix::AffineXform rotation;
  rotation.SetAngles( angles.begin() );
  return rotation;
}

/// An elongated Gaussian blob (standard deviations 5, 2.5 and 1.5 mm along its axes) about the centre, with its
/// axes turned by the rotation: the value at y is that of the upright blob at (y - centre) R^-1.
plix::UniformVolume
Blob( const Vec3& center, const plix::AffineXform& rotation )
{
  // The grid runs from 0 to 63 mm, so a blob centred near 32 has about six of its largest standard
  // deviations on either side. A centre close to the border would cut off a tail and shift the
  // moments by more than MomentTolerance.
  plix::UniformVolume volume = EmptyVolume( 64, 1.0 );
  volume.CreateDataArray( plix::TYPE_DOUBLE );
  const plix::AffineXform::SmartConstPtr inverse = rotation.GetInverse();
  // The three widths have to differ. With two equal ones the principal axes in that plane would be
  // undetermined and no rotation could be recovered from them.
  const Vec3 sigma = V( 5, 2.5, 1.5 );
  for ( size_t n = 0; n < volume.GetNumberOfPixels(); ++n )
    {
      // RotateScaleShear leaves out the translation, which is right for a difference of two
      // points. The result is the offset in the blob's own axes, where each width belongs to one
      // component.
      const Vec3 u = inverse->RotateScaleShear( volume.GetGridLocation( n ) - center );
      const Vec3 s = ComponentDivide( u, sigma );
      volume.SetDataAt( std::exp( -0.5 * s.SumOfSquares() ), n );
    }
  return volume;
}

} // namespace

TEST( MakeInitialAffineTransformationTest, ModeNamesAndUnknownModes )
{
  const char* names[] = { "none", "FieldsOfView", "CentersOfMass", "PrincipalAxes", "PhysicalCoordinates", "unknown" };
  for ( int mode = 0; mode < 6; ++mode )
    EXPECT_EQ( names[mode], Initial::GetModeName( static_cast<Initial::Mode>( mode ) ) );
  EXPECT_EQ( "unknown", Initial::GetModeName( static_cast<Initial::Mode>( 7 ) ) );

  // The centres are (5, -5, 2) apart, so an alignment carried out by mistake would move the test
  // point. Modes without an alignment must return the identity, not a null pointer.
  const plix::UniformVolume reference = Blob( V( 30, 33, 31 ), plix::AffineXform() );
  const plix::UniformVolume floating = Blob( V( 35, 28, 33 ), plix::AffineXform() );
  for ( const int mode : { 0, 7, -1 } )
    {
      const plix::AffineXform::SmartPtr xform = Initial::Create( reference, floating, static_cast<Initial::Mode>( mode ) );
      ASSERT_TRUE( xform );
      EXPECT_EQ( V( 1, 2, 3 ), xform->Apply( V( 1, 2, 3 ) ) ) << mode;
    }
}

TEST( MakeInitialAffineTransformationTest, AlignmentsRecoverAKnownRotationAndTranslationOfAnElongatedObject )
{
  // The floating object is the reference object turned by R about its centre and moved: reference point x lies
  // at (x - cr) R + cf. An upright and an oblique reference, and a turn with all angles away from 0.
  const Vec3 cr = V( 31, 33, 32 ), cf = V( 33, 30, 32 );
  const Vec3 angles = V( 20, -15, 30 );
  const plix::AffineXform r = Rotation( angles );

  for ( const Vec3& referenceAngles : { V( 0, 0, 0 ), V( -10, 25, 5 ) } )
    {
      plix::AffineXform referenceRotation = Rotation( referenceAngles );
      plix::AffineXform floatingRotation = referenceRotation;
      // The reference turn acts first and r second. The opposite order would describe a different
      // object for the oblique reference, because rotations do not commute.
      floatingRotation.Concat( r );
      const plix::UniformVolume reference = Blob( cr, referenceRotation );
      const plix::UniformVolume floating = Blob( cf, floatingRotation );

      // Matching the centres of mass settles the translation alone, so just the image of the
      // reference centre is checked; other points still lack the turn.
      const plix::AffineXform::SmartPtr byCenters = Initial::Create( reference, floating, Initial::CENTERS_OF_MASS );
      EXPECT_LT( Distance( cf, byCenters->Apply( cr ) ), MomentTolerance );

      const plix::AffineXform::SmartPtr byAxes = Initial::Create( reference, floating, Initial::PRINCIPAL_AXES );
      // Points away from the centre expose angle errors, which grow with the distance from it. The
      // farthest one is about 25 mm away, hence the wider tolerance.
      for ( const Vec3& x : { cr, V( 10, 20, 30 ), V( 50, 40, 20 ) } )
        EXPECT_LT( Distance( r.RotateScaleShear( x - cr ) + cf, byAxes->Apply( x ) ), 20 * MomentTolerance ) << referenceAngles[0];
      for ( int i = 0; i < 3; ++i )
        {
          EXPECT_NEAR( angles[i], byAxes->RetAngles()[i], MomentTolerance );
          EXPECT_NEAR( cr[i], byAxes->RetCenter()[i], MomentTolerance );
        }
    }
}

TEST( MakeInitialAffineTransformationTest, PrincipalAxesFoldHalfTurnsAndAlignAVolumeWithItselfByTheIdentity )
{
  // The blob is symmetric under a half-turn, so a turn by 135 degrees about z is one by -45 degrees.
  const Vec3 c = V( 32, 31, 33 );
  const plix::UniformVolume reference = Blob( c, plix::AffineXform() );
  const plix::UniformVolume turned = Blob( c, Rotation( V( 0, 0, 135 ) ) );

  // An axis has no sign, so the moments cannot tell 135 degrees from 135 - 180 = -45. The smaller
  // turn is the one expected.
  const plix::AffineXform::SmartPtr folded = Initial::AlignPrincipalAxes( reference, turned );
  EXPECT_NEAR( 0, folded->RetAngles()[0], MomentTolerance );
  EXPECT_NEAR( 0, folded->RetAngles()[1], MomentTolerance );
  EXPECT_NEAR( -45, folded->RetAngles()[2], MomentTolerance );

  // Whatever signs and order are chosen for the axes have to cancel when both arguments are the
  // same volume, even with axes oblique to the grid.
  const plix::AffineXform::SmartPtr self = Initial::AlignPrincipalAxes( turned, turned );
  for ( const Vec3& x : { c, V( 1, 2, 3 ), V( 60, 10, 40 ) } )
    EXPECT_LT( Distance( x, self->Apply( x ) ), 1e-9 );
}

TEST( MakeInitialAffineTransformationTest, PrincipalAxesOfAVolumeWithoutIntensityCannotBeInverted )
{
  plix::UniformVolume empty = EmptyVolume( 8, 1.0 );
  empty.CreateDataArray( plix::TYPE_FLOAT, true );
  const plix::UniformVolume blob = Blob( V( 32, 32, 32 ), plix::AffineXform() );
  // Without mass there is neither a centre nor a set of axes. The empty volume is tried in both
  // positions, as either one has to be caught.
  EXPECT_THROW( Initial::Create( empty, blob, Initial::PRINCIPAL_AXES ), plix::Matrix3x3<double>::SingularMatrixException );
  EXPECT_THROW( Initial::Create( blob, empty, Initial::PRINCIPAL_AXES ), plix::Matrix3x3<double>::SingularMatrixException );
}

TEST( MakeInitialAffineTransformationTest, FieldsOfViewAlignTheCentresOfTheCropRegions )
{
  plix::UniformVolume reference = EmptyVolume( 21, 1.5 );
  plix::UniformVolume floating = EmptyVolume( 11, 2.0 );
  // The centres lie at (21 - 1) * 1.5 / 2 = 15 mm and (11 - 1) * 2 / 2 = 10 mm.
  const plix::AffineXform::SmartPtr whole = Initial::Create( reference, floating, Initial::FIELDS_OF_VIEW );
  EXPECT_LT( Distance( V( 10, 10, 10 ), whole->Apply( V( 15, 15, 15 ) ) ), 1e-12 );

  // Crop regions with the same centre: the identity.
  reference.SetCropRegion( plix::DataGrid::RegionType( plix::DataGrid::IndexType( 2LL ), plix::DataGrid::IndexType( 7LL ) ) );
  // The end of a region is exclusive. The reference keeps points 2 to 6 with centre 4 * 1.5 = 6
  // mm, the floating volume points 1 to 5 with centre 3 * 2 = 6 mm.
  floating.SetCropRegion( plix::DataGrid::RegionType( plix::DataGrid::IndexType( 1LL ), plix::DataGrid::IndexType( 6LL ) ) );
  ASSERT_EQ( reference.GetCenterCropRegion(), floating.GetCenterCropRegion() );
  const plix::AffineXform::SmartPtr same = Initial::Create( reference, floating, Initial::FIELDS_OF_VIEW );
  EXPECT_EQ( V( 4, 5, 6 ), same->Apply( V( 4, 5, 6 ) ) );
}

TEST( MakeInitialAffineTransformationTest, PhysicalCoordinatesAlignByTheMatricesOfVolumesInTheSameSpace )
{
  plix::UniformVolume reference = EmptyVolume( 9, 1.5 );
  plix::UniformVolume floating = EmptyVolume( 7, 2.5 );
  plix::AffineXform placement = Rotation( V( 5, -10, 20 ) );
  placement.SetXlate( 10, -20, 5 );
  reference.SetImageToPhysicalMatrix( placement.GetMatrix() );

  // Neither volume names a space: aligned as placed. A reference grid point goes to the floating image point
  // at the same physical position.
  const plix::AffineXform::SmartPtr xform = Initial::Create( reference, floating, Initial::PHYSICAL_COORDINATES );
  ASSERT_TRUE( xform );
  // IndexToPhysical takes grid indices, so this point is divided by the spacing of 1.5 mm first,
  // which gives the index (2, 5, 8).
  const Vec3 image = V( 3, 7.5, 12 );
  const Vec3 physical = reference.IndexToPhysical( ComponentDivide( image, reference.Deltas() ) );
  EXPECT_LT( Distance( physical, floating.IndexToPhysical( ComponentDivide( xform->Apply( image ), floating.Deltas() ) ) ), 1e-9 );

  // Moving the centre of rotation changes the parameters but must not change the mapping, so the
  // translation has to make up for it.
  const plix::AffineXform::SmartPtr centred = Initial::AlignDirectionVectors( reference, floating, true );
  EXPECT_EQ( reference.GetCenterCropRegion(), Vec3::FromPointer( centred->RetCenter() ) );
  EXPECT_LT( Distance( xform->Apply( image ), centred->Apply( image ) ), 1e-9 );

  const plix::AffineXform::SmartPtr self = Initial::Create( reference, reference, Initial::PHYSICAL_COORDINATES );
  EXPECT_LT( Distance( image, self->Apply( image ) ), 1e-12 );

  struct Case
  {
    const char* key;
    const char* referenceValue;
    const char* floatingValue;
    const char* message;
  };
  // A space named on one side only is a mismatch as well, as the second entry shows.
  const Case cases[] = {
    { "SPACE", "RAS", "LPS", "ERROR: coordinate spaces 'RAS' and 'LPS' do not match.\n" },
    { "SPACE_ID_EXTERNAL", "scanner", "", "ERROR: semantic coordinate spaces 'scanner' and '' do not match.\n" },
  };
  for ( const Case& c : cases )
    {
      plix::UniformVolume r = EmptyVolume( 4, 1.0 ), f = EmptyVolume( 4, 1.0 );
      r.SetMetaInfo( c.key, c.referenceValue );
      f.SetMetaInfo( c.key, c.floatingValue );
      // A fresh capture per entry keeps the text to the message of this one call. The failure is
      // signalled by a null result, not by an exception.
      StreamCapture capture( std::cerr );
      EXPECT_FALSE( Initial::Create( r, f, Initial::PHYSICAL_COORDINATES ) ) << c.key;
      EXPECT_EQ( c.message, capture.GetText() );
    }
}
