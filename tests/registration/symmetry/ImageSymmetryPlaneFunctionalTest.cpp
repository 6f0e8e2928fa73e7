/*
 * Checks the functional that scores a plane by comparing a volume with its own mirror image: 0 is
 * the best score and asymmetry makes it negative. A parameter vector holds rho, theta, phi and the
 * three origin coordinates, and only the first three are variable. The tests evaluate the true
 * mirror plane and small changes of it, with and without clamped intensities, and check the step
 * sizes and the clamping separately.
 */
#include <registration/symmetry/ImageSymmetryPlaneFunctional.h>

#include <io/image/VolumeIO.h>

#include <tests/base/filter/ScipyOracle.h>
#include <tests/base/image/ImageTestHelpers.h>
#include <tests/registration/symmetry/SymmetryPlaneTestImages.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

/// The plane x = the middle of the grid along x: the mirror plane of the symmetric test volume.
plix::Functional::ParameterVectorType
ImageSymmetryPlaneFunctionalTestMirrorPlane( const plix::UniformVolume& volume )
{
  plix::Functional::ParameterVectorType v( 6 );
  v[0] = 0;
  v[1] = 0;
  v[2] = 90;
  // Halfway between the first and last grid plane: 41 planes of 4 mm from offset 0 give 0.5 * 40 *
  // 4 = 80. The normal points along x, so the y and z of the origin can be those of any point.
  v[3] = volume.m_Offset[0] + 0.5 * ( volume.GetDims()[0] - 1 ) * volume.Deltas()[0];
  v[4] = volume.m_Offset[1];
  v[5] = volume.m_Offset[2];
  return v;
}

double
ImageSymmetryPlaneFunctionalTestVariance( const plix::TypedArray& data )
{
  double sum = 0, sumOfSquares = 0;
  for ( size_t i = 0; i < data.GetDataSize(); ++i )
    {
      const double value = data.ValueAt( i, 0 );
      sum += value;
      sumOfSquares += value * value;
    }
  const double n = static_cast<double>( data.GetDataSize() );
  // Mean of the squares minus the square of the mean. It serves as the scale for score tolerances
  // and needs at least one sample, since n is a divisor.
  return sumOfSquares / n - ( sum / n ) * ( sum / n );
}

TEST( ImageSymmetryPlaneFunctionalTest, AngleStepsMoveTheFarCornersByHalfTheStep )
{
  plix::FixedVector<3, double> size;
  // Half the extents are 128, 128 and 64, so a corner lies 192 from the centre. A step of 0.1492
  // degrees is 0.0026 radians and moves it by 0.5, half the requested step of 1.
  size[0] = size[1] = 256;
  size[2] = 128;
  plix::UniformVolume::SmartPtr volume( new plix::UniformVolume( plix::Testing::Dims( 3, 3, 3 ), size ) );
  volume->CreateDataArray( plix::TYPE_FLOAT, true );
  plix::ImageSymmetryPlaneFunctional functional( volume );
  EXPECT_EQ( functional.ParamVectorDim(), 6u );
  EXPECT_EQ( functional.VariableParamVectorDim(), 3u );

  // 90 / (pi sqrt(128^2 + 128^2 + 64^2)) = 90 / (192 pi).
  EXPECT_NEAR( functional.GetParamStep( 1, 1.0 ), 0.14921, 1e-5 );
  EXPECT_DOUBLE_EQ( functional.GetParamStep( 2, 2.0 ), 2 * 90 / ( 192 * M_PI ) );
  // Rho and the origin are lengths already, so their step is the requested one unchanged.
  EXPECT_EQ( functional.GetParamStep( 0, 0.7 ), 0.7 );
  EXPECT_EQ( functional.GetParamStep( 4, 0.7 ), 0.7 );

  // A fixed offset gives rho a step of 0, so a search by steps cannot move it; the angle steps
  // stay as they were.
  functional.SetFixOffset( true );
  EXPECT_EQ( functional.GetParamStep( 0, 0.7 ), 0 );
  EXPECT_DOUBLE_EQ( functional.GetParamStep( 1, 1.0 ), 90 / ( 192 * M_PI ) );
}

