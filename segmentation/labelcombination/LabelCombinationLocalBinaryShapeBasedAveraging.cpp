/*
 * Labels each voxel as inside or outside one structure by merging the signed distance maps of
 * several atlases. The maps are computed once in AddAtlas, and later calls only read them; list
 * position ties each map to its intensity image, so additions and deletions must change both lists
 * together. ComputeResultForRegion first drops outliers if asked, then counts signs, and turns to
 * the costly weighted sum only where the remaining atlases disagree.
 */
#include <segmentation/labelcombination/LabelCombinationLocalBinaryShapeBasedAveraging.h>

#include <segmentation/labelcombination/LabelCombinationLabels.h>

#include <base/numerics/TemplateArray.h>

#include <system/Exception.h>

#include <algorithm>

namespace plix
{

void
LabelCombinationLocalBinaryShapeBasedAveraging::AddAtlas( const UniformVolume::SmartConstPtr& image,
                                                          const UniformVolume::SmartConstPtr& labels )
{
  // Both grids are checked before either list grows, which keeps images and distance maps equal in
  // number.
  this->CheckGrid( image, "Atlas intensity image grid does not match target image.\n" );
  this->CheckGrid( labels, "Atlas label image grid does not match target image.\n" );
  this->AddAtlasImage( image );
  m_AtlasDistanceMaps.push_back( GetSignedSquaredDistanceMap( *LabelCombinationLabels::GetNonZeroMask( *labels ) ) );
}

void
LabelCombinationLocalBinaryShapeBasedAveraging::DeleteAtlas( const size_t index )
{
  this->Superclass::DeleteAtlas( index );
  m_AtlasDistanceMaps.erase( m_AtlasDistanceMaps.begin() + index );
}

TypedArray::SmartPtr
LabelCombinationLocalBinaryShapeBasedAveraging::GetResult() const
{
  TypedArray::SmartPtr result = this->CreateResult();
  this->ComputeResultForRegion( this->GetCropRegion(), *result );
  return result;
}

void
LabelCombinationLocalBinaryShapeBasedAveraging::ComputeResultForRegion( const RegionType& region, TypedArray& result ) const
{
  if ( result.GetType() != TYPE_SHORT || result.GetDataSize() != m_TargetImage->GetNumberOfPixels() )
    throw Exception(
        "LabelCombinationLocalBinaryShapeBasedAveraging: the result must be signed 16-bit data of one element per target voxel" );
  ShortArray& shortResult = static_cast<ShortArray&>( result );
  // An array that already has a padding value keeps it, and undecided voxels are written with that
  // value.
  if ( !shortResult.GetPaddingFlag() )
    shortResult.SetPaddingValueTemplate( -1 );
  const short padding = shortResult.GetPaddingValueTemplate();
  short* const resultPtr = shortResult.GetDataPtrConcrete();

  const std::vector<const float*> distances = this->GetDistanceValues( m_AtlasDistanceMaps );
  const size_t numberOfAtlases = distances.size();

  // One scratch per worker lets rows run in parallel without sharing buffers.
  std::vector<Scratch> scratch = this->CreateScratch( 0 );
  this->ForEachRow( region, [&]( const long long y, const long long z, const size_t worker ) {
    Scratch& s = scratch[worker];
    for ( long long x = region.From()[0]; x < region.To()[0]; ++x )
      {
        const size_t offset = static_cast<size_t>( m_TargetImage->GetOffsetFromIndex( x, y, z ) );
        // The flags still hold the exclusions of this worker's previous voxel, so they are reset
        // each time.
        std::fill( s.m_Valid.begin(), s.m_Valid.end(), 1 );
        if ( m_DetectOutliers )
          this->RemoveOutliers( offset, distances, s );

        size_t numberValid = 0, numberInside = 0;
        for ( size_t n = 0; n < numberOfAtlases; ++n )
          if ( s.m_Valid[n] )
            {
              ++numberValid;
              numberInside += ( distances[n][offset] <= 0 );
            }

        // No valid atlas must be tested first, because 0 inside of 0 valid would otherwise count
        // as agreement and give 0. Distances of -4, -1 and 9 are 2 inside of 3 and need the
        // weighted sum; if the 9 is excluded, 2 of 2 gives 1 directly.
        if ( !numberValid )
          resultPtr[offset] = padding;
        else if ( numberInside == numberValid || !numberInside )
          resultPtr[offset] = ( numberInside > 0 ) ? 1 : 0;
        else
          resultPtr[offset] = ( this->GetWeightedDistanceSum( MakeIndex( x, y, z ), offset, distances, s ) <= 0 ) ? 1 : 0;
      }
  } );
}

} // namespace plix
