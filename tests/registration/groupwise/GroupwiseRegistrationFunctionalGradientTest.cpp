/*
 * Checks how the groupwise base class evaluates, probes for a gradient, brings that gradient to
 * zero sum and redraws random samples, using a stub whose optimum can be worked out by hand. An
 * evaluation at v sets the transformations, fills one buffer per image from its x translation and
 * then scores the buffers; a gradient repeats this with single parameters moved up and down. Tests
 * that evaluate call AllocateStorage first, after setting the sample density or the active range.
 */
#include <registration/groupwise/GroupwiseRegistrationFunctionalBase.h>

#include <system/Exception.h>

#include <tests/registration/groupwise/GroupwiseTestHelpers.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

using plix::AffineXform;
using plix::GroupwiseRegistrationFunctionalBase;
using plix::Testing::Dims;
using plix::Testing::GroupwiseTestVolume;
using plix::Testing::V;

typedef GroupwiseRegistrationFunctionalBase::ParameterVectorType GroupwiseGradientVector;

/// The base over affine transformations whose resampled images are one value everywhere: 100 + 10 x the x
/// translation of the image's transformation. The value is minus the sum over images of the squared distance of
/// that value from a goal per image, so that where the optimum lies is known. Counts parameter changes per
/// transformation and the evaluations at which samples are drawn.
class GroupwiseGradientStub : public GroupwiseRegistrationFunctionalBase
{
public:
  // Goals that are not given become 100, the value at zero translation, so such an image starts at
  // its optimum. Each transformation has 12 degrees of freedom but takes up 15 entries of the
  // parameter vector.
  explicit GroupwiseGradientStub( const size_t numberOfXforms, const std::vector<double>& goals = {} )
      : m_Goals( goals ), m_SetParameterCalls( numberOfXforms, 0 )
  {
    m_Goals.resize( numberOfXforms, 100 );
    GroupwiseRegistrationFunctionalBase::ImageVectorType targets;
    for ( size_t i = 0; i < numberOfXforms; ++i )
      {
        targets.push_back( GroupwiseTestVolume( Dims( 3, 3, 3 ), []( long long, long long, long long ) { return 1.0; } ) );
        AffineXform::SmartPtr xform( new AffineXform );
        xform->SetNumberDOFs( 12 );
        m_XformVector.push_back( xform );
      }
    m_ParametersPerXform = 15;
    this->SetTargetImages( targets );
    this->CreateTemplateGrid( Dims( 4, 3, 2 ), V( 3, 2, 1 ) );
  }

  using GroupwiseRegistrationFunctionalBase::m_Data;
  using GroupwiseRegistrationFunctionalBase::m_ParametersPerXform;
  using GroupwiseRegistrationFunctionalBase::SetParameter;

  void InterpolateImage( const size_t idx, ByteType* const destination ) override
  {
    const double value = 100 + 10 * m_XformVector[idx]->GetParameter( 0 );
    std::fill_n( destination, m_TemplateNumberOfSamples, static_cast<ByteType>( value ) );
  }

  // Reads the first sample alone, since a buffer holds one value throughout, and does not
  // resample: the result reflects the buffers as they were left.
  double Evaluate() override
  {
    ++m_Evaluations;
    double sum = 0;
    for ( size_t i = m_ActiveImagesFrom; i < m_ActiveImagesTo; ++i )
      sum += ( m_Data[i][0] - m_Goals[i] ) * ( m_Data[i][0] - m_Goals[i] );
    return -sum;
  }

  // Counts the changes made by the base class too, because it is a virtual overload. Without the
  // using-declaration above, this override would hide the overload that takes one index into the
  // whole parameter vector.
  void SetParameter( const size_t xformIdx, const size_t paramIdx, const double value ) override
  {
    ++m_SetParameterCalls[xformIdx];
    GroupwiseRegistrationFunctionalBase::SetParameter( xformIdx, paramIdx, value );
  }

  void UpdateProbabilisticSamples() override
  {
    // Samples are drawn before their evaluation is counted, hence the + 1.
    m_DrawsAtEvaluation.push_back( m_Evaluations + 1 );
    GroupwiseRegistrationFunctionalBase::UpdateProbabilisticSamples();
    m_Samples = m_ProbabilisticSamples;
  }

  std::vector<double> m_Goals;
  std::vector<int> m_SetParameterCalls;
  std::vector<int> m_DrawsAtEvaluation;
  std::vector<size_t> m_Samples;
  int m_Evaluations = 0;
};

