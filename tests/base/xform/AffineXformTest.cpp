/*
 * Tests the affine transformation given by 15 parameters, in groups of three: translation, angles
 * in degrees, scales, shears and centre. Parameters are composed into a matrix and recovered from
 * it, and points are mapped as row vectors, p * matrix. There are two ways to an inverse:
 * MakeInverse gives a new object to its caller, while GetInverse gives a shared handle that has to
 * follow each later change of the transformation. Most mapping checks compare points rather than
 * parameters, since different parameters can describe the same mapping.
 */
#include <base/xform/AffineXform.h>

#include <system/ExitException.h>

#include "tests/common/StreamCapture.h"
#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{

using plix::Testing::Distance;
using plix::Testing::V;
using plix::Testing::Vec3;

typedef plix::AffineXform::MatrixType M4;

/// Rounding tolerance of mappings through composed, decomposed and inverted matrices of moderate condition.
constexpr double AffineMappingTolerance = 1e-9;

/// Translation, angles, scales, shears and centre that exercise every part of the composition.
const double GeneralParameters[15] = { 4, -3, 7, 20, -35, 50, 1.2, 0.8, 1.1, 0.1, -0.05, 0.2, 10, -20, 30 };

Vec3
RandomPointWithin100( std::mt19937& random )
{
  // The order in which the three arguments are evaluated is left to the compiler, so one seed can
  // give different coordinates elsewhere. The tests must hold for whatever points come out.
  std::uniform_real_distribution<double> uniform( -100, 100 );
  return V( uniform( random ), uniform( random ), uniform( random ) );
}

// The scales in p are plain factors in both modes. With logScales they are converted here, 1.2 to
// about 0.182, so both variants describe the same mapping and can be checked against the same
// matrix.
plix::AffineXform
FromParameters( const double ( &p )[15], const bool logScales = false )
{
  plix::AffineXform xform;
  // The mode has to be chosen before the parameters are set, because switching it later converts
  // the scales already stored.
  xform.SetUseLogScaleFactors( logScales );
  plix::Vector<double> v( 15 );
  v.SetFromArray( p );
  if ( logScales )
    for ( int i = 6; i < 9; ++i )
      v[i] = std::log( v[i] );
  xform.SetParamVector( v );
  return xform;
}

} // namespace

TEST( AffineXformTest, DefaultIsTheIdentityWithUnitScales )
{
  const plix::AffineXform xform;
  // Only the scales, parameters 6 to 8, start at 1.
  for ( int i = 0; i < 15; ++i )
    EXPECT_EQ( ( i >= 6 && i < 9 ) ? 1.0 : 0.0, xform.GetParameter( i ) ) << i;
  EXPECT_EQ( V( 3, -4, 5 ), xform.Apply( V( 3, -4, 5 ) ) );
  // The centre is not counted among the degrees of freedom.
  EXPECT_EQ( 12, xform.GetNumberDOFs() );
  EXPECT_EQ( 12u, xform.VariableParamVectorDim() );
}

TEST( AffineXformTest, ApplyMapsThroughTheComposedMatrix )
{
  for ( const bool logScales : { false, true } )
    {
      const plix::AffineXform xform = FromParameters( GeneralParameters, logScales );
      M4 composed;
      // The false says that the scales are plain factors, so this matrix is the reference for both
      // passes of the loop.
      composed.Compose( GeneralParameters, false );

      std::mt19937 random( 17 );
      for ( int n = 0; n < 20; ++n )
        {
          const Vec3 p = RandomPointWithin100( random );
          EXPECT_LT( Distance( p * composed, xform.Apply( p ) ), AffineMappingTolerance ) << logScales;
        }

      // Decomposing the composed matrix about the same centre gives the parameters back.
      const plix::AffineXform fromMatrix( composed, GeneralParameters + 12 );
      for ( int i = 0; i < 15; ++i )
        EXPECT_NEAR( GeneralParameters[i], fromMatrix.GetParameter( i ), AffineMappingTolerance ) << i;

      // The row-vector Jacobian layout: row i holds the derivatives along input axis i.
      const plix::Matrix3x3<double> jacobian = xform.GetJacobian( V( 0, 0, 0 ) );
      // Elements off the diagonal are compared, since a transposed Jacobian would have the same
      // diagonal.
      EXPECT_NEAR( composed[0][1], jacobian[0][1], 1e-12 );
      EXPECT_NEAR( composed[2][0], jacobian[2][0], 1e-12 );
      // Rotations and shears have determinant 1, so the product of the scales remains: 1.056.
      EXPECT_NEAR( 1.2 * 0.8 * 1.1, xform.GetJacobianDeterminant( V( 0, 0, 0 ) ), 1e-12 );
    }
}

