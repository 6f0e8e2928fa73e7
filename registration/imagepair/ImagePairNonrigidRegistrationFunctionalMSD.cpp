// One measure's instance of the nonrigid functional per source file: the instances' per-voxel loops rely on
// inlining, which a single unit holding all of them would exhaust.

#include <registration/imagepair/ImagePairNonrigidRegistrationFunctionalTemplate.txx>

namespace plix
{

template class ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureMSD>;

} // namespace plix
