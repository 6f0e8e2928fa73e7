#pragma once

#include <base/filter/Interpolators.h>

#include <system/CommandLine.h>

#include <string>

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

  /// What the adaptive fixing of control points allows as its threshold factor, for the help of the options that
  /// set it.
  static const char* const AdaptiveFixThreshFactorRange;

  /// Ends the program (exit code 1, after an "ERROR: " line naming the option and the value) unless the adaptive
  /// fixing threshold factor lies in [0, 1): from 1 on every control point is fixed and nothing is registered, and
  /// a value that is no number fixes none at twice the cost.
  static void CheckAdaptiveFixThreshFactor( const std::string& option, const double factor );

  /// Ends the program likewise unless the axes that a deformation is restricted to are given as one or more of the
  /// letters x, y and z (either case): a text without them, or with another letter among them, would otherwise
  /// leave some or all of the deformation off without a word.
  static void CheckRestrictToAxes( const std::string& option, const char* const axes );
};

} // namespace plix
