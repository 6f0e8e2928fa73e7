/*
 * Sets up the switches that registration programs share and tests the values given for their
 * common options. The Add methods tie a group of switches to the caller's variable, so they belong
 * before parsing, and the other methods after it. A Check method returns silently for an
 * acceptable value and otherwise prints an error and throws ExitException. A Cap method never ends
 * the program: it returns the value to go on with, which the caller must use in place of the
 * requested one.
 */
#include <registration/framework/RegistrationCommandLineChoices.h>

#include <base/image/UniformVolume.h>
#include <base/xform/SplineWarpXform.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plix
{

// Also ends the error line of CheckAdaptiveFixThreshFactor, so it must agree with the comparison
// made there.
const char* const RegistrationCommandLineChoices::AdaptiveFixThreshFactorRange = "Must be >= 0.0 and < 1.0";

void
RegistrationCommandLineChoices::AddMetric( CommandLine& cl, int* const metric, const bool offerRootMeanSquares )
{
  typedef CommandLine::Key Key;
  const auto metricGroup
      = cl.AddEnum( "registration-metric", metric, "Registration metric for motion estimation by image-to-image registration." );
  metricGroup->AddSwitch( Key( "nmi" ), 0, "Normalized Mutual Information metric" );
  metricGroup->AddSwitch( Key( "mi" ), 1, "Standard Mutual Information metric" );
  metricGroup->AddSwitch( Key( "cr" ), 2, "Correlation Ratio metric" );
  // The numbers are fixed per metric: without this switch 3 stays unused, and the two that follow
  // keep 4 and 5.
  if ( offerRootMeanSquares )
    metricGroup->AddSwitch( Key( "rms" ), 3, "Root of Mean Squares metric (this is the square root of MSD)" );
  metricGroup->AddSwitch( Key( "msd" ), 4, "Mean Squared Difference metric" );
  metricGroup->AddSwitch( Key( "ncc" ), 5, "Normalized Cross Correlation metric" );
}

void
RegistrationCommandLineChoices::AddFloatingInterpolation( CommandLine& cl, Interpolators::InterpolationEnum* const interpolation )
{
  typedef CommandLine::Key Key;
  const auto interpolationGroup = cl.AddEnum( "interpolation", interpolation, "Interpolation method for floating image sampling:" );
  interpolationGroup->AddSwitch( Key( "nearest-neighbor" ), Interpolators::NEAREST_NEIGHBOR,
                                 "Nearest neighbor interpolation (for intensity and label data)" );
  interpolationGroup->AddSwitch( Key( "linear" ), Interpolators::LINEAR, "Trilinear interpolation" );
  interpolationGroup->AddSwitch( Key( "cubic" ), Interpolators::CUBIC, "Tricubic interpolation" );
  interpolationGroup->AddSwitch( Key( "cosine-sinc" ), Interpolators::COSINE_SINC,
                                 "Cosine-windowed sinc interpolation (most accurate but slowest)" );
  interpolationGroup->AddSwitch( Key( "partial-volume" ), Interpolators::PARTIALVOLUME, "Partial volume interpolation (for label data)" );
  interpolationGroup->AddSwitch(
      Key( "automatic" ), Interpolators::AUTOMATIC,
      "Select interpolation automatically based on data type: linear for grey-level data, nearest neighbor for label data." );
}

void
RegistrationCommandLineChoices::CheckAdaptiveFixThreshFactor( const std::string& option, const double factor )
{
  // Tests for the accepted range rather than for a violation, because NaN fails every comparison
  // and so reaches the error. 0 passes and 1 does not.
  if ( ( factor >= 0 ) && ( factor < 1 ) )
    return;
  StdErr << "ERROR: " << option << " value " << factor << " is invalid. " << AdaptiveFixThreshFactorRange << "\n";
  throw ExitException( 1 );
}

void
RegistrationCommandLineChoices::CheckRestrictToAxes( const std::string& option, const char* const axes )
{
  // A null pointer means that no restriction was given.
  if ( !axes )
    return;
  // strspn counts the leading axis letters, which equals the length only when there is no other
  // character: "xy" gives 2 of 2, "xa" 1 of 2. An empty text would match as 0 of 0, hence the
  // separate test for it. Repeated letters pass.
  if ( *axes && ( strspn( axes, "xyzXYZ" ) == strlen( axes ) ) )
    return;
  StdErr << "ERROR: " << option << " value '" << axes << "' is invalid. Must be one or more of the axis letters x, y and z\n";
  throw ExitException( 1 );
}

void
RegistrationCommandLineChoices::CheckWeight( const std::string& option, const double weight )
{
  // NaN already fails the comparison; isfinite is needed to refuse positive infinity.
  if ( ( weight >= 0 ) && std::isfinite( weight ) )
    return;
  StdErr << "ERROR: " << option << " value " << weight << " is invalid. Must be a finite number >= 0.0\n";
  throw ExitException( 1 );
}

void
RegistrationCommandLineChoices::CheckStepSizes( const std::string& largestOption, const double largest, const std::string& smallestOption,
                                                const double smallest, const bool largestDerived )
{
  // The negated comparisons let a NaN step pass unchecked, as they do a step of 0 or less. Equal
  // steps are accepted.
  if ( !( largest > 0 ) || !( smallest > 0 ) || ( smallest <= largest ) )
    return;
  StdErr << "ERROR: " << smallestOption << " value " << smallest << " is invalid. Must be at most ";
  if ( largestDerived )
    StdErr << largest << ", the largest step, which is derived from the control point spacing unless " << largestOption << " is given\n";
  else
    StdErr << "the " << largestOption << " value " << largest << "\n";
  throw ExitException( 1 );
}

double
RegistrationCommandLineChoices::CapGridSpacing( const std::string& option, const double spacing, const UniformVolume& reference )
{
  const double smallest = reference.GetMinDelta();
  // With voxels of 1 x 1 x 3 mm a spacing of 2 is kept, although it is finer than the voxels along
  // z, and one of 0.5 is raised to 1.
  if ( !( spacing > 0 ) || !std::isfinite( spacing ) || ( spacing >= smallest ) )
    return spacing;
  StdErr << "INFO: " << option << " value " << spacing
         << " would make the control point spacing finer than the reference image voxels; the spacing is raised to " << smallest << "\n";
  return smallest;
}

int
RegistrationCommandLineChoices::CapGridRefinements( const std::string& option, const int refinements, const SplineWarpXform& warp,
                                                    const UniformVolume& reference )
{
  // The axis with the most room decides: the largest ratio of control point spacing to voxel size
  // limits the refinements, even if the grid becomes finer than the voxels along the other axes.
  double coarsestRatio = 0;
  for ( int axis = 0; axis < 3; ++axis )
    coarsestRatio = std::max( coarsestRatio, warp.m_Spacing[axis] / reference.m_Delta[axis] );
  int maximum = 0;
  // ldexp gives 2 to the power maximum + 1, the divisor of the spacing after one more refinement.
  // A spacing of 40 over voxels of 5 has the ratio 8 and allows 3 refinements, as 8 >= 8 but 8 <
  // 16. Counting ends at the requested number.
  while ( ( maximum < refinements ) && ( coarsestRatio >= std::ldexp( 1.0, maximum + 1 ) ) )
    ++maximum;
  // A request of 0 or less never enters the loop and is returned unchanged here.
  if ( refinements <= maximum )
    return refinements;
  StdErr << "INFO: " << option << " value " << refinements
         << " would make the control point spacing finer than the reference image voxels; the number of refinements is cut to " << maximum
         << "\n";
  return maximum;
}

} // namespace plix
