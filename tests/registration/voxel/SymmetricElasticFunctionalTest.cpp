/*
 * Checks the symmetric functional against what it is made of: two one-way functionals with
 * reference and floating volume swapped, each with its own warp. Its parameter vector holds the
 * forward warp's parameters first and the backward warp's behind them, and its value is the sum of
 * both halves. The warps are shared with the caller, so evaluating at a vector also changes the
 * warps of the test setup. For that reason the one-way halves used for comparison work on clones,
 * and any earlier state has to be cloned before the evaluation.
 */
#include <registration/voxel/SymmetricElasticFunctional_Template.h>

#include <tests/registration/voxel/VoxelElasticTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace plix::Testing;
using plix::SplineWarpXform;
using plix::SymmetricElasticFunctional;
using plix::UniformVolume;

namespace
{

typedef plix::Functional::ParameterVectorType SymmetricElasticParameters;
// Has to be the metric that CreateSymmetricElasticFunctional builds for number 0, because two
// tests compare values of both for exact equality.
typedef plix::VoxelMatchingNormMutInf<plix::Interpolators::LINEAR> SymmetricElasticTestMetric;
typedef plix::VoxelMatchingElasticFunctional_Template<SymmetricElasticTestMetric> SymmetricElasticTestHalf;

/// Volumes of different grids, so that the two warps have different control-point grids, and the warps.
struct SymmetricElasticSetup
{
  // Must stay the first member: the warps below are initialised from these volumes, and members
  // are initialised in the order of their declaration.
  VoxelElasticTestPair m_Images;
  SplineWarpXform::SmartPtr m_Forward = MakeRandomWarp( *m_Images.m_Reference, 12.0, 1.0, 1 );
  SplineWarpXform::SmartPtr m_Backward = MakeRandomWarp( *m_Images.m_Floating, 10.0, 1.0, 2 );
};

/// A one-way half on its own, on a copy of the given warp, measuring inverse consistency against a copy of the
/// given inverse warp.
std::unique_ptr<SymmetricElasticTestHalf>
SymmetricElasticTestOneWay( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating, const SplineWarpXform& warp,
                            const SplineWarpXform& inverse, const double weight )
{
  // The half keeps its own clones, so it can be evaluated without changing the warps that a
  // symmetric functional under test is holding.
  std::unique_ptr<SymmetricElasticTestHalf> half( new SymmetricElasticTestHalf( reference, floating ) );
  half->SetWarpXform( warp.Clone() );
  half->SetInverseTransformation( inverse.Clone() );
  half->SetInverseConsistencyWeight( weight );
  return half;
}

TEST( SymmetricElasticFunctionalTest, CreateKnowsTheMetricsOfTheVoxelStack )
{
  const VoxelElasticTestPair images;
  // The loop goes one step beyond the known numbers at both ends, and 3 is a gap within them.
  // Unknown metrics give a null pointer instead of a functional.
  for ( int metric = -1; metric <= 6; ++metric )
    {
      const std::unique_ptr<SymmetricElasticFunctional> functional(
          plix::CreateSymmetricElasticFunctional( metric, images.m_Reference, images.m_Floating ) );
      EXPECT_EQ( metric >= 0 && metric <= 5 && metric != 3, static_cast<bool>( functional ) ) << metric;
    }
}

TEST( SymmetricElasticFunctionalTest, ParametersAndStepsOfBothDirectionsFollowEachOther )
{
  const SymmetricElasticSetup setup;
  plix::SymmetricElasticFunctional_Template<SymmetricElasticTestMetric> symmetric( setup.m_Images.m_Reference, setup.m_Images.m_Floating );
  // Hands over the warps themselves, not copies; the last checks of this test read the new
  // parameters back through setup.
  symmetric.SetWarpXform( setup.m_Forward, setup.m_Backward );

  const size_t nF = setup.m_Forward->ParamVectorDim(), nB = setup.m_Backward->ParamVectorDim();
  // With equal counts, a functional that mixed up the two directions could still pass the size and
  // offset checks.
  ASSERT_NE( nF, nB );
  EXPECT_EQ( nF + nB, symmetric.ParamVectorDim() );
  // No parameter is held fixed, so the variable count equals the full one.
  EXPECT_EQ( nF + nB, symmetric.VariableParamVectorDim() );

  SymmetricElasticParameters v;
  symmetric.GetParamVector( v );
  ASSERT_EQ( nF + nB, v.Dim() );
  for ( size_t i = 0; i < nF; ++i )
    ASSERT_EQ( setup.m_Forward->GetParameter( i ), v[i] );
  for ( size_t i = 0; i < nB; ++i )
    ASSERT_EQ( setup.m_Backward->GetParameter( i ), v[nF + i] );

  // Each half's steps are over its own floating volume: the backward one's is the reference volume.
  EXPECT_EQ( setup.m_Backward->GetParamStep( 0, setup.m_Images.m_Reference->m_Size, 2.0 ), symmetric.GetParamStep( nF, 2.0 ) );
  // A forward index passes through unchanged, while the backward index nF above is shifted down to
  // 0 in its own warp.
  EXPECT_EQ( setup.m_Forward->GetParamStep( 4, setup.m_Images.m_Floating->m_Size, 2.0 ), symmetric.GetParamStep( 4, 2.0 ) );

  // EvaluateAt hands each part to its warp.
  v[1] += 0.5;
  v[nF + 2] -= 0.25;
  // The value is of no interest here, only the side effect of writing v into the two warps.
  symmetric.EvaluateAt( v );
  EXPECT_EQ( v[1], setup.m_Forward->GetParameter( 1 ) );
  // Index nF + 2 of the joint vector is index 2 of the backward warp.
  EXPECT_EQ( v[nF + 2], setup.m_Backward->GetParameter( 2 ) );
}

TEST( SymmetricElasticFunctionalTest, WeightZeroGivesTheSumOfTwoIndependentFunctionals )
{
  const SymmetricElasticSetup setup;
  const std::unique_ptr<SymmetricElasticFunctional> symmetric(
      plix::CreateSymmetricElasticFunctional( 0, setup.m_Images.m_Reference, setup.m_Images.m_Floating ) );
  symmetric->SetWarpXform( setup.m_Forward, setup.m_Backward );
  // The consistency term is what ties the halves together. At weight 0 neither half depends on the
  // other warp, so two separate functionals can reproduce the result.
  symmetric->SetInverseConsistencyWeight( 0 );
  symmetric->SetGridEnergyWeight( 0.2 );

  const std::unique_ptr<SymmetricElasticTestHalf> forward(
      new SymmetricElasticTestHalf( setup.m_Images.m_Reference, setup.m_Images.m_Floating ) );
  // The backward half takes the volumes in swapped order: it warps the reference volume onto the
  // floating one's grid.
  const std::unique_ptr<SymmetricElasticTestHalf> backward(
      new SymmetricElasticTestHalf( setup.m_Images.m_Floating, setup.m_Images.m_Reference ) );
  forward->SetWarpXform( setup.m_Forward->Clone() );
  backward->SetWarpXform( setup.m_Backward->Clone() );
  // The energy weight must match that of the symmetric functional, or values and gradients would
  // differ by the energy term.
  forward->SetGridEnergyWeight( 0.2 );
  backward->SetGridEnergyWeight( 0.2 );

  // The gradients get their size here, while the parameter vectors are filled by GetParamVector
  // below.
  SymmetricElasticParameters v, g( symmetric->ParamVectorDim() ), vF, gF( forward->ParamVectorDim() ), vB, gB( backward->ParamVectorDim() );
  symmetric->GetParamVector( v );
  forward->GetParamVector( vF );
  backward->GetParamVector( vB );
  const double total = symmetric->EvaluateWithGradient( v, g, 0.5 );
  const double valueF = forward->EvaluateWithGradient( vF, gF, 0.5 );
  // Exact equality is possible because the same two doubles are added, each computed from equal
  // warps, weights and step.
  EXPECT_EQ( valueF + backward->EvaluateWithGradient( vB, gB, 0.5 ), total );

  const size_t nF = gF.Dim();
  // Counts the gradient entries that differ from zero, so that two gradients of nothing but zeros
  // cannot pass as agreement.
  int nonZero = 0;
  for ( size_t i = 0; i < nF; ++i )
    {
      ASSERT_EQ( gF[i], g[i] ) << i;
      nonZero += ( g[i] != 0 ) ? 1 : 0;
    }
  for ( size_t i = 0; i < gB.Dim(); ++i )
    {
      ASSERT_EQ( gB[i], g[nF + i] ) << i;
      nonZero += ( g[nF + i] != 0 ) ? 1 : 0;
    }
  EXPECT_GT( nonZero, 50 );
}

TEST( SymmetricElasticFunctionalTest, ForwardInverseConsistencySeesTheBackwardWarpOfTheCallBefore )
{
  const SymmetricElasticSetup setup;
  const UniformVolume::SmartPtr& reference = setup.m_Images.m_Reference;
  const UniformVolume::SmartPtr& floating = setup.m_Images.m_Floating;
  const double weight = 0.3;
  const std::unique_ptr<SymmetricElasticFunctional> symmetric( plix::CreateSymmetricElasticFunctional( 0, reference, floating ) );
  symmetric->SetWarpXform( setup.m_Forward, setup.m_Backward );
  symmetric->SetInverseConsistencyWeight( weight );

  // Has to be cloned before the first EvaluateAt, which overwrites the backward warp in place.
  const SplineWarpXform::SmartPtr oldBackward = setup.m_Backward->Clone();
  SymmetricElasticParameters v;
  symmetric->GetParamVector( v );
  const size_t nF = setup.m_Forward->ParamVectorDim();
  // Every fifth parameter moves, forward ones up and backward ones down, so both warps really
  // change and the old backward warp is distinguishable from the new one.
  for ( size_t i = 0; i < v.Dim(); i += 5 )
    v[i] += ( i < nF ) ? 0.7 : -0.6;

  const double first = symmetric->EvaluateAt( v );
  // Same vector, different value: by now the backward warp already holds v, so the forward half
  // measures against the new one.
  const double second = symmetric->EvaluateAt( v );
  EXPECT_NE( first, second );

  // The first call's forward half measured against the backward warp before the call, its backward half against
  // the forward warp at v; the second call's halves both against the warps at v.
  const SplineWarpXform& newForward = *setup.m_Forward;
  const SplineWarpXform& newBackward = *setup.m_Backward;
  // Common to both calls, because the backward half is evaluated when the forward warp is already
  // at v. The two sums below therefore differ only in the inverse warp given to the forward half.
  const double backwardTotal = SymmetricElasticTestOneWay( floating, reference, newBackward, newForward, weight )->Evaluate();
  EXPECT_EQ( SymmetricElasticTestOneWay( reference, floating, newForward, *oldBackward, weight )->Evaluate() + backwardTotal, first );
  EXPECT_EQ( SymmetricElasticTestOneWay( reference, floating, newForward, newBackward, weight )->Evaluate() + backwardTotal, second );
}

} // namespace
