/*
 * Checks voting over lists of label arrays, voxel by voxel: a label wins only with strictly more
 * votes than any other, and -1 marks a voxel without a winner. In the table-driven tests each case
 * is one voxel; VotingTestArrays transposes the table into input arrays, and ExpectVotes compares
 * voxel i of the result with case i. Other tests build their arrays directly, for stored NaN
 * values, mismatched lengths, null entries or many voxels.
 */
#include <segmentation/labelcombination/LabelCombinationVoting.h>

#include <tests/common/NonFiniteValues.h>
#include <tests/segmentation/labelcombination/LabelCombinationTestHelpers.h>

#include <system/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using plix::LabelCombinationVoting;
using plix::TypedArray;
using plix::Testing::ArrayValues;
using plix::Testing::MakeLabelArray;
using plix::Testing::NaN;

/// One voxel: the values of the arrays there (NaN is padding; arrays beyond the list hold padding) and the vote.
struct VotingTestCase
{
  std::string m_Name;
  std::vector<double> m_Values;
  double m_Expected;
};

/// One array per position of the longest case, voxel i holding case i.
std::vector<TypedArray::SmartPtr>
VotingTestArrays( const std::vector<VotingTestCase>& cases, const plix::ScalarDataType type )
{
  size_t numberOfArrays = 0;
  for ( const VotingTestCase& c : cases )
    numberOfArrays = std::max( numberOfArrays, c.m_Values.size() );

  std::vector<TypedArray::SmartPtr> arrays;
  for ( size_t n = 0; n < numberOfArrays; ++n )
    {
      std::vector<double> values;
      // Each case adds one value to every array, NaN once its list is used up, so index i means
      // the same case in all of them. Cases { 1, 1, 2 } and { 1, 2 } give the arrays { 1, 1 }, {
      // 1, 2 } and { 2, NaN }.
      for ( const VotingTestCase& c : cases )
        values.push_back( ( n < c.m_Values.size() ) ? c.m_Values[n] : NaN );
      arrays.push_back( MakeLabelArray( values, type ) );
    }
  return arrays;
}

void
ExpectVotes( const std::vector<VotingTestCase>& cases, const plix::ScalarDataType type )
{
  LabelCombinationVoting voting( VotingTestArrays( cases, type ) );
  // This reference does not own the array. The voting object keeps its result, so it has to stay
  // in scope until the last check.
  const TypedArray& result = *voting.GetResult();
  EXPECT_EQ( plix::TYPE_SHORT, result.GetType() );
  EXPECT_EQ( plix::DATACLASS_LABEL, result.GetDataClass() );
  EXPECT_FALSE( result.GetPaddingFlag() );
  ASSERT_EQ( cases.size(), result.GetDataSize() );
  for ( size_t i = 0; i < cases.size(); ++i )
    EXPECT_EQ( cases[i].m_Expected, result.ValueAt( i ) ) << cases[i].m_Name;
}

TEST( LabelCombinationVotingTest, GivesTheLabelWithStrictlyMostVotes )
{
  // The longest case lists 13 votes, so the table becomes 13 arrays of ten voxels. In the fraction
  // case 2.7 counts for label 2, which beats label 3 by two votes to one.
  const std::vector<VotingTestCase> cases = {
    { "majority", { 1, 1, 2 }, 1 },
    { "two-way tie", { 1, 2 }, -1 },
    { "padding casts no vote", { 3, NaN }, 3 },
    { "all padding", { NaN, NaN }, -1 },
    { "only negatives", { -1, -2, -1 }, -1 },
    { "counts 3, 3, 5", { 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2 }, 2 },
    { "counts 5, 3, 5", { 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2 }, -1 },
    { "fraction votes for its integer part", { 2.7, 2, 3 }, 2 },
    { "label 0 is a label", { 0, 0, 4 }, 0 },
    { "single value", { 6 }, 6 },
  };
  ExpectVotes( cases, plix::TYPE_FLOAT );
}

TEST( LabelCombinationVotingTest, ResultIsSignedShortLabelDataWhateverTheInputTypes )
{
  const std::vector<VotingTestCase> cases = {
    { "majority", { 1, 1, 2 }, 1 },
    { "padding", { 200, NaN, 200 }, 200 },
    { "tie", { 7, 9, 5 }, -1 },
  };
  for ( const plix::ScalarDataType type : { plix::TYPE_BYTE, plix::TYPE_USHORT, plix::TYPE_INT, plix::TYPE_DOUBLE } )
    ExpectVotes( cases, type );
}

