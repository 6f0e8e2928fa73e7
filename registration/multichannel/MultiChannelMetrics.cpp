/*
 * Instantiates the histogram metric for linear and cubic interpolation and the covariance metric
 * for linear, matching the extern template declarations in the headers.
 */
#include <registration/multichannel/MultiChannelHistogramRegistrationFunctional.txx>
#include <registration/multichannel/MultiChannelRMIRegistrationFunctional.txx>

namespace plix
{

template class MultiChannelHistogramRegistrationFunctional<float, MultiChannelLinearInterpolator>;
template class MultiChannelHistogramRegistrationFunctional<float, MultiChannelCubicInterpolator>;
template class MultiChannelRMIRegistrationFunctional<double, float, MultiChannelLinearInterpolator>;

} // namespace plix
