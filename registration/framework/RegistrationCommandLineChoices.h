#pragma once

#include <base/filter/Interpolators.h>

#include <system/CommandLine.h>

#include <string>

namespace plix
{

class SplineWarpXform;
class UniformVolume;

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

  /// Ends the program likewise unless a regularisation weight is a finite number of at least 0: a negative weight
  /// rewards what its term penalises (volume change, bending, inconsistency; a negative inverse-consistency weight
  /// also switches the symmetric registration off without a word), and one that is no number leaves no value of
  /// the registration usable.
  static void CheckWeight( const std::string& option, const double weight );

  /// Ends the program likewise when the smallest optimiser step is larger than the largest, from which the search
  /// starts: it would end after its first step, coarser than asked. Steps of 0 or less are derived later and not
  /// checked; largestDerived names the largest step as derived from the control-point spacing, for the check
  /// after the derivation.
  static void CheckStepSizes( const std::string& largestOption, const double largest, const std::string& smallestOption,
                              const double smallest, const bool largestDerived = false );

  /// The control-point spacing for a new warp over the reference image: the requested one, or, when it is finer
  /// than the reference voxels along every axis (below their smallest size), that size, after an "INFO: " line
  /// naming the option: a finer grid adds no detail, only time and memory. A spacing that is no positive number is
  /// returned as it is, for the driver to refuse.
  static double CapGridSpacing( const std::string& option, const double spacing, const UniformVolume& reference );

  /// The number of refinements of the initial grid of the warp: the requested one, or the most that keep the
  /// spacing at least the reference voxel size along some axis, after an "INFO: " line naming the option. Each
  /// refinement halves the spacing and multiplies the control points by about eight.
  static int CapGridRefinements( const std::string& option, const int refinements, const SplineWarpXform& warp,
                                 const UniformVolume& reference );
};

} // namespace plix
