/*
 * Fuses atlas label maps by a vote at each voxel, weighting each atlas by how well its intensity
 * patch correlates with the target's at the same place. AddAtlas and DeleteAtlas keep images and
 * label maps in step by index. ComputeResultForRegion reads labels a row at a time, settles
 * agreeing voxels at once and computes correlations only for the rest. The counting functions and
 * GetResultPointer do not vote; they supply label statistics and a checked output pointer.
 */
#include <segmentation/labelcombination/LabelCombinationLocalVoting.h>

#include <segmentation/labelcombination/LabelCombinationLabels.h>

#include <base/numerics/TemplateArray.h>
#include <base/numerics/TypedArraySimilarity.h>

#include <algorithm>
#include <string>

namespace plix
{

void
LabelCombinationLocalVoting::AddAtlas( const UniformVolume::SmartConstPtr& image, const UniformVolume::SmartConstPtr& labels )
{
  // Both checks precede both appends, so the lists stay equally long.
  this->CheckGrid( image, "Atlas intensity image grid does not match target image.\n" );
  this->CheckGrid( labels, "Atlas label image grid does not match target image.\n" );
  this->AddAtlasImage( image );
  m_AtlasLabels.push_back( labels );
}

void
LabelCombinationLocalVoting::DeleteAtlas( const size_t index )
{
  this->Superclass::DeleteAtlas( index );
  m_AtlasLabels.erase( m_AtlasLabels.begin() + index );
}

TypedArray::SmartPtr
LabelCombinationLocalVoting::GetResult() const
{
  TypedArray::SmartPtr result = this->CreateResult();
  this->ComputeResultForRegion( this->GetCropRegion(), *result );
  return result;
}

void
LabelCombinationLocalVoting::ComputeResultForRegion( const RegionType& region, TypedArray& result ) const
{
  short* const resultPtr = this->GetResultPointer( result );
  const short padding = static_cast<const ShortArray&>( result ).GetPaddingValueTemplate();
  const size_t numberOfAtlases = m_AtlasImages.size();

  // This member is rewritten on each call and then only read by the workers. Calls on the same
  // object must therefore not overlap, even though the method is const.
  m_GlobalAtlasWeights.assign( numberOfAtlases, 1.0 );
  if ( m_UseGlobalAtlasWeights )
    for ( size_t n = 0; n < numberOfAtlases; ++n )
      m_GlobalAtlasWeights[n] = 1.0 / TypedArraySimilarity::GetCrossCorrelation( m_TargetImage->GetData(), m_AtlasImages[n]->GetData() );

  // Clamped at 0 because the length goes on to serve as a size, where a negative value from an
  // empty region would become huge.
  const long long rowLength = std::max( 0LL, region.To()[0] - region.From()[0] );
  std::vector<Scratch> scratch = this->CreateScratch( rowLength );
  this->ForEachRow( region, [&]( const long long y, const long long z, const size_t worker ) {
    Scratch& s = scratch[worker];
    const size_t rowOffset = static_cast<size_t>( m_TargetImage->GetOffsetFromIndex( region.From()[0], y, z ) );
    // Each atlas fills its own stretch of the buffer: with rows of 100 voxels, atlas 2 at x = 5 is
    // read from element 205.
    for ( size_t n = 0; n < numberOfAtlases; ++n )
      LabelCombinationLabels::GetLabels( *m_AtlasLabels[n]->GetData(), rowOffset, rowLength, &s.m_Labels[n * rowLength] );

    for ( long long x = 0; x < rowLength; ++x )
      {
        const size_t offset = rowOffset + x;
        // Holds the first label voted, or -1 while there is none. Votes of 3, -1 and 3 agree on 3,
        // votes of 3, -1 and 5 need correlations, and -1 throughout gives padding.
        short common = -1;
        bool agree = true;
        for ( size_t n = 0; n < numberOfAtlases; ++n )
          {
            const short label = s.m_Labels[n * rowLength + x];
            if ( label < 0 )
              continue;
            if ( common < 0 )
              common = label;
            else if ( label != common )
              agree = false;
          }

        // Agreeing atlases need no NCC.
        if ( common < 0 || agree )
          {
            resultPtr[offset] = ( common < 0 ) ? padding : common;
            continue;
          }

        const RegionType patch = this->GetPatch( MakeIndex( region.From()[0] + x, y, z ) );
        // The target patch is read once per voxel and compared with each voting atlas over the
        // same region.
        const size_t patchSize = GetPatchValues( *m_TargetImage, patch, s.m_TargetPatch.data() );
        // Only labels voted here get an entry, so the list is never longer than the number of
        // atlases, and clearing it lets its memory be reused.
        s.m_LabelSums.clear();
        for ( size_t n = 0; n < numberOfAtlases; ++n )
          {
            const short label = s.m_Labels[n * rowLength + x];
            if ( label < 0 )
              continue;
            GetPatchValues( *m_AtlasImages[n], patch, s.m_AtlasPatch.data() );
            const double weight = GetPatchCorrelation( s.m_TargetPatch.data(), s.m_AtlasPatch.data(), patchSize ) * m_GlobalAtlasWeights[n];
            auto entry = std::find_if( s.m_LabelSums.begin(), s.m_LabelSums.end(), [label]( const auto& e ) { return e.first == label; } );
            if ( entry == s.m_LabelSums.end() )
              s.m_LabelSums.emplace_back( label, weight );
            else
              entry->second += weight;
          }

        // Scanned in increasing label order, so that a tie keeps the smaller label; a NaN sum never wins.
        std::sort( s.m_LabelSums.begin(), s.m_LabelSums.end() );
        // A label needs a positive sum to win; if none has one, the voxel becomes 0. Votes of 1, 2
        // and 2 with weights 0.9, 0.3 and 0.4 give sums of 0.9 and 0.7, so label 1 wins against
        // the majority.
        short best = 0;
        double bestSum = 0;
        for ( const auto& entry : s.m_LabelSums )
          if ( entry.second > bestSum )
            {
              best = entry.first;
              bestSum = entry.second;
            }
        resultPtr[offset] = best;
      }
  } );
}

int
LabelCombinationLocalVoting::ComputeMaximumLabelValue() const
{
  int maximum = 0;
  // GetNumberOfLabels returns at least 1, so subtracting 1 cannot go below label 0.
  for ( const UniformVolume::SmartConstPtr& labels : m_AtlasLabels )
    maximum = std::max( maximum, static_cast<int>( LabelCombinationLabels::GetNumberOfLabels( *labels->GetData() ) ) - 1 );
  return maximum;
}

size_t
LabelCombinationLocalVoting::ComputeLabelNumberOfPixels( const int label ) const
{
  if ( label < 0 || label > LabelCombinationLabels::MaxLabel )
    return 0;
  // Counting up to this label gives label + 1 entries, the last being the answer. Each call reads
  // all label maps, so for several labels one call of ComputeLabelNumbersOfPixels is cheaper.
  return this->ComputeLabelNumbersOfPixels( label )[label];
}

std::vector<size_t>
LabelCombinationLocalVoting::ComputeLabelNumbersOfPixels( const int maxLabel ) const
{
  // A negative maximum still yields one entry, which stays 0 because no label passes the test
  // below.
  std::vector<size_t> counts( std::max( 0, maxLabel ) + 1, 0 );
  const size_t numberOfPixels = m_TargetImage->GetNumberOfPixels();
  // One buffer serves all maps in turn, and the counts add up across them: 10 voxels of a label in
  // each of two atlases count as 20.
  std::vector<short> labels( numberOfPixels );
  for ( const UniformVolume::SmartConstPtr& labelMap : m_AtlasLabels )
    {
      LabelCombinationLabels::GetLabels( *labelMap->GetData(), 0, numberOfPixels, labels.data() );
      for ( const short label : labels )
        if ( label >= 0 && label <= maxLabel )
          ++counts[label];
    }
  return counts;
}

short*
LabelCombinationLocalVoting::GetResultPointer( TypedArray& result ) const
{
  // The type test must precede the static_cast, which checks nothing itself. The size test lets
  // callers index the pointer by target voxel offset.
  if ( result.GetType() != TYPE_SHORT || result.GetDataSize() != m_TargetImage->GetNumberOfPixels() )
    throw Exception( "LabelCombinationLocalVoting: the result must be signed 16-bit data of one element per target voxel" );
  // Padding is written as the array's padding value; an array without one takes -1, as SetPaddingAt would.
  ShortArray& shortResult = static_cast<ShortArray&>( result );
  if ( !shortResult.GetPaddingFlag() )
    shortResult.SetPaddingValueTemplate( -1 );
  return shortResult.GetDataPtrConcrete();
}

} // namespace plix
