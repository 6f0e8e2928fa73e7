#pragma once

#include <base/numerics/TypedArray.h>

namespace plix
{

/// Standard deviation of the background noise of an image under a one-sided Gaussian model: the root mean square
/// deviation of the values up to the first histogram minimum after the first peak (the noise mode) from that mode.
class TypedArrayNoiseEstimatorNaiveGaussian
{
public:
  TypedArrayNoiseEstimatorNaiveGaussian( const TypedArray& data, const size_t histogramBins );

  double GetNoiseLevelSigma() const { return m_NoiseLevelSigma; }

private:
  double m_NoiseLevelSigma;
};

} // namespace plix
