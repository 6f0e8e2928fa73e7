// cohortfit: nonrigid groupwise registration of a population of images onto a common template, starting from the
// archive of an affine groupwise registration.

#include <apps/Main.h>

#include <registration/framework/BestDirectionOptimizer.h>
#include <registration/framework/OutputPathCheck.h>
#include <registration/framework/RegistrationCommandLineChoices.h>
#include <registration/framework/RegistrationImageCheck.h>
#include <registration/groupwise/GroupwiseRegistrationArchive.h>
#include <registration/groupwise/GroupwiseRegistrationOutput.h>
#include <registration/groupwise/SplineWarpCongealingFunctional.h>
#include <registration/groupwise/SplineWarpGroupwiseRegistrationRMIFunctional.h>

#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamStudyList.h>
#include <io/image/VolumeIO.h>

#include <base/numerics/TypedArrayFunctionHistogramMatching.h>

#include <system/CommandLine.h>
#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/ExitException.h>
#include <system/LibraryErrorReport.h>
#include <system/Timers.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

// The variables from here to the fixed settings are filled by ParseCommandLine through their
// addresses and only read afterwards. The initial values are the defaults of the options.
bool OptimizeRMI = false;

// A null path keeps the template grid that the input archive supplies. A given path replaces it in
// Run.
const char* PreDefinedTemplatePath = nullptr;
// When false, a template file contributes only its grid; when true, its pixels take part in the
// registration and serve as the reference for histogram matching.
bool UseTemplateData = false;

// The two factors may be given in either order, since RunStages sorts them before it builds its
// levels.
int DownsampleFrom = 4;
int DownsampleTo = 1;
// Zero and negative values mean that no sampling is requested.
float SamplingDensity = -1;

const char* OutputRootDirectory = nullptr;
const char* OutputArchive = "groupwise.xforms";
// A null pointer stands for no average image. The path check, the studylist template name and the
// writer call all take it from this variable.
const char* AverageImagePath = "average.nii";
plix::Interpolators::InterpolationEnum AverageImageInterpolation = plix::Interpolators::LINEAR;

// The value alone cannot show whether the option was used, because 0 is itself a valid background
// bin. The separate flag carries that information.
unsigned char UserBackgroundValue = 0;
bool UserBackgroundFlag = false;
unsigned int NumberOfHistogramBins = 0;
bool UseNumberOfHistogramBins = false;
bool CropImageHistograms = false;
bool HistogramMatching = false;
bool RepeatHistogramMatching = false;
double SmoothSigmaFactorPixel = 0;
bool UseSmoothSigmaFactorPixel = false;
double SmoothSigmaFactorControlPointSpacing = 0;
bool UseSmoothSigmaFactorControlPointSpacing = false;

// This is the spacing of the first stage, before any refinement. Each refinement halves it, so 40
// with two refinements ends at 10.
double GridSpacing = 40;
bool GridSpacingExact = true;
int RefineTransformationGrid = 0;

// Set by --zero-sum and also by --zero-sum-first-n, which therefore needs no second switch to take
// effect.
bool ForceZeroSum = false;
bool ForceZeroSumNoAffine = false;
unsigned int NormalGroupFirstN = 0;
unsigned int ForceZeroSumFirstN = 0;
// Accepted for compatibility of command lines; no metric of this program has such a constraint.
float JacobianConstraintWeight = 0;
float BendingEnergyWeight = 0;

// Exploration and accuracy are in pixels of the current stage's template grid. RunStages
// multiplies them by the smallest pixel size, so the same numbers mean larger steps on coarser
// grids.
double Exploration = 0.25;
double Accuracy = 0.01;
double OptimizerStepFactor = 0.5;
double OptimizerDeltaFThreshold = 0;
const bool OptimizerAggressive = true;
const int OptimizerRepeatLevel = 2;
float PartialGradientThreshold = 0;
bool DeactivateUninformative = true;
const char* DisableControlPointsMaskPath = nullptr;
bool DisableOptimization = false;

/// Fixed settings without an option.
const char* const OutputStudyListIndividual = "pairs";
const size_t HistogramMatchingBins = 1024;
const int ProbabilisticSampleUpdatesAfter = 10;
// The refusal in ReadInputArchive spells this number out in its text, so the two have to be
// changed together.
const size_t MaximumNumberOfImages = 255;

// The common base of both metrics. Run picks the RMI or the congealing class once, and the other
// functions work through this type without knowing which it is.
typedef plix::GroupwiseRegistrationFunctionalXformTemplate<plix::SplineWarpXform> FunctionalType;

