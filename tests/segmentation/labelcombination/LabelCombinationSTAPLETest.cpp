/*
 * Checks binary STAPLE, which turns several raters' foreground decisions into a weight per voxel
 * and estimates each rater's sensitivity and specificity. The constructor takes the raters, the
 * number of iterations and the type of the result, and the getters are read afterwards. Expected
 * values come from limiting cases, from one iteration worked by hand, and from simulated raters
 * whose true parameters are known. Other tests cover integer results, unusable values and rejected
 * input.
 */
#include <segmentation/labelcombination/LabelCombinationSTAPLE.h>

#include <tests/common/NonFiniteValues.h>
#include <tests/segmentation/labelcombination/LabelCombinationTestHelpers.h>

#include <system/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

using plix::LabelCombinationSTAPLE;
using plix::TypedArray;
using plix::Testing::ArrayValues;
using plix::Testing::MakeLabelArray;
using plix::Testing::NaN;

TEST( LabelCombinationSTAPLETest, AgreeingRatersGiveCertainWeightsAndPerfectRaters )
{
  // The mask has both foreground and background, so neither parameter is 0 / 0. Each one divides a
  // sum by itself, which is why exact comparison with 1 is possible.
  const std::vector<double> mask = { 0, 1, 1, 0, 1, 0, 0, 0 };
  for ( const int iterations : { 1, 2, 10 } )
    {
      LabelCombinationSTAPLE staple( { MakeLabelArray( mask ), MakeLabelArray( mask ) }, iterations, plix::TYPE_DOUBLE );
      EXPECT_EQ( mask, ArrayValues( *staple.GetResult() ) ) << iterations;
      EXPECT_EQ( plix::DATACLASS_LABEL, staple.GetResult()->GetDataClass() );
      EXPECT_EQ( plix::TYPE_DOUBLE, staple.GetResult()->GetType() );
      for ( size_t rater = 0; rater < 2; ++rater )
        {
          EXPECT_EQ( 1.0, staple.GetSensitivity( rater ) );
          EXPECT_EQ( 1.0, staple.GetSpecificity( rater ) );
        }
    }
}

TEST( LabelCombinationSTAPLETest, ZeroIterationsGiveTheMeanDecision )
{
  // A rater with padding counts as a 0 decision, but the divisor stays the number of raters.
  LabelCombinationSTAPLE staple( { MakeLabelArray( { 1, 1, 0, NaN } ), MakeLabelArray( { 1, 0, 0, 1 } ), MakeLabelArray( { 0, 0, 0, 1 } ) },
                                 0, plix::TYPE_DOUBLE );
  const std::vector<double> result = ArrayValues( *staple.GetResult() );
  EXPECT_DOUBLE_EQ( 2.0 / 3, result[0] );
  EXPECT_DOUBLE_EQ( 1.0 / 3, result[1] );
  EXPECT_EQ( 0.0, result[2] );
  // The padded first rater adds 0 to the two votes, and the sum is divided by 3, not by the 2
  // raters that have a value.
  EXPECT_DOUBLE_EQ( 2.0 / 3, result[3] );
  for ( size_t rater = 0; rater < 3; ++rater )
    {
      // The parameters are first estimated within an iteration, so without one they keep their
      // initial 0.
      EXPECT_EQ( 0.0, staple.GetSensitivity( rater ) );
      EXPECT_EQ( 0.0, staple.GetSpecificity( rater ) );
    }
}

TEST( LabelCombinationSTAPLETest, OneIterationMatchesTheHandWorkedEstimate )
{
  // Three voxels, raters (1, 1, 0), (1, 0, 0), (1, 1, 1). Initial weights W = 1, 2/3, 1/3; prior f = 6/9.
  // M-step: S = 2, N - S = 1; p = (1 + 2/3, 1, 1 + 2/3 + 1/3) / 2, q = (2/3, 1/3 + 2/3, 0) / 1.
  LabelCombinationSTAPLE staple( { MakeLabelArray( { 1, 1, 0 } ), MakeLabelArray( { 1, 0, 0 } ), MakeLabelArray( { 1, 1, 1 } ) }, 1,
                                 plix::TYPE_DOUBLE );
  const double p[3] = { 5.0 / 6, 0.5, 1.0 };
  const double q[3] = { 2.0 / 3, 1.0, 0.0 };
  for ( size_t rater = 0; rater < 3; ++rater )
    {
      EXPECT_NEAR( p[rater], staple.GetSensitivity( rater ), 1e-15 );
      EXPECT_NEAR( q[rater], staple.GetSpecificity( rater ), 1e-15 );
    }

  // E-step: a = f * prod |1 - d - p|, b = (1 - f) * prod |d - q|.
  const double f = 2.0 / 3;
  // Indexed by voxel and then rater, the transpose of the arrays passed to the constructor.
  const double decisions[3][3] = { { 1, 1, 1 }, { 1, 0, 1 }, { 0, 0, 1 } };
  const std::vector<double> result = ArrayValues( *staple.GetResult() );
  for ( size_t voxel = 0; voxel < 3; ++voxel )
    {
      double a = f, b = 1 - f;
      for ( size_t rater = 0; rater < 3; ++rater )
        {
          // For a decision of 1 the factors are p and 1 - q, for 0 they are 1 - p and q. The
          // second voxel (1, 0, 1) gives a = 2/3 * 5/6 * 1/2 * 1 = 5/18 and b = 1/3 * 1/3 * 1 * 1
          // = 2/18, so its weight is 5/7. The first voxel gets 1 and the third 1/5.
          a *= std::fabs( 1 - decisions[voxel][rater] - p[rater] );
          b *= std::fabs( decisions[voxel][rater] - q[rater] );
        }
      EXPECT_NEAR( a / ( a + b ), result[voxel], 1e-12 ) << voxel;
    }
}

