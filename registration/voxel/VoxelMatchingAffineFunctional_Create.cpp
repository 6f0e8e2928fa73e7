/*
 * Compiles the affine functional for each supported pairing of metric and interpolator, eight
 * distinct classes in all, and picks one at run time. Create settles the interpolator first and
 * hands over to the helper, which settles the metric. Callers receive a pointer to the abstract
 * base class and need not know the metric classes.
 */
#include <registration/voxel/VoxelMatchingAffineFunctionalTemplate.h>
#include <registration/voxel/VoxelMatchingCorrRatio.h>
#include <registration/voxel/VoxelMatchingCrossCorrelation.h>
#include <registration/voxel/VoxelMatchingMeanSquaredDifference.h>
#include <registration/voxel/VoxelMatchingMutInf.h>
#include <registration/voxel/VoxelMatchingNormMutInf.h>

namespace plix
{

namespace
{

template <Interpolators::InterpolationEnum I>
VoxelMatchingAffineFunctional*
VoxelMatchingAffineFunctionalCreateInterpolated( const int metric, const UniformVolume::SmartPtr& reference,
                                                 const UniformVolume::SmartPtr& floating, const AffineXform::SmartPtr& affineXform )
{
  switch ( metric )
    {
    case 0:
      return new VoxelMatchingAffineFunctionalTemplate<VoxelMatchingNormMutInf<I>>( reference, floating, affineXform );
    case 1:
      return new VoxelMatchingAffineFunctionalTemplate<VoxelMatchingMutInf<I>>( reference, floating, affineXform );
    case 2:
      return new VoxelMatchingAffineFunctionalTemplate<VoxelMatchingCorrRatio<I>>( reference, floating, affineXform );
    case 4:
      // Metrics 4 and 5 are not templates over the interpolator, so grey and label data get the
      // same class here.
      return new VoxelMatchingAffineFunctionalTemplate<VoxelMatchingMeanSquaredDifference>( reference, floating, affineXform );
    case 5:
      return new VoxelMatchingAffineFunctionalTemplate<VoxelMatchingCrossCorrelation>( reference, floating, affineXform );
    default:
      return nullptr;
    }
}

} // namespace

VoxelMatchingAffineFunctional*
VoxelMatchingAffineFunctional::Create( const int metric, const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating,
                                       const AffineXform::SmartPtr& affineXform )
{
  switch ( floating->GetData()->GetDataClass() )
    {
    case DATACLASS_GREY:
    case DATACLASS_UNKNOWN:
      return VoxelMatchingAffineFunctionalCreateInterpolated<Interpolators::LINEAR>( metric, reference, floating, affineXform );
    // Label values must not be blended: halfway between labels 2 and 4, linear interpolation would
    // give 3, which is a different label.
    case DATACLASS_LABEL:
      return VoxelMatchingAffineFunctionalCreateInterpolated<Interpolators::NEAREST_NEIGHBOR>( metric, reference, floating, affineXform );
    default:
      return nullptr;
    }
}

} // namespace plix
