#pragma once

#include <base/filter/InterpolatorCosineSinc.h>
#include <base/filter/InterpolatorCubic.h>
#include <base/filter/InterpolatorLinear.h>
#include <base/filter/InterpolatorNearestNeighbor.h>

namespace plix
{

namespace Interpolators
{

/// Interpolation methods by the numbers that command lines and archives use. The interpolator classes never
/// read it; a factory maps it to a class, and callers that offer AUTOMATIC resolve it themselves first
/// (nearest neighbour for label data, linear otherwise).
enum InterpolationEnum
{
  NEAREST_NEIGHBOR = 0,
  PARTIALVOLUME = 1,
  LINEAR = 2,
  CUBIC = 3,
  COSINE_SINC = 4,
  AUTOMATIC = 6
};

} // namespace Interpolators

} // namespace plix