/// Declares the options and parses the arguments; returns the archive path.
std::string
ParseCommandLine( const int argc, const char* argv[] )
{
  using Key = plix::CommandLine::Key;
  // Each option is bound to one of the variables above, so parsing has no result other than those
  // variables and the returned archive path.
  plix::CommandLine cl( plix::CommandLine::PROPERTY_NO_XML );
  cl.SetProgramInfo( plix::CommandLine::PROGRAM_TITLE, "Nonrigid population registration" );
  cl.SetProgramInfo( plix::CommandLine::PROGRAM_DESCRIPTION,
                     "This tool nonrigidly registers a population of input images simultaneously, without a template, using either the "
                     "'congealing' algorithm or a groupwise similarity measure based on a continuous approximation of mutual information "
                     "('RMI')." );
  cl.SetProgramInfo( plix::CommandLine::PROGRAM_CATEGORY, "PLIX.Image Registration" );
  cl.SetProgramInfo( plix::CommandLine::PROGRAM_SYNTAX, "cohortfit [options] affineGroupRegistration" );

  cl.BeginGroup( "Metric", "Registration Metric Options" );
  // Both metric switches write the same variable, so the one handled last wins. Without either,
  // congealing is used.
  cl.AddSwitch( Key( "rmi" ), &OptimizeRMI, true, "Use the RMI (a.k.a. regional mutual information) metric to drive the registration." );
  cl.AddSwitch( Key( "congeal" ), &OptimizeRMI, false,
                "Use the congealing algorithm using pixelwise stack entropies to drive the registration." );
  cl.EndGroup();

  cl.BeginGroup( "Template", "Template Image Options" );
  // --template and --template-with-data share the path and differ only in the flag that the second
  // one passes.
  cl.AddOption( Key( 't', "template" ), &PreDefinedTemplatePath, "Override template image with given file." );
  cl.AddOption( Key( 'T', "template-with-data" ), &PreDefinedTemplatePath, "Use user-supplied template image's pixel data in registration",
                &UseTemplateData );
  cl.EndGroup();

  cl.BeginGroup( "Multiresolution", "Multiresolution Parameters" );
  cl.AddOption( Key( 'd', "downsample-from" ), &DownsampleFrom, "Initial downsampling factor." );
  cl.AddOption( Key( 'D', "downsample-to" ), &DownsampleTo, "Final downsampling factor." );
  cl.AddOption( Key( 's', "sampling-density" ), &SamplingDensity, "Probabilistic sampling density [default: off]." );
  cl.EndGroup();

  cl.BeginGroup( "Output", "Output Options" );
  cl.AddOption( Key( 'O', "output-root" ), &OutputRootDirectory, "Root directory for all output files." );
  cl.AddOption( Key( 'o', "output" ), &OutputArchive, "Output filename for groupwise registration archive." );
  cl.AddOption( Key( "output-average" ), &AverageImagePath,
                "Output filename for registered average image. NIfTI images are written gzip-compressed, with \".gz\" appended to the "
                "name, unless PLIX_WRITE_UNCOMPRESSED is set; the studylists name the file written." );
  // Stores a null pointer over the default file name. The cast gives the value the variable's own
  // type, const char*.
  cl.AddSwitch( Key( "no-output-average" ), &AverageImagePath, static_cast<const char*>( nullptr ), "Do not write average image." );
  cl.AddSwitch( Key( "average-cubic" ), &AverageImageInterpolation, plix::Interpolators::CUBIC,
                "Use cubic interpolation for average image (default: linear)" );
  cl.EndGroup();

  cl.BeginGroup( "Image", "Image Options and Operations" );
  cl.AddOption( Key( 'B', "force-background" ), &UserBackgroundValue, "Force background pixels (outside FOV) to given (bin) value.",
                &UserBackgroundFlag );
  cl.AddOption( Key( 'H', "histogram-bins" ), &NumberOfHistogramBins, "Set number of histogram bins for entropy evaluation.",
                &UseNumberOfHistogramBins );
  cl.AddSwitch( Key( "crop-histograms" ), &CropImageHistograms, true, "Crop image histograms to make better use of histogram bins." );
  cl.AddSwitch( Key( "match-histograms" ), &HistogramMatching, true,
                "Match all image histograms to template data (or first image, if no template image is given)" );
  cl.AddSwitch( Key( "repeat-match-histograms" ), &RepeatHistogramMatching, true,
                "Frequently repeat histogram-based intensity matching to account for changing volume proportions." );
  cl.AddOption( Key( "smooth-pixels" ), &SmoothSigmaFactorPixel,
                "Sigma of Gaussian smoothing kernel in multiples of template image pixel size", &UseSmoothSigmaFactorPixel );
  cl.AddOption( Key( "smooth-cps" ), &SmoothSigmaFactorControlPointSpacing,
                "Sigma of Gaussian smoothing kernel in multiples of control point delta", &UseSmoothSigmaFactorControlPointSpacing );
  cl.EndGroup();

  cl.BeginGroup( "Transformation", "Transformation Parameters" );
  cl.AddOption( Key( "grid-spacing" ), &GridSpacing, "Control point grid spacing." );
  cl.AddSwitch( Key( "grid-spacing-fit" ), &GridSpacingExact, false, "Use grid spacing that fits volume FOV" );
  cl.AddOption( Key( 'r', "refine-grid" ), &RefineTransformationGrid, "Number of times to refine transformation grid." );
  cl.EndGroup();

  cl.BeginGroup( "Constraints", "Transformation Constraint Options" );
  cl.AddSwitch( Key( 'z', "zero-sum" ), &ForceZeroSum, true, "Enforce zero-sum computation." );
  cl.AddSwitch( Key( "zero-sum-no-affine" ), &ForceZeroSumNoAffine, true, "Enforce zero-sum computation EXCLUDING affine components." );
  cl.AddOption( Key( 'N', "normal-group-first-n" ), &NormalGroupFirstN,
                "First N images are from the normal group and should be registered unbiased." );
  // Passing ForceZeroSum as the flag makes the group size imply the constraint: -Z 5 behaves like
  // -z with a group of five.
  cl.AddOption( Key( 'Z', "zero-sum-first-n" ), &ForceZeroSumFirstN, "Enforce zero-sum computation for first N images.", &ForceZeroSum );
  cl.AddOption( Key( 'J', "jacobian-weight" ), &JacobianConstraintWeight,
                "Weight for Jacobian volume preservation constraint [default: off]" );
  cl.AddOption( Key( 'E', "bending-energy-weight" ), &BendingEnergyWeight,
                "Weight for grid bending energy regularization constraint [default: off]" );
  cl.EndGroup();

  cl.BeginGroup( "Optimization", "Optimization Parameters" );
  cl.AddOption( Key( 'e', "exploration" ), &Exploration, "Exploration of optimization in pixels" );
  cl.AddOption( Key( 'a', "accuracy" ), &Accuracy, "Accuracy of optimization in pixels" );
  cl.AddOption( Key( 'S', "step-factor" ), &OptimizerStepFactor, "Step factor for successive optimization passes" );
  cl.AddOption( Key( "delta-f-threshold" ), &OptimizerDeltaFThreshold,
                "Optional threshold to terminate optimization (level) if relative change of target function drops below this value." );
  cl.AddOption( Key( 'p', "partial-gradient-thresh" ), &PartialGradientThreshold,
                "Threshold factor for partial gradient zeroing [<0 turn off]" );
  cl.AddSwitch( Key( "activate-uninformative" ), &DeactivateUninformative, false, "Activate potentially uninformative control points" );
  cl.AddOption( Key( "disable-cp-mask" ), &DisableControlPointsMaskPath,
                "Path to mask image (matching template grid) defining areas in which control points should be disabled. This guarantees "
                "that mask foreground areas remain undeformed." );
  cl.AddSwitch( Key( "disable-optimization" ), &DisableOptimization, true, "Disable optimization and output initial configuration." );
  cl.EndGroup();

  try
    {
      // The return value is the archive path, so failure cannot be signalled through it. It is
      // reported as an ExitException instead, which the shared main turns into exit code 1.
      if ( !cl.Parse( argc, argv ) )
        throw plix::ExitException( 1 );
      return cl.GetNext();
    }
  catch ( const plix::CommandLine::Exception& ex )
    {
      plix::StdErr << ex << "\n";
      throw plix::ExitException( 1 );
    }
}

