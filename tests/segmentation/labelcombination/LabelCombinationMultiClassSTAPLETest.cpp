/*
 * Checks multi-class STAPLE label fusion by giving rater label arrays to the constructor, which
 * does the estimation, and comparing GetResult with known labels. Small hand-made arrays pin down
 * ties, padding, console output and rejected input, while simulated raters show the gain over
 * LabelCombinationVoting. A plain reference implementation with full matrices must be matched
 * exactly, and a real atlas block covers large label values. Padding is NaN in the arrays but a
 * negative number in the reference's integer input, so tests that use both have to convert. A
 * result of -1 means that no single label won.
 */
#include <segmentation/labelcombination/LabelCombinationMultiClassSTAPLE.h>
#include <segmentation/labelcombination/LabelCombinationVoting.h>

#include <base/image/UniformVolume.h>

#include <io/image/VolumeIO.h>

#include <tests/common/NonFiniteValues.h>
#include <tests/io/image/NibabelOracle.h>
#include <tests/segmentation/labelcombination/LabelCombinationTestHelpers.h>

#include <system/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{

using plix::LabelCombinationMultiClassSTAPLE;
using plix::LabelCombinationVoting;
using plix::TypedArray;
using plix::Testing::ArrayValues;
using plix::Testing::MakeLabelArray;
using plix::Testing::NaN;

TEST( LabelCombinationMultiClassSTAPLETest, AgreeingRatersGiveTheirLabels )
{
  // The values leave gaps (2, 4, 5 and 6 never occur), so a mix-up between a label's value and its
  // position among the labels present would show in the result.
  const std::vector<double> labels = { 0, 3, 3, 1, 0, 7, 1, 1 };
  for ( const int iterations : { 0, 1, 5 } )
    {
      // Zero iterations is a valid request: the labels then follow from the priors and the
      // starting matrices alone.
      LabelCombinationMultiClassSTAPLE staple( { MakeLabelArray( labels ), MakeLabelArray( labels ), MakeLabelArray( labels ) },
                                               iterations );
      EXPECT_EQ( labels, ArrayValues( *staple.GetResult() ) ) << iterations;
      EXPECT_EQ( plix::TYPE_SHORT, staple.GetResult()->GetType() );
      EXPECT_EQ( plix::DATACLASS_LABEL, staple.GetResult()->GetDataClass() );
    }
}

TEST( LabelCombinationMultiClassSTAPLETest, VoxelWithoutLabelsGetsTheLargestPriorUnlessShared )
{
  // The last voxel is padding for every rater, so only the priors decide there.
  LabelCombinationMultiClassSTAPLE unique( { MakeLabelArray( { 1, 2, 2, NaN } ), MakeLabelArray( { 1, 2, 2, NaN } ) }, 2 );
  // Label 1 is counted twice and label 2 four times, so the priors are 1/3 and 2/3 and the
  // unlabelled voxel becomes 2.
  EXPECT_EQ( ( std::vector<double>{ 1, 2, 2, 2 } ), ArrayValues( *unique.GetResult() ) );

  LabelCombinationMultiClassSTAPLE shared( { MakeLabelArray( { 1, 2, 1, 2, NaN } ), MakeLabelArray( { 1, 2, 1, 2, NaN } ) }, 2 );
  // Both labels are counted four times, giving priors of 1/2 each; the tie leaves the last voxel
  // at -1.
  EXPECT_EQ( ( std::vector<double>{ 1, 2, 1, 2, -1 } ), ArrayValues( *shared.GetResult() ) );
}

TEST( LabelCombinationMultiClassSTAPLETest, ReportsTheDisputedVoxelsAtLevelFive )
{
  // The voxels at index 1 (1, 2, 1), 5 (4, 4, 5) and 7 (0, 1, 0) are disputed. Those at 3, 4 and 6
  // have one padded rater and two that agree, which is no dispute, so the expected count is 3.
  const std::vector<TypedArray::SmartPtr> raters
      = { MakeLabelArray( { 1, 1, 2, 2, NaN, 4, 0, 0, 1, 3 } ), MakeLabelArray( { 1, 2, 2, NaN, 3, 4, 0, 1, 1, 3 } ),
          MakeLabelArray( { 1, 1, 2, 2, 3, 5, NaN, 0, 1, 3 } ) };
  // The object is discarded at once because the message is written during construction.
  const auto run = [&raters]( const bool disputedOnly ) { LabelCombinationMultiClassSTAPLE( raters, 3, disputedOnly ); };
  EXPECT_EQ( "MultiClassSTAPLE running for 3 disputed out of 10 total pixels.\n",
             plix::Testing::LabelCombinationOutputAtLevel( 5, [&] { run( true ); } ) );
  EXPECT_EQ( "MultiClassSTAPLE running for all pixels.\n", plix::Testing::LabelCombinationOutputAtLevel( 5, [&] { run( false ); } ) );
  // One level lower the same run must stay silent.
  EXPECT_EQ( "", plix::Testing::LabelCombinationOutputAtLevel( 4, [&] { run( true ); } ) );
}

