/*
 * Supplies the steps shared by label combinations that compare atlases with a target image patch
 * by patch. Atlas images are checked against the target grid on entry, so one voxel offset or
 * index box addresses the target, the atlases and the distance maps alike. For a voxel, atlases
 * may first be marked invalid in a worker's scratch. The shift search then scores the remaining
 * ones by patch correlation and turns the scores into weights for their distance values. The
 * search and the lower bound on its distances use the same shift limits, which must stay identical
 * for the bound to hold.
 */
#include <segmentation/labelcombination/LabelCombinationLocalWeighting.h>

#include <segmentation/labelcombination/LabelCombinationLabels.h>

#include <base/filter/UniformDistanceMap.h>
#include <base/numerics/TemplateArray.h>
#include <base/numerics/TypedArraySimilarity.h>

#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/ExitException.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace plix
{

LabelCombinationLocalWeighting::LabelCombinationLocalWeighting( const UniformVolume::SmartConstPtr& targetImage )
    : m_TargetImage( targetImage ), m_PatchRadius( 1LL ), m_PatchRadiusUpper( 2LL ), m_SearchRegion( IndexType( 0LL ), IndexType( 1LL ) )
{
  // Checked once here, because the other methods dereference the target without testing it.
  LabelCombinationLabels::CheckVolume( m_TargetImage, "LabelCombinationLocalWeighting" );
}

void
LabelCombinationLocalWeighting::AddAtlasImage( const UniformVolume::SmartConstPtr& image )
{
  // The check comes before the append, so a rejected image leaves the atlas list as it was.
  this->CheckGrid( image, "Atlas intensity image grid does not match target image.\n" );
  m_AtlasImages.push_back( image );
}

// All correlations are computed before anything is removed, so the fence refers to the full set of
// atlases and does not move as outliers are dropped. An atlas whose correlation is NaN is kept, as
// the comparison with the threshold is then false.
void
LabelCombinationLocalWeighting::ExcludeGlobalOutliers()
{
  const size_t numberOfAtlases = m_AtlasImages.size();
  std::vector<double> ncc( numberOfAtlases );
  for ( size_t n = 0; n < numberOfAtlases; ++n )
    ncc[n] = TypedArraySimilarity::GetCrossCorrelation( m_TargetImage->GetData(), m_AtlasImages[n]->GetData() );

  // The fences are computed on a copy, because ncc must stay in atlas order for the walk below.
  std::vector<double> sorted( ncc );
  double threshold, upperFence;
  LabelCombinationLabels::GetQuartileFences( sorted.data(), sorted.size(), threshold, upperFence );

  // The list shrinks during the walk: k counts the atlases kept so far, which is where atlas n now sits.
  size_t k = 0;
  for ( size_t n = 0; n < numberOfAtlases; ++n )
    {
      if ( ncc[n] < threshold )
        {
          DebugOutput( 2 ) << "INFO: atlas #" << n << " excluded as outlier based on low NCC with target image (" << ncc[n]
                           << ", thresh=" << threshold << ")\n";
          // The call is virtual, so a derived class can drop its own data of the atlas as well.
          // With correlations 0.9, 0.2, 0.8 and a threshold of 0.5, atlas 1 is deleted at k = 1; k
          // stays 1, which is where atlas 2 has moved.
          this->DeleteAtlas( k );
        }
      else
        {
          ++k;
        }
    }
}

void
LabelCombinationLocalWeighting::DeleteAtlas( const size_t index )
{
  if ( index >= m_AtlasImages.size() )
    throw Exception( "LabelCombinationLocalWeighting: no atlas #" + std::to_string( index ) + " among "
                     + std::to_string( m_AtlasImages.size() ) );
  m_AtlasImages.erase( m_AtlasImages.begin() + index );
}

void
LabelCombinationLocalWeighting::SetPatchRadius( const IndexType& radius )
{
  // All axes are tested before either member is assigned, so a failed call keeps the previous
  // geometry.
  for ( int axis = 0; axis < 3; ++axis )
    if ( radius[axis] < 0 )
      throw Exception( "LabelCombinationLocalWeighting: negative patch radius" );
  m_PatchRadius = radius;
  // The upper end is exclusive, hence the extra 1: radius 2 covers p - 2 to p + 2, five voxels per
  // axis.
  m_PatchRadiusUpper = radius + IndexType( 1LL );
}

// The buffers are sized from the current atlas list and patch radius, so scratch must be created
// anew after either changes.
std::vector<LabelCombinationLocalWeighting::Scratch>
LabelCombinationLocalWeighting::CreateScratch( const size_t rowLength ) const
{
  const size_t numberOfAtlases = m_AtlasImages.size();
  size_t patchSize = 1;
  // This is the unclipped patch, the largest that can occur: radius 1 gives 1 + 2 = 3 per axis and
  // 27 values. Clipping at the crop region only makes patches smaller.
  for ( int axis = 0; axis < 3; ++axis )
    patchSize *= static_cast<size_t>( m_PatchRadius[axis] + m_PatchRadiusUpper[axis] );

  std::vector<Scratch> scratch( ThreadPoolLoop::GetNumberOfWorkers() );
  for ( Scratch& s : scratch )
    {
      s.m_TargetPatch.resize( patchSize );
      s.m_AtlasPatch.resize( patchSize );
      s.m_Valid.resize( numberOfAtlases );
      s.m_BestNCC.resize( numberOfAtlases );
      s.m_BestShift.resize( numberOfAtlases );
      s.m_Values.resize( numberOfAtlases );
      s.m_Labels.resize( numberOfAtlases * rowLength );
      // Only reserved, not resized: the list starts empty and can take one entry per atlas without
      // reallocating.
      s.m_LabelSums.reserve( numberOfAtlases );
    }
  return scratch;
}

void
LabelCombinationLocalWeighting::CheckGrid( const UniformVolume::SmartConstPtr& volume, const char* const message ) const
{
  // Must come first, as the grid comparison dereferences the volume.
  LabelCombinationLabels::CheckVolume( volume, "LabelCombinationLocalWeighting" );
  if ( !m_TargetImage->GridMatches( *volume ) )
    {
      StdErr << message;
      throw ExitException( 1 );
    }
}

TypedArray::SmartPtr
LabelCombinationLocalWeighting::CreateResult() const
{
  const size_t numberOfPixels = m_TargetImage->GetNumberOfPixels();
  ShortArray::SmartPtr result = ShortArray::Create( numberOfPixels );
  result->SetDataClass( DATACLASS_LABEL );
  result->SetPaddingValueTemplate( -1 );
  result->BlockSet( -1, 0, numberOfPixels );
  return result;
}

LabelCombinationLocalWeighting::RegionType
LabelCombinationLocalWeighting::GetCropRegion() const
{
  const RegionType& crop = m_TargetImage->CropRegion();
  // A crop region may reach beyond the image; clamping it to 0 and the dimensions keeps offsets
  // derived from it inside the pixel array.
  return RegionType( Max( crop.From(), IndexType( 0LL ) ), Min( crop.To(), m_TargetImage->GetDims() ) );
}

LabelCombinationLocalWeighting::RegionType
LabelCombinationLocalWeighting::GetPatch( const IndexType& index ) const
{
  const RegionType crop = this->GetCropRegion();
  // At the border the patch shrinks instead of moving: with a crop region from 0 to 10 and radius
  // 1, index 0 gives the box 0 to 2, two voxels instead of three.
  return RegionType( Max( crop.From(), index - m_PatchRadius ), Min( crop.To(), index + m_PatchRadiusUpper ) );
}

size_t
LabelCombinationLocalWeighting::GetPatchValues( const UniformVolume& volume, const RegionType& patch, double* const values )
{
  size_t count = 0;
  VisitTemplateArray( *volume.GetData(), [&]( const auto& data ) {
    // The padding test written out, as IsPaddingAt is a virtual call per element.
    const auto* const elements = data.GetDataPtrTemplate();
    // The padding value counts only when the flag is set; otherwise an element equal to it is
    // ordinary data.
    const bool hasPadding = data.GetPaddingFlag();
    const auto padding = data.GetPaddingValueTemplate();
    for ( long long z = patch.From()[2]; z < patch.To()[2]; ++z )
      for ( long long y = patch.From()[1]; y < patch.To()[1]; ++y )
        {
          const auto* const row = elements + volume.GetOffsetFromIndex( 0, y, z );
          for ( long long x = patch.From()[0]; x < patch.To()[0]; ++x )
            values[count++]
                = ( hasPadding && row[x] == padding ) ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>( row[x] );
        }
  } );
  return count;
}

// Two passes: the means over the complete pairs, then the sums of products around them. Both
// passes must skip the same pairs. For x = 1, 2, 3 and y = 2, 4, 6 the means are 2 and 4, the sums
// 4, 2 and 8, and the result is 4 / (sqrt(2) * sqrt(8)) = 1. With no complete pair, or a constant
// patch, the division is 0 / 0 and gives NaN.
double
LabelCombinationLocalWeighting::GetPatchCorrelation( const double* const x, const double* const y, const size_t count )
{
  size_t pairs = 0;
  double sumX = 0, sumY = 0;
  for ( size_t i = 0; i < count; ++i )
    if ( !std::isnan( x[i] ) && !std::isnan( y[i] ) )
      {
        ++pairs;
        sumX += x[i];
        sumY += y[i];
      }
  const double meanX = pairs ? sumX / pairs : 0;
  const double meanY = pairs ? sumY / pairs : 0;

  double sXY = 0, sXX = 0, sYY = 0;
  for ( size_t i = 0; i < count; ++i )
    if ( !std::isnan( x[i] ) && !std::isnan( y[i] ) )
      {
        sXY += ( x[i] - meanX ) * ( y[i] - meanY );
        sXX += ( x[i] - meanX ) * ( x[i] - meanX );
        sYY += ( y[i] - meanY ) * ( y[i] - meanY );
      }
  return sXY / ( std::sqrt( sXX ) * std::sqrt( sYY ) );
}

void
LabelCombinationLocalWeighting::RemoveOutliers( const size_t offset, const std::vector<const float*>& distances, Scratch& scratch ) const
{
  // The values of the valid atlases are packed at the front, so positions in m_Values are not
  // atlas numbers; the test below therefore reads the distances again.
  size_t count = 0;
  for ( size_t n = 0; n < distances.size(); ++n )
    if ( scratch.m_Valid[n] )
      scratch.m_Values[count++] = distances[n][offset];

  double lowerFence, upperFence;
  LabelCombinationLabels::GetQuartileFences( scratch.m_Values.data(), count, lowerFence, upperFence );
  for ( size_t n = 0; n < distances.size(); ++n )
    {
      const double value = distances[n][offset];
      if ( value < lowerFence || value > upperFence )
        scratch.m_Valid[n] = 0;
    }
}

double
LabelCombinationLocalWeighting::GetWeightedDistanceSum( const IndexType& index, const size_t offset,
                                                        const std::vector<const float*>& distances, Scratch& scratch ) const
{
  const size_t numberOfAtlases = m_AtlasImages.size();
  // The scratch still holds the previous voxel's results, so both must be reset.
  std::fill( scratch.m_BestNCC.begin(), scratch.m_BestNCC.end(), -1.0 );
  std::fill( scratch.m_BestShift.begin(), scratch.m_BestShift.end(), 0LL );

  const RegionType crop = this->GetCropRegion();
  // Limits the shifts to those that keep the moved voxel in the crop region. On an axis cropped to
  // 0 to 10, index 9 with a search from -2 to 3 gives shifts from max(-9, -2) = -2 to min(1, 3) =
  // 1 exclusive, that is positions 7 to 9.
  const IndexType shiftFrom = Max( crop.From() - index, m_SearchRegion.From() );
  const IndexType shiftTo = Min( crop.To() - index, m_SearchRegion.To() );

  IndexType shift;
  for ( shift[2] = shiftFrom[2]; shift[2] < shiftTo[2]; ++shift[2] )
    for ( shift[1] = shiftFrom[1]; shift[1] < shiftTo[1]; ++shift[1] )
      for ( shift[0] = shiftFrom[0]; shift[0] < shiftTo[0]; ++shift[0] )
        {
          // The target patch moves with the shift too: both patches are taken at the same shifted
          // position. The target's values are therefore read once per shift and shared by all
          // atlases.
          const RegionType patch = this->GetPatch( index + shift );
          const size_t patchSize = GetPatchValues( *m_TargetImage, patch, scratch.m_TargetPatch.data() );
          const long long shiftOffset = m_TargetImage->GetOffsetFromIndex( shift );
          for ( size_t n = 0; n < numberOfAtlases; ++n )
            {
              if ( !scratch.m_Valid[n] )
                continue;
              GetPatchValues( *m_AtlasImages[n], patch, scratch.m_AtlasPatch.data() );
              const double ncc = GetPatchCorrelation( scratch.m_TargetPatch.data(), scratch.m_AtlasPatch.data(), patchSize );
              // False for NaN and for a correlation of exactly -1. An atlas that never passes
              // keeps -1 and shift 0, so its distance is read at the voxel itself.
              if ( ncc > scratch.m_BestNCC[n] )
                {
                  scratch.m_BestNCC[n] = ncc;
                  scratch.m_BestShift[n] = shiftOffset;
                }
            }
        }

  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for ( size_t n = 0; n < numberOfAtlases; ++n )
    if ( scratch.m_Valid[n] )
      {
        lo = std::min( lo, scratch.m_BestNCC[n] );
        hi = std::max( hi, scratch.m_BestNCC[n] );
      }

  // Where all best NCCs are equal (always with a single atlas) the weights would be 0 / 0; all atlases then
  // count alike.
  double sum = 0;
  for ( size_t n = 0; n < numberOfAtlases; ++n )
    if ( scratch.m_Valid[n] )
      {
        // Best correlations of 0.2, 0.5 and 0.8 give the weights 0, 0.5 and 1, so the worst valid
        // atlas adds nothing unless all are equal. The sum is not divided by the total weight, and
        // it is 0 when no atlas is valid.
        const double weight = ( hi > lo ) ? ( scratch.m_BestNCC[n] - lo ) / ( hi - lo ) : 1.0;
        sum += weight * distances[n][offset + scratch.m_BestShift[n]];
      }
  return sum;
}

// Visits the positions the shift search could choose, but reads only distances and computes no
// correlation, which makes it much cheaper than the weighted sum. Validity must already be settled
// in the scratch. The result is infinity when no atlas is valid.
double
LabelCombinationLocalWeighting::GetSmallestReachableDistance( const IndexType& index, const size_t offset,
                                                              const std::vector<const float*>& distances, const Scratch& scratch ) const
{
  const RegionType crop = this->GetCropRegion();
  const IndexType shiftFrom = Max( crop.From() - index, m_SearchRegion.From() );
  const IndexType shiftTo = Min( crop.To() - index, m_SearchRegion.To() );

  double smallest = std::numeric_limits<double>::infinity();
  for ( size_t n = 0; n < distances.size(); ++n )
    {
      if ( !scratch.m_Valid[n] )
        continue;
      // Without any shift to search, the best shift stays 0.
      smallest = std::min<double>( smallest, distances[n][offset] );
      IndexType shift;
      for ( shift[2] = shiftFrom[2]; shift[2] < shiftTo[2]; ++shift[2] )
        for ( shift[1] = shiftFrom[1]; shift[1] < shiftTo[1]; ++shift[1] )
          {
            const float* const row
                = distances[n] + ( static_cast<long long>( offset ) + m_TargetImage->GetOffsetFromIndex( 0, shift[1], shift[2] ) );
            for ( shift[0] = shiftFrom[0]; shift[0] < shiftTo[0]; ++shift[0] )
              smallest = std::min<double>( smallest, row[shift[0]] );
          }
    }
  return smallest;
}

UniformVolume::SmartConstPtr
LabelCombinationLocalWeighting::GetSignedSquaredDistanceMap( const UniformVolume& mask )
{
  return UniformDistanceMap<float>( mask, UniformDistanceMap<float>::DISTANCE_SIGNED | UniformDistanceMap<float>::DISTANCE_SQUARED ).Get();
}

std::vector<const float*>
LabelCombinationLocalWeighting::GetDistanceValues( const std::vector<UniformVolume::SmartConstPtr>& distanceMaps ) const
{
  // Maps and atlases are paired by list position, so their numbers must agree.
  if ( distanceMaps.size() != m_AtlasImages.size() )
    throw Exception( "LabelCombinationLocalWeighting: " + std::to_string( distanceMaps.size() ) + " distance maps for "
                     + std::to_string( m_AtlasImages.size() ) + " atlases" );

  std::vector<const float*> values;
  for ( const UniformVolume::SmartConstPtr& distanceMap : distanceMaps )
    {
      LabelCombinationLabels::CheckVolume( distanceMap, "LabelCombinationLocalWeighting" );
      if ( !distanceMap->GridMatches( *m_TargetImage ) || distanceMap->GetData()->GetType() != TYPE_FLOAT )
        throw Exception( "LabelCombinationLocalWeighting: a distance map is not float data on the target grid" );
      // The type test above makes this cast valid. The pointers refer to the maps' own data and
      // own nothing, so the maps must outlive them.
      values.push_back( static_cast<const float*>( distanceMap->GetData()->GetDataPtr() ) );
    }
  return values;
}

} // namespace plix