TEST( AffineXformTest, MakeInverseUndoesTheMappingForEverySupportedDOF )
{
  for ( const short dof : plix::AffineXform::GetSupportedDOFs() )
    {
      for ( const bool logScales : { false, true } )
        {
          double p[15];
          std::copy( GeneralParameters, GeneralParameters + 15, p );
          if ( dof == 7 )
            std::fill( p + 9, p + 12, 0.0 ); // an isotropic scale with shears has no isotropic inverse

          plix::AffineXform xform = FromParameters( p, logScales );
          // With 7 degrees of freedom the y and z scales follow the x scale, so 1.2, 0.8, 1.1
          // become 1.2 three times. The degrees of freedom are set last, so that they act on the
          // final parameters.
          xform.SetNumberDOFs( dof );
          xform.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "fixed.nii" );
          xform.SetMetaInfo( "SPACE", "LPS" );

          // MakeInverse hands over a raw pointer, which the caller has to delete.
          const std::unique_ptr<plix::AffineXform> inverse( xform.MakeInverse() );
          EXPECT_EQ( dof, inverse->GetNumberDOFs() );
          EXPECT_EQ( logScales, inverse->GetUseLogScaleFactors() );
          EXPECT_EQ( "fixed.nii", inverse->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
          EXPECT_EQ( "LPS", inverse->GetMetaInfo( "SPACE" ) );
          // The centre of the inverse must be the image of the forward centre (10, -20, 30).
          EXPECT_LT( Distance( xform.Apply( V( 10, -20, 30 ) ), Vec3::FromPointer( inverse->RetCenter() ) ), AffineMappingTolerance );

          std::mt19937 random( 5 );
          for ( int n = 0; n < 10; ++n )
            {
              const Vec3 point = RandomPointWithin100( random );
              EXPECT_LT( Distance( point, inverse->Apply( xform.Apply( point ) ) ), AffineMappingTolerance ) << dof << " " << logScales;
              Vec3 back;
              // ApplyInverse has to reach the same point without the separate inverse object, and
              // report success.
              EXPECT_TRUE( xform.ApplyInverse( xform.Apply( point ), back, 0 ) );
              EXPECT_LT( Distance( point, back ), AffineMappingTolerance ) << dof << " " << logScales;
            }
        }
    }
}

TEST( AffineXformTest, AnglesFoldIntoTheCanonicalRange )
{
  struct Case
  {
    double angle;
    double folded;
  };
  // Whole turns are taken off until the angle lies within -180 to 180: 190 - 360 = -170, and 900 -
  // 720 = 180. Both ends belong to the range, so 180 and -180 keep their sign.
  const Case cases[]
      = { { 190, -170 }, { -190, 170 }, { 540, 180 }, { -540, -180 }, { 180, 180 }, { -180, -180 }, { 900, 180 }, { 721, 1 } };
  for ( const Case& c : cases )
    {
      plix::AffineXform xform;
      xform.SetParameter( 4, c.angle );
      EXPECT_EQ( c.folded, xform.GetParameter( 4 ) ) << c.angle;
    }

  // An angle without a finite value must not stall the folding.
  plix::AffineXform diverged;
  // Taking 360 off infinity leaves infinity, so a loop that waits for the range would never end.
  diverged.SetParameter( 3, INFINITY );
  EXPECT_FALSE( std::isfinite( diverged.GetParameter( 3 ) ) );
}