TEST( LabelCombinationMultiClassSTAPLETest, DisputedOnlyWithoutDisputeKeepsTheCommonLabels )
{
  // Nothing is disputed, so nothing is counted for the priors: the vote stands instead of -1 everywhere.
  LabelCombinationMultiClassSTAPLE staple( { MakeLabelArray( { 4, 0, NaN, 2 } ), MakeLabelArray( { 4, NaN, NaN, 2 } ) }, 3, true );
  // One label is enough for a common label, so the second voxel keeps 0, while the third has no
  // label from either rater and becomes -1.
  EXPECT_EQ( ( std::vector<double>{ 4, 0, -1, 2 } ), ArrayValues( *staple.GetResult() ) );
}

TEST( LabelCombinationMultiClassSTAPLETest, HostileValuesCountAsPadding )
{
  // A double array holds these values unchanged; a short could represent neither 1e12 nor 40000.
  TypedArray::SmartPtr hostile = TypedArray::Create( plix::TYPE_DOUBLE, 6 );
  // The last value is an ordinary label, so this rater still contributes one real decision and is
  // not just an empty one.
  const double values[6] = { NaN, -5, 1e12, 40000, plix::Testing::Inf, 2 };
  for ( size_t i = 0; i < 6; ++i )
    hostile->Set( values[i], i );
  const TypedArray::SmartPtr a = MakeLabelArray( { 1, 2, 1, 2, 1, 1 } );
  const TypedArray::SmartPtr b = MakeLabelArray( { 1, 2, 2, 2, 1, 2 } );
  LabelCombinationMultiClassSTAPLE staple( { hostile, a, b }, 3 );
  LabelCombinationMultiClassSTAPLE padded( { MakeLabelArray( { NaN, NaN, NaN, NaN, NaN, 2 } ), a, b }, 3 );
  // Comparing with a run that has NaN in the same five places shows that the bad values affect
  // neither the priors nor the matrices.
  EXPECT_EQ( ArrayValues( *padded.GetResult() ), ArrayValues( *staple.GetResult() ) );
}

TEST( LabelCombinationMultiClassSTAPLETest, RejectsInputsItCannotUse )
{
  // No raters at all, and raters of different length, must both be refused.
  EXPECT_THROW( LabelCombinationMultiClassSTAPLE( {}, 1 ), plix::Exception );
  EXPECT_THROW( LabelCombinationMultiClassSTAPLE( { MakeLabelArray( { 1, 0 } ), MakeLabelArray( { 1 } ) }, 1 ), plix::Exception );

  // 32768 labels present would need 16 GiB of matrices per rater.
  std::vector<double> allLabels( 32768 );
  // Each label from 0 to 32767, the largest short, occurs once. A square matrix over them has 2^30
  // entries, which is 8 GiB of doubles, so the limit must be checked before allocating.
  for ( size_t label = 0; label < allLabels.size(); ++label )
    allLabels[label] = static_cast<double>( label );
  EXPECT_THROW( LabelCombinationMultiClassSTAPLE( { MakeLabelArray( allLabels, plix::TYPE_SHORT ) }, 1 ), plix::Exception );
}

/// The fraction of voxels whose result equals the truth.
double
MultiClassSTAPLETestAccuracy( const TypedArray& result, const std::vector<int>& truth )
{
  size_t correct = 0;
  // The fallback value -2 matches neither a real label nor the -1 of an undecided voxel, so a
  // voxel that yields it counts as wrong.
  for ( size_t i = 0; i < truth.size(); ++i )
    correct += ( result.ValueAt( i, -2 ) == truth[i] );
  // The cast comes before the division, which would otherwise be an integer division giving 0 or
  // 1. The truth must not be empty.
  return static_cast<double>( correct ) / truth.size();
}

