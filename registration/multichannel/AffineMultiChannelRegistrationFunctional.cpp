/*
 * Instantiates the affine functional for the three metric types that its header declares extern,
 * so that users link against these.
 */
#include <registration/multichannel/AffineMultiChannelRegistrationFunctional.txx>

namespace plix
{

template class AffineMultiChannelRegistrationFunctional<MultiChannelHistogramLinearMetric>;
template class AffineMultiChannelRegistrationFunctional<MultiChannelHistogramCubicMetric>;
template class AffineMultiChannelRegistrationFunctional<MultiChannelRMILinearMetric>;

} // namespace plix
