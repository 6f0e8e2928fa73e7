#include <registration/framework/RegistrationCommandLineChoices.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <cstring>

namespace plix
{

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
  if ( ( factor >= 0 ) && ( factor < 1 ) )
    return;
  StdErr << "ERROR: " << option << " value " << factor << " is invalid. " << AdaptiveFixThreshFactorRange << "\n";
  throw ExitException( 1 );
}

void
RegistrationCommandLineChoices::CheckRestrictToAxes( const std::string& option, const char* const axes )
{
  if ( !axes )
    return;
  if ( *axes && ( strspn( axes, "xyzXYZ" ) == strlen( axes ) ) )
    return;
  StdErr << "ERROR: " << option << " value '" << axes << "' is invalid. Must be one or more of the axis letters x, y and z\n";
  throw ExitException( 1 );
}

} // namespace plix