// Leaves by exception and not by exit(), so objects on the stack are destroyed on the way to main.
// The noreturn attribute lets callers use it as the last statement of a branch.
[[noreturn]] void
Refuse( const std::string& message )
{
  plix::StdErr << "ERROR: " << message << "\n";
  throw plix::ExitException( 1 );
}

/// Settings that cannot run are refused before any image is read: sampled evaluation, which neither B-spline
/// metric has; bins beyond what prepared bytes hold; factors and steps without which the stage loop or the
/// optimiser's step sequence never ends.
void
CheckSettings()
{
  // Only values strictly between 0 and 1 are refused: 0.3 stops the run, while the default of -1
  // passes.
  if ( ( SamplingDensity > 0 ) && ( SamplingDensity < 1 ) )
    Refuse( "probabilistic sampling (--sampling-density " + std::to_string( SamplingDensity )
            + ") is not available for nonrigid groupwise registration" );

  // The limit depends on the metric, so it can be tested only after all options are parsed. For
  // example, 200 bins are accepted with --rmi and refused with congealing. A count that was not
  // given is not tested.
  const unsigned int maximumBins = OptimizeRMI ? 255 : 170;
  if ( UseNumberOfHistogramBins && ( ( NumberOfHistogramBins < 2 ) || ( NumberOfHistogramBins > maximumBins ) ) )
    Refuse( "number of histogram bins must be from 2 to " + std::to_string( maximumBins ) + " with this metric, not "
            + std::to_string( NumberOfHistogramBins ) );

  // The background bin is compared with the count that will apply: the user's, or else 255 for RMI
  // and 64 for congealing. With congealing and no -H, bin 63 passes and bin 64 is refused.
  const unsigned int bins = UseNumberOfHistogramBins ? NumberOfHistogramBins : ( OptimizeRMI ? 255 : 64 );
  if ( UserBackgroundFlag && ( UserBackgroundValue >= bins ) )
    Refuse( "background bin " + std::to_string( UserBackgroundValue ) + " must be below the number of histogram bins, "
            + std::to_string( bins ) );

  // Zero is allowed and means the same as 1, no downsampling, in DownsampledMinDelta. Negative
  // factors are excluded because RunStages uses -1 as the level that follows 0 to end its loop.
  if ( ( DownsampleFrom < 0 ) || ( DownsampleTo < 0 ) )
    Refuse( "downsampling factors must be 0 or larger, not " + std::to_string( DownsampleFrom ) + " and "
            + std::to_string( DownsampleTo ) );

  // The negated comparisons also refuse NaN, which would slip through a test written as "<= 0 or
  // >= 1". A factor of exactly 1 is refused because multiplying by it never shrinks a step.
  if ( !( OptimizerStepFactor > 0 ) || !( OptimizerStepFactor < 1 ) )
    Refuse( "optimizer step factor must lie between 0 and 1, not " + std::to_string( OptimizerStepFactor ) );

  // NaN fails the negated comparisons, as above. Infinity passes them, which is why exploration
  // and grid spacing have a finiteness test as well.
  if ( !( Exploration > 0 ) || !( Accuracy > 0 ) || !( GridSpacing > 0 ) || !std::isfinite( Exploration ) || !std::isfinite( GridSpacing ) )
    Refuse( "exploration, accuracy and grid spacing must be larger than 0, not " + std::to_string( Exploration ) + ", "
            + std::to_string( Accuracy ) + " and " + std::to_string( GridSpacing ) );
  plix::RegistrationCommandLineChoices::CheckStepSizes( "--exploration", Exploration, "--accuracy", Accuracy );
}

