/*
 * Assigns each voxel the label whose weighted distance sum is lowest, by letting labels compete
 * one at a time. GetResult owns the result and an array of best sums, and passes both through
 * ComputeResultForRegion for each label that occurs. The two arrays carry the competition from one
 * label to the next, so a caller merging labels itself must pass the same pair each time.
 */
#include <segmentation/labelcombination/LabelCombinationLocalShapeBasedAveraging.h>

#include <segmentation/labelcombination/LabelCombinationLabels.h>

#include <system/DebugOutput.h>
#include <system/Exception.h>

#include <algorithm>
#include <string>

namespace plix
{

TypedArray::SmartPtr
LabelCombinationLocalShapeBasedAveraging::GetResult() const
{
  TypedArray::SmartPtr result = this->CreateResult();
  // Starting at 1 sets the bar for the first label: a voxel where no sum falls below 1 is never
  // claimed.
  std::vector<float> bestSums( m_TargetImage->GetNumberOfPixels(), 1.0f );

  // The cap keeps labels within the short result: a setting of 40000 becomes 32767.
  const int maxLabel
      = std::min( ( m_MaxLabelValue >= 1 ) ? m_MaxLabelValue : this->ComputeMaximumLabelValue(), LabelCombinationLabels::MaxLabel );
  // Voxels are counted once for all labels and pooled over the atlases. A label missing from every
  // atlas is then skipped before any distance map is built for it.
  const std::vector<size_t> labelCounts = this->ComputeLabelNumbersOfPixels( maxLabel );
  for ( int label = 0; label <= maxLabel; ++label )
    {
      if ( !labelCounts[label] )
        continue;
      DebugOutput( 2 ) << "Processing label " << label << "\n";
      DebugOutput( 5 ) << "  Creating distance maps\n";
      // The maps live for one label only, which limits memory to one map per atlas. They are
      // appended in atlas order, since images and maps are matched by index.
      std::vector<UniformVolume::SmartConstPtr> distanceMaps;
      for ( const UniformVolume::SmartConstPtr& labels : m_AtlasLabels )
        distanceMaps.push_back( GetSignedSquaredDistanceMap( *LabelCombinationLabels::GetLabelMask( *labels, label ) ) );

      DebugOutput( 5 ) << "  Combining distance maps\n";
      this->ComputeResultForRegion( *result, bestSums, label, this->GetCropRegion(), distanceMaps );
    }
  return result;
}

void
LabelCombinationLocalShapeBasedAveraging::ComputeResultForRegion( TypedArray& result, std::vector<float>& resultDistance, const int label,
                                                                  const RegionType& region,
                                                                  const std::vector<UniformVolume::SmartConstPtr>& distanceMaps ) const
{
  short* const resultPtr = this->GetResultPointer( result );
  if ( resultDistance.size() != m_TargetImage->GetNumberOfPixels() )
    throw Exception( "LabelCombinationLocalShapeBasedAveraging: " + std::to_string( resultDistance.size() ) + " best sums for "
                     + std::to_string( m_TargetImage->GetNumberOfPixels() ) + " voxels" );
  if ( label < 0 || label > LabelCombinationLabels::MaxLabel )
    throw Exception( "LabelCombinationLocalShapeBasedAveraging: label " + std::to_string( label ) + " is out of range" );
  const std::vector<const float*> distances = this->GetDistanceValues( distanceMaps );

  std::vector<Scratch> scratch = this->CreateScratch( 0 );
  this->ForEachRow( region, [&]( const long long y, const long long z, const size_t worker ) {
    Scratch& s = scratch[worker];
    for ( long long x = region.From()[0]; x < region.To()[0]; ++x )
      {
        const size_t offset = static_cast<size_t>( m_TargetImage->GetOffsetFromIndex( x, y, z ) );
        std::fill( s.m_Valid.begin(), s.m_Valid.end(), 1 );
        if ( m_DetectOutliers )
          this->RemoveOutliers( offset, distances, s );
        // With every atlas excluded, this label makes no claim and the voxel keeps what earlier
        // labels left there.
        if ( std::find( s.m_Valid.begin(), s.m_Valid.end(), 1 ) == s.m_Valid.end() )
          continue;

        // Most voxels lie far from the label in every atlas and are settled without the costly shift search.
        const IndexType index = MakeIndex( x, y, z );
        // The shortcut relies on the weighted sum not falling below the smallest distance the
        // search can reach. With a best sum of 1, a smallest distance of 4 is skipped, while 0.5
        // or any negative value goes on to the search.
        const double smallest = this->GetSmallestReachableDistance( index, offset, distances, s );
        if ( smallest >= 0 && smallest >= resultDistance[offset] )
          continue;

        const double sum = this->GetWeightedDistanceSum( index, offset, distances, s );
        // The strict comparison keeps the earlier label on a tie and rejects a NaN sum. Label and
        // sum are updated together, so that the next label competes against the current holder.
        if ( sum < resultDistance[offset] )
          {
            resultPtr[offset] = static_cast<short>( label );
            resultDistance[offset] = static_cast<float>( sum );
          }
      }
  } );
}

} // namespace plix
