/*
 * Turns a run-time metric number and the floating data class into one compiled functional
 * instance. The data class settles the interpolation first, then the number settles the metric
 * class; either step can end in null, so callers must test the result.
 */
#include <registration/voxel/VoxelMatchingElasticFunctional_Template.h>

namespace plix
{

namespace
{

template <Interpolators::InterpolationEnum I>
VoxelMatchingElasticFunctional*
VoxelMatchingElasticFunctionalCreateInterpolated( const int metric, const UniformVolume::SmartPtr& reference,
                                                  const UniformVolume::SmartPtr& floating )
{
  switch ( metric )
    {
    case 0:
      return new VoxelMatchingElasticFunctional_Template<VoxelMatchingNormMutInf<I>>( reference, floating );
    case 1:
      return new VoxelMatchingElasticFunctional_Template<VoxelMatchingMutInf<I>>( reference, floating );
    case 2:
      return new VoxelMatchingElasticFunctional_Template<VoxelMatchingCorrRatio<I>>( reference, floating );
    case 4:
      return new VoxelMatchingElasticFunctional_Template<VoxelMatchingMeanSquaredDifference>( reference, floating );
    case 5:
      return new VoxelMatchingElasticFunctional_Template<VoxelMatchingCrossCorrelation>( reference, floating );
    // Number 3 has no case and ends here too.
    default:
      return nullptr;
    }
}

} // namespace

VoxelMatchingElasticFunctional*
CreateElasticFunctional( const int metric, const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating )
{
  // The floating volume must already hold data; the reference data class plays no part in the
  // choice.
  switch ( floating->GetData()->GetDataClass() )
    {
    case DATACLASS_GREY:
    case DATACLASS_UNKNOWN:
      return VoxelMatchingElasticFunctionalCreateInterpolated<Interpolators::LINEAR>( metric, reference, floating );
    case DATACLASS_LABEL:
      return VoxelMatchingElasticFunctionalCreateInterpolated<Interpolators::NEAREST_NEIGHBOR>( metric, reference, floating );
    default:
      return nullptr;
    }
}

} // namespace plix
