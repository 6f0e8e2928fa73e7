// chanbend: nonrigid registration of multi-channel images, starting from the archive of an affine multi-channel
// registration.

#include <apps/Main.h>

#include <registration/framework/RegistrationCommandLineChoices.h>
#include <registration/multichannel/MultiChannelNonrigidRegistration.h>

#include <system/CommandLine.h>
#include <system/Console.h>
#include <system/LibraryErrorReport.h>

#include <string>

namespace
{

/// Values the registration cannot run with: a level of 0 gives no step size and a schedule of ln(0/0) levels.
bool
ChanbendCheckSettings( const plix::MultiChannelNonrigidRegistration::Settings& settings )
{
  // The conditions are evaluated while the table is built. They state what is valid, so a
  // floating-point NaN, for which each comparison is false, is refused like a zero or negative
  // value.
  const struct
  {
    bool m_Valid;
    const char* m_Message;
  } checks[] = {
    { settings.m_DownsampleFrom >= 1, "--downsample-from must be at least 1" },
    { settings.m_DownsampleTo >= 1, "--downsample-to must be at least 1" },
    { settings.m_GridSpacing > 0, "--grid-spacing must be larger than 0" },
    { settings.m_InitialStepSize > 0, "--initial-step-size must be larger than 0" },
    { settings.m_FinalStepSize > 0, "--final-step-size must be larger than 0" },
  };
  // The checks run in table order and stop at the first failure. With both a downsampling factor
  // of 0 and a grid spacing of 0, only the downsampling message appears.
  for ( const auto& check : checks )
    if ( !check.m_Valid )
      {
        plix::StdErr << "ERROR: " << check.m_Message << "\n";
        return false;
      }

  // A factor of 1 or more fixes every control point, so the run ends at once with the identity warp.
  plix::RegistrationCommandLineChoices::CheckAdaptiveFixThreshFactor( settings.m_AdaptiveFixEntropy ? "--adaptive-fix-thresh-factor-entropy"
                                                                                                    : "--adaptive-fix-thresh-factor",
                                                                      settings.m_AdaptiveFixThreshFactor );
  // These calls return nothing that is used here. The function runs outside both the parser's try
  // block and LibraryErrorReport::Run, so an exception from one of them would travel up to the
  // shared main.
  plix::RegistrationCommandLineChoices::CheckWeight( "--jacobian-constraint-weight", settings.m_JacobianConstraintWeight );
  plix::RegistrationCommandLineChoices::CheckStepSizes( "--initial-step-size", settings.m_InitialStepSize, "--final-step-size",
                                                        settings.m_FinalStepSize );
  return true;
}

} // namespace

