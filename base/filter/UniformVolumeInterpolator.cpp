/*
 * Provides the instantiations that the header's extern template declarations promise; a kernel
 * declared there needs its line here.
 */
#include <base/filter/UniformVolumeInterpolator.h>

namespace plix
{

template class UniformVolumeInterpolator<Interpolators::NearestNeighbor>;
template class UniformVolumeInterpolator<Interpolators::Linear>;
template class UniformVolumeInterpolator<Interpolators::Cubic>;
template class UniformVolumeInterpolator<Interpolators::CosineSinc<5>>;

} // namespace plix