TEST( LabelCombinationSTAPLETest, WeightsStayProbabilitiesInEveryIteration )
{
  // Each count is a separate run from the start, so the weights are checked after every one of the
  // first five iterations as well as before them.
  for ( int iterations = 0; iterations < 6; ++iterations )
    {
      LabelCombinationSTAPLE staple(
          { MakeLabelArray( { 1, 0, 1, 1 } ), MakeLabelArray( { 1, 0, 0, 1 } ), MakeLabelArray( { 0, 1, 0, 1 } ) }, iterations,
          plix::TYPE_FLOAT );
      for ( const double w : ArrayValues( *staple.GetResult() ) )
        {
          EXPECT_GE( w, 0.0 ) << iterations;
          EXPECT_LE( w, 1.0 ) << iterations;
        }
    }
}

TEST( LabelCombinationSTAPLETest, UnanimousRatersStayFinite )
{
  // All background gives no foreground weight (S = 0), all foreground no background weight (S = N): the
  // parameters that would be 0 / 0 become 0.
  struct Case
  {
    double m_Decision;
    double m_Sensitivity, m_Specificity;
  };
  // With only background the prior is 0, so a = 0 and b = 1 and the weights stay 0; with only
  // foreground the roles swap and they stay 1. The parameter of the absent class is the one that
  // becomes 0.
  for ( const Case c : { Case{ 0, 0, 1 }, Case{ 1, 1, 0 } } )
    {
      const std::vector<double> decisions( 5, c.m_Decision );
      LabelCombinationSTAPLE staple( { MakeLabelArray( decisions ), MakeLabelArray( decisions ) }, 4, plix::TYPE_DOUBLE );
      EXPECT_EQ( decisions, ArrayValues( *staple.GetResult() ) );
      for ( size_t rater = 0; rater < 2; ++rater )
        {
          EXPECT_EQ( c.m_Sensitivity, staple.GetSensitivity( rater ) );
          EXPECT_EQ( c.m_Specificity, staple.GetSpecificity( rater ) );
        }
    }
}

TEST( LabelCombinationSTAPLETest, IntegerResultTypeWorksOnHardMemberships )
{
  LabelCombinationSTAPLE staple( { MakeLabelArray( { 1, 1, 0, 0 } ), MakeLabelArray( { 1, 0, 1, 0 } ), MakeLabelArray( { 1, 1, 1, 0 } ) },
                                 0, plix::TYPE_BYTE );
  EXPECT_EQ( plix::TYPE_BYTE, staple.GetResult()->GetType() );
  // The means are 1, 2/3, 2/3 and 0. The expected 1 for 2/3 requires rounding, since truncation
  // would give 0.
  EXPECT_EQ( ( std::vector<double>{ 1, 1, 1, 0 } ), ArrayValues( *staple.GetResult() ) );

  LabelCombinationSTAPLE iterated( { MakeLabelArray( { 1, 1, 0, 0 } ), MakeLabelArray( { 1, 0, 1, 0 } ), MakeLabelArray( { 1, 1, 1, 0 } ) },
                                   3, plix::TYPE_BYTE );
  // Fractions cannot be stored in a byte, so after iterating each weight must still be one of the
  // two hard values.
  for ( const double w : ArrayValues( *iterated.GetResult() ) )
    EXPECT_TRUE( w == 0 || w == 1 ) << w;
}

