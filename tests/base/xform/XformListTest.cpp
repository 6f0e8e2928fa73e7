/*
 * Checks chains of transformations that are applied in list order, with separate inverse flags for
 * the entries. Points and Jacobians pass through the entries one after another, and a false result
 * reports a point that has no image. Affine entries use an inverse prepared when they are added,
 * while polynomials and warps are inverted iteratively to the list's accuracy. Further tests cover
 * the reduction of a chain to its affine parts and the image paths found at its two ends. The
 * factories build fixed or seeded transformations, so failures can be reproduced.
 */
#include <base/xform/XformList.h>

#include <base/xform/DeformationField.h>
#include <base/xform/PolynomialXform.h>
#include <base/xform/SplineWarpXform.h>

#include <system/ExitException.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

namespace
{

using plix::AffineXform;
using plix::DeformationField;
using plix::PolynomialXform;
using plix::SplineWarpXform;
using plix::Xform;
using plix::XformList;
using plix::Testing::V;
using plix::Testing::Vec3;

/// Inverses are found to this accuracy (mm) in these tests.
constexpr double ListAccuracy = 1e-6;

// Returns a new object per call, so a test can set metadata on it without affecting others.
AffineXform::SmartPtr
MakeGeneralAffine()
{
  return AffineXform::SmartPtr( new AffineXform( plix::Testing::GeneralAffine() ) );
}

/// A smooth quadratic polynomial transformation, invertible near its centre.
PolynomialXform::SmartPtr
MakeQuadraticPolynomial()
{
  PolynomialXform::SmartPtr polynomial( new PolynomialXform( 2 ) );
  polynomial->SetCenter( V( 30, 25, 20 ) );
  std::mt19937 random( 19 );
  // The terms are added to the identity, and their small ranges keep the Jacobian close to it, so
  // the iterative inverse converges around the centre.
  std::uniform_real_distribution<double> linear( -0.05, 0.05 ), quadratic( -1e-4, 1e-4 );
  // The 30 parameters are three constants (2, 4 and 6), nine linear and eighteen quadratic
  // coefficients.
  for ( size_t i = 0; i < polynomial->ParamVectorDim(); ++i )
    polynomial->SetParameter( i, i < 3 ? 2.0 * ( i + 1 ) : ( i < 12 ? linear( random ) : quadratic( random ) ) );
  return polynomial;
}

SplineWarpXform::SmartPtr
MakeDeformedWarp()
{
  return plix::Testing::RegisteredDeformedWarp();
}

DeformationField::SmartPtr
MakeField()
{
  DeformationField::GridDimsType dims;
  dims[0] = dims[1] = dims[2] = 7;
  DeformationField::SmartPtr field( new DeformationField( V( 60, 60, 60 ), dims ) );
  // The field merely samples this affine. That gives it no inverse, which the test of points
  // without an image relies on.
  const AffineXform affine = plix::Testing::GeneralAffine();
  field->InitControlPoints( &affine );
  return field;
}

TEST( XformList, EmptyListIsTheIdentityAndAllAffine )
{
  const XformList list;
  Vec3 v = V( 1, -2, 300 );
  EXPECT_TRUE( list.ApplyInPlace( v ) );
  EXPECT_EQ( 300, v[2] );
  // Starts at a wrong value, so the check below proves that the list wrote the 1.
  double jacobian = 0;
  EXPECT_TRUE( list.GetJacobian( v, jacobian ) );
  EXPECT_EQ( 1.0, jacobian );
  EXPECT_TRUE( list.AllAffine() );
  EXPECT_EQ( "", list.GetFixedImagePath() );
}

TEST( XformList, InvertedAffineMapsBackWithoutIterationAnywhere )
{
  const AffineXform::SmartPtr affine = MakeGeneralAffine();
  XformList list( 0.0 ); // accuracy 0: only the cached inverse can succeed here
  list.Add( affine, true );
  // The second point lies far out, where an absolute tolerance would fail from rounding alone; the
  // one below grows with the coordinate, to about 3e-5 at 3e4.
  for ( const Vec3 x : { V( 0, 0, 0 ), V( 1e4, -3e4, 5e3 ) } )
    {
      Vec3 v = affine->Apply( x );
      ASSERT_TRUE( list.ApplyInPlace( v ) );
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_NEAR( x[axis], v[axis], 1e-9 * ( 1 + std::abs( x[axis] ) ) );
    }
}

TEST( XformList, ATransformationFollowedByItsInverseIsTheIdentity )
{
  // The boxes keep the points where the inverse is expected to converge: around the polynomial's
  // centre, and away from the faces of the warp's domain.
  const struct
  {
    const char* m_Name;
    Xform::SmartPtr m_Xform;
    Vec3 m_Lower, m_Upper;
  } cases[] = {
    { "affine", MakeGeneralAffine(), V( -50, -50, -50 ), V( 50, 50, 50 ) },
    { "polynomial", MakeQuadraticPolynomial(), V( 10, 5, 5 ), V( 50, 45, 35 ) },
    { "spline warp", MakeDeformedWarp(), V( 5, 5, 5 ), V( 55, 45, 35 ) },
  };

  std::mt19937 random( 29 );
  for ( const auto& c : cases )
    {
      XformList list( ListAccuracy );
      list.Add( c.m_Xform, false );
      list.Add( c.m_Xform, true );
      for ( int n = 0; n < 10; ++n )
        {
          const Vec3 x = plix::Testing::RandomPointIn( random, c.m_Lower, c.m_Upper );
          Vec3 v = x;
          ASSERT_TRUE( list.ApplyInPlace( v ) ) << c.m_Name;
          // The accuracy limits the error after mapping forward again, not the distance from the
          // original point. The two differ by the local stretch, hence the factor of 10.
          EXPECT_LT( plix::Testing::Distance( x, v ), 10 * ListAccuracy ) << c.m_Name;
          double jacobian = 0;
          // The Jacobian is asked for at the original point, since the list carries the point
          // through its entries itself. The second entry contributes the reciprocal of the first,
          // so the product is 1.
          ASSERT_TRUE( list.GetJacobian( x, jacobian ) ) << c.m_Name;
          EXPECT_NEAR( 1.0, jacobian, 1e-6 ) << c.m_Name;
        }
    }
}

TEST( XformList, ADefaultBuiltListInvertsAMildWarpAtEveryInteriorPoint )
{
  // Control points moved by up to 1.5 mm over a 60 mm domain: the Newton inverse converges everywhere inside,
  // to rounding, and must count as success.
  SplineWarpXform::SmartPtr warp( new SplineWarpXform( V( 60, 60, 60 ), plix::Testing::ControlPointDims( 7, 7, 7 ),
                                                       plix::Xform::ParameterVectorType::SmartPtr::Null() ) );
  plix::Testing::Perturb( *warp, 49, 1.5 );
  // Built without an accuracy, to test the default that ordinary callers get.
  XformList list;
  list.Add( warp, true );

  size_t points = 0;
  // The points run from 3 to 57 mm, so none lies on a face of the domain.
  for ( int k = 1; k < 20; ++k )
    for ( int j = 1; j < 20; ++j )
      for ( int i = 1; i < 20; ++i, ++points )
        {
          const Vec3 x = V( 3.0 * i, 3.0 * j, 3.0 * k );
          const Vec3 y = warp->Apply( x );
          Vec3 v = y;
          ASSERT_TRUE( list.ApplyInPlace( v ) ) << x;
          // Two separate limits: the image of the result must lie within the accuracy of the
          // target, and the result itself within ten times that of the true point.
          EXPECT_LT( plix::Testing::Distance( warp->Apply( v ), y ), XformList::DefaultInversionAccuracy ) << x;
          EXPECT_LT( plix::Testing::Distance( v, x ), 10 * XformList::DefaultInversionAccuracy ) << x;
        }
  // 19 * 19 * 19 points; the count guards against a loop that silently covers less.
  EXPECT_EQ( 6859u, points );
}

TEST( XformList, GlobalScaleIsDividedOutOnlyWhenAsked )
{
  const AffineXform::SmartPtr affine = MakeGeneralAffine();
  // The Jacobian of an affine is the same everywhere, so its value at the origin also serves for
  // the point (1, 2, 3) below.
  const double determinant = affine->GetJacobianDeterminant( V( 0, 0, 0 ) );
  for ( const bool inverse : { false, true } )
    {
      XformList list;
      // The scale belongs to the forward transformation, so an inverted entry multiplies by it.
      // With a determinant of 2, for instance, the results would be 2 / 4 = 0.5 forward and 4 / 2
      // = 2 inverted.
      list.Add( affine, inverse, 4.0 );
      double jacobian = 0;
      ASSERT_TRUE( list.GetJacobian( V( 1, 2, 3 ), jacobian, false ) );
      EXPECT_NEAR( inverse ? 1 / determinant : determinant, jacobian, 1e-12 );
      ASSERT_TRUE( list.GetJacobian( V( 1, 2, 3 ), jacobian, true ) );
      EXPECT_NEAR( inverse ? 4 / determinant : determinant / 4, jacobian, 1e-12 );
    }
}

TEST( XformList, PointsWithoutAnImageAreReportedInvalidRatherThanThrown )
{
  // A polynomial whose affine part is singular (the x axis collapses) cannot be inverted from its starting guess;
  // a deformation field has no inverse; warps and fields map nothing outside their domains.
  PolynomialXform::SmartPtr singular( new PolynomialXform( 2 ) );
  // Parameter 3 is the x coefficient of the x output, added to the identity's 1, so -1 cancels it.
  // Parameter 12 is the first quadratic one and keeps x from being constant.
  singular->SetParameter( 3, -1.0 );
  singular->SetParameter( 3 * 4, 0.01 );

  const struct
  {
    const char* m_Name;
    Xform::SmartPtr m_Xform;
    bool m_Inverse;
    Vec3 m_Point;
  } cases[] = {
    { "singular polynomial inverted", singular, true, V( 1, 2, 3 ) },
    { "deformation field inverted", MakeField(), true, V( 30, 30, 30 ) },
    { "deformation field outside", MakeField(), false, V( 61, 30, 30 ) },
    { "spline warp outside", MakeDeformedWarp(), false, V( 30, -1, 30 ) },
  };
  for ( const auto& c : cases )
    {
      XformList list( ListAccuracy );
      list.Add( c.m_Xform, c.m_Inverse );
      // ApplyInPlace may change its argument, so it gets a copy and the Jacobian is taken at the
      // untouched point.
      Vec3 v = c.m_Point;
      // Starts as true, so a call that throws before assigning fails the second check too.
      bool mapped = true;
      EXPECT_NO_THROW( mapped = list.ApplyInPlace( v ) ) << c.m_Name;
      EXPECT_FALSE( mapped ) << c.m_Name;
      double jacobian = 0;
      EXPECT_NO_THROW( mapped = list.GetJacobian( c.m_Point, jacobian ) ) << c.m_Name;
      EXPECT_FALSE( mapped ) << c.m_Name;
    }
}

TEST( XformList, AddingASingularAffineThrows )
{
  AffineXform::SmartPtr flat( new AffineXform );
  flat->SetScales( 1, 0, 1 );
  XformList list;
  // This throws even without the inverse flag, because the inverse is prepared for affine entries
  // in both directions.
  EXPECT_THROW( list.Add( flat, false ), AffineXform::MatrixType::SingularMatrixException );
  EXPECT_THROW( list.AddToFront( flat, true ), AffineXform::MatrixType::SingularMatrixException );
  // The exception must come before the entry is stored, so a failed addition leaves the list as it
  // was.
  EXPECT_TRUE( list.empty() );
}

TEST( XformList, AddToFrontPutsTheEntryFirst )
{
  const AffineXform::SmartPtr affine = MakeGeneralAffine();
  AffineXform::SmartPtr shift( new AffineXform );
  shift->SetXlate( 10, 0, 0 );
  XformList list;
  list.Add( affine );
  list.AddToFront( shift );
  Vec3 v = V( 1, 2, 3 );
  ASSERT_TRUE( list.ApplyInPlace( v ) );
  // The shift comes first and takes (1, 2, 3) to (11, 2, 3). Applied last, it would add 10 to the
  // affine's x output instead.
  const Vec3 expected = affine->Apply( V( 11, 2, 3 ) );
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( expected[axis], v[axis], 1e-12 );
}

TEST( XformList, MakeAllAffineKeepsTheAffinePartsInOrderWithTheirFlags )
{
  const SplineWarpXform::SmartPtr warp = MakeDeformedWarp();
  const PolynomialXform::SmartPtr polynomial = MakeQuadraticPolynomial();
  const SplineWarpXform::SmartPtr bareWarp( new SplineWarpXform( V( 40, 40, 40 ), 10.0 ) );
  // Removing the initial affine leaves this warp without an affine part, which gives the entry
  // with a null transformation below.
  bareWarp->SetInitialAffineXform( AffineXform::SmartPtr::Null() );

  XformList list( ListAccuracy );
  list.Add( warp, true );
  list.Add( polynomial, false );
  list.Add( bareWarp, false );
  EXPECT_FALSE( list.AllAffine() );

  const XformList affine = list.MakeAllAffine();
  EXPECT_TRUE( affine.AllAffine() );
  ASSERT_EQ( 3u, affine.size() );
  // No accuracy is needed, since affine entries are inverted without iteration.
  EXPECT_EQ( 0.0, affine.GetEpsilon() );
  // The pointers are compared because the new list refers to the warp's own affine and not to a
  // copy; later changes to that affine are therefore visible through both.
  EXPECT_EQ( warp->GetInitialAffineXform().GetConstPtr(), affine[0].GetXform() );
  EXPECT_TRUE( affine[0].GetInverse() );
  EXPECT_FALSE( affine[1].GetInverse() );
  EXPECT_EQ( nullptr, affine[2].GetXform() );

  // The chain maps as the initial affine inverted, then the polynomial's affine terms; the entry without a
  // transformation leaves points alone.
  const Vec3 x = V( 12, 7, 9 );
  Vec3 v = x;
  ASSERT_TRUE( affine.ApplyInPlace( v ) );
  // The row vector stands on the left, so the factors appear in the order in which the entries
  // act.
  const Vec3 expected = x * warp->GetInitialAffineXform()->GetMatrix().GetInverse() * polynomial->GetGlobalAffineMatrix();
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( expected[axis], v[axis], 1e-9 );
}

TEST( XformList, CopyAsAffineOfASingularPolynomialEndsTheProgram )
{
  PolynomialXform::SmartPtr singular( new PolynomialXform( 1 ) );
  singular->SetParameter( 3, -1.0 );
  XformList list;
  // Adding the polynomial succeeds even though its matrix is singular; the error appears once
  // MakeAllAffine needs an affine transformation from it.
  list.Add( singular );
  plix::Testing::StreamCapture capture( std::cerr );
  try
    {
      list.MakeAllAffine();
      ADD_FAILURE() << "no exit";
    }
  catch ( const plix::ExitException& exit )
    {
      EXPECT_EQ( 1, exit.ExitCode() );
    }
  EXPECT_EQ( "ERROR: singular matrix encountered in plix::XformListEntry::CopyAsAffine() - this should not be happening!\n",
             capture.GetText() );
}

TEST( XformList, ImagePathsComeFromTheEndsOfTheChainAsTheirFlagsSay )
{
  const AffineXform::SmartPtr a = MakeGeneralAffine();
  a->SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "a-fixed" );
  a->SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", "a-moving" );
  AffineXform::SmartPtr b( new AffineXform );
  b->SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "b-fixed" );
  b->SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", "b-moving" );

  XformList list;
  list.Add( a, false );
  // An inverted entry swaps its two images. The chain therefore starts at a's fixed image and ends
  // at b's fixed image.
  list.Add( b, true );
  EXPECT_EQ( "a-fixed", list.GetFixedImagePath() );
  EXPECT_EQ( "b-fixed", list.GetMovingImagePath() );

  // With the inverted entry in front, the chain starts at b's moving image; a, applied forward at
  // the end, supplies its own moving image.
  XformList reversed;
  reversed.Add( b, true );
  reversed.Add( a, false );
  EXPECT_EQ( "b-moving", reversed.GetFixedImagePath() );
  EXPECT_EQ( "a-moving", reversed.GetMovingImagePath() );
}

} // namespace
