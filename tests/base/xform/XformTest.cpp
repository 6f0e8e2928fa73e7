/*
 * Tests the parameter storage, the damped Newton inverse and the landmark error of the
 * transformation base class through a minimal subclass. The subclass takes a function and its
 * derivative, so a test can choose the exact shape, including points where the Jacobian vanishes.
 * The inverse first projects the starting point onto the domain, returns if that already maps
 * close enough to the target, and otherwise iterates. Copies share one parameter vector until one
 * of them allocates its own.
 */
#include <base/image/AnatomicalOrientationBase.h>
#include <base/image/LandmarkPairList.h>
#include <base/xform/Xform.h>

#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{

using plix::Testing::V;
using plix::Testing::Vec3;

/// A transformation that maps each coordinate through the same function, optionally restricted to the box
/// [0, 10]^3, with the parameter plumbing of the base exposed.
class CoordinateWiseXform : public plix::Xform
{
public:
  // The derivative has to match the function: nothing checks it, and the Newton steps are computed
  // from it.
  CoordinateWiseXform( std::function<double( double )> f, std::function<double( double )> derivative, const bool boxDomain = false )
      : m_F( f ), m_Derivative( derivative ), m_BoxDomain( boxDomain )
  {}

  using plix::Xform::AllocateParameterVector;

  // Gives tests the raw pointer and, below, the vector object, so they can check that both are
  // cleared together.
  double* Parameters() const { return m_Parameters; }
  const ParameterVectorType* Vector() const { return m_ParameterVector; }

  void ProjectToDomain( Vec3& v ) const override
  {
    // Without the box the point is left as it is, which makes the domain unlimited.
    if ( m_BoxDomain )
      for ( double& c : v )
        c = std::clamp( c, 0.0, 10.0 );
  }

  // The box is not consulted here, so points outside it still get an image; the test of the
  // projected start depends on that.
  Vec3 Apply( const Vec3& v ) const override { return V( m_F( v[0] ), m_F( v[1] ), m_F( v[2] ) ); }

  bool ApplyInverse( const Vec3& v, Vec3& u, const double accuracy ) const override
  {
    // The target itself serves as the starting point, which suits functions close to the identity.
    return this->ApplyInverseWithInitial( v, u, v, accuracy );
  }

  plix::Matrix3x3<double> GetJacobian( const Vec3& v ) const override
  {
    plix::Matrix3x3<double> j = plix::Matrix3x3<double>::Zero();
    // Each output depends on its own coordinate alone, so the entries off the diagonal stay zero
    // and the determinant is the product of the three derivatives.
    for ( int i = 0; i < 3; ++i )
      j[i][i] = m_Derivative( v[i] );
    return j;
  }

  double GetJacobianDeterminant( const Vec3& v ) const override { return this->GetJacobian( v ).Determinant(); }

  // The copy constructor shares the parameter vector, so a clone made here is not independent of
  // its source.
  Self* CloneVirtual() const override { return new CoordinateWiseXform( *this ); }

private:
  std::function<double( double )> m_F;
  std::function<double( double )> m_Derivative;
  bool m_BoxDomain;
};

CoordinateWiseXform
Identity( const bool boxDomain = false )
{
  return CoordinateWiseXform( []( double x ) { return x; }, []( double ) { return 1.0; }, boxDomain );
}

} // namespace

TEST( XformTest, AllocatingNoParametersLeavesNoVector )
{
  CoordinateWiseXform xform = Identity();
  // A vector is allocated first, so that the call with 0 has something to release.
  xform.AllocateParameterVector( 4 );
  ASSERT_NE( nullptr, xform.Parameters() );
  xform.AllocateParameterVector( 0 );
  EXPECT_EQ( nullptr, xform.Parameters() );
  EXPECT_EQ( nullptr, xform.Vector() );
  EXPECT_EQ( 0u, xform.ParamVectorDim() );
  EXPECT_EQ( plix::AnatomicalOrientationBase::ORIENTATION_STANDARD, xform.GetMetaInfo( "SPACE" ) );
}