// Hands the options over before ReadInputArchive runs, so they are already in force when the
// archive is streamed into the functional. Bins and background are set only if given, which leaves
// the functional's own defaults alone otherwise.
void
ConfigureFunctional( FunctionalType& functional )
{
  // Histogram matching changes the pixel values in memory. An image freed and read again from its
  // file would lose that change, so rereading is switched off when matching is on.
  functional.SetFreeAndRereadImages( !HistogramMatching );
  functional.SetForceZeroSumFirstN( ForceZeroSumFirstN );
  // The variant without affine components is a form of the zero-sum constraint, so asking for it
  // switches the constraint on even without --zero-sum.
  functional.SetForceZeroSum( ForceZeroSum || ForceZeroSumNoAffine );
  functional.SetForceZeroSumNoAffine( ForceZeroSumNoAffine );
  functional.SetCropImageHistograms( CropImageHistograms );
  if ( UserBackgroundFlag )
    functional.SetUserBackgroundValue( UserBackgroundValue );
  if ( UseNumberOfHistogramBins )
    functional.SetNumberOfHistogramBins( NumberOfHistogramBins );
  // The mode is on only for a threshold above 0. The default of 0 and negative values both leave
  // it off.
  functional.SetPartialGradientMode( PartialGradientThreshold > 0, PartialGradientThreshold );
  functional.SetDeactivateUninformativeMode( DeactivateUninformative );
}