TEST( GroupwiseRegistrationFunctionalGradientTest, ParametersAreTheConcatenatedTransformationParameters )
{
  GroupwiseGradientStub functional( 4 );
  EXPECT_EQ( 60u, functional.ParamVectorDim() );
  EXPECT_EQ( 60u, functional.VariableParamVectorDim() );

  GroupwiseGradientVector v( 60, 0.0 );
  // Entry 37 is 2 x 15 + 7, so parameter 7 of transformation 2; entry 33 is an angle of the same
  // transformation.
  v[37] = 0.125;
  v[2 * 15 + 3] = 190;
  functional.SetParamVector( v );
  EXPECT_EQ( 0.125, functional.GetGenericXformByIndex( 2 )->GetParameter( 7 ) );
  // The affine transformation keeps angles within -180 .. 180 degrees and writes that back into v.
  EXPECT_DOUBLE_EQ( -170, v[33] );

  functional.SetParameter( 15 + 1, -2.5 );
  GroupwiseGradientVector read;
  functional.GetParamVector( read );
  ASSERT_EQ( 60u, read.Dim() );
  EXPECT_EQ( -2.5, read[16] );
  EXPECT_EQ( 0.125, read[37] );
  EXPECT_EQ( nullptr, static_cast<const GroupwiseRegistrationFunctionalBase&>( functional ).GetGenericXformByIndex( 4 ) );
}

TEST( GroupwiseRegistrationFunctionalGradientTest, GradientDifferenceOnlyWhereOneSideBeatsTheValue )
{
  // Image 0 wants 130 and gains upward; image 1 wants 101 and loses both ways, unequally.
  GroupwiseGradientStub functional( 2, { 130, 101 } );
  functional.AllocateStorage();
  GroupwiseGradientVector v( 30, 0.0 ), g( 30, 5.0 );

  // At translation 0 both images have the value 100; a step up gives 110, a step down 90. Image 0
  // scores -400 and -1600 against -900, so one side is better and the element is the difference,
  // 1200. Image 1 scores -81 and -121 against -1, so both sides are worse and the element is 0.
  const double f0 = functional.EvaluateWithGradient( v, g, 1.0 );
  EXPECT_EQ( -( 30.0 * 30 + 1 ), f0 );
  EXPECT_EQ( -400.0 - -1600.0, g[0] );
  EXPECT_EQ( 0, g[15] );
  for ( size_t k = 1; k < 30; ++k )
    EXPECT_EQ( 0, g[k] ) << k;

  // Parameters and buffers are as at v again.
  EXPECT_EQ( 0, functional.GetGenericXformByIndex( 0 )->GetParameter( 0 ) );
  // Evaluate takes the buffers as they are, so equality shows that the probes restored them.
  EXPECT_EQ( f0, functional.Evaluate() );
}

TEST( GroupwiseRegistrationFunctionalGradientTest, InactiveTransformationsAreNeverMovedAndHaveNoGradient )
{
  GroupwiseGradientStub functional( 5, { 150, 150, 150, 150, 150 } );
  functional.SetActiveXformsFromTo( 2, 4 );
  functional.AllocateStorage();
  GroupwiseGradientVector v( 75, 0.0 ), g( 75, 5.0 );
  functional.EvaluateWithGradient( v, g, 1.0 );

  // 36 fits three changes, up, down and back, for each of 12 parameters; the other three of the 15
  // are left alone.
  EXPECT_EQ( ( std::vector<int>{ 0, 0, 36, 36, 0 } ), functional.m_SetParameterCalls );
  for ( const size_t xform : { 0, 1, 4 } )
    for ( size_t p = 0; p < 15; ++p )
      EXPECT_EQ( 0, g[15 * xform + p] );
  EXPECT_NE( 0, g[30] );
  EXPECT_EQ( 0, functional.GetParamStep( 15 * 4, 1.0 ) );
  EXPECT_EQ( 2.0, functional.GetParamStep( 15 * 2 + 1, 2.0 ) );
}