TEST( AffineXformTest, ParameterStepsFollowTheDegreesOfFreedom )
{
  const Vec3 size = V( 100, 200, 300 );
  const double mm = 2;
  // The turn that moves a point by mm at a radius r is mm / r in radians, with r the diagonal of
  // the two extents across the axis. For x that is about 360.6, which gives roughly 0.318 degrees
  // for 2 mm.
  const double angleX = 180 * mm / ( M_PI * std::sqrt( 200.0 * 200 + 300.0 * 300 ) );
  const double angleY = 180 * mm / ( M_PI * std::sqrt( 100.0 * 100 + 300.0 * 300 ) );
  const double angleZ = 180 * mm / ( M_PI * std::sqrt( 100.0 * 100 + 200.0 * 200 ) );
  // Half the step over the largest extent: 0.5 * 2 / 300, about 0.0033.
  const double scale = 0.5 * mm / 300;

  struct Case
  {
    int dof;
    bool logScales;
    double steps[15];
  };
  // A step of 0 holds a parameter fixed. With 7 degrees of freedom only the first scale gets a
  // step, as the others follow it. A logarithmic scale moves by log( 1 + step ), because adding
  // that multiplies the factor by 1 + step. Codes 3003 and 3033 hold the angles and move the
  // centre as well.
  const Case cases[] = {
    { 6, false, { mm, mm, mm, angleX, angleY, angleZ, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    { 7, false, { mm, mm, mm, angleX, angleY, angleZ, scale, 0, 0, 0, 0, 0, 0, 0, 0 } },
    { 7, true, { mm, mm, mm, angleX, angleY, angleZ, std::log( 1 + scale ), 0, 0, 0, 0, 0, 0, 0, 0 } },
    { 3003, false, { mm, mm, mm, 0, 0, 0, 0, 0, 0, scale, scale, scale, mm, mm, mm } },
    { 3033, false, { mm, mm, mm, 0, 0, 0, scale, scale, scale, scale, scale, scale, mm, mm, mm } },
  };
  for ( const Case& c : cases )
    {
      plix::AffineXform xform;
      xform.SetUseLogScaleFactors( c.logScales );
      xform.SetNumberDOFs( c.dof );
      for ( size_t i = 0; i < 15; ++i )
        EXPECT_NEAR( c.steps[i], xform.GetParamStep( i, size, mm ), 1e-15 ) << "DOF " << c.dof << ", parameter " << i;
    }

  plix::AffineXform xform;
  // The count is limited to the range 0 to 12: 3033 gives 12 and -5 gives 0.
  for ( const int dof : { 0, 7, 3033, -5 } )
    {
      xform.SetNumberDOFs( dof );
      EXPECT_EQ( static_cast<size_t>( std::clamp( dof, 0, 12 ) ), xform.VariableParamVectorDim() ) << dof;
    }
}

TEST( AffineXformTest, CopiesOwnTheirParametersAndAssignmentKeepsItsMetaInformation )
{
  plix::AffineXform original = FromParameters( GeneralParameters );
  original.SetNumberDOFs( 9 );
  original.SetMetaInfo( "SPACE", "LPS" );

  plix::AffineXform copy( original );
  // The copy constructor takes over the degrees of freedom but not the space entry, which reads
  // RAS instead of the original's LPS.
  EXPECT_EQ( "RAS", copy.GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( 9, copy.GetNumberDOFs() );
  original.SetXlate( 0, 0, 0 );
  EXPECT_EQ( 4, copy.GetParameter( 0 ) );

  const plix::AffineXform::SmartPtr clone = original.Clone();
  original.SetParameter( 1, 99 );
  // The clone was made after SetXlate had zeroed the translation, so it still holds 0 here.
  EXPECT_EQ( 0, clone->GetParameter( 1 ) );

  plix::AffineXform assigned;
  assigned.SetMetaInfo( "SPACE", "LIP" );
  assigned = original;
  // Assignment replaces the parameters and leaves the target's own space entry alone.
  EXPECT_EQ( "LIP", assigned.GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( 99, assigned.GetParameter( 1 ) );
  original.SetParameter( 1, 0 );
  EXPECT_EQ( 99, assigned.GetParameter( 1 ) );
}

TEST( AffineXformTest, IsotropicScaleAndLogScalesKeepTheMapping )
{
  plix::AffineXform isotropic;
  isotropic.SetNumberDOFs( 7 );
  // Setting the x scale alone must carry over to y and z.
  isotropic.SetParameter( 6, 2 );
  EXPECT_EQ( V( 2, 2, 2 ), isotropic.GetScales() );

  plix::AffineXform anisotropic;
  anisotropic.SetScales( 1, 2, 3 );
  // Reducing to 7 degrees of freedom keeps the x scale and drops the other two.
  anisotropic.SetNumberDOFs( 7 );
  EXPECT_EQ( V( 1, 1, 1 ), anisotropic.GetScales() );

  plix::AffineXform xform = FromParameters( GeneralParameters );
  const Vec3 point = V( 5, -6, 7 );
  const Vec3 before = xform.Apply( point );
  xform.SetUseLogScaleFactors( true );
  EXPECT_NEAR( std::log( 0.8 ), xform.GetParameter( 7 ), 1e-15 );
  // Compared exactly: the switch changes how the scales are stored, but may not move the point
  // even by a rounding error.
  EXPECT_EQ( before, xform.Apply( point ) );
  xform.SetUseLogScaleFactors( false );
  EXPECT_NEAR( 0.8, xform.GetParameter( 7 ), 1e-15 );
  EXPECT_EQ( before, xform.Apply( point ) );
}

TEST( AffineXformTest, ChangeCenterKeepsAndSetCenterChangesTheMapping )
{
  plix::AffineXform xform = FromParameters( GeneralParameters );
  const Vec3 point = V( 1, 2, 3 );
  const Vec3 before = xform.Apply( point );

  xform.ChangeCenter( V( -50, 60, 5 ) );
  EXPECT_EQ( V( -50, 60, 5 ), Vec3::FromPointer( xform.RetCenter() ) );
  EXPECT_LT( Distance( before, xform.Apply( point ) ), AffineMappingTolerance );
  // Composing again from the parameters shows that the translation was adjusted to the new centre;
  // a matrix merely left untouched would have passed the check above.
  xform.ComposeMatrix();
  EXPECT_LT( Distance( before, xform.Apply( point ) ), AffineMappingTolerance );

  // SetCenter moves the centre without making up for it in the translation, so the same parameters
  // now map differently.
  xform.SetCenter( V( 0, 0, 0 ) );
  EXPECT_GT( Distance( before, xform.Apply( point ) ), 1 );
}

TEST( AffineXformTest, ConcatAppliesTheOtherAfterAndInsertBefore )
{
  const plix::AffineXform first = FromParameters( GeneralParameters );
  plix::AffineXform second;
  // A quarter turn with a shift does not commute with the first transformation, so a mix-up of
  // Concat and Insert cannot go unnoticed.
  second.SetAngles( V( 0, 0, 90 ).begin() );
  second.SetXlate( 1, 2, 3 );

  plix::AffineXform concatenated( first ), inserted( first );
  concatenated.Concat( second );
  inserted.Insert( second );

  std::mt19937 random( 9 );
  for ( int n = 0; n < 10; ++n )
    {
      const Vec3 p = RandomPointWithin100( random );
      EXPECT_LT( Distance( second.Apply( first.Apply( p ) ), concatenated.Apply( p ) ), AffineMappingTolerance );
      EXPECT_LT( Distance( first.Apply( second.Apply( p ) ), inserted.Apply( p ) ), AffineMappingTolerance );
    }
}

TEST( AffineXformTest, RotateWXYZTurnsAboutTheAxisThroughTheCentre )
{
  const Vec3 center = V( 10, 20, 30 );
  const Vec3 axis = V( 1, 2, 2 ); // length 3
  const double angle = 0.7;

  plix::AffineXform xform;
  // The accumulator starts as the identity, so that after one rotation it can be compared with the
  // transformation's own matrix.
  M4 accumulate = M4::Identity();
  xform.RotateWXYZ( plix::Units::Radians( angle ), axis, center.begin(), &accumulate );

  // Points on the axis stay, distances are kept, and a perpendicular offset turns by the angle.
  EXPECT_LT( Distance( center + 2.0 * axis, xform.Apply( center + 2.0 * axis ) ), AffineMappingTolerance );
  // Perpendicular because 1 * 2 + 2 * ( -1 ) + 2 * 0 = 0.
  const Vec3 perpendicular = V( 2, -1, 0 );
  const Vec3 turned = xform.Apply( center + perpendicular ) - center;
  EXPECT_NEAR( perpendicular.RootSumOfSquares(), turned.RootSumOfSquares(), AffineMappingTolerance );
  // With equal lengths the cosine is the scalar product over the squared length. It is the same
  // for both senses of rotation; the check about the z axis below settles the direction.
  EXPECT_NEAR( std::cos( angle ), ( perpendicular * turned ) / perpendicular.SumOfSquares(), AffineMappingTolerance );

  // Started from the identity, the accumulated matrix is the transformation's own.
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      EXPECT_NEAR( xform.GetMatrix()[i][j], accumulate[i][j], 1e-12 );

  // About the z axis the turn agrees with the elementary rotation of the matrix class.
  plix::AffineXform aboutZ;
  aboutZ.RotateWXYZ( plix::Units::Radians( angle ), V( 0, 0, 5 ) );
  EXPECT_LT( Distance( V( 1, 0, 0 ) * M4::RotateZ( angle ), aboutZ.Apply( V( 1, 0, 0 ) ) ), AffineMappingTolerance );
}

TEST( AffineXformTest, SingularMatricesEndTheProgramOrThrowAsDocumented )
{
  plix::AffineXform xform;
  // A zero scale is accepted here, as no inverse has been requested yet; the failure comes with
  // MakeInverse.
  xform.SetScales( 0, 1, 1 );
  EXPECT_THROW( xform.MakeInverse(), plix::AffineXform::MatrixType::SingularMatrixException );

  plix::AffineXform flat;
  flat.SetScales( 0, 1, 1 );
  {
    plix::Testing::StreamCapture capture( std::cerr );
    plix::AffineXform concatenated;
    try
      {
        // Unlike MakeInverse, Concat reports a singular matrix with a message and an
        // ExitException. The line after it is reached only if nothing was thrown.
        concatenated.Concat( flat );
        ADD_FAILURE() << "no exit";
      }
    catch ( const plix::ExitException& e )
      {
        EXPECT_EQ( 1, e.ExitCode() );
      }
    EXPECT_EQ( "ERROR: singular matrix in plix::AffineXform::Concat; this should not happen.\n", capture.GetText() );
  }

  {
    plix::Testing::StreamCapture capture( std::cerr );
    plix::AffineXform cached;
    // Requests the inverse first, so that there is one to keep up to date. SetScales then has to
    // invert the new matrix at once and meets the singularity itself.
    cached.GetInverse();
    try
      {
        cached.SetScales( 1, 0, 1 );
        ADD_FAILURE() << "no exit";
      }
    catch ( const plix::ExitException& e )
      {
        EXPECT_EQ( 1, e.ExitCode() );
      }
    EXPECT_EQ( "ERROR: AffineXform::ComposeMatrix created singular matrix\n", capture.GetText() );
  }
}

TEST( AffineXformTest, CachedInverseFollowsLaterChanges )
{
  plix::AffineXform xform = FromParameters( GeneralParameters );
  // Taken before the change below, and expected to follow it without being requested again.
  const plix::AffineXform::SmartPtr inverse = xform.GetInverse();
  xform.SetXlate( 100, 0, 0 );
  const Vec3 point = V( 3, 2, 1 );
  EXPECT_LT( Distance( point, inverse->Apply( xform.Apply( point ) ) ), AffineMappingTolerance );
  // The cached object is updated in place, not replaced, so handles given out earlier remain
  // current.
  EXPECT_EQ( inverse.GetConstPtr(), xform.GetInverse().GetConstPtr() );
}

TEST( AffineXformTest, CachedInverseIsWhatMakeInverseGivesAfterEveryChange )
{
  // Similarity transformations, so that every change keeps a DOF-7 transformation isotropic.
  double isotropic[15];
  // Equal scales and no shears make a similarity, and both its inverse and its product with
  // another similarity are similarities too. General parameters would not keep that form.
  std::copy( GeneralParameters, GeneralParameters + 15, isotropic );
  std::fill( isotropic + 6, isotropic + 9, 1.2 );
  std::fill( isotropic + 9, isotropic + 12, 0.0 );

  const plix::AffineXform other = FromParameters( isotropic );
  // The name identifies the change in a failure message. The entries using other hold a reference
  // to it, so it has to outlive the table. SetNumberDOFs goes from 7 to 9 and from 12 to 6, so
  // that the setting really changes in both passes.
  const struct
  {
    const char* name;
    std::function<void( plix::AffineXform& )> change;
  } changes[] = {
    { "SetXlate", []( plix::AffineXform& x ) { x.SetXlate( 100, -5, 2 ); } },
    { "Concat", [&]( plix::AffineXform& x ) { x.Concat( other ); } },
    { "Insert", [&]( plix::AffineXform& x ) { x.Insert( other ); } },
    { "RotateWXYZ", []( plix::AffineXform& x ) { x.RotateWXYZ( plix::Units::Radians( 0.3 ), V( 1, 2, 3 ) ); } },
    { "ChangeCenter", []( plix::AffineXform& x ) { x.ChangeCenter( V( -7, 8, 9 ) ); } },
    { "SetUseLogScaleFactors", []( plix::AffineXform& x ) { x.SetUseLogScaleFactors( true ); } },
    { "SetNumberDOFs", []( plix::AffineXform& x ) { x.SetNumberDOFs( x.GetNumberDOFs() == 7 ? 9 : 6 ); } },
  };

  for ( const int dof : { 12, 7 } )
    for ( const auto& change : changes )
      {
        plix::AffineXform xform = FromParameters( dof == 7 ? isotropic : GeneralParameters );
        xform.SetNumberDOFs( dof );
        // Creates the cached inverse before the change; otherwise there would be nothing to bring
        // up to date.
        const plix::AffineXform::SmartPtr held = xform.GetInverse();
        change.change( xform );

        // The handle taken before the change already maps back, without another GetInverse.
        const Vec3 point = V( 3, 2, 1 );
        EXPECT_LT( Distance( point, held->Apply( xform.Apply( point ) ) ), AffineMappingTolerance ) << change.name << " " << dof;

        // Its parameters do not depend on whether a cache existed before.
        const std::unique_ptr<plix::AffineXform> made( xform.MakeInverse() );
        EXPECT_EQ( made->GetNumberDOFs(), held->GetNumberDOFs() ) << change.name << " " << dof;
        EXPECT_EQ( made->GetUseLogScaleFactors(), held->GetUseLogScaleFactors() ) << change.name << " " << dof;
        // Compared exactly, not within a tolerance: the updated inverse and a fresh one must hold
        // identical parameters.
        for ( size_t i = 0; i < 15; ++i )
          EXPECT_EQ( made->GetParameter( i ), held->GetParameter( i ) ) << change.name << " " << dof << " parameter " << i;

        EXPECT_EQ( held.GetConstPtr(), xform.GetInverse().GetConstPtr() ) << change.name << " " << dof;
      }
}

TEST( AffineXformTest, CopyParamVectorMapsAsTheCopiedTransformation )
{
  const plix::AffineXform source = FromParameters( GeneralParameters );
  plix::AffineXform target;
  // Taken while the target is still the identity, to check that copying parameters updates the
  // cached inverse as well.
  const plix::AffineXform::SmartPtr inverse = target.GetInverse();
  target.CopyParamVector( &source );

  const Vec3 point = V( 3, 2, 1 );
  // Makes sure the source moves this point, since the checks below would otherwise pass even if
  // nothing had been copied.
  ASSERT_NE( point, source.Apply( point ) );
  EXPECT_EQ( source.Apply( point ), target.Apply( point ) );
  EXPECT_LT( Distance( point, inverse->Apply( source.Apply( point ) ) ), AffineMappingTolerance );
}

TEST( AffineXformTest, InverseIsSharedByConcurrentReaders )
{
  // No inverse is requested before the threads start, so they may all ask for the first one at the
  // same time.
  const plix::AffineXform xform = FromParameters( GeneralParameters );
  const int threads = 4;
  // Both vectors have their full size before the threads start, and each thread writes only its
  // own element, so no lock is needed. The index t is captured by value because the loop goes on
  // changing it.
  std::vector<const plix::AffineXform*> seen( threads );
  std::vector<double> worst( threads, 0.0 );
  std::vector<std::thread> workers;
  for ( int t = 0; t < threads; ++t )
    workers.emplace_back( [&, t] {
      std::mt19937 random( 100 + t );
      for ( int n = 0; n < 200; ++n )
        {
          const Vec3 point = RandomPointWithin100( random );
          Vec3 back;
          xform.ApplyInverse( xform.Apply( point ), back, 0 );
          worst[t] = std::max( worst[t], Distance( point, back ) );
        }
      seen[t] = xform.GetInverse().GetConstPtr();
    } );
  // The results may be read only after all threads have been joined.
  for ( std::thread& worker : workers )
    worker.join();

  for ( int t = 0; t < threads; ++t )
    {
      // One address in every thread means that they share a single inverse instead of each having
      // made its own.
      EXPECT_EQ( seen[0], seen[t] );
      EXPECT_LT( worst[t], AffineMappingTolerance );
    }
}