// Loads the grid, images and transformations into the functional and then makes the checks that
// need the image count. It either returns with a template grid and 1 to 255 target images or
// throws ExitException.
void
ReadInputArchive( FunctionalType& functional, const std::string& archivePath )
{
  plix::ClassStreamInput stream( archivePath );
  if ( !stream.IsValid() )
    {
      plix::StdErr << "Input archive " << archivePath << " could not be opened for reading.\n";
      throw plix::ExitException( 1 );
    }
  stream >> functional;
  stream.Close();

  // The reader has said what is missing.
  if ( !functional.GetTemplateGrid() )
    throw plix::ExitException( 1 );
  if ( !functional.GetNumberOfTargetImages() )
    Refuse( "input archive " + archivePath + " names no target images" );

  if ( functional.GetNumberOfTargetImages() > MaximumNumberOfImages )
    {
      plix::StdErr << "ERROR: no more than 255 images are supported.\n";
      throw plix::ExitException( 1 );
    }

  // Group sizes can be judged only now that the count is known. A group may equal the whole
  // population: with 10 images, -N 10 is accepted and -N 11 is refused.
  const size_t images = functional.GetNumberOfTargetImages();
  if ( ( NormalGroupFirstN > images ) || ( ForceZeroSumFirstN > images ) )
    Refuse( "normal group (" + std::to_string( NormalGroupFirstN ) + ") and zero-sum group (" + std::to_string( ForceZeroSumFirstN )
            + ") cannot be larger than the number of images, " + std::to_string( images ) );
}

/// The mask of --disable-cp-mask, which must lie on the template grid: on another grid it would be read at
/// other places than meant, and a coarser one disables every control point.
plix::UniformVolume::SmartPtr
ReadDisableControlPointsMask( const plix::UniformVolume& templateGrid )
{
  // The caller passes the full-resolution template grid, after any template option has replaced
  // the one from the archive. The mask is therefore compared with the grid that the registration
  // starts from, not with a downsampled one.
  const plix::UniformVolume::SmartPtr mask = plix::VolumeIO::Read( DisableControlPointsMaskPath );
  // Spacings may differ by rounding. The tolerance is relative to the largest pixel size: with 2
  // mm pixels, a difference of up to 0.00002 mm on an axis is accepted.
  const bool sameSpacing = ( mask->Deltas() - templateGrid.Deltas() ).MaxAbsValue() <= 1e-5 * templateGrid.GetMaxDelta();
  // The qualified name calls the DataGrid version of the comparison whatever the class of the
  // mask. Spacing is tested separately next to it, with its own tolerance.
  if ( !mask->DataGrid::GridMatches( templateGrid ) || !sameSpacing )
    {
      plix::StdErr.printf( "ERROR: --disable-cp-mask %s has %lld x %lld x %lld voxels of %g x %g x %g mm; the mask must match the template "
                           "grid of %lld x %lld x %lld voxels of %g x %g x %g mm\n",
                           DisableControlPointsMaskPath, mask->GetDims()[0], mask->GetDims()[1], mask->GetDims()[2], mask->Deltas()[0],
                           mask->Deltas()[1], mask->Deltas()[2], templateGrid.GetDims()[0], templateGrid.GetDims()[1],
                           templateGrid.GetDims()[2], templateGrid.Deltas()[0], templateGrid.Deltas()[1], templateGrid.Deltas()[2] );
      throw plix::ExitException( 1 );
    }
  return mask;
}

/// Matches every target to the template data, or targets 1, 2, ... to target 0 when there are none.
void
MatchHistograms( const plix::UniformVolume::SmartPtr& templateGrid, const FunctionalType::ImageVectorType& targets )
{
  // The reference stays null when neither the template nor target 0 has pixel data, and the
  // function then returns without changing anything.
  plix::TypedArray::SmartPtr referenceData;
  size_t first = 0;
  if ( UseTemplateData && templateGrid->GetData() )
    referenceData = templateGrid->GetData();
  else if ( !targets.empty() && targets[0]->GetData() )
    {
      referenceData = targets[0]->GetData();
      // Target 0 is its own reference here and is skipped. With four images and no template data,
      // targets 1, 2 and 3 are changed. With template data, all four are.
      first = 1;
    }
  if ( !referenceData )
    return;

  for ( size_t idx = first; idx < targets.size(); ++idx )
    {
      const plix::TypedArray::SmartPtr data = targets[idx]->GetData();
      // The mapping is built completely from the two arrays before it is applied, then written
      // back into the target's own array. The images in the vector are changed in place, so Run
      // must call this before the stages use them.
      data->ApplyFunctionObject( plix::TypedArrayFunctionHistogramMatching( *data, *referenceData, HistogramMatchingBins ) );
    }
}

