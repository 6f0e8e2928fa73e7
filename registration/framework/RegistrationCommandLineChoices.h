#pragma once

#include <base/filter/Interpolators.h>

#include <system/CommandLine.h>

namespace plix
{

/// The choices that the registration command lines offer alike, with their texts, so that each program describes
/// them in the same words. Never instantiated.
class RegistrationCommandLineChoices
{
public:
  /// The similarity measure switches (--nmi 0, --mi 1, --cr 2, --rms 3 where offered, --msd 4, --ncc 5) into the
  /// current group.
  static void AddMetric( CommandLine& cl, int* const metric, const bool offerRootMeanSquares );

  /// The floating image interpolation switches (--nearest-neighbor, --linear, --cubic, --cosine-sinc,
  /// --partial-volume, --automatic) into the current group.
  static void AddFloatingInterpolation( CommandLine& cl, Interpolators::InterpolationEnum* const interpolation );
};

} // namespace plix
