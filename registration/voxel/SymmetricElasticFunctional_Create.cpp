/*
 * Turns two run-time values into one compiled functional class: the outer function picks the
 * interpolator from the floating volume's data class, then the inner one picks the metric class
 * from its number. The reference volume's data class plays no part in the choice. Either step can
 * end in null.
 */
#include <registration/voxel/SymmetricElasticFunctional_Template.h>

namespace plix
{

namespace
{

template <Interpolators::InterpolationEnum I>
SymmetricElasticFunctional*
SymmetricElasticFunctionalCreateInterpolated( const int metric, const UniformVolume::SmartPtr& reference,
                                              const UniformVolume::SmartPtr& floating )
{
  switch ( metric )
    {
    case 0:
      return new SymmetricElasticFunctional_Template<VoxelMatchingNormMutInf<I>>( reference, floating );
    case 1:
      return new SymmetricElasticFunctional_Template<VoxelMatchingMutInf<I>>( reference, floating );
    case 2:
      return new SymmetricElasticFunctional_Template<VoxelMatchingCorrRatio<I>>( reference, floating );
    case 4:
      return new SymmetricElasticFunctional_Template<VoxelMatchingMeanSquaredDifference>( reference, floating );
    case 5:
      return new SymmetricElasticFunctional_Template<VoxelMatchingCrossCorrelation>( reference, floating );
    default:
      return nullptr;
    }
}

} // namespace

SymmetricElasticFunctional*
CreateSymmetricElasticFunctional( const int metric, const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating )
{
  // The floating volume must already hold data, as its data class is read before anything else.
  switch ( floating->GetData()->GetDataClass() )
    {
    case DATACLASS_GREY:
    case DATACLASS_UNKNOWN:
      return SymmetricElasticFunctionalCreateInterpolated<Interpolators::LINEAR>( metric, reference, floating );
    case DATACLASS_LABEL:
      return SymmetricElasticFunctionalCreateInterpolated<Interpolators::NEAREST_NEIGHBOR>( metric, reference, floating );
    default:
      return nullptr;
    }
}

} // namespace plix