TEST( XformTest, GetParamVectorPacksAtTheOffsetAndKeepsOtherElements )
{
  CoordinateWiseXform xform = Identity();
  xform.AllocateParameterVector( 12 );
  for ( size_t i = 0; i < 12; ++i )
    xform.SetParameter( i, 100.0 + i );

  plix::Vector<double> packed;
  xform.GetParamVector( packed, 5 );
  // The vector grows to the offset plus the 12 parameters, 5 + 12 = 17, and the elements before
  // the offset are zero.
  ASSERT_EQ( 17u, packed.Dim() );
  for ( size_t i = 0; i < 5; ++i )
    EXPECT_EQ( 0.0, packed[i] );
  for ( size_t i = 0; i < 12; ++i )
    EXPECT_EQ( 100.0 + i, packed[5 + i] );

  // A vector that is long enough keeps its length: elements 2 to 13 are written, and those before
  // and after keep their -1.
  plix::Vector<double> longer( 20, -1.0 );
  xform.GetParamVector( longer, 2 );
  EXPECT_EQ( 20u, longer.Dim() );
  EXPECT_EQ( -1.0, longer[1] );
  EXPECT_EQ( 100.0, longer[2] );
  EXPECT_EQ( -1.0, longer[14] );
}

TEST( XformTest, CopiesShareTheParameterVectorAndResetTheSpace )
{
  CoordinateWiseXform original = Identity();
  original.AllocateParameterVector( 3 );
  original.SetMetaInfo( "SPACE", "LPS" );

  CoordinateWiseXform copy( original );
  original.SetParameter( 1, 42 );
  EXPECT_EQ( 42, copy.GetParameter( 1 ) );
  EXPECT_EQ( "RAS", copy.GetMetaInfo( "SPACE" ) );

  CoordinateWiseXform assigned = Identity();
  // Assignment takes over the metadata, whereas copy construction resets the space to "RAS"; both
  // share the parameters.
  assigned = original;
  EXPECT_EQ( "LPS", assigned.GetMetaInfo( "SPACE" ) );
  assigned.SetParameter( 2, 7 );
  EXPECT_EQ( 7, original.GetParameter( 2 ) );

  // Setting values writes into the shared vector; only a new allocation gives one object storage of its own.
  const plix::Vector<double> values( 3, 5.0 );
  copy.SetParamVector( values );
  EXPECT_EQ( 5, original.GetParameter( 0 ) );
  CoordinateWiseXform other = Identity();
  other.AllocateParameterVector( 3 );
  other.SetParameter( 0, 9 );
  // This copies values into the existing storage instead of adopting the other object's vector, so
  // the original sees the 9 as well.
  copy.CopyParamVector( &other );
  EXPECT_EQ( 9, original.GetParameter( 0 ) );

  // From here on the copy has its own storage, and the original keeps the 9.
  copy.AllocateParameterVector( 3 );
  copy.SetParameter( 0, 1 );
  EXPECT_EQ( 9, original.GetParameter( 0 ) );
}

TEST( XformTest, InverseReturnsAtOnceWhenTheStartAlreadyMapsOntoTheTarget )
{
  const CoordinateWiseXform cube( []( double x ) { return x * x * x; }, []( double x ) { return 3 * x * x; } );
  Vec3 u( -1.0 );
  // The derivative at 0 is zero, so a Newton step would meet a singular Jacobian. The starting
  // point must therefore be tested before a step is computed, and an error of exactly 0 must
  // satisfy an accuracy of 0.
  EXPECT_TRUE( cube.ApplyInverseWithInitial( V( 8, 1, 0 ), u, V( 2, 1, 0 ), 0.0 ) );
  EXPECT_EQ( V( 2, 1, 0 ), u );
}