TEST( LabelCombinationMultiClassSTAPLETest, LearnsSystematicConfusionsOfSimulatedRaters )
{
  const size_t numberOfVoxels = 8000;
  // The seed is fixed so that runs repeat, but the standard leaves the distributions' algorithms
  // to the library, so the thresholds below need some margin across platforms.
  std::mt19937 random( 31337 );
  std::uniform_real_distribution<double> uniform( 0, 1 );
  std::discrete_distribution<int> truthLabel( { 0.4, 0.3, 0.2, 0.1 } );

  // Per rater: the probability of the right label, and a systematic confusion (true label -> assigned label,
  // with its probability); the remaining errors are spread uniformly.
  struct Rater
  {
    double m_Correct;
    int m_From, m_To;
    double m_Confusion;
  };
  // Rater 1 turns a true 1 into a 2 half of the time. The first and last raters have a confusion
  // of 0 and make only the uniformly spread errors.
  const Rater raters[5] = { { 0.9, 0, 0, 0 }, { 0.8, 1, 2, 0.5 }, { 0.8, 2, 3, 0.5 }, { 0.8, 3, 1, 0.5 }, { 0.7, 0, 0, 0 } };

  std::vector<int> truth( numberOfVoxels );
  std::vector<std::vector<double>> labels( 5, std::vector<double>( numberOfVoxels ) );
  for ( size_t i = 0; i < numberOfVoxels; ++i )
    {
      truth[i] = truthLabel( random );
      for ( size_t r = 0; r < 5; ++r )
        {
          const Rater& rater = raters[r];
          int label = truth[i];
          // If the confusion is not drawn, the normal error chance still applies, so rater 1 gets
          // a true 1 right in only 0.5 * 0.8 = 40% of cases. The uniform error adds 1 to 3 modulo
          // 4 and so cannot return the true label: label 3 with a draw of 0.5 gives (3 + 1 + 1) %
          // 4 = 1.
          if ( label == rater.m_From && rater.m_Confusion > 0 && uniform( random ) < rater.m_Confusion )
            label = rater.m_To;
          else if ( uniform( random ) > rater.m_Correct )
            label = ( label + 1 + static_cast<int>( uniform( random ) * 3 ) ) % 4;
          labels[r][i] = label;
        }
    }

  std::vector<TypedArray::SmartPtr> arrays;
  for ( size_t r = 0; r < 5; ++r )
    arrays.push_back( MakeLabelArray( labels[r], plix::TYPE_BYTE ) );

  // The vote cannot use the fact that a rater's errors are systematic, which makes it the baseline
  // for what the matrices add.
  LabelCombinationVoting voting( arrays );
  const double voteAccuracy = MultiClassSTAPLETestAccuracy( *voting.GetResult(), truth );
  for ( const bool disputedOnly : { false, true } )
    {
      LabelCombinationMultiClassSTAPLE staple( arrays, 5, disputedOnly );
      const double stapleAccuracy = MultiClassSTAPLETestAccuracy( *staple.GetResult(), truth );
      // The gain must be at least one percentage point, whether the estimation uses all voxels or
      // just the disputed ones.
      EXPECT_GE( stapleAccuracy, voteAccuracy + 0.01 ) << disputedOnly;
      EXPECT_GT( stapleAccuracy, 0.9 ) << disputedOnly;
    }
}

