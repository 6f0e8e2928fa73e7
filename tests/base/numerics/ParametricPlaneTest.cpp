#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/numerics/ParametricPlane.h>
#include <base/xform/AffineXform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{

typedef plix::ParametricPlane::CoordinateVectorType PlaneTestPoint;

PlaneTestPoint
PlaneTestVec( const double x, const double y, const double z )
{
  return plix::FixedVectorStaticInitializer<3, double>::Init( x, y, z );
}

double
PlaneTestDistance( const PlaneTestPoint& a, const PlaneTestPoint& b )
{
  return ( a - b ).RootSumOfSquares();
}

/// Signed distance from the plane, written out from its definition rather than through the class.
double
PlaneTestSignedDistance( const plix::ParametricPlane& plane, const PlaneTestPoint& x )
{
  const PlaneTestPoint& n = plane.GetNormal();
  return ( ( x - plane.GetOrigin() ) * n - plane.GetRho() ) / n.RootSumOfSquares();
}

/// A plane with random rho, angles and origin, set through the optimiser's parameter vector.
plix::ParametricPlane
PlaneTestRandomPlane( std::mt19937& random )
{
  std::uniform_real_distribution<double> coordinate( -20, 20 );
  std::uniform_real_distribution<double> angle( -180, 180 );
  plix::Vector<double> parameters( 6 );
  parameters[0] = coordinate( random );
  parameters[1] = angle( random );
  parameters[2] = angle( random );
  for ( int i = 3; i < 6; ++i )
    parameters[i] = coordinate( random );
  plix::ParametricPlane plane;
  plane.SetParameters( parameters );
  return plane;
}

PlaneTestPoint
PlaneTestRandomPoint( std::mt19937& random )
{
  std::uniform_real_distribution<double> coordinate( -50, 50 );
  return PlaneTestVec( coordinate( random ), coordinate( random ), coordinate( random ) );
}

TEST( ParametricPlaneTest, DefaultPlaneShiftedByRhoMirrorsAndSidesAboutZEqualsRho )
{
  plix::ParametricPlane plane;
  EXPECT_EQ( PlaneTestDistance( plane.GetNormal(), PlaneTestVec( 0, 0, 1 ) ), 0 );

  plane.SetRho( 5 );
  PlaneTestPoint p = PlaneTestVec( 1, 2, 3 );
  plane.MirrorInPlace( p );
  EXPECT_EQ( PlaneTestDistance( p, PlaneTestVec( 1, 2, 7 ) ), 0 );

  EXPECT_EQ( plane.GetWhichSide( PlaneTestVec( 0, 0, 6 ) ), 1 );
  EXPECT_EQ( plane.GetWhichSide( PlaneTestVec( 0, 0, 5 ) ), 0 );
  EXPECT_EQ( plane.GetWhichSide( PlaneTestVec( 7, -3, 4 ) ), -1 );
}

TEST( ParametricPlaneTest, ParametersDescribeThePlaneAndReadBackUnchanged )
{
  const double values[6] = { 10, 90, 90, 1, 2, 3 };
  plix::Vector<double> parameters( 6 );
  for ( int i = 0; i < 6; ++i )
    parameters[i] = values[i];

  plix::ParametricPlane plane;
  plane.SetParameters( parameters );
  EXPECT_LT( PlaneTestDistance( plane.GetNormal(), PlaneTestVec( 0, 1, 0 ) ), 1e-15 );

  // The plane y = 12: mirroring swaps the two sides of it.
  PlaneTestPoint p = PlaneTestVec( 4, 0, -5 );
  plane.MirrorInPlace( p );
  EXPECT_LT( PlaneTestDistance( p, PlaneTestVec( 4, 24, -5 ) ), 1e-12 );

  plix::Vector<double> readBack( 2, 99.0 );
  plane.GetParameters( readBack );
  ASSERT_EQ( readBack.Dim(), 6u );
  for ( int i = 0; i < 6; ++i )
    EXPECT_EQ( readBack[i], values[i] ) << "parameter " << i;
}

TEST( ParametricPlaneTest, SetNormalKeepsTheGivenDirectionUntilAnAngleIsSetAgain )
{
  struct Case
  {
    PlaneTestPoint Given;
    PlaneTestPoint Normal;
    double Phi;
    double Theta;
  };
  const Case cases[] = {
    { PlaneTestVec( 0, 0, -2 ), PlaneTestVec( 0, 0, -1 ), 180, 0 },
    { PlaneTestVec( -1, 0, 0 ), PlaneTestVec( -1, 0, 0 ), 90, 0 },
    { PlaneTestVec( 0, 3, 4 ), PlaneTestVec( 0, 0.6, 0.8 ), std::acos( 0.8 ) * 180 / M_PI, 90 },
  };
  for ( const Case& c : cases )
    {
      plix::ParametricPlane plane;
      plane.SetRho( 3 );
      plane.SetNormal( c.Given );
      EXPECT_LT( PlaneTestDistance( plane.GetNormal(), c.Normal ), 1e-15 ) << c.Given;
      EXPECT_NEAR( plane.GetPhi().Value(), c.Phi, 1e-12 ) << c.Given;
      EXPECT_NEAR( plane.GetTheta().Value(), c.Theta, 1e-6 ) << c.Given;
      EXPECT_EQ( plane.GetRho(), 3 );
    }

  // The angles of (-1, 0, 0) describe (1, 0, 0): the next setter recomputes the normal from them.
  plix::ParametricPlane plane;
  plane.SetNormal( PlaneTestVec( -1, 0, 0 ) );
  plane.SetRho( 2 );
  EXPECT_LT( PlaneTestDistance( plane.GetNormal(), PlaneTestVec( 1, 0, 0 ) ), 1e-15 );
}