TEST( LabelCombinationSTAPLETest, HostileValuesAreNoDecisions )
{
  // NaN, infinite, negative and huge values count exactly like padding.
  TypedArray::SmartPtr hostile = TypedArray::Create( plix::TYPE_DOUBLE, 5 );
  // These values sit opposite both foreground and background decisions of the valid rater, so a
  // value wrongly taken as a decision can show up in either class.
  const double values[5] = { NaN, -5, 1e12, 40000, plix::Testing::Inf };
  for ( size_t i = 0; i < 5; ++i )
    hostile->Set( values[i], i );
  const TypedArray::SmartPtr valid = MakeLabelArray( { 1, 0, 1, 0, 1 } );
  LabelCombinationSTAPLE staple( { hostile, valid }, 3, plix::TYPE_DOUBLE );
  LabelCombinationSTAPLE padded( { MakeLabelArray( std::vector<double>( 5, NaN ) ), valid }, 3, plix::TYPE_DOUBLE );
  const std::vector<double> weights = ArrayValues( *staple.GetResult() );
  EXPECT_EQ( ArrayValues( *padded.GetResult() ), weights );
  // Equality with the padded run would not notice if both left the range of a probability.
  for ( const double w : weights )
    EXPECT_TRUE( w >= 0 && w <= 1 ) << w;
}

TEST( LabelCombinationSTAPLETest, RejectsInputsItCannotUse )
{
  EXPECT_THROW( LabelCombinationSTAPLE( {}, 1 ), plix::Exception );
  EXPECT_THROW( LabelCombinationSTAPLE( { MakeLabelArray( { 1, 0 } ), MakeLabelArray( { 1 } ) }, 1 ), plix::Exception );
  // The raters are fine here; it is the result type without a value representation that must be
  // refused.
  EXPECT_THROW( LabelCombinationSTAPLE( { MakeLabelArray( { 1, 0 } ) }, 1, plix::TYPE_NONE ), plix::Exception );
}

TEST( LabelCombinationSTAPLETest, RecoversTheSensitivityAndSpecificityOfSimulatedRaters )
{
  const size_t numberOfVoxels = 100000;
  // Two good raters and three poor ones, whose majority is often wrong. The prior is the mean decision and is
  // never re-estimated, so it must match the truth's 0.5: the mean sensitivity equals the mean specificity.
  const double sensitivity[5] = { 0.97, 0.9, 0.7, 0.65, 0.6 };
  const double specificity[5] = { 0.92, 0.95, 0.6, 0.7, 0.65 };

  std::mt19937 random( 1729 );
  std::uniform_real_distribution<double> uniform( 0, 1 );
  std::vector<bool> truth( numberOfVoxels );
  std::vector<std::vector<double>> decisions( 5, std::vector<double>( numberOfVoxels ) );
  for ( size_t i = 0; i < numberOfVoxels; ++i )
    {
      truth[i] = uniform( random ) < 0.5;
      for ( size_t rater = 0; rater < 5; ++rater )
        {
          const bool correct = uniform( random ) < ( truth[i] ? sensitivity[rater] : specificity[rater] );
          // A correct rater repeats the truth and a wrong one inverts it: false truth with a wrong
          // decision compares equal and gives 1.
          decisions[rater][i] = ( truth[i] == correct ) ? 1 : 0;
        }
    }

  std::vector<TypedArray::SmartPtr> raters;
  for ( size_t rater = 0; rater < 5; ++rater )
    raters.push_back( MakeLabelArray( decisions[rater], plix::TYPE_BYTE ) );
  LabelCombinationSTAPLE staple( raters, 6, plix::TYPE_DOUBLE );

  for ( size_t rater = 0; rater < 5; ++rater )
    {
      // Each class has about 50000 voxels, so the sampling error of a rate near 0.6 is about 0.002
      // and the tolerance leaves several times that.
      EXPECT_NEAR( sensitivity[rater], staple.GetSensitivity( rater ), 0.01 ) << rater;
      EXPECT_NEAR( specificity[rater], staple.GetSpecificity( rater ), 0.01 ) << rater;
    }

  const std::vector<double> weights = ArrayValues( *staple.GetResult() );
  size_t stapleCorrect = 0, voteCorrect = 0;
  for ( size_t i = 0; i < numberOfVoxels; ++i )
    {
      size_t votes = 0;
      for ( size_t rater = 0; rater < 5; ++rater )
        votes += ( decisions[rater][i] > 0 );
      // Weights are cut at 0.5 to compare them with the vote, which cannot tie with five raters.
      stapleCorrect += ( ( weights[i] > 0.5 ) == truth[i] );
      voteCorrect += ( ( votes >= 3 ) == truth[i] );
    }
  // The lead must exceed 1000 voxels, 1% of the total, so a chance difference is not enough.
  EXPECT_GT( stapleCorrect, voteCorrect + numberOfVoxels / 100 );
}

} // namespace