// Works in three steps: parse into the settings, check them, then run. A failure in the first two
// ends with exit code 1 before the registration is entered, so a new check on option values
// belongs before the final call.
int
doMain( const int argc, const char* argv[] )
{
  using plix::CommandLine;
  typedef CommandLine::Key Key;

  // The parser gets the addresses of these fields and writes into them directly, so a field whose
  // option is not given keeps the default set by Settings. The object sits outside the try block
  // because the check and the run need it after the parser is gone.
  plix::MultiChannelNonrigidRegistration::Settings settings;
  try
    {
      CommandLine cl( CommandLine::PROPERTY_NO_XML );
      cl.SetProgramInfo( CommandLine::PROGRAM_TITLE, "Multi-channel nonrigid registration" );
      cl.SetProgramInfo(
          CommandLine::PROGRAM_DESCRIPTION,
          "Multi-channel nonrigid B-spline image registration using histogram-based or covariance-based joint entropy measures" );
      cl.SetProgramInfo( CommandLine::PROGRAM_SYNTAX, "chanbend [options] chanalignOutput" );
      cl.SetProgramInfo( CommandLine::PROGRAM_CATEGORY, "PLIX.Image Registration" );

      cl.AddOption( Key( 'o', "out-archive" ), &settings.m_OutputArchivePath, "Output archive path." );
      cl.AddOption( Key( 'd', "downsample-from" ), &settings.m_DownsampleFrom, "Initial downsampling factor." );
      cl.AddOption( Key( 'D', "downsample-to" ), &settings.m_DownsampleTo, "Final downsampling factor." );
      cl.AddOption( Key( "downsample-average" ), &settings.m_DownsampleAverage,
                    "Downsample using sliding-window averaging [default: off]" );
      cl.AddOption( Key( "smooth" ), &settings.m_SmoothSigmaFactor,
                    "Sigma of Gaussian smoothing kernel in multiples of template image pixel size [default: off]" );
      // This option and --grid-spacing-exact store into the same field, so there is one spacing.
      // Only the exact form also passes the flag m_ExactGridSpacing.
      cl.AddOption( Key( "grid-spacing" ), &settings.m_GridSpacing, "Initial control point grid spacing in mm." );
      cl.AddOption( Key( "grid-spacing-exact" ), &settings.m_GridSpacing, "Exact initial grid spacing, even if it doesn't match image FOV.",
                    &settings.m_ExactGridSpacing );
      cl.AddOption( Key( "refine-grid" ), &settings.m_RefineGrid, "Number of control point grid refinements." );
      cl.AddSwitch( Key( "delay-refine-grid" ), &settings.m_DelayRefineGrid, true,
                    "Delay control point grid refinement until after pixel refinement." );
      // Both threshold options share one factor. The entropy form below also passes
      // m_AdaptiveFixEntropy, which decides how the factor is read and which option name
      // ChanbendCheckSettings reports. This plain form does not touch the flag, so it does not
      // undo an entropy option given before it.
      cl.AddOption( Key( "adaptive-fix-thresh-factor" ), &settings.m_AdaptiveFixThreshFactor,
                    std::string( "Intensity threshold factor for adaptive parameter fixing. " )
                        + plix::RegistrationCommandLineChoices::AdaptiveFixThreshFactorRange + " [default: 0 -- no fixing]" );
      cl.AddOption( Key( "adaptive-fix-thresh-factor-entropy" ), &settings.m_AdaptiveFixThreshFactor,
                    std::string( "Entropy threshold factor for adaptive parameter fixing. " )
                        + plix::RegistrationCommandLineChoices::AdaptiveFixThreshFactorRange + " [default: 0 -- no fixing]",
                    &settings.m_AdaptiveFixEntropy );
      cl.AddSwitch( Key( "fix-warp-x" ), &settings.m_FixWarp[0], true, "Fix transformation (do not warp) in x-direction." );
      cl.AddSwitch( Key( "fix-warp-y" ), &settings.m_FixWarp[1], true, "Fix transformation (do not warp) in y-direction." );
      cl.AddSwitch( Key( "fix-warp-z" ), &settings.m_FixWarp[2], true, "Fix transformation (do not warp) in z-direction." );
      cl.AddOption( Key( "jacobian-constraint-weight" ), &settings.m_JacobianConstraintWeight,
                    "Weight for Jacobian volume preservation constraint" );
      // --histograms and --covariance write opposite values to the same flag, as --mi and --nmi do
      // below for theirs. When both of a pair are given, the one handled last decides.
      cl.AddSwitch( Key( 'H', "histograms" ), &settings.m_UseHistograms, true, "Use multi-dimensional histograms to compute entropies" );
      cl.AddSwitch( Key( 'C', "covariance" ), &settings.m_UseHistograms, false,
                    "Use covariance matrix determinants to compute entropies." );
      cl.AddSwitch( Key( 'c', "cubic" ), &settings.m_CubicInterpolation, true, "Use cubic interpolation [default: linear]" );
      cl.AddSwitch( Key( "mi" ), &settings.m_NormalizedMI, false, "Use standard mutual information metric" );
      cl.AddSwitch( Key( "nmi" ), &settings.m_NormalizedMI, true, "Use normalized mutual information metric" );
      cl.AddSwitch( Key( 'I', "intensity-correction" ), &settings.m_IntensityCorrection, true,
                    "Correct image intensities using local transformation Jacobian to preserve total signal" );
      cl.AddOption( Key( "initial-step-size" ), &settings.m_InitialStepSize, "Initial optimizer step size in pixels." );
      cl.AddOption( Key( "final-step-size" ), &settings.m_FinalStepSize, "Final optimizer step size in pixels." );
      cl.AddOption( Key( "delta-f-threshold" ), &settings.m_DeltaFThreshold,
                    "Optional threshold to terminate optimization (level) if relative change of target function drops below this value." );

      // A false result ends the program with exit code 1 and without a further message from here.
      if ( !cl.Parse( argc, argv ) )
        return 1;
      // The argument left after the options is the affine archive. It is fetched inside the try
      // block so that a CommandLine::Exception raised here is printed and turned into exit code 1,
      // just like a parse error.
      settings.m_InputArchivePath = cl.GetNext();
    }
  catch ( const CommandLine::Exception& ex )
    {
      plix::StdErr << ex;
      return 1;
    }

  // The settings are checked after parsing as a whole, because the step size check needs two of
  // them together and the threshold check needs the entropy flag.
  if ( !ChanbendCheckSettings( settings ) )
    return 1;

  // The run is allowed, but hours of registration without a result should not come as a surprise.
  if ( settings.m_OutputArchivePath.empty() )
    plix::StdErr << "INFO: no output archive was given (-o); the registration runs, but nothing will be written.\n";

  // The lambda returns 0 whenever the registration comes back without an exception, so a failure
  // inside it can reach the exit code only by being thrown.
  return plix::LibraryErrorReport::Run( [&] {
    plix::MultiChannelNonrigidRegistration::Run( settings );
    return 0;
  } );
}