/// The smallest pixel size of the template downsampled by the factor, as the functional will make it.
double
DownsampledMinDelta( const plix::UniformVolume& templateGrid, const int downsample )
{
  // Factors 0 and 1 both leave the grid as it is, so no copy is made for them.
  if ( downsample <= 1 )
    return templateGrid.GetMinDelta();
  // Works on a clone, so the caller's grid is not altered. The smart pointer takes over the
  // downsampled volume and releases it on return.
  const plix::UniformVolume::SmartPtr downsampled( templateGrid.CloneGrid()->GetDownsampledAndAveraged( downsample, true ) );
  return downsampled->GetMinDelta();
}

// The vector is both start and result: the optimiser begins at its values and leaves its answer in
// it. A second call with the same vector continues from where the first one ended.
void
Optimize( FunctionalType::SmartPtr& functional, plix::Optimizer& optimizer, plix::Functional::ParameterVectorType& v,
          const double exploration, const double accuracy )
{
  optimizer.Optimize( v, exploration, accuracy );
  // The optimiser leaves the functional at its last trial point, not at the best one.
  functional->SetParamVector( v );
}

// Goes from coarse to fine in both image resolution and control point grid. Each pass refines if
// due, reads the parameters, sets smoothing, template and storage, and only then optimises,
// because each of these steps builds on the ones before.
void
RunStages( FunctionalType::SmartPtr& functional, const plix::UniformVolume::SmartPtr& templateGrid,
           const FunctionalType::ImageVectorType& targets, const double finalSpacing, const int refinements )
{
  const int levelFrom = std::max( DownsampleFrom, DownsampleTo );
  const int levelTo = std::min( DownsampleFrom, DownsampleTo );

  plix::Functional::ParameterVectorType v;
  int remaining = refinements;
  // The level is halved per pass, and the loop goes on past levelTo while refinements remain. From
  // 4 to 1 with 3 refinements, the levels are 4, 2, 1 and 0, the last three each starting with a
  // refinement. Without refinements they are 4, 2 and 1. Level 0 is followed by -1, because
  // halving 0 would give 0 forever.
  for ( int level = levelFrom; ( level >= levelTo ) || ( remaining > 0 ); level = level ? level / 2 : -1 )
    {
      // The first stage keeps the initial control point grid, and each later one refines at most
      // once, so n refinements need at least n + 1 stages.
      if ( ( remaining > 0 ) && ( level != levelFrom ) )
        {
          functional->RefineTransformationGrids();
          --remaining;
        }
      // Read after the refinement, because a finer control point grid has more parameters and the
      // vector of the previous stage would no longer fit.
      functional->GetParamVector( v );

      // Smoothing is set before the template so that this stage's images are prepared with it; the functional
      // takes sigma in template pixels.
      const int downsample = std::max( levelTo, level );
      // If both smoothing options are given, the one in pixels takes precedence and the control
      // point one is ignored.
      if ( UseSmoothSigmaFactorPixel )
        {
          functional->SetGaussianSmoothImagesSigma( SmoothSigmaFactorPixel );
          // Hands over the original images again at each stage, so this stage's smoothing starts
          // from them and does not pile up on that of an earlier stage.
          functional->SetTargetImages( targets );
        }
      else if ( UseSmoothSigmaFactorControlPointSpacing )
        {
          // The spacing of the current control point grid, worked back from the final one. With a
          // final spacing of 10 and two refinements it is 40 at first, then 20, then 10 as
          // remaining falls to 0.
          const double spacing = finalSpacing * std::pow( 2.0, remaining );
          // Dividing by the pixel size turns a length into template pixels. A factor of 0.5 at
          // spacing 40 with 4 mm pixels gives a sigma of 5 pixels. The size is computed separately
          // because the functional still holds the previous stage's grid here.
          functional->SetGaussianSmoothImagesSigma( SmoothSigmaFactorControlPointSpacing * spacing
                                                    / DownsampledMinDelta( *templateGrid, downsample ) );
          functional->SetTargetImages( targets );
        }

      // Starts from the full-resolution template each time. Downsampling the functional's current
      // grid instead would multiply the factors of successive stages.
      functional->SetTemplateGrid( templateGrid, downsample, UseTemplateData );
      // Fetched again after the call above, so that delta is the pixel size of this stage and not
      // of the original template.
      const plix::UniformVolume::SmartPtr grid = functional->GetTemplateGrid();
      const double delta = grid->GetMinDelta();
      plix::DebugOutput( 1 ).GetStream().printf( "Template grid is %d x %d x %d pixels of size %f x %f x %f\n",
                                                 static_cast<int>( grid->GetDims()[0] ), static_cast<int>( grid->GetDims()[1] ),
                                                 static_cast<int>( grid->GetDims()[2] ), grid->Deltas()[0], grid->Deltas()[1],
                                                 grid->Deltas()[2] );

      if ( SamplingDensity > 0 )
        {
          functional->SetProbabilisticSampleDensity( SamplingDensity );
          functional->SetProbabilisticSampleUpdatesAfter( ProbabilisticSampleUpdatesAfter );
        }
      // Follows the refinement and the new template grid in every stage, since both change the
      // sizes that the functional has to work with.
      functional->AllocateStorage();

      // A new optimiser is made for each stage, so none of its state carries over to a functional
      // whose parameter count may have changed.
      plix::BestDirectionOptimizer optimizer( OptimizerStepFactor, 0.1 );
      optimizer.SetAggressiveMode( OptimizerAggressive );
      optimizer.SetRepeatLevelCount( OptimizerRepeatLevel );
      optimizer.SetDeltaFThreshold( OptimizerDeltaFThreshold );
      optimizer.SetFunctional( functional );

      const double exploration = Exploration * delta;
      double accuracy = Accuracy * delta;
      // Stages before the last stop early, at no less than a quarter of the exploration. With the
      // defaults and 4 mm pixels, exploration is 1 mm and accuracy rises from 0.04 to 0.25 mm. The
      // last stage, with no refinement left, keeps the full accuracy.
      if ( ( level > levelTo ) || ( remaining > 0 ) )
        accuracy = std::max( accuracy, 0.25 * exploration );

      // Without a normal group, one optimisation moves all transformations together. With one,
      // each stage runs twice on the same vector.
      if ( !NormalGroupFirstN )
        Optimize( functional, optimizer, v, exploration, accuracy );
      else
        {
          const size_t images = functional->GetNumberOfTargetImages();
          plix::StdErr << "Running normal subgroup...\n";
          functional->SetForceZeroSum( ForceZeroSum );
          // The first pass sees and moves only images 0 to N-1, so the rest of the population
          // cannot influence the alignment of the normal group.
          functional->SetActiveImagesFromTo( 0, NormalGroupFirstN );
          functional->SetActiveXformsFromTo( 0, NormalGroupFirstN );
          Optimize( functional, optimizer, v, exploration, accuracy );

          plix::StdErr << "Running diseased subgroup...\n";
          functional->SetForceZeroSum( false );
          // In the second pass all images enter the metric, but only the transformations from N on
          // may move. The normal group thus acts as a fixed reference. The zero-sum constraint is
          // off here because it would tie the moving images to a common mean.
          functional->SetActiveImagesFromTo( 0, images );
          functional->SetActiveXformsFromTo( NormalGroupFirstN, images );
          Optimize( functional, optimizer, v, exploration, accuracy );
        }
    }
}

