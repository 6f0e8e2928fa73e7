/*
 * Checks that the symmetric registration functional behaves like two one-way functionals,
 * reference to floating and back, joined into one. Its parameter vector holds the forward warp's n
 * parameters followed by the backward warp's n, and steps and gradients use the same layout. The
 * functional works on the very warp objects it is given, so evaluating it changes the warps in the
 * setup. Comparisons therefore run the one-way functionals on clones.
 */
#include <registration/imagepair/ImagePairSymmetricNonrigidRegistrationFunctionalTemplate.h>

#include <tests/registration/imagepair/ImagePairTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace plix::Testing;
using plix::ImagePairNonrigidRegistrationFunctional;
using plix::ImagePairSymmetricNonrigidRegistrationFunctional;
using plix::SplineWarpXform;
using plix::UniformVolume;

namespace
{

typedef plix::Functional::ParameterVectorType ParameterVector;

/// Two images of the same grid, so that both warps get the same control-point grid, and the warps.
struct SymmetricSetup
{
  // The images have to be declared before the warps, because members are initialized in this order
  // and both warps are built from an image.
  UniformVolume::SmartPtr m_Reference = MakeImage( 16, 15, 13, 2.0, plix::TYPE_FLOAT, SmoothPattern() );
  UniformVolume::SmartPtr m_Floating = MakeImage( 16, 15, 13, 2.0, plix::TYPE_FLOAT, SmoothPattern( V( 1, 1.5, -1 ) ) );
  SplineWarpXform::SmartPtr m_Forward = MakeRandomWarp( *m_Reference, 12.0, 1.0, 1 );
  SplineWarpXform::SmartPtr m_Backward = MakeRandomWarp( *m_Floating, 12.0, 1.0, 2 );
};

TEST( ImagePairSymmetricNonrigidRegistrationFunctionalTest, CreateKnowsEveryMetricButTheRootMeanSquaredDifference )
{
  const SymmetricSetup setup;
  // The range goes one past the valid numbers on both sides. Create answers an unsupported metric,
  // here -1, 3 and 6, with a null pointer.
  for ( int metric = -1; metric <= 6; ++metric )
    EXPECT_EQ( metric >= 0 && metric <= 5 && metric != 3, static_cast<bool>( ImagePairSymmetricNonrigidRegistrationFunctional::Create(
                                                              metric, setup.m_Reference, setup.m_Floating, plix::Interpolators::LINEAR ) ) )
        << metric;
}

TEST( ImagePairSymmetricNonrigidRegistrationFunctionalTest, ParametersAndStepsOfBothDirectionsFollowEachOther )
{
  const SymmetricSetup setup;
  const ImagePairSymmetricNonrigidRegistrationFunctional::SmartPtr symmetric
      = ImagePairSymmetricNonrigidRegistrationFunctional::Create( 0, setup.m_Reference, setup.m_Floating, plix::Interpolators::LINEAR );
  symmetric->SetWarpXform( setup.m_Forward, setup.m_Backward );

  const size_t n = setup.m_Forward->ParamVectorDim();
  // One n serves as the length of both halves and as the offset of the second, so the test cannot
  // go on if the warps differ in size.
  ASSERT_EQ( n, setup.m_Backward->ParamVectorDim() );
  EXPECT_EQ( 2 * n, symmetric->ParamVectorDim() );
  EXPECT_EQ( 2 * n, symmetric->VariableParamVectorDim() );

  ParameterVector v;
  symmetric->GetParamVector( v );
  ASSERT_EQ( 2 * n, v.Dim() );
  for ( size_t i = 0; i < n; ++i )
    {
      ASSERT_EQ( setup.m_Forward->GetParameter( i ), v[i] );
      ASSERT_EQ( setup.m_Backward->GetParameter( i ), v[n + i] );
    }

  // Steps: each half is its own direction's, over its own floating image (the backward one over the reference).
  const ImagePairNonrigidRegistrationFunctional::SmartPtr backward
      = ImagePairNonrigidRegistrationFunctional::Create( 0, setup.m_Floating, setup.m_Reference, plix::Interpolators::LINEAR );
  backward->SetWarpXform( setup.m_Backward->Clone() );
  // Index n of the joint vector is index 0 of the backward direction; the functional has to
  // subtract n before passing it on.
  EXPECT_EQ( backward->GetParamStep( 0, 2.0 ), symmetric->GetParamStep( n, 2.0 ) );
  EXPECT_EQ( setup.m_Forward->GetParamStep( 4, setup.m_Floating->m_Size, 2.0 ), symmetric->GetParamStep( 4, 2.0 ) );

  // EvaluateAt hands each half to its warp.
  v[1] += 0.5;
  v[n + 2] -= 0.25;
  symmetric->EvaluateAt( v );
  EXPECT_EQ( v[1], setup.m_Forward->GetParameter( 1 ) );
  EXPECT_EQ( v[n + 2], setup.m_Backward->GetParameter( 2 ) );
}

TEST( ImagePairSymmetricNonrigidRegistrationFunctionalTest, TotalIsTheSumOfTheTwoDirectionsMinusTheirInverseConsistencyErrors )
{
  const SymmetricSetup setup;
  const ImagePairSymmetricNonrigidRegistrationFunctional::SmartPtr symmetric
      = ImagePairSymmetricNonrigidRegistrationFunctional::Create( 0, setup.m_Reference, setup.m_Floating, plix::Interpolators::LINEAR );
  symmetric->SetWarpXform( setup.m_Forward, setup.m_Backward );

  // The two one-way functionals, on copies of the warps.
  const ImagePairNonrigidRegistrationFunctional::SmartPtr forward
      = ImagePairNonrigidRegistrationFunctional::Create( 0, setup.m_Reference, setup.m_Floating, plix::Interpolators::LINEAR );
  const ImagePairNonrigidRegistrationFunctional::SmartPtr backward
      = ImagePairNonrigidRegistrationFunctional::Create( 0, setup.m_Floating, setup.m_Reference, plix::Interpolators::LINEAR );
  forward->SetWarpXform( setup.m_Forward->Clone() );
  backward->SetWarpXform( setup.m_Backward->Clone() );

  // Weight 0: exactly the sum of the one-way totals, and the gradient halves are the one-way gradients.
  symmetric->SetInverseConsistencyWeight( 0 );
  ParameterVector v, g( symmetric->ParamVectorDim() ), vForward, gForward( forward->ParamVectorDim() ), vBackward,
      gBackward( backward->ParamVectorDim() );
  symmetric->GetParamVector( v );
  forward->GetParamVector( vForward );
  backward->GetParamVector( vBackward );
  const double total = symmetric->EvaluateWithGradient( v, g, 0.5 );
  EXPECT_EQ( forward->EvaluateWithGradient( vForward, gForward, 0.5 ) + backward->EvaluateWithGradient( vBackward, gBackward, 0.5 ),
             total );
  const size_t n = forward->ParamVectorDim();
  int nonZero = 0;
  for ( size_t i = 0; i < n; ++i )
    {
      ASSERT_EQ( gForward[i], g[i] ) << i;
      ASSERT_EQ( gBackward[i], g[n + i] ) << i;
      // Each round adds up to two, one for each direction. The count makes sure that the
      // equalities above did not merely compare zeros.
      nonZero += ( g[i] != 0 ) + ( g[n + i] != 0 );
    }
  EXPECT_GT( nonZero, 20 );

  // A positive weight subtracts each direction's inverse-consistency error against the other warp.
  const double weight = 0.3;
  symmetric->SetInverseConsistencyWeight( weight );
  // Each error is taken over the grid of its own direction's reference image: the forward warp
  // over the reference, the backward warp over the floating image.
  const double errors = setup.m_Forward->GetInverseConsistencyError( setup.m_Backward, setup.m_Reference )
                        + setup.m_Backward->GetInverseConsistencyError( setup.m_Forward, setup.m_Floating );
  ASSERT_GT( errors, 0 );
  // Evaluate takes no parameters and uses the warps as they stand, so the comparison relies on
  // EvaluateWithGradient having left them at v. If the errors summed to 2, the total would drop by
  // 0.3 * 2 = 0.6.
  EXPECT_NEAR( total - weight * errors, symmetric->Evaluate(), 1e-12 * std::abs( total ) );
}

} // namespace