TEST( ImageSymmetryPlaneFunctionalTest, SymmetricBrainScoresZeroAtItsMirrorPlaneAndLessElsewhere )
{
  const plix::UniformVolume::SmartConstPtr volume
      = plix::VolumeIO::ReadOriented( plix::Testing::SymmetryPlaneTestImages::Get().GetSymmetricPath() );
  ASSERT_TRUE( volume );
  const std::vector<double> before = plix::Testing::ScipyOracle::Values( *volume->GetData() );
  const double variance = ImageSymmetryPlaneFunctionalTestVariance( *volume->GetData() );
  // Guards the relative tolerances below: on a nearly constant image they would shrink to nothing
  // and every plane would score alike.
  ASSERT_GT( variance, 100 );

  plix::ImageSymmetryPlaneFunctional plain( volume );
  plix::ImageSymmetryPlaneFunctional clamped( volume, plix::Types::Range<double>( 20, 60 ) );
  for ( plix::ImageSymmetryPlaneFunctional* functional : { &plain, &clamped } )
    {
      plix::Functional::ParameterVectorType mirror = ImageSymmetryPlaneFunctionalTestMirrorPlane( *volume );
      const double atMirror = functional->EvaluateAt( mirror );
      EXPECT_LE( std::abs( atMirror ), 1e-6 * variance );

      plix::Functional::ParameterVectorType read;
      functional->GetParamVector( read );
      ASSERT_EQ( read.Dim(), 6u );
      for ( size_t i = 0; i < 6; ++i )
        EXPECT_DOUBLE_EQ( read[i], mirror[i] );

      // One unit of rho or two degrees of one angle, in both directions, so the mirror plane has
      // to be a peak along each variable parameter.
      const double changes[][3] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 2, 0 }, { 0, -2, 0 }, { 0, 0, 2 }, { 0, 0, -2 } };
      for ( const auto& change : changes )
        {
          plix::Functional::ParameterVectorType v = mirror;
          for ( int i = 0; i < 3; ++i )
            v[i] += change[i];
          EXPECT_LT( functional->EvaluateAt( v ), atMirror - 1e-3 * variance ) << "rho " << v[0] << " theta " << v[1] << " phi " << v[2];
        }
    }

  // The clamped copy is the functional's own.
  EXPECT_EQ( plix::Testing::ScipyOracle::Values( *volume->GetData() ), before );

  // A plane that mirrors every voxel out of the grid leaves nothing to compare.
  plix::Functional::ParameterVectorType far = ImageSymmetryPlaneFunctionalTestMirrorPlane( *volume );
  // The result must be NaN, because a 0 for no overlap would equal the best possible score.
  far[0] = 1000;
  EXPECT_TRUE( std::isnan( plain.EvaluateAt( far ) ) );
}

TEST( ImageSymmetryPlaneFunctionalTest, ThresholdsClampAllButPadding )
{
  // The four voxels are -5, 5, 15 and padding. Clamping to 0..12 gives 0, 5 and 12, while the
  // padding value -1000 must not be raised to 0, or it would turn into data.
  const plix::UniformVolume::SmartConstPtr volume = plix::Testing::MakeFilledVolume(
      plix::Testing::Dims( 4, 1, 1 ), plix::FixedVector<3, double>( 1.0 ), plix::FixedVector<3, double>( 0.0 ), plix::TYPE_SHORT,
      []( long long i, long long, long long ) { return ( i == 3 ) ? plix::Testing::Missing : -5.0 + 10 * i; }, -1000 );
  const plix::UniformVolume::SmartPtr clamped
      = plix::ImageSymmetryPlaneFunctional::ApplyThresholds( *volume, plix::Types::Range<double>( 0, 12 ) );
  const double expected[] = { 0, 5, 12 };
  for ( size_t i = 0; i < 3; ++i )
    EXPECT_EQ( clamped->GetDataAt( i, -1 ), expected[i] );
  EXPECT_TRUE( clamped->GetData()->PaddingDataAt( 3 ) );
  EXPECT_EQ( volume->GetDataAt( size_t( 0 ), -1 ), -5 );
}

} // namespace