/// Every output below the output root, checked before the registration; the studylist directories are named by
/// no option of their own.
void
CheckOutputPaths( const plix::GroupwiseRegistrationOutput& output, const size_t numberOfImages )
{
  using plix::OutputPathCheck;
  // The paths come from the same output object that later writes the files, so its root directory
  // must be set before this is called. Otherwise other paths would be checked than are written.
  std::vector<OutputPathCheck::Output> outputs;
  if ( OutputArchive )
    outputs.push_back( { "--output", output.GetOutputPath( OutputArchive ), OutputPathCheck::KIND_GZIP_ARCHIVE } );
  // There is one directory per target image, named by its index through the same function that the
  // output class offers for studylist names.
  for ( size_t idx = 0; idx < numberOfImages; ++idx )
    outputs.push_back( { "studylist",
                         output.GetOutputPath( std::string( OutputStudyListIndividual ) + "/"
                                               + plix::GroupwiseRegistrationOutput::GetStudyListName( idx ) ),
                         OutputPathCheck::KIND_DIRECTORY, false, plix::ClassStreamStudyList::GetFileNames() } );
  if ( AverageImagePath )
    outputs.push_back( { "--output-average", output.GetImageOutputPath( AverageImagePath ), OutputPathCheck::KIND_IMAGE } );
  OutputPathCheck::Require( outputs );
}

/// The file of the average image, as the image writer names it (compressed with ".gz" appended, unless switched
/// off, or the header of a pair), which the studylists name as their template, so that whoever follows them finds
/// it; empty without an average image.
std::string
GetAverageImageFile()
{
  // One image may be written as more than one file. The first path in the list is the one to be
  // named as the template.
  const std::vector<std::string> files
      = AverageImagePath ? plix::VolumeIO::GetWrittenFilePaths( AverageImagePath ) : std::vector<std::string>();
  return files.empty() ? std::string() : files.front();
}

