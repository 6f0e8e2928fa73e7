#include <registration/groupwise/GroupwiseRegistrationFunctionalAffineInitializer.h>

#include <tests/registration/groupwise/GroupwiseTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using plix::GroupwiseRegistrationFunctionalAffineInitializer;
using plix::GroupwiseRegistrationFunctionalBase;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::GroupwiseAffineStub;
using plix::Testing::GroupwiseTestParameters;
using plix::Testing::V;

/// An image of 5 x 5 x 5 pixels of 1 mm at the given offset.
UniformVolume::SmartPtr
GroupwiseInitializerCube( const plix::FixedVector<3, double>& offset )
{
  return plix::Testing::MakeFilledVolume( Dims( 5, 5, 5 ), V( 1, 1, 1 ), offset, plix::TYPE_FLOAT,
                                          []( long long i, long long j, long long k ) { return 1.0 + i + j + k; } );
}

/// A line of 17 pixels of 1 mm with two bright pixels at the given distance on each side of its centre, x = 8: its
/// first-order moment on x is that distance, and 0 on y and z.
UniformVolume::SmartPtr
GroupwiseInitializerMomentLine( const long long distance )
{
  return plix::Testing::MakeFilledVolume(
      Dims( 17, 1, 1 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_FLOAT,
      [distance]( long long i, long long, long long ) { return ( std::abs( i - 8 ) == distance ) ? 500.0 : 0.0; } );
}

/// The parameters of every transformation after the initialiser ran with the flags on the images.
std::vector<std::vector<double>>
GroupwiseInitializedParameters( const GroupwiseRegistrationFunctionalBase::ImageVectorType& images, const bool alignCenters,
                                const bool alignCenterOfMass, const bool initScales, const bool centerTemplate )
{
  GroupwiseAffineStub functional;
  functional.SetTargetImages( images );
  functional.CreateTemplateGrid( Dims( 9, 9, 9 ), V( 8, 8, 8 ) );
  GroupwiseRegistrationFunctionalAffineInitializer::InitializeXforms( functional, alignCenters, alignCenterOfMass, initScales,
                                                                      centerTemplate );
  std::vector<std::vector<double>> parameters;
  for ( size_t i = 0; i < functional.GetNumberOfTargetImages(); ++i )
    {
      EXPECT_TRUE( functional.GetXformByIndex( i )->GetUseLogScaleFactors() );
      parameters.push_back( GroupwiseTestParameters( *functional.GetXformByIndex( i ) ) );
    }
  EXPECT_EQ( images.size() * 15, functional.ParamVectorDim() );
  return parameters;
}

/// Translation, then all zeros but the centre at the template centre (4, 4, 4).
std::vector<double>
GroupwiseInitializerExpected( const double x, const double y, const double z, const std::vector<double>& logScales = { 0, 0, 0 } )
{
  return { x, y, z, 0, 0, 0, logScales[0], logScales[1], logScales[2], 0, 0, 0, 4, 4, 4 };
}

void
GroupwiseExpectParametersNear( const std::vector<double>& expected, const std::vector<double>& actual )
{
  ASSERT_EQ( expected.size(), actual.size() );
  for ( size_t p = 0; p < expected.size(); ++p )
    EXPECT_NEAR( expected[p], actual[p], 1e-12 ) << "parameter " << p;
}

TEST( GroupwiseRegistrationFunctionalAffineInitializerTest, CentresMoveOntoTheMeanCentreOrTheTemplateCentre )
{
  // Geometric centres (2, 2, 2) and (12, 2, 2).
  const GroupwiseRegistrationFunctionalBase::ImageVectorType images
      = { GroupwiseInitializerCube( V( 0, 0, 0 ) ), GroupwiseInitializerCube( V( 10, 0, 0 ) ) };

  std::vector<std::vector<double>> parameters = GroupwiseInitializedParameters( images, true, false, false, false );
  GroupwiseExpectParametersNear( GroupwiseInitializerExpected( -5, 0, 0 ), parameters[0] );
  GroupwiseExpectParametersNear( GroupwiseInitializerExpected( 5, 0, 0 ), parameters[1] );

  parameters = GroupwiseInitializedParameters( images, true, false, false, true );
  GroupwiseExpectParametersNear( GroupwiseInitializerExpected( -2, -2, -2 ), parameters[0] );
  GroupwiseExpectParametersNear( GroupwiseInitializerExpected( 8, -2, -2 ), parameters[1] );

  for ( const bool centerTemplate : { false, true } )
    for ( const std::vector<double>& identity : GroupwiseInitializedParameters( images, false, true, true, centerTemplate ) )
      GroupwiseExpectParametersNear( GroupwiseInitializerExpected( 0, 0, 0 ), identity );
}

TEST( GroupwiseRegistrationFunctionalAffineInitializerTest, ScalesComeFromTheMomentsAndAxesWithoutSpreadKeepScaleOne )
{
  // Moments 2 and 8 on x; none on y and z, whose logarithm would not be finite.
  const GroupwiseRegistrationFunctionalBase::ImageVectorType images
      = { GroupwiseInitializerMomentLine( 2 ), GroupwiseInitializerMomentLine( 8 ) };
  const std::vector<std::vector<double>> parameters = GroupwiseInitializedParameters( images, true, true, true, false );
  GroupwiseExpectParametersNear( GroupwiseInitializerExpected( 0, 0, 0, { -std::log( 2.0 ), 0, 0 } ), parameters[0] );
  GroupwiseExpectParametersNear( GroupwiseInitializerExpected( 0, 0, 0, { std::log( 2.0 ), 0, 0 } ), parameters[1] );

  // Scales need the moments of the centre-of-mass branch; without it they stay 1.
  for ( const std::vector<double>& unscaled : GroupwiseInitializedParameters( images, true, false, true, false ) )
    for ( int axis = 0; axis < 3; ++axis )
      EXPECT_EQ( 0, unscaled[6 + axis] );

  // One image alone is its own mean.
  GroupwiseExpectParametersNear( GroupwiseInitializerExpected( 0, 0, 0 ),
                                 GroupwiseInitializedParameters( { GroupwiseInitializerMomentLine( 2 ) }, true, true, true, false )[0] );
}

TEST( GroupwiseRegistrationFunctionalAffineInitializerTest, NoImagesMakeNoTransformations )
{
  EXPECT_TRUE( GroupwiseInitializedParameters( {}, true, true, true, false ).empty() );
}

} // namespace
