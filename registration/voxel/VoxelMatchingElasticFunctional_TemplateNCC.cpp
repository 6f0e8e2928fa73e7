// One metric's instances of the elastic voxel functional per source file: their per-voxel loops rely on inlining,
// which a single unit holding all of them would exhaust.

#include <registration/voxel/VoxelMatchingElasticFunctional_Template.txx>

namespace plix
{

template class VoxelMatchingElasticFunctional_Template<VoxelMatchingCrossCorrelation>;

} // namespace plix