int
Run( const int argc, const char* argv[] )
{
  const std::string archivePath = ParseCommandLine( argc, argv );
  // Placed before the functional is created, so a bad option costs no time for reading images.
  CheckSettings();

  FunctionalType::SmartPtr functional;
  if ( OptimizeRMI )
    functional = FunctionalType::SmartPtr( new plix::SplineWarpGroupwiseRegistrationRMIFunctional );
  else
    functional = FunctionalType::SmartPtr( new plix::SplineWarpCongealingFunctional );
  ConfigureFunctional( *functional );

  ReadInputArchive( *functional, archivePath );

  // Comes after the archive has been read, because the archive brings its own template grid, which
  // this one has to replace.
  if ( PreDefinedTemplatePath )
    {
      // Pixels are read only when they will be used. The check matches: the full image is tested
      // in one case, just the grid in the other.
      const plix::UniformVolume::SmartPtr templateImage = UseTemplateData ? plix::VolumeIO::ReadOriented( PreDefinedTemplatePath )
                                                                          : plix::VolumeIO::ReadGridOriented( PreDefinedTemplatePath );
      const std::string name = std::string( "template image " ) + PreDefinedTemplatePath;
      if ( UseTemplateData )
        plix::RegistrationImageCheck::RequireUsable( *templateImage, name );
      else
        plix::RegistrationImageCheck::RequireUsableGrid( *templateImage, name );
      functional->SetTemplateGrid( templateImage, 0, false );
    }

  // The full-resolution images and grid are kept here, because the stages replace the functional's
  // template with downsampled ones. They serve as the source for every stage and are put back
  // before output.
  const FunctionalType::ImageVectorType targets = functional->GetOriginalTargetImages();
  const plix::UniformVolume::SmartPtr templateGrid = functional->GetTemplateGrid();

  if ( HistogramMatching )
    MatchHistograms( templateGrid, targets );

  // Needs the final choice of template grid, so it follows the template option. The control point
  // grid starts at the unrefined spacing; finer ones are made stage by stage.
  functional->InitializeXforms( GridSpacing, GridSpacingExact );
  functional->SetRepeatIntensityHistogramMatching( RepeatHistogramMatching );

  // A negative count is treated as none, which keeps the power of two below at 1 or more.
  const int refinements = std::max( 0, RefineTransformationGrid );
  const double finalSpacing = GridSpacing / std::pow( 2.0, refinements );

  if ( DisableControlPointsMaskPath )
    functional->SetDisableControlPointsMask( ReadDisableControlPointsMask( *templateGrid ) );

  plix::GroupwiseRegistrationOutput output;
  output.SetOutputRootDirectory( OutputRootDirectory );
  // Needs the image count from the archive, because each image has a studylist directory of its
  // own.
  CheckOutputPaths( output, functional->GetNumberOfTargetImages() );

  const double timeStart = plix::Timers::GetTimeProcess();
  // With --disable-optimization the stages are skipped entirely, refinements included, and the
  // initial transformations go straight to the output steps.
  if ( !DisableOptimization )
    RunStages( functional, templateGrid, targets, finalSpacing, refinements );
  plix::StdErr.printf( "Process CPU time [s]: %f\n", plix::Timers::GetTimeProcess() - timeStart );

  // Returns to the original images and the full-resolution template, so the average image is made
  // on that grid even when --downsample-to left the last stage on a coarser one.
  functional->SetTargetImages( targets );
  functional->SetTemplateGrid( templateGrid, 1, false );

  // Every output is attempted; any that was lost fails the run.
  output.SetFunctional( functional );
  bool written = output.WriteGroupwiseArchive( OutputArchive );
  // The write call stands to the left of "&& written" on purpose: with the operands swapped, an
  // earlier failure would short-circuit the expression and this output would be skipped. The
  // average image's file name is worked out in advance, since the image itself is written only in
  // the next step.
  written = output.WriteXformsSeparateArchives( OutputStudyListIndividual, GetAverageImageFile() ) && written;
  written = output.WriteAverageImage( AverageImagePath, AverageImageInterpolation, plix::TYPE_FLOAT, UseTemplateData ) && written;

  return written ? 0 : 1;
}

} // namespace

// Run reports refusals as an ExitException and lost outputs as 1. The wrapper around it deals with
// library errors that Run does not catch.
int
doMain( const int argc, const char* argv[] )
{
  return plix::LibraryErrorReport::Run( [&] { return Run( argc, argv ); } );
}
