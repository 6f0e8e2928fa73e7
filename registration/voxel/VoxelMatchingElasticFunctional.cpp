/*
 * Derives the reference domain from the inherited reference size and keeps the optional axis
 * selection as its own copy.
 */
#include <registration/voxel/VoxelMatchingElasticFunctional.h>

namespace plix
{

VoxelMatchingElasticFunctional::VoxelMatchingElasticFunctional( const UniformVolume::SmartPtr& reference,
                                                                const UniformVolume::SmartPtr& floating )
    : Superclass( reference, floating ), m_ReferenceDomain( UniformVolume::CoordinateVectorType( 0.0 ), m_ReferenceSize )
{}

void
VoxelMatchingElasticFunctional::SetActiveCoordinates( const char* coordinates )
{
  // An empty string still counts as a selection; only null clears it.
  if ( coordinates )
    m_ActiveCoordinates = std::string( coordinates );
  else
    m_ActiveCoordinates.reset();
}

} // namespace plix