/// The estimation written out plainly, one matrix row and column per label value up to the largest, every
/// posterior computed in full: the reference for the dense label index and the sparse posteriors of the class.
std::vector<double>
MultiClassSTAPLEReference( const std::vector<std::vector<int>>& labels, const int iterations, const bool disputedOnly )
{
  // Needs at least one rater, and equally long label vectors in which negative values are padding.
  const size_t raters = labels.size(), voxels = labels[0].size();
  // Starting at 1 keeps the matrices non-empty even if every label is padding.
  int numberOfLabels = 1;
  for ( const std::vector<int>& rater : labels )
    for ( const int label : rater )
      numberOfLabels = std::max( numberOfLabels, label + 1 );
  const size_t L = numberOfLabels;

  // The mask selects the voxels that feed the priors and the matrices; the final labels are still
  // computed for every voxel.
  std::vector<bool> mask( voxels, !disputedOnly );
  if ( disputedOnly )
    for ( size_t i = 0; i < voxels; ++i )
      {
        // Padding is skipped when looking for a dispute: labels 2, -1, 2 agree, while 2, -1, 3 set
        // the mask.
        int first = -1;
        for ( size_t r = 0; r < raters && !mask[i]; ++r )
          if ( labels[r][i] >= 0 )
            {
              if ( first < 0 )
                first = labels[r][i];
              else if ( labels[r][i] != first )
                mask[i] = true;
            }
      }

  std::vector<double> priors( L, 0 );
  double total = 0;
  for ( size_t r = 0; r < raters; ++r )
    for ( size_t i = 0; i < voxels; ++i )
      if ( mask[i] && labels[r][i] >= 0 )
        {
          priors[labels[r][i]] += 1;
          total += 1;
        }
  // At least one label must lie inside the mask. Otherwise total is 0, the priors become NaN and
  // each voxel ends as -1, unlike the class, which keeps the vote when nothing is disputed.
  for ( double& prior : priors )
    prior /= total;

  // The majority vote.
  std::vector<int> vote( voxels );
  for ( size_t i = 0; i < voxels; ++i )
    {
      std::vector<unsigned> counts( L, 0 );
      for ( size_t r = 0; r < raters; ++r )
        if ( labels[r][i] >= 0 )
          ++counts[labels[r][i]];
      int best = 0;
      unsigned bestCount = 0;
      // A tie sets best to -1 until a strictly larger count replaces it. Counts 0, 1, 1, 2 give
      // -1, 1, -1 and finally 3; a voxel without labels stays at -1.
      for ( size_t l = 0; l < L; ++l )
        if ( counts[l] > bestCount )
          {
            best = static_cast<int>( l );
            bestCount = counts[l];
          }
        else if ( counts[l] == bestCount )
          {
            best = -1;
          }
      vote[i] = best;
    }

  // Rows are the label a rater assigned and columns the presumed true label, stored row by row.
  std::vector<std::vector<double>> confusion( raters, std::vector<double>( L * L, 0 ) );
  for ( size_t r = 0; r < raters; ++r )
    {
      for ( size_t i = 0; i < voxels; ++i )
        if ( mask[i] && labels[r][i] >= 0 && vote[i] >= 0 )
          confusion[r][labels[r][i] * L + vote[i]] += 1;
      // The starting matrices are normalised per row, whereas the updates further down are
      // normalised per column. If a rater's label 1 meets vote 1 three times and vote 2 once, its
      // row holds 0.75 and 0.25.
      for ( size_t row = 0; row < L; ++row )
        {
          double sum = 0;
          for ( size_t column = 0; column < L; ++column )
            sum += confusion[r][row * L + column];
          if ( sum > 0 )
            for ( size_t column = 0; column < L; ++column )
              confusion[r][row * L + column] /= sum;
        }
    }

  std::vector<double> posterior( L );
  // Padding contributes no factor, so a voxel without labels keeps the bare priors. The matrices
  // are captured by reference, so each call sees their current state.
  const auto computePosterior = [&]( const size_t i ) {
    for ( size_t k = 0; k < L; ++k )
      {
        posterior[k] = priors[k];
        for ( size_t r = 0; r < raters; ++r )
          if ( labels[r][i] >= 0 )
            posterior[k] *= confusion[r][labels[r][i] * L + k];
      }
  };
  for ( int iteration = 0; iteration < iterations; ++iteration )
    {
      std::vector<std::vector<double>> update( raters, std::vector<double>( L * L, 0 ) );
      for ( size_t i = 0; i < voxels; ++i )
        if ( mask[i] )
          {
            computePosterior( i );
            double sum = 0;
            for ( size_t k = 0; k < L; ++k )
              sum += posterior[k];
            // The sum is 0 if no label is compatible with all the raters; such a voxel then adds
            // nothing to the update.
            if ( sum != 0 )
              for ( size_t k = 0; k < L; ++k )
                posterior[k] /= sum;
            for ( size_t r = 0; r < raters; ++r )
              if ( labels[r][i] >= 0 )
                for ( size_t k = 0; k < L; ++k )
                  update[r][labels[r][i] * L + k] += posterior[k];
          }
      // A column without weight stays 0, which rules that label out wherever this rater gives a
      // label.
      for ( size_t r = 0; r < raters; ++r )
        for ( size_t column = 0; column < L; ++column )
          {
            double sum = 0;
            for ( size_t row = 0; row < L; ++row )
              sum += update[r][row * L + column];
            if ( sum != 0 )
              for ( size_t row = 0; row < L; ++row )
                update[r][row * L + column] /= sum;
          }
      // Replacing the matrices only after the full pass lets all voxels of an iteration use the
      // same estimate.
      confusion = update;
    }

  std::vector<double> result( voxels );
  for ( size_t i = 0; i < voxels; ++i )
    {
      computePosterior( i );
      int best = -1;
      double bestValue = 0;
      // Ties give -1 as in the vote, and so do posteriors that are all 0. The negated comparison
      // also catches NaN. No normalisation is needed, since scaling does not change which label is
      // largest.
      for ( size_t k = 0; k < L; ++k )
        if ( posterior[k] > bestValue )
          {
            best = static_cast<int>( k );
            bestValue = posterior[k];
          }
        else if ( !( posterior[k] < bestValue ) )
          {
            best = -1;
          }
      result[i] = best;
    }
  return result;
}