TEST( LabelCombinationVotingTest, AllZeroInputsGiveZeroWhereAnyArrayHasAValue )
{
  // The middle voxel has one vote for 0 and one padded entry, which still gives 0; the last has no
  // vote at all and gives -1.
  LabelCombinationVoting voting(
      { MakeLabelArray( { 0, 0, NaN }, plix::TYPE_BYTE, 255 ), MakeLabelArray( { 0, NaN, NaN }, plix::TYPE_BYTE, 255 ) } );
  EXPECT_EQ( ( std::vector<double>{ 0, 0, -1 } ), ArrayValues( *voting.GetResult() ) );
}

TEST( LabelCombinationVotingTest, ValuesThatAreNoLabelCastNoVote )
{
  // Not-a-number, infinity and numbers beyond a signed 16-bit label are values here, not padding.
  const std::vector<VotingTestCase> cases = {
    { "huge values", { 1e12, 40000, 7 }, 7 },
    { "NaN and negative", { NaN, -5 }, -1 },
    { "infinities", { plix::Testing::Inf, -plix::Testing::Inf, 32767 }, 32767 },
    { "just above the largest label", { 32767.5, 32768, 12 }, 12 },
  };
  for ( const plix::ScalarDataType type : { plix::TYPE_FLOAT, plix::TYPE_DOUBLE } )
    {
      std::vector<TypedArray::SmartPtr> arrays;
      for ( size_t n = 0; n < 3; ++n )
        {
          TypedArray::SmartPtr array = TypedArray::Create( type, cases.size() );
          // Set stores NaN as a value, whereas MakeLabelArray would turn it into padding. Cases
          // with fewer than three values are filled up with -1, which casts no vote. If 32767.5
          // were cut to 32767 it would tie with 12 and give -1, so the expected 12 shows that it
          // is left out.
          for ( size_t i = 0; i < cases.size(); ++i )
            array->Set( ( n < cases[i].m_Values.size() ) ? cases[i].m_Values[n] : -1, i );
          arrays.push_back( array );
        }
      LabelCombinationVoting voting( arrays );
      for ( size_t i = 0; i < cases.size(); ++i )
        EXPECT_EQ( cases[i].m_Expected, voting.GetResult()->ValueAt( i ) ) << cases[i].m_Name;
    }
}

TEST( LabelCombinationVotingTest, ResultOutlivesTheObject )
{
  TypedArray::SmartPtr result;
  {
    LabelCombinationVoting voting( { MakeLabelArray( { 4, 5 } ) } );
    EXPECT_TRUE( voting.GetResult() == voting.GetResult() );
    // Once the block ends and voting is destroyed, this pointer alone has to keep the array alive.
    result = voting.GetResult();
  }
  EXPECT_EQ( ( std::vector<double>{ 4, 5 } ), ArrayValues( *result ) );
}

TEST( LabelCombinationVotingTest, RejectsListsItCannotRead )
{
  EXPECT_THROW( LabelCombinationVoting( {} ), plix::Exception );
  EXPECT_THROW( LabelCombinationVoting( { MakeLabelArray( { 1, 2, 3 } ), MakeLabelArray( { 1, 2 } ) } ), plix::Exception );
  EXPECT_THROW( LabelCombinationVoting( { MakeLabelArray( { 1 } ), TypedArray::SmartPtr::Null() } ), plix::Exception );
  // Longer arrays are read over the first one's length.
  LabelCombinationVoting voting( { MakeLabelArray( { 1, 2 } ), MakeLabelArray( { 1, 2, 3 } ) } );
  EXPECT_EQ( ( std::vector<double>{ 1, 2 } ), ArrayValues( *voting.GetResult() ) );
}

TEST( LabelCombinationVotingTest, LargeBlocksOfVoxelsVoteAlike )
{
  // More voxels than one work item holds, with a pattern that shows any voxel read from the wrong place.
  const size_t size = 10007;
  std::vector<double> a( size ), b( size ), c( size ), expected( size );
  for ( size_t i = 0; i < size; ++i )
    {
      // The values of c never occur in a, so where b is padding, a and c tie and the result is -1;
      // elsewhere a and b outvote c by two to one. Voxel 301 has votes 1, 1, 301 and gives 1;
      // voxel 300 has 0, padding, 302 and gives -1.
      a[i] = i % 300;
      b[i] = ( i % 3 ) ? a[i] : NaN;
      c[i] = ( i % 5 ) ? 301 : 302;
      expected[i] = ( i % 3 ) ? a[i] : -1;
    }
  LabelCombinationVoting voting(
      { MakeLabelArray( a, plix::TYPE_SHORT ), MakeLabelArray( b, plix::TYPE_SHORT ), MakeLabelArray( c, plix::TYPE_SHORT ) } );
  EXPECT_EQ( expected, ArrayValues( *voting.GetResult() ) );
}

} // namespace
