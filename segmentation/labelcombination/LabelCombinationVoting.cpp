#include <segmentation/labelcombination/LabelCombinationVoting.h>

#include <segmentation/labelcombination/LabelCombinationLabels.h>

#include <base/filter/ThreadPoolLoop.h>
#include <base/numerics/TemplateArray.h>

#include <algorithm>

namespace plix
{

namespace
{

/// Voxels per work item; fixed, so that the split does not depend on the worker count.
constexpr size_t VotingBlockSize = 4096;

/// What one worker reuses from block to block.
struct VotingScratch
{
  /// The labels of the block, array by array.
  std::vector<short> m_Labels;
  /// One counter per label; only the counters of the labels voted for at a voxel are non-zero, and they are
  /// cleared again before the next voxel, so a voxel costs the number of arrays rather than the label count.
  std::vector<unsigned int> m_Tally;
  /// The labels voted for at the current voxel.
  std::vector<short> m_Voted;
};

} // namespace

LabelCombinationVoting::LabelCombinationVoting( const std::vector<TypedArray::SmartPtr>& data )
{
  const size_t numberOfPixels = LabelCombinationLabels::CheckArrays( data, "LabelCombinationVoting" );
  const size_t numberOfArrays = data.size();

  ShortArray::SmartPtr result = ShortArray::Create( numberOfPixels );
  result->SetDataClass( DATACLASS_LABEL );
  m_Result = result;

  size_t numberOfLabels = 1;
  for ( const TypedArray::SmartPtr& array : data )
    numberOfLabels = std::max( numberOfLabels, LabelCombinationLabels::GetNumberOfLabels( *array ) );

  std::vector<VotingScratch> scratch( ThreadPoolLoop::GetNumberOfWorkers() );
  for ( VotingScratch& s : scratch )
    {
      s.m_Labels.resize( numberOfArrays * VotingBlockSize );
      s.m_Tally.assign( numberOfLabels, 0 );
      s.m_Voted.reserve( numberOfArrays );
    }

  short* const resultPtr = result->GetDataPtrConcrete();
  const size_t numberOfBlocks = ( numberOfPixels + VotingBlockSize - 1 ) / VotingBlockSize;
  ThreadPoolLoop::ForEach( numberOfBlocks, [&]( const size_t block, const size_t worker ) {
    VotingScratch& s = scratch[worker];
    const size_t from = block * VotingBlockSize;
    const size_t count = std::min( numberOfPixels - from, VotingBlockSize );
    for ( size_t n = 0; n < numberOfArrays; ++n )
      LabelCombinationLabels::GetLabels( *data[n], from, count, &s.m_Labels[n * VotingBlockSize] );

    for ( size_t i = 0; i < count; ++i )
      {
        s.m_Voted.clear();
        for ( size_t n = 0; n < numberOfArrays; ++n )
          {
            const short label = s.m_Labels[n * VotingBlockSize + i];
            if ( label >= 0 && !s.m_Tally[label]++ )
              s.m_Voted.push_back( label );
          }

        short winner = -1;
        unsigned int winnerCount = 0;
        bool shared = false;
        for ( const short label : s.m_Voted )
          {
            const unsigned int votes = s.m_Tally[label];
            if ( votes > winnerCount )
              {
                winner = label;
                winnerCount = votes;
                shared = false;
              }
            else if ( votes == winnerCount )
              {
                shared = true;
              }
            s.m_Tally[label] = 0;
          }
        resultPtr[from + i] = shared ? -1 : winner;
      }
  } );
}

} // namespace plix
