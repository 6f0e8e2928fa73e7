#pragma once

#include <registration/multichannel/MultiChannelHistogramRegistrationFunctional.h>
#include <registration/multichannel/MultiChannelRMIRegistrationFunctional.h>

namespace plix
{

/// @name The metrics the multi-channel registration program chooses from; the transformation functionals are
/// instantiated for each.
///@{
typedef MultiChannelHistogramRegistrationFunctional<float, MultiChannelLinearInterpolator> MultiChannelHistogramLinearMetric;
typedef MultiChannelHistogramRegistrationFunctional<float, MultiChannelCubicInterpolator> MultiChannelHistogramCubicMetric;
typedef MultiChannelRMIRegistrationFunctional<double, float, MultiChannelLinearInterpolator> MultiChannelRMILinearMetric;
///@}

} // namespace plix