TEST( XformTest, DampedNewtonConvergesWhereFullStepsWouldOvershoot )
{
  // Plain Newton diverges for atan from |x| above about 1.39; the damping must rescue it.
  const CoordinateWiseXform arcTangent( []( double x ) { return std::atan( x ); }, []( double x ) { return 1 / ( 1 + x * x ); } );
  const Vec3 target = V( 0.1, -0.2, 0.3 );
  Vec3 u;
  // From x = 3 a full step would lead to about 3 - (1.249 - 0.1) * 10 = -8.5, further from the
  // solution than the start.
  ASSERT_TRUE( arcTangent.ApplyInverseWithInitial( target, u, V( 3, -3, 2 ), 1e-10 ) );
  EXPECT_LE( ( arcTangent.Apply( u ) - target ).RootSumOfSquares(), 1e-10 );

  // With accuracy 0 the iteration ends once the damping is exhausted and succeeds only for an exact residual.
  Vec3 w;
  const bool exact = arcTangent.ApplyInverseWithInitial( V( 0.5, 0.5, 0.5 ), w, V( 3, 3, 3 ), 0.0 );
  // Rounding decides whether the residual reaches zero, so the test does not demand success, just
  // that the return value agrees with the residual.
  EXPECT_EQ( exact, ( arcTangent.Apply( w ) - V( 0.5, 0.5, 0.5 ) ).RootSumOfSquares() == 0 );
  // The estimate is written even when the inverse reports failure.
  EXPECT_NEAR( std::tan( 0.5 ), w[0], 1e-12 );
}

TEST( XformTest, InverseJudgesTheProjectedStartNotTheGivenOne )
{
  // The start maps exactly onto the target, but lies outside the domain; the estimate actually held is its
  // projection, 5 mm away from the target, so the inverse must not report success.
  const CoordinateWiseXform boxed = Identity( true );
  Vec3 u;
  EXPECT_FALSE( boxed.ApplyInverseWithInitial( V( -5, 1, 1 ), u, V( -5, 1, 1 ), 0.01 ) );
  // The failed call still hands back its estimate, which lies inside the domain.
  EXPECT_EQ( V( 0, 1, 1 ), u );
}

TEST( XformTest, SingularJacobianReachesTheCallerAndLeavesTheResultUnwritten )
{
  const CoordinateWiseXform flat( []( double x ) { return x * x; }, []( double x ) { return 2 * x; } );
  Vec3 u = V( 7, 7, 7 );
  // At 0 the error is 1, well above the accuracy, so a step is needed, and there the derivative 2
  // * 0 makes the Jacobian singular.
  EXPECT_THROW( flat.ApplyInverseWithInitial( V( 1, 1, 1 ), u, V( 0, 0, 0 ), 0.01 ), plix::Matrix3x3<double>::SingularMatrixException );
  EXPECT_EQ( V( 7, 7, 7 ), u );
}

TEST( XformTest, LandmarkErrorIsTheMeanSquaredDistance )
{
  const CoordinateWiseXform shift( []( double x ) { return x + 1; }, []( double ) { return 1.0; } );
  plix::LandmarkPairList pairs;
  // An empty list gives 0 instead of a division by zero.
  EXPECT_EQ( 0.0, shift.GetLandmarksMSD( pairs ) );

  // (1, 1, 1) maps to (2, 2, 2), 3 mm short of (2, 2, 5); the inactive pair still counts.
  pairs.push_back( plix::LandmarkPair( "a", V( 1, 1, 1 ), V( 2, 2, 5 ), -1, true ) );
  EXPECT_DOUBLE_EQ( 9.0, shift.GetLandmarksMSD( pairs ) );
  pairs.push_back( plix::LandmarkPair( "b", V( 0, 0, 0 ), V( 1, 1, 1 ), -1, false ) );
  // The second pair matches exactly and adds no error, but it raises the count: (9 + 0) / 2 = 4.5.
  EXPECT_DOUBLE_EQ( 4.5, shift.GetLandmarksMSD( pairs ) );
}
