/*
 * Combines label maps by adding up, label by label, their signed distance maps and keeping the
 * label with the smallest sum at each voxel. The constructor checks the maps, settles the label
 * count and flags the labels that occur. GetResult then walks the flagged labels in increasing
 * order, refills one sum buffer for each and passes it to MergeLabel, which updates the running
 * minimum and the result together. The order matters, because label 0 replaces the running minimum
 * instead of competing with it. Blocks of voxels cover separate ranges, so workers write sums and
 * results without locking.
 */
#include <segmentation/labelcombination/LabelCombinationShapeBasedAveraging.h>

#include <segmentation/labelcombination/LabelCombinationLabels.h>

#include <base/filter/ThreadPoolLoop.h>
#include <base/filter/UniformDistanceMap.h>
#include <base/numerics/TemplateArray.h>

#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/InternalCheck.h>

#include <algorithm>
#include <string>

namespace plix
{

namespace
{

/// Voxels per work item of the per-voxel loops.
constexpr size_t ShapeBasedAveragingBlockSize = 16384;

/// Calls body(from, to, worker) for consecutive blocks of voxels on the worker pool.
template <class TBody>
void
ShapeBasedAveragingForEachBlock( const size_t numberOfPixels, const TBody& body )
{
  // Rounding up keeps the last, partial block: 40000 voxels give (40000 + 16383) / 16384 = 3
  // blocks, the third running from 32768 to 40000. No voxels give no blocks.
  const size_t numberOfBlocks = ( numberOfPixels + ShapeBasedAveragingBlockSize - 1 ) / ShapeBasedAveragingBlockSize;
  ThreadPoolLoop::ForEach( numberOfBlocks, [&]( const size_t block, const size_t worker ) {
    const size_t from = block * ShapeBasedAveragingBlockSize;
    body( from, std::min( numberOfPixels, from + ShapeBasedAveragingBlockSize ), worker );
  } );
}

/// The float values of a distance map.
const float*
ShapeBasedAveragingDistances( const UniformVolume& distanceMap )
{
  // The cast below is valid for float data only. The pointer refers to the map's own data, so the
  // caller must hold the map for as long as it reads the values.
  PLIX_INTERNAL_CHECK( distanceMap.GetData()->GetType() == TYPE_FLOAT );
  return static_cast<const float*>( distanceMap.GetData()->GetDataPtr() );
}

} // namespace

LabelCombinationShapeBasedAveraging::LabelCombinationShapeBasedAveraging( const LabelImageList& labelImages,
                                                                          const unsigned short numberOfLabels )
    : LabelCombinationShapeBasedAveraging( labelImages, numberOfLabels, true )
{}

LabelCombinationShapeBasedAveraging::LabelCombinationShapeBasedAveraging( const LabelImageList& labelImages,
                                                                          const unsigned short numberOfLabels,
                                                                          const bool requireCommonGrid )
    : m_NumberOfLabels( numberOfLabels ), m_LabelImages( labelImages ), m_NumberOfPixels( 0 )
{
  if ( m_LabelImages.empty() )
    throw Exception( "LabelCombinationShapeBasedAveraging: no label maps" );
  for ( const UniformVolume::SmartConstPtr& labelImage : m_LabelImages )
    {
      LabelCombinationLabels::CheckVolume( labelImage, "LabelCombinationShapeBasedAveraging" );
      // The volume check has to come first, since this comparison dereferences both the map and
      // the first map, which is itself checked in the first pass.
      if ( requireCommonGrid && !labelImage->GridMatches( *m_LabelImages[0] ) )
        throw Exception( "LabelCombinationShapeBasedAveraging: label maps lie on different grids" );
    }

  if ( !m_NumberOfLabels )
    {
      // Starting at 1 keeps label 0 in the count even if no map holds a label.
      size_t count = 1;
      for ( const UniformVolume::SmartConstPtr& labelImage : m_LabelImages )
        count = std::max( count, LabelCombinationLabels::GetNumberOfLabels( *labelImage->GetData() ) );
      m_NumberOfLabels = static_cast<unsigned short>( count );
      DebugOutput( 9 ) << "Determined number of labels to be " << m_NumberOfLabels << "\n";
    }

  // The interpolating variant replaces this with the size of its target grid once this constructor
  // is done.
  m_NumberOfPixels = m_LabelImages[0]->GetNumberOfPixels();

  // Every map contributes all of its own voxels, whatever its grid.
  m_LabelFlags.assign( m_NumberOfLabels, false );
  std::vector<short> labels;
  for ( const UniformVolume::SmartConstPtr& labelImage : m_LabelImages )
    {
      const size_t numberOfPixels = labelImage->GetNumberOfPixels();
      labels.resize( numberOfPixels );
      LabelCombinationLabels::GetLabels( *labelImage->GetData(), 0, numberOfPixels, labels.data() );
      // Negative entries carry no label. Labels at or above a count given by the caller are
      // dropped too: with a count of 3, a voxel of label 5 sets no flag, and the test keeps the
      // index inside the flag vector.
      for ( const short label : labels )
        if ( label >= 0 && label < m_NumberOfLabels )
          m_LabelFlags[label] = true;
    }
}

TypedArray::SmartPtr
LabelCombinationShapeBasedAveraging::GetResult( const bool detectOutliers ) const
{
  TypedArray::SmartPtr result = this->CreateResult();
  // These zeros count only if label 0 is flagged nowhere. Another label then has to get below 0 to
  // win: a sum of 2.5 leaves the voxel at 0, a sum of -1.5 claims it.
  std::vector<float> runningMinimum( m_NumberOfPixels, 0.0f );
  std::vector<float> sums( m_NumberOfPixels );

  for ( int label = 0; label < m_NumberOfLabels; ++label )
    {
      if ( !m_LabelFlags[label] )
        continue;
      DebugOutput( 1 ) << "Processing label #" << label << "\r";

      // Both summing methods add to what they find, so without this reset the distances of the
      // previous label would leak into this one.
      std::fill( sums.begin(), sums.end(), 0.0f );
      if ( detectOutliers )
        this->ProcessLabelExcludeOutliers( label, sums );
      else
        this->ProcessLabelIncludeOutliers( label, sums );
      this->MergeLabel( label, sums, runningMinimum, *result );
    }
  return result;
}

void
LabelCombinationShapeBasedAveraging::ProcessLabelIncludeOutliers( const int label, std::vector<float>& sums ) const
{
  this->CheckSums( sums );
  for ( const UniformVolume::SmartConstPtr& labelImage : m_LabelImages )
    {
      // The loop below reads one distance per result voxel, so a smaller map would be read past
      // its end.
      this->CheckCommonGrid( *labelImage );
      const UniformVolume::SmartPtr distanceMap = GetDistanceMap( *labelImage, label );
      const float* const distances = ShapeBasedAveragingDistances( *distanceMap );
      // Only the voxels of one map are shared out at a time; the maps follow one another. This
      // fixes the order of the float additions at a voxel and lets each distance map go before the
      // next is computed.
      ShapeBasedAveragingForEachBlock( m_NumberOfPixels, [&]( const size_t from, const size_t to, const size_t ) {
        for ( size_t i = from; i < to; ++i )
          sums[i] += distances[i];
      } );
    }
}

void
LabelCombinationShapeBasedAveraging::ProcessLabelExcludeOutliers( const int label, std::vector<float>& sums ) const
{
  this->CheckSums( sums );
  const size_t numberOfMaps = m_LabelImages.size();
  // Keeps the maps alive while the raw pointers in distances are in use.
  std::vector<UniformVolume::SmartPtr> distanceMaps;
  std::vector<const float*> distances;
  for ( const UniformVolume::SmartConstPtr& labelImage : m_LabelImages )
    {
      this->CheckCommonGrid( *labelImage );
      distanceMaps.push_back( GetDistanceMap( *labelImage, label ) );
      distances.push_back( ShapeBasedAveragingDistances( *distanceMaps.back() ) );
    }

  // One buffer per worker, with room for one distance per map, avoids an allocation at every voxel
  // and keeps workers out of each other's values.
  std::vector<std::vector<double>> scratch( ThreadPoolLoop::GetNumberOfWorkers(), std::vector<double>( numberOfMaps ) );
  ShapeBasedAveragingForEachBlock( m_NumberOfPixels, [&]( const size_t from, const size_t to, const size_t worker ) {
    double* const sorted = scratch[worker].data();
    for ( size_t i = from; i < to; ++i )
      {
        // The buffer is refilled for every voxel, and the sum below reads the maps again, so
        // nothing depends on the order in which the fence computation leaves it.
        for ( size_t k = 0; k < numberOfMaps; ++k )
          sorted[k] = distances[k][i];
        double lowerFence, upperFence;
        LabelCombinationLabels::GetQuartileFences( sorted, numberOfMaps, lowerFence, upperFence );

        // Added in map order, as without outlier detection, so that both agree where nothing is left out.
        for ( size_t k = 0; k < numberOfMaps; ++k )
          {
            const double distance = distances[k][i];
            // Both fences are inclusive: with fences of -2 and 4, the distances -2, 1 and 9 add up
            // to -1.
            if ( lowerFence <= distance && distance <= upperFence )
              sums[i] += distances[k][i];
          }
      }
  } );
}

TypedArray::SmartPtr
LabelCombinationShapeBasedAveraging::CreateResult() const
{
  UShortArray::SmartPtr result = UShortArray::Create( m_NumberOfPixels );
  // MergeLabel writes nothing for label 0, so the voxels that label 0 wins rely on this fill.
  result->BlockSet( 0, 0, m_NumberOfPixels );
  result->SetDataClass( DATACLASS_LABEL );
  return result;
}

void
LabelCombinationShapeBasedAveraging::MergeLabel( const int label, const std::vector<float>& sums, std::vector<float>& runningMinimum,
                                                 TypedArray& result ) const
{
  // Label 0 must be merged before the others, because the copy discards the minima gathered so
  // far.
  if ( !label )
    {
      runningMinimum = sums;
      return;
    }

  PLIX_INTERNAL_CHECK( result.GetType() == TYPE_USHORT );
  unsigned short* const resultPtr = static_cast<unsigned short*>( result.GetDataPtr() );
  // Labels end at the count minus 1, so the count itself cannot be mistaken for a label.
  const unsigned short tie = m_NumberOfLabels;
  ShapeBasedAveragingForEachBlock( m_NumberOfPixels, [&]( const size_t from, const size_t to, const size_t ) {
    for ( size_t i = from; i < to; ++i )
      {
        // With a count of 4 and sums of 4, 2, 2 and -1 for labels 0 to 3, the voxel goes from 0 to
        // 1, then to the tie value 4, and ends at 3: a later, strictly smaller sum clears a tie.
        if ( sums[i] < runningMinimum[i] )
          {
            runningMinimum[i] = sums[i];
            resultPtr[i] = static_cast<unsigned short>( label );
          }
        else if ( sums[i] == runningMinimum[i] )
          {
            // The minimum stays as it is, so a third label with the same sum marks the tie again.
            resultPtr[i] = tie;
          }
      }
  } );
}

UniformVolume::SmartPtr
LabelCombinationShapeBasedAveraging::GetDistanceMap( const UniformVolume& labelImage, const int label )
{
  // The mask lies on the label map's own grid, so the distances do too; the interpolating variant
  // relies on this when it samples them.
  const UniformVolume::SmartPtr mask = LabelCombinationLabels::GetLabelMask( labelImage, label );
  return UniformDistanceMap<float>( *mask, UniformDistanceMap<float>::DISTANCE_SIGNED ).Get();
}

void
LabelCombinationShapeBasedAveraging::CheckSums( const std::vector<float>& sums ) const
{
  // The summing loops index sums up to the voxel count without bounds checks, and callers can pass
  // a vector of their own.
  if ( sums.size() != m_NumberOfPixels )
    throw Exception( "LabelCombinationShapeBasedAveraging: " + std::to_string( sums.size() ) + " sums for "
                     + std::to_string( m_NumberOfPixels ) + " voxels" );
}

void
LabelCombinationShapeBasedAveraging::CheckCommonGrid( const UniformVolume& labelImage ) const
{
  // For the interpolating variant the count is that of the target grid, so a label map of 1000
  // voxels with a target of 8000 is refused here.
  if ( labelImage.GetNumberOfPixels() != m_NumberOfPixels )
    throw Exception( "LabelCombinationShapeBasedAveraging: a label map has " + std::to_string( labelImage.GetNumberOfPixels() )
                     + " voxels, the result " + std::to_string( m_NumberOfPixels ) );
}

} // namespace plix