TEST( LabelCombinationMultiClassSTAPLETest, MatchesThePlainEstimationExactly )
{
  // Sparse labels up to 60, raters that confuse a label only with its neighbour in the list, some padding.
  const int values[6] = { 0, 3, 4, 17, 42, 60 };
  std::mt19937 random( 2718 );
  std::uniform_real_distribution<double> uniform( 0, 1 );
  const size_t voxels = 1500;
  std::vector<std::vector<int>> labels( 4, std::vector<int>( voxels ) );
  for ( size_t i = 0; i < voxels; ++i )
    {
      // This is an index into values, not a label, so that a neighbour is the next entry in the
      // list.
      const int truth = static_cast<int>( uniform( random ) * 6 );
      for ( size_t r = 0; r < 4; ++r )
        {
          const double u = uniform( random );
          // Higher-numbered raters err upwards more often, from 10% to 25%. With u = 0.2 and index
          // 2, rater 3 moves on to label 17 while rater 0 keeps 4.
          const int index = ( u < 0.1 + 0.05 * r ) ? std::min( truth + 1, 5 ) : ( u > 0.97 ) ? std::max( truth - 1, 0 ) : truth;
          labels[r][i] = ( uniform( random ) < 0.03 ) ? -1 : values[index];
        }
    }
  std::vector<TypedArray::SmartPtr> arrays;
  for ( const std::vector<int>& rater : labels )
    {
      std::vector<double> asDouble( rater.begin(), rater.end() );
      // The reference marks padding with -1, the arrays with NaN.
      for ( double& value : asDouble )
        if ( value < 0 )
          value = NaN;
      arrays.push_back( MakeLabelArray( asDouble, plix::TYPE_SHORT ) );
    }

  // Zero iterations isolates the priors and starting matrices; the higher counts add the updates.
  for ( const bool disputedOnly : { false, true } )
    for ( const int iterations : { 0, 1, 4 } )
      EXPECT_EQ( MultiClassSTAPLEReference( labels, iterations, disputedOnly ),
                 ArrayValues( *LabelCombinationMultiClassSTAPLE( arrays, iterations, disputedOnly ).GetResult() ) )
          << disputedOnly << " " << iterations;
}

TEST( LabelCombinationMultiClassSTAPLETest, CombinesLabelsAboveByteRangeOfARealAtlas )
{
  // A block of the primate atlas, whose labels go far beyond 255, and three raters that each relabel a different
  // fifth of the voxels with the label of their neighbour along x.
  const plix::UniformVolume::SmartPtr atlas = plix::VolumeIO::ReadOriented( plix::Testing::MricronTemplates + "inia19-NeuroMaps.nii.gz" );
  plix::UniformVolume::RegionType block( plix::Testing::Dims( 60, 80, 50 ), plix::Testing::Dims( 100, 120, 74 ) );
  atlas->SetCropRegion( block );
  const TypedArray::SmartPtr truth = atlas->GetCroppedVolume()->GetData();
  // Without labels this large the block would not exercise what the test is for.
  ASSERT_GT( truth->GetRange().m_UpperBound, 1000 );

  const size_t numberOfVoxels = truth->GetDataSize();
  std::vector<TypedArray::SmartPtr> raters;
  for ( size_t r = 0; r < 3; ++r )
    {
      TypedArray::SmartPtr rater = truth->Clone();
      // The starting offset r and the step of 5 give the raters disjoint sets of voxels: 0, 5, 10
      // for the first and 1, 6, 11 for the second.
      for ( size_t i = r; i + 1 < numberOfVoxels; i += 5 )
        rater->Set( truth->ValueAt( i + 1 ), i );
      raters.push_back( rater );
    }

  LabelCombinationVoting voting( raters );
  LabelCombinationMultiClassSTAPLE staple( raters, 3 );
  const std::vector<double> truthValues = ArrayValues( *truth );
  // At most one rater is altered at any voxel, so two of three still hold the truth and the vote
  // must restore it completely. STAPLE also weighs priors and matrices, so it is only held to 99%.
  EXPECT_EQ( truthValues, ArrayValues( *voting.GetResult() ) );
  EXPECT_GT( MultiClassSTAPLETestAccuracy( *staple.GetResult(), std::vector<int>( truthValues.begin(), truthValues.end() ) ), 0.99 );
}

} // namespace