TEST( ParametricPlaneTest, MirroringReversesTheSignedDistanceAlongTheNormalAndItsMatrixAgrees )
{
  std::mt19937 random( 2112 );
  for ( int trial = 0; trial < 20; ++trial )
    {
      const plix::ParametricPlane plane = PlaneTestRandomPlane( random );
      const plix::Matrix4x4<double> matrix = plane.GetMirrorXformMatrix();
      const PlaneTestPoint x = PlaneTestRandomPoint( random );

      PlaneTestPoint mirrored = x;
      plane.MirrorInPlace( mirrored );
      EXPECT_NEAR( PlaneTestSignedDistance( plane, mirrored ), -PlaneTestSignedDistance( plane, x ), 1e-10 );
      // The point moves along the normal only.
      const PlaneTestPoint moved = mirrored - x;
      const double along = moved * plane.GetNormal();
      EXPECT_LT( PlaneTestDistance( moved, along * plane.GetNormal() ), 1e-10 );
      // Which side: the signs of the distances, the midpoint on the plane.
      EXPECT_EQ( plane.GetWhichSide( x ), PlaneTestSignedDistance( plane, x ) > 0 ? 1 : -1 );
      EXPECT_NEAR( PlaneTestSignedDistance( plane, 0.5 * ( x + mirrored ) ), 0, 1e-10 );

      EXPECT_LT( PlaneTestDistance( x * matrix, mirrored ), 1e-10 );
      EXPECT_LT( PlaneTestDistance( ( x * matrix ) * matrix, x ), 1e-10 );
    }
}

TEST( ParametricPlaneTest, AlignmentOfTheZPlaneShiftedByRhoIsAPureTranslation )
{
  plix::ParametricPlane plane;
  plane.SetRho( 5 );
  const std::unique_ptr<plix::AffineXform> xform( plane.GetAlignmentXform( 2 ) );
  for ( int i = 0; i < 3; ++i )
    EXPECT_EQ( xform->RetAngles()[i], 0 ) << "angle " << i;
  EXPECT_LT( PlaneTestDistance( xform->Apply( PlaneTestVec( 1, 2, 3 ) ), PlaneTestVec( 1, 2, 8 ) ), 1e-12 );
}

TEST( ParametricPlaneTest, AlignmentTakesTheCoordinatePlaneThroughTheOriginIntoATiltedPlaneForEveryAxis )
{
  // The alignment is a pull-back, as reformatting uses it: it takes aligned coordinates to the plane's frame. Each
  // plane is tilted about the two axes other than its own (theta and phi near those of the axis's normal, or of
  // its opposite), and some planes are given by a normal whose angles cannot express it.
  struct Case
  {
    int m_Axis;
    double m_Theta, m_Phi;
  };
  const Case cases[] = {
    { 0, 7, 84 },   { 0, -11, 97 }, { 0, 173, 95 }, { 1, 83, 81 },  { 1, 96, 100 },
    { 1, -95, 85 }, { 2, 35, 9 },   { 2, -120, 6 }, { 2, 60, 172 }, { 2, 0, 0 },
  };
  std::mt19937 random( 2113 );
  std::uniform_real_distribution<double> coordinate( -50, 50 );
  for ( const Case& c : cases )
    for ( const bool bySetNormal : { false, true } )
      {
        plix::ParametricPlane plane;
        plane.SetOrigin( PlaneTestRandomPoint( random ) );
        plane.SetTheta( plix::Units::Degrees( c.m_Theta ) );
        plane.SetPhi( plix::Units::Degrees( c.m_Phi ) );
        plane.SetRho( 0.2 * coordinate( random ) );
        // Set after rho, which recomputes the normal from the angles.
        if ( bySetNormal )
          plane.SetNormal( -1.0 * plane.GetNormal() );
        const PlaneTestPoint normal = plane.GetNormal();
        SCOPED_TRACE( testing::Message() << "axis " << c.m_Axis << " theta " << c.m_Theta << " phi " << c.m_Phi << " negated "
                                         << bySetNormal );

        const std::unique_ptr<plix::AffineXform> xform( plane.GetAlignmentXform( static_cast<unsigned char>( c.m_Axis ) ) );
        EXPECT_NEAR( xform->GetGlobalScaling(), 1, 1e-12 );
        PlaneTestPoint unit = PlaneTestVec( 0, 0, 0 );
        unit[c.m_Axis] = 1;
        const PlaneTestPoint image = xform->RotateScaleShear( unit );
        EXPECT_LT( std::min( PlaneTestDistance( image, normal ), PlaneTestDistance( image, -1.0 * normal ) ), 1e-12 ) << image;
        // The inverse takes the normal back onto the axis.
        const std::unique_ptr<plix::AffineXform> inverse( xform->MakeInverse() );
        const PlaneTestPoint back = inverse->RotateScaleShear( normal );
        EXPECT_NEAR( std::abs( back[c.m_Axis] ), 1, 1e-12 ) << back;

        // The coordinate plane through the origin lands in the plane, and every parallel one parallel to it.
        for ( const double level : { 0.0, 3.0 } )
          for ( int point = 0; point < 5; ++point )
            {
              PlaneTestPoint u = plane.GetOrigin() + PlaneTestVec( coordinate( random ), coordinate( random ), coordinate( random ) );
              u[c.m_Axis] = plane.GetOrigin()[c.m_Axis] + level;
              EXPECT_NEAR( std::abs( PlaneTestSignedDistance( plane, xform->Apply( u ) ) ), level, 1e-9 ) << "level " << level;
            }
      }
}

} // namespace
