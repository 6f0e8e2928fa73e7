#pragma once

#include <limits>

namespace plix
{
namespace Testing
{

/// A quiet not-a-number.
inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

/// Positive infinity.
inline constexpr double Inf = std::numeric_limits<double>::infinity();

} // namespace Testing
} // namespace plix
