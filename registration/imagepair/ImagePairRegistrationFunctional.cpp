/*
 * Caches the geometry of a reference and a floating volume so that evaluations can convert between
 * millimetres and grid indices by multiplication alone. Both volumes must carry data when the
 * object is built. The measure is not created here, so a derived class has to set it before the
 * force-outside value can be converted.
 */
#include <registration/imagepair/ImagePairRegistrationFunctional.h>

#include <system/Exception.h>
#include <system/InternalCheck.h>

#include <algorithm>

namespace plix
{

ImagePairRegistrationFunctional::ImagePairRegistrationFunctional( const UniformVolume::SmartConstPtr& refVolume,
                                                                  const UniformVolume::SmartConstPtr& fltVolume )
{
  this->InitFloating( fltVolume );
  this->InitReference( refVolume );
}

void
ImagePairRegistrationFunctional::InitFloating( const UniformVolume::SmartConstPtr& fltVolume )
{
  if ( !fltVolume || !fltVolume->GetData() )
    throw Exception( "ImagePairRegistrationFunctional: the floating volume has no data" );

  m_FloatingGrid = fltVolume;
  m_FloatingDims = fltVolume->GetDims();
  m_FloatingSize = fltVolume->m_Size;
  m_FloatingCropRegionCoordinates = fltVolume->GetHighResCropRegion();
  for ( int axis = 0; axis < 3; ++axis )
    {
      m_FloatingInverseDelta[axis] = 1.0 / fltVolume->Deltas()[axis];
      // The crop region is kept both in millimetres and in fractional grid indices: a border at 10
      // mm with 2 mm spacing becomes index 5.
      m_FloatingCropRegionFractional.From()[axis] = m_FloatingCropRegionCoordinates.From()[axis] * m_FloatingInverseDelta[axis];
      m_FloatingCropRegionFractional.To()[axis] = m_FloatingCropRegionCoordinates.To()[axis] * m_FloatingInverseDelta[axis];
    }
  m_FloatingDataClass = fltVolume->GetData()->GetDataClass();
}

void
ImagePairRegistrationFunctional::InitReference( const UniformVolume::SmartConstPtr& refVolume )
{
  if ( !refVolume || !refVolume->GetData() )
    throw Exception( "ImagePairRegistrationFunctional: the reference volume has no data" );

  m_ReferenceGrid = refVolume;
  m_ReferenceDims = refVolume->GetDims();
  m_ReferenceSize = refVolume->m_Size;
  m_ReferenceCropRegion = refVolume->CropRegion();
  for ( int axis = 0; axis < 3; ++axis )
    m_ReferenceInvDelta[axis] = 1.0 / refVolume->Deltas()[axis];
  m_ReferenceDataClass = refVolume->GetData()->GetDataClass();
}

void
ImagePairRegistrationFunctional::SetForceOutside( const bool flag, const double value )
{
  PLIX_INTERNAL_CHECK( m_Metric );
  m_ForceOutsideFlag = flag;
  // The conversion uses the measure's scaling at the time of this call, so a measure replaced or
  // rescaled later needs the call repeated.
  m_ForceOutsideValueRescaled = m_Metric->GetFloatingValueScaled( value );
}

ImagePairRegistrationFunctional::IndexRegionType
ImagePairRegistrationFunctional::GetReferenceGridRange( const CoordinateRegionType& region ) const
{
  IndexRegionType range;
  for ( int axis = 0; axis < 3; ++axis )
    {
      // The crop region's upper end is exclusive, so the last usable index lies one below it.
      const long long from = m_ReferenceCropRegion.From()[axis];
      const long long last = m_ReferenceCropRegion.To()[axis] - 1;
      const long long lower = static_cast<long long>( region.From()[axis] * m_ReferenceInvDelta[axis] );
      const long long upper = static_cast<long long>( region.To()[axis] * m_ReferenceInvDelta[axis] );
      // With crop indices 0 to 9 and 1 mm spacing, a region from 2.5 to 5 mm gives lower 2 and
      // upper 5. The extra voxel at the top makes the last index 6, so the exclusive end is 7. A
      // region from 20 to 30 mm clamps to index 9 at both ends and yields the range 9 to 10, one
      // voxel.
      range.From()[axis] = std::min( last, std::max( from, lower ) );
      range.To()[axis] = 1 + std::max( from, std::min( last, upper + 1 ) );
    }
  return range;
}

} // namespace plix