TEST( GroupwiseRegistrationFunctionalGradientTest, ZeroSumSubtractsTheMeanOfTheReferenceSubgroup )
{
  struct ZeroSumCase
  {
    size_t FirstN;
    std::vector<double> Gradient;
    std::vector<double> Expected;
  };
  // The mean of the first two elements is 2, and it is taken from the third as well: 10 - 2 = 8. A
  // count of 0 uses all three, with mean 14 / 3. In the last two cases the mean is 0: elements
  // that all stay below 0.001 in size are cleared, while 0.001 itself is kept.
  const std::vector<ZeroSumCase> cases = {
    { 2, { 1, 3, 10 }, { -1, 1, 8 } },
    { 0, { 1, 3, 10 }, { -11.0 / 3, -5.0 / 3, 16.0 / 3 } },
    // More than there are: all of them.
    { 7, { 1, 3, 10 }, { -11.0 / 3, -5.0 / 3, 16.0 / 3 } },
    { 0, { 0.0009, -0.0009, 0 }, { 0, 0, 0 } },
    { 0, { 0.001, -0.001, 0 }, { 0.001, -0.001, 0 } },
  };
  for ( const ZeroSumCase& testCase : cases )
    {
      GroupwiseGradientStub functional( 3 );
      functional.m_ParametersPerXform = 1;
      functional.SetForceZeroSumFirstN( testCase.FirstN );
      GroupwiseGradientVector g( 3 );
      g.SetFromArray( testCase.Gradient.data(), 3 );
      functional.ForceZeroSumGradient( g );
      for ( size_t i = 0; i < 3; ++i )
        EXPECT_NEAR( testCase.Expected[i], g[i], 1e-12 ) << "first N " << testCase.FirstN << ", element " << i;
    }
}

TEST( GroupwiseRegistrationFunctionalGradientTest, ZeroSumOfTheGradientIsSwitchedOnByItsSetters )
{
  GroupwiseGradientStub functional( 2, { 130, 130 } );
  functional.SetForceZeroSum( true );
  functional.SetForceZeroSumFirstN( 0 );
  functional.AllocateStorage();
  GroupwiseGradientVector v( 30, 0.0 ), g( 30 );
  // Image 1 now starts at 120 and has the difference 0 - -400 = 400, image 0 has 1200. Less their
  // mean of 800, this leaves 400 and -400.
  v[15] = 2;
  functional.EvaluateWithGradient( v, g, 1.0 );
  // Both images gain upward, image 0 more; the zero-sum leaves only their difference.
  EXPECT_GT( g[0], 0 );
  EXPECT_DOUBLE_EQ( 0, g[0] + g[15] );
}

TEST( GroupwiseRegistrationFunctionalGradientTest, SamplesAreDrawnEveryNthEvaluationAndAfterWiggle )
{
  GroupwiseGradientStub functional( 2 );
  functional.SetProbabilisticSampleDensity( 0.5f );
  functional.SetProbabilisticSampleUpdatesAfter( 10 );
  functional.AllocateStorage();
  // A buffer has one entry per sample, 0.5 x 24 = 12, and not one per template pixel.
  EXPECT_EQ( 12u, functional.m_Data[0].size() );

  GroupwiseGradientVector v( 30, 0.0 );
  for ( int n = 0; n < 25; ++n )
    functional.EvaluateAt( v );
  EXPECT_EQ( ( std::vector<int>{ 1, 11, 21 } ), functional.m_DrawsAtEvaluation );
  ASSERT_EQ( 12u, functional.m_Samples.size() );
  for ( const size_t sample : functional.m_Samples )
    EXPECT_LT( sample, 24u );

  // Without this call the next draw would be due at evaluation 31.
  EXPECT_TRUE( functional.Wiggle() );
  functional.EvaluateAt( v );
  EXPECT_EQ( ( std::vector<int>{ 1, 11, 21, 26 } ), functional.m_DrawsAtEvaluation );

  // A gradient's probes use the samples of its first evaluation.
  GroupwiseGradientVector g( 30 );
  // Each call runs many evaluations but counts once towards the interval of 10. If the probes
  // counted, samples would change within a gradient and its differences would compare unlike
  // values.
  for ( int n = 0; n < 4; ++n )
    functional.EvaluateWithGradient( v, g, 1.0 );
  EXPECT_EQ( ( std::vector<int>{ 1, 11, 21, 26 } ), functional.m_DrawsAtEvaluation );

  EXPECT_THROW( functional.SetProbabilisticSampleUpdatesAfter( 0 ), plix::Exception );
}

TEST( GroupwiseRegistrationFunctionalGradientTest, WiggleWithoutSamplingOrMatchingChangesNothing )
{
  GroupwiseGradientStub functional( 2 );
  functional.AllocateStorage();
  GroupwiseGradientVector v( 30, 0.0 );
  functional.EvaluateAt( v );
  const std::vector<unsigned char> before = functional.m_Data[1];
  // False says that nothing needs evaluating again, so the buffers must be untouched as well.
  EXPECT_FALSE( functional.Wiggle() );
  EXPECT_EQ( before, functional.m_Data[1] );
  EXPECT_TRUE( functional.m_DrawsAtEvaluation.empty() );
}

} // namespace
