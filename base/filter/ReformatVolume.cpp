/*
 * Supplies the parts of a reformatting run: a target volume on the reference grid, an interpolator
 * picked by enum value, and a result array with the element type of the floating data.
 * CheckFloatingData has to pass before CreateResultArray, which dereferences the floating volume
 * and its data untested.
 */
#include <base/filter/ReformatVolume.h>

#include <base/filter/UniformVolumeInterpolator.h>
#include <base/filter/UniformVolumeInterpolatorPartialVolume.h>

#include <system/Exception.h>

namespace plix
{

UniformVolume::SmartPtr
ReformatVolume::MakeTargetVolume() const
{
  // Without a reference volume the result is a null pointer, not an exception, so callers must
  // test it.
  if ( !m_ReferenceVolume )
    return UniformVolume::SmartPtr::Null();
  return m_ReferenceVolume->CloneGrid();
}

UniformVolumeInterpolatorBase::SmartPtr
ReformatVolume::CreateInterpolator( const Interpolators::InterpolationEnum interpolation, const UniformVolume::SmartConstPtr& volume )
{
  if ( !volume )
    throw Exception( "ReformatVolume: no volume to create an interpolator for" );
  const UniformVolume& v = *volume;
  switch ( interpolation )
    {
    case Interpolators::NEAREST_NEIGHBOR:
      return UniformVolumeInterpolatorBase::SmartPtr( new UniformVolumeInterpolator<Interpolators::NearestNeighbor>( v ) );
    case Interpolators::PARTIALVOLUME:
      return UniformVolumeInterpolatorBase::SmartPtr( new UniformVolumeInterpolatorPartialVolume( v ) );
    case Interpolators::CUBIC:
      return UniformVolumeInterpolatorBase::SmartPtr( new UniformVolumeInterpolator<Interpolators::Cubic>( v ) );
    // Radius 5 takes the samples at offsets -4 to 5 from the cell's lower corner, 10 per axis.
    case Interpolators::COSINE_SINC:
      return UniformVolumeInterpolatorBase::SmartPtr( new UniformVolumeInterpolator<Interpolators::CosineSinc<5>>( v ) );
    case Interpolators::LINEAR:
    // Values without a case of their own, AUTOMATIC (6) among them, end up linear even for label
    // data.
    default:
      return UniformVolumeInterpolatorBase::SmartPtr( new UniformVolumeInterpolator<Interpolators::Linear>( v ) );
    }
}

void
ReformatVolume::CheckFloatingData() const
{
  if ( !m_FloatingVolume )
    throw Exception( "ReformatVolume: no floating volume is set", this );
  if ( !m_FloatingVolume->GetData() )
    throw Exception( "ReformatVolume: the floating volume has no data", this );
}

TypedArray::SmartPtr
ReformatVolume::CreateResultArray( const size_t size ) const
{
  TypedArray::SmartPtr result = TypedArray::Create( m_FloatingVolume->GetData()->GetType(), size );
  if ( m_UsePaddingValue )
    result->SetPaddingValue( m_PaddingValue );
  return result;
}

} // namespace plix
