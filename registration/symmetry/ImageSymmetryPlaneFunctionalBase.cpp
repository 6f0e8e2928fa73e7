/*
 * Keeps the volume that an image-based symmetry measure examines, either the caller's own or a
 * clamped copy made once at construction, and sizes the optimiser's step for each plane parameter.
 */
#include <registration/symmetry/ImageSymmetryPlaneFunctionalBase.h>

#include <registration/symmetry/SymmetryPlaneParamStep.h>

namespace plix
{

ImageSymmetryPlaneFunctionalBase::ImageSymmetryPlaneFunctionalBase( const UniformVolume::SmartConstPtr& volume )
    : m_Volume( volume ), m_FixOffset( false )
{}

ImageSymmetryPlaneFunctionalBase::ImageSymmetryPlaneFunctionalBase( const UniformVolume::SmartConstPtr& volume,
                                                                    const Types::Range<double>& valueRange )
    : m_Volume( ApplyThresholds( *volume, valueRange ) ), m_FixOffset( false )
{}

UniformVolume::SmartPtr
ImageSymmetryPlaneFunctionalBase::ApplyThresholds( const UniformVolume& volume, const Types::Range<double>& valueRange )
{
  UniformVolume::SmartPtr thresholded = volume.Clone();
  thresholded->GetData()->Threshold( valueRange );
  return thresholded;
}

double
ImageSymmetryPlaneFunctionalBase::GetParamStep( const size_t index, const double mmStep ) const
{
  // Index 0 is rho; a step of 0 holds it still, while theta and phi keep their steps from
  // SymmetryPlaneParamStep.
  if ( index == 0 && m_FixOffset )
    return 0;
  return SymmetryPlaneParamStep( *m_Volume, index, mmStep );
}

} // namespace plix
