/*
 * Builds a nonrigid registration job from one command line, runs it and times it. The constructor
 * binds the options to members, parses them, checks the values that need no image, then reads the
 * initial transformation and both images and checks the output paths. Limits that depend on the
 * control-point grid wait for InitRegistration, because the warp exists only once the base class
 * has set it up. While the levels run, the level hooks and the optimiser callback both serve
 * pending requests for intermediate results. Settings found unusable here print an error line and
 * throw ExitException with code 1, whereas an image that cannot be read throws ConstructorFailed.
 */
#include <registration/imagepair/ImagePairNonrigidRegistrationCommandLine.h>

#include <registration/framework/AffineRegistrationFiles.h>
#include <registration/framework/OutputPathCheck.h>
#include <registration/framework/RegistrationCommandLineChoices.h>
#include <registration/framework/RegistrationImageCheck.h>
#include <registration/framework/ResultArchiveDirectory.h>

#include <io/image/VolumeIO.h>
#include <io/xform/XformIO.h>

#include <base/xform/TransformChangeFromSpaceAffine.h>

#include <system/CommandLine.h>
#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/ExitException.h>
#include <system/Timers.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace plix
{

namespace
{

/// A callback that also serves the intermediate results SIGUSR1 asks for, at the optimiser's reports on the main
/// thread, where the accepted parameters are known and no evaluation is under way.
class NonrigidCommandLineCallback : public RegistrationCallback
{
public:
  // Stores the pointer and does nothing else with it, because the job is still under construction
  // when it creates its callback.
  explicit NonrigidCommandLineCallback( ImagePairNonrigidRegistrationCommandLine* const commandLine ) : m_CommandLine( commandLine ) {}

  // The request is served first, with the parameters the optimiser has just reported, so the
  // archive matches this report. The base class alone decides the returned value, so writing an
  // intermediate result does not change whether the optimisation goes on.
  CallbackResult ExecuteWithData( const Vector<double>& v, const double value ) override
  {
    m_CommandLine->WriteRequestedIntermediate( &v );
    return this->RegistrationCallback::ExecuteWithData( v, value );
  }

private:
  // Not owned: the job holds the callback through a smart pointer, and an owning pointer back
  // would make a cycle that keeps both alive.
  ImagePairNonrigidRegistrationCommandLine* m_CommandLine;
};

// Shared by the archive reader and by the inversion of an initial affine transformation. Both run
// inside the constructor, through ReadInputs, which is why the text names it.
const char* const NonrigidCommandLineSingularMessage
    = "ERROR: singular matrix from initialization file in plix::ImagePairNonrigidRegistrationCommandLine constructor\n";

} // namespace

// The order of the steps matters: every option is declared before parsing, plain values are
// checked before files are read, and the grid spacing is capped only when the reference image is
// known. A throw from any step leaves no job behind, so a constructed object has both images and a
// usable start.
ImagePairNonrigidRegistrationCommandLine::ImagePairNonrigidRegistrationCommandLine( const int argc, const char* argv[] )
{
  this->SetCallback( RegistrationCallback::SmartPtr( new NonrigidCommandLineCallback( this ) ) );

  // The parser receives the addresses of these locals and of the members and fills them during
  // Parse, so their initial values serve as the defaults of options that are not given.
  std::string referencePath, floatingPath, initialXformPath;
  bool forceOutsideFlag = false;
  double forceOutsideValue = 0;

  typedef CommandLine::Key Key;
  CommandLine cl( 0 );
  cl.SetProgramInfo( CommandLine::PROGRAM_TITLE, "B-spline nonrigid registration" );
  cl.SetProgramInfo( CommandLine::PROGRAM_DESCRIPTION,
                     "This program performs nonrigid image registration using multi-resolution optimization of voxel-based image "
                     "similarity measures and a multi-resolution B-spline transformation model." );
  cl.SetProgramInfo( CommandLine::PROGRAM_CATEGORY, "PLIX.Registration" );

  cl.BeginGroup( "TransformationIO", "Transformation import/export" );
  cl.AddOption( Key( "initial" ), &m_InitialTransformationFile, "Initialize transformation from given path" )
      ->SetProperties( CommandLine::PROPERTY_TRANSFORMATION );
  // ReadInitialTransformation applies this to an affine transformation; a B-spline warp is taken
  // as it was read.
  cl.AddSwitch( Key( "invert-initial" ), &m_InvertInitialXform, true, "Invert given (affine) initial transformation." );
  cl.AddOption( Key( "write-itk-xform" ), &m_OutputPathITK, "Output path for final transformation in ITK format" )
      ->SetProperties( CommandLine::PROPERTY_TRANSFORMATION | CommandLine::PROPERTY_OUTPUT )
      .SetAttribute( "type", "bspline" )
      .SetAttribute( "reference", "FloatingImage" );
  cl.AddOption( Key( "write-reformatted" ), &m_ReformattedImagePath, "Write reformatted floating image." )
      ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_OUTPUT );
  cl.EndGroup();

  cl.BeginGroup( "Transformation", "Transformation parameters" );
  // Without this option the member keeps its default of 10 mm. A given value may still be raised
  // after the images are read.
  cl.AddOption( Key( "grid-spacing" ), &m_GridSpacing, "Control point grid spacing" );
  cl.AddOption( Key( "grid-refine" ), &m_RefineGrid, "Number of refinements (control point grid resolution levels)" );
  cl.AddSwitch( Key( "delay-refine" ), &m_DelayRefineGrid, true,
                "Delay control point grid refinement; first switch to next higher image resolution" );
  cl.AddSwitch( Key( "exact-spacing" ), &m_ExactGridSpacing, true,
                "Use exact control point spacing; do not modify spacing to fit reference image bounding box" );
  cl.AddOption( Key( "ignore-edge" ), &m_IgnoreEdge, "Ignore n control point layers along each image face" );
  cl.AddOption( Key( "restrict" ), &m_RestrictToAxes, "Restrict deformation to coordinate dimension(s) [one or more of 'x','y','z']" );
  // The switch stores false because the member starts as true: adaptive fixing is on unless it is
  // turned off here.
  cl.AddSwitch( Key( "no-adaptive-fix" ), &m_AdaptiveFixParameters, false,
                "Disable adaptive fixing of control points; optimize all deformation parameters" );
  cl.AddOption( Key( "adaptive-fix-thresh" ), &m_AdaptiveFixThreshFactor,
                std::string( "Threshold factor for entropy criterion to fix local control points. " )
                    + RegistrationCommandLineChoices::AdaptiveFixThreshFactorRange );
  // This switch and the next write the same member with opposite values. With neither given, it
  // stays false, which is the accurate mode.
  cl.AddSwitch( Key( "accurate" ), &m_FastMode, false,
                "Accurate computation mode: may give slightly better results after substantially longer computation" );
  cl.AddSwitch( Key( "fast" ), &m_FastMode, true,
                "Fast computation mode: may give slightly worse results than accurate mode, but saves substantial CPU time" );
  cl.EndGroup();

  cl.BeginGroup( "Regularization", "Regularization parameters" );
  cl.AddOption( Key( "jacobian-constraint-weight" ), &m_JacobianConstraintWeight,
                "Weight for Jacobian-based local volume preservation constraint" );
  cl.AddOption( Key( "smoothness-constraint-weight" ), &m_GridEnergyWeight,
                "Weight for smoothness constraint based on second-order grid bending energy." );
  cl.AddOption( Key( "inverse-consistency-weight" ), &m_InverseConsistencyWeight, "Weight for inverse consistency constraint" );
  // The factor multiplies the constraint weights during a relaxed pass: a smoothness weight of 0.1
  // with a factor of 0.5 acts as 0.05 there. The default of -1 disables relaxation, so this value
  // does not go through CheckWeight with the real weights below.
  cl.AddOption( Key( "constraint-relaxation-factor" ), &m_RelaxWeight,
                "Weight relaxation factor for alternating under-constrained iterations" );
  cl.AddSwitch( Key( "relax-to-unfold" ), &m_RelaxToUnfold, true,
                "Before each resolution level, regularize negative-Jacobian areas of the deformation to unfold them." );
  cl.EndGroup();

  cl.BeginGroup( "Optimization", "Optimization parameters" );
  // When this is left out, the largest step is derived from the spacing of the warp, so its final
  // value is known only after the base InitRegistration.
  cl.AddOption( Key( "max-stepsize" ), &m_Exploration, "Maximum optimizer step size, which determines search space exploration." );
  cl.AddOption( Key( "min-stepsize" ), &m_Accuracy, "Minimum optimizer step size, which determines precision." );
  cl.AddOption( Key( "stepfactor" ), &m_OptimizerStepFactor, "Factor for search step size reduction. Must be > 0.0 and < 1.0" );
  cl.AddOption( Key( "delta-f-threshold" ), &m_DeltaFThreshold,
                "Optional threshold to terminate optimization (level) if relative change of target function drops below this value." );
  cl.AddSwitch( Key( "no-maxnorm" ), &m_UseMaxNorm, false,
                "Use Euclid norm for gradient normalization in optimization, rather than maximum norm" );
  cl.EndGroup();

  cl.BeginGroup( "Resolution", "Image resolution parameters" );
  cl.AddOption( Key( 's', "sampling" ), &m_Sampling, "Image sampling (finest resampled image resolution)" );
  cl.AddOption( Key( "coarsest" ), &m_CoarsestResolution, "Upper limit for image sampling in multiresolution hierarchy" );
  cl.AddSwitch( Key( "omit-original-data" ), &m_UseOriginalData, false,
                "Do not use original data in full resolution for final registration stage." );
  cl.EndGroup();

  cl.BeginGroup( "Images", "Image data" );
  RegistrationCommandLineChoices::AddMetric( cl, &m_Metric, true );
  cl.EndGroup();

  cl.BeginGroup( "Interpolation", "Floating Image Interpolation Options" );
  RegistrationCommandLineChoices::AddFloatingInterpolation( cl, &m_FloatingImageInterpolation );
  cl.AddSwitch( Key( "match-histograms" ), &m_MatchFltToRefHistogram, true,
                "Match floating image histogram to reference image histogram." );
  cl.AddSwitch( Key( "repeat-match-histograms" ), &m_RepeatMatchFltToRefHistogram, true,
                "Repeat histogram matching after every level of the registration to account for volume changes. When registering masked "
                "data, it is advisable to also use the --force-outside-value option to prevent poorly matched histograms." );
  // The separate flag records that the option was given, so 0 can be a forced value instead of
  // meaning that nothing was asked for.
  cl.AddOption( Key( "force-outside-value" ), &forceOutsideValue,
                "Force values outside field of view to this value rather than drop incomplete pixel pairs", &forceOutsideFlag );
  cl.EndGroup();

  // The preprocessors add their own options for each image, so they must be attached before Parse.
  // ReadImages applies them later.
  m_PreprocessorRef.AttachToCommandLine( cl );
  m_PreprocessorFlt.AttachToCommandLine( cl );

  cl.BeginGroup( "Output", "Output parameters" )->SetProperties( CommandLine::PROPERTY_NO_XML );
  cl.AddOption( Key( 'o', "outlist" ), &m_OutputPath, "Output path for final transformation" );
  cl.AddOption( Key( 't', "time" ), &m_TimeFile, "Computation time statistics output file name" );
  cl.AddSwitch( Key( "output-intermediate" ), &m_OutputIntermediate, true,
                "Write transformation for each level [default: only write final transformation]" );
  cl.EndGroup();

  cl.AddParameter( &referencePath, "ReferenceImage", "Reference (fixed) image path" )->SetProperties( CommandLine::PROPERTY_IMAGE );
  // Optional because its absence selects the other form of call, in which the first argument is a
  // result archive directory instead of an image.
  cl.AddParameter( &floatingPath, "FloatingImage", "Floating (moving) image path" )
      ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_OPTIONAL );
  cl.AddParameter( &initialXformPath, "InitialXform", "Initial affine transformation from reference to floating image" )
      ->SetProperties( CommandLine::PROPERTY_TRANSFORMATION | CommandLine::PROPERTY_OPTIONAL | CommandLine::PROPERTY_NO_XML );

  try
    {
      cl.Parse( argc, argv );
    }
  catch ( const CommandLine::Exception& ex )
    {
      StdErr << ex << "\n";
      throw ExitException( 1 );
    }

  // Written as a negated range test so that NaN is refused too: each comparison with NaN is false,
  // and the negation turns that into an error. A factor of 0.5 passes, while 0 and 1 are both
  // refused.
  if ( !( ( m_OptimizerStepFactor > 0 ) && ( m_OptimizerStepFactor < 1 ) ) )
    {
      StdErr << "ERROR: step factor value " << m_OptimizerStepFactor << " is invalid. Must be in range (0..1)\n";
      throw ExitException( 1 );
    }
  // None of these checks needs an image, so a bad value ends the program before time is spent on
  // reading and preprocessing.
  RegistrationCommandLineChoices::CheckRestrictToAxes( "--restrict", m_RestrictToAxes );
  RegistrationCommandLineChoices::CheckAdaptiveFixThreshFactor( "--adaptive-fix-thresh", m_AdaptiveFixThreshFactor );
  RegistrationCommandLineChoices::CheckWeight( "--jacobian-constraint-weight", m_JacobianConstraintWeight );
  RegistrationCommandLineChoices::CheckWeight( "--smoothness-constraint-weight", m_GridEnergyWeight );
  RegistrationCommandLineChoices::CheckWeight( "--inverse-consistency-weight", m_InverseConsistencyWeight );
  RegistrationCommandLineChoices::CheckStepSizes( "--max-stepsize", m_Exploration, "--min-stepsize", m_Accuracy );

  // Sets m_Volume_1, which the spacing cap below dereferences, and m_InitialWarpXform, which
  // decides whether the cap applies. With cubic voxels of 2 mm, for example, a requested spacing
  // of 1 mm is raised to 2 mm.
  this->ReadInputs( referencePath, floatingPath, initialXformPath );

  // A warp to continue from keeps its own grid.
  if ( !m_InitialWarpXform )
    m_GridSpacing = RegistrationCommandLineChoices::CapGridSpacing( "--grid-spacing", m_GridSpacing, *m_Volume_1 );

  // The result archive directories hold what OutputWarp writes.
  const std::vector<std::string> archives = ResultArchiveDirectory::GetFileNames( true );
  // Each entry pairs a path with the option that named it. The time file is a plain pointer that
  // stays null when the option is not given, so it is replaced here before it is used as a path.
  std::vector<OutputPathCheck::Output> outputs = {
    { "--outlist", m_OutputPath, OutputPathCheck::KIND_DIRECTORY, true, archives },
    { "--write-itk-xform", m_OutputPathITK, OutputPathCheck::KIND_FILE, true },
    { "--write-reformatted", m_ReformattedImagePath, OutputPathCheck::KIND_IMAGE, true },
    { "--time", m_TimeFile ? m_TimeFile : "", OutputPathCheck::KIND_FILE },
  };
  // The counter has not moved yet, so this path is the first directory of the series and stands
  // for the later ones in the check.
  if ( m_OutputIntermediate )
    outputs.push_back( { "--output-intermediate", this->GetIntermediatePath(), OutputPathCheck::KIND_DIRECTORY, false, archives } );
  // Done before the registration starts, so that a path that cannot be written ends the program
  // now and not after a long computation.
  OutputPathCheck::Require( outputs );

  if ( forceOutsideFlag )
    this->SetForceOutside( true, forceOutsideValue );
}

// Settles where the images and the initial transformation come from, then loads them. A later
// source replaces an earlier one: the identity, then the affine transformation of a result
// archive, then the transformation file.
void
ImagePairNonrigidRegistrationCommandLine::ReadInputs( const std::string& reference, const std::string& floating,
                                                      const std::string& initialXform )
{
  // Starts from the identity, so the pointer is not null even when the file holds a warp or no
  // transformation is given; the change of space at the end dereferences it without a test.
  m_InitialTransformation = AffineXform::SmartPtr( new AffineXform );
  if ( floating.empty() )
    {
      m_Studylist = reference;
      this->ReadStudylist( m_Studylist );
    }
  else
    {
      // Here a third positional argument replaces the path given with --initial, so only one
      // transformation file is read.
      m_ReferenceVolumePath = reference;
      m_FloatingVolumePath = floating;
      if ( !initialXform.empty() )
        m_InitialTransformationFile = initialXform;
    }

  // Runs after the archive was read, so an affine transformation given by option takes the place
  // of the one in the archive.
  if ( !m_InitialTransformationFile.empty() )
    this->ReadInitialTransformation();

  // The images must be loaded before the next call, which needs both of them to convert the
  // initial transformation.
  this->ReadImages();
  this->ChangeInitialTransformationToStandardSpace();
}

// Takes the image paths and, if there is one, the affine transformation from an earlier result.
// The images themselves are not read here but in ReadImages, by the same route as paths given
// directly.
void
ImagePairNonrigidRegistrationCommandLine::ReadStudylist( const std::string& path )
{
  DebugOutput( 1 ) << "Reading input studylist " << path << "\n";

  // An image given alone is the likeliest cause: say what a single argument has to be.
  const ResultArchiveDirectory::Registration archive = ResultArchiveDirectory::Read(
      path,
      "ERROR: Could not open studylist archive " + path
          + ". A single argument must be the result archive directory of an earlier run; to register two images, give the "
            "reference image and the floating image.\n",
      NonrigidCommandLineSingularMessage );
  m_ReferenceVolumePath = archive.m_ReferencePath;
  m_FloatingVolumePath = archive.m_FloatingPath;
  // An archive without an affine transformation starts from the identity.
  if ( archive.m_Xform )
    m_InitialTransformation = archive.m_Xform;
}

// Sorts the file by the type of transformation it holds: an affine one goes to
// m_InitialTransformation, a B-spline warp to m_InitialWarpXform, and anything else ends the
// program. Setting the warp also makes the constructor skip the spacing cap.
void
ImagePairNonrigidRegistrationCommandLine::ReadInitialTransformation()
{
  // The front end has said why it read nothing.
  const Xform::SmartPtr xform = XformIO::Read( m_InitialTransformationFile );
  if ( !xform )
    throw ExitException( 1 );

  // The dynamic cast gives null for another type of transformation, and the code then goes on to
  // try the warp.
  const AffineXform::SmartPtr affine = AffineXform::SmartPtr::DynamicCastFrom( xform );
  if ( affine )
    {
      if ( !m_InvertInitialXform )
        {
          m_InitialTransformation = affine;
          return;
        }
      // A singular matrix has no inverse, and the exception this raises is turned into the error
      // line and exit code used for other bad input.
      try
        {
          m_InitialTransformation = AffineXform::SmartPtr( affine->MakeInverse() );
          // The inverse is made in the space of the transformation read.
          m_InitialTransformation->CopyMetaInfo( *affine, "SPACE" );
        }
      catch ( const Exception& )
        {
          StdErr << NonrigidCommandLineSingularMessage;
          throw ExitException( 1 );
        }
      return;
    }

  m_InitialWarpXform = SplineWarpXform::SmartPtr::DynamicCastFrom( xform );
  if ( !m_InitialWarpXform )
    {
      // Silently registering from the identity instead would look like a success that ignored the user's start.
      StdErr << "ERROR: the initial transformation in " << m_InitialTransformationFile
             << " is neither an affine transformation nor a B-spline warp\n";
      throw ExitException( 1 );
    }
}

// The reference becomes volume 1 and the floating image volume 2. Usability is checked after
// preprocessing, because the processed image is the one the registration works on.
void
ImagePairNonrigidRegistrationCommandLine::ReadImages()
{
  const UniformVolume::SmartPtr reference = VolumeIO::ReadOriented( m_ReferenceVolumePath );
  if ( !reference )
    throw ConstructorFailed();
  this->SetVolume_1( m_PreprocessorRef.GetProcessedImage( reference.GetPtr() ) );
  RegistrationImageCheck::RequireUsable( *m_Volume_1, "reference image " + m_ReferenceVolumePath );

  const UniformVolume::SmartPtr floating = VolumeIO::ReadOriented( m_FloatingVolumePath );
  if ( !floating )
    throw ConstructorFailed();
  this->SetVolume_2( m_PreprocessorFlt.GetProcessedImage( floating.GetPtr() ) );
  RegistrationImageCheck::RequireUsable( *m_Volume_2, "floating image " + m_FloatingVolumePath );
}

// A transformation without a space entry, or with "RAS", is used as it is. Any other space is
// converted with the help of both images, so this must follow ReadImages.
void
ImagePairNonrigidRegistrationCommandLine::ChangeInitialTransformationToStandardSpace()
{
  if ( !m_InitialTransformation->MetaKeyExists( "SPACE" ) )
    return;
  const std::string space = m_InitialTransformation->GetMetaInfo( "SPACE" );
  if ( space == "RAS" )
    return;

  // The conversion needs a matrix inverse, so a singular matrix fails here and is reported with
  // the name of the space it came from.
  try
    {
      m_InitialTransformation = AffineXform::SmartPtr(
          new AffineXform( TransformChangeFromSpaceAffine::InStandardSpace( *m_InitialTransformation, *m_Volume_1, *m_Volume_2 ) ) );
    }
  catch ( const Exception& )
    {
      StdErr << "ERROR: singular matrix cannot be inverted to change the initial transformation from space " << space
             << " to standard space\n";
      throw ExitException( 1 );
    }
}

// Extends the base derivation with the checks that need its results. Nothing is written and no
// signal handler is armed when the base class reports a failure.
int
ImagePairNonrigidRegistrationCommandLine::InitRegistration()
{
  // A smallest step that was given is checked against the largest once that is derived from the grid.
  const bool checkDerivedExploration = !( m_Exploration > 0 ) && ( m_Accuracy > 0 );
  // Creates the warp and fills in m_Exploration when it was not given. The flag above therefore
  // has to be computed before this call, while the member still shows whether the user set it.
  const int result = this->Superclass::InitRegistration();
  if ( result )
    return result;

  // Must come before the levels run, because GetScheduleSettings passes m_RefineGrid on to the
  // refinement schedule.
  this->CheckControlPointGrid();
  if ( checkDerivedExploration )
    RegistrationCommandLineChoices::CheckStepSizes( "--max-stepsize", m_Exploration, "--min-stepsize", m_Accuracy, true );

  // Records the starting state, before any optimisation, as the first archive of the series.
  if ( m_OutputIntermediate )
    this->OutputIntermediate();

  // Armed last, when the warp exists and the settings have been accepted, so that a request finds
  // a transformation to write.
  m_IntermediateResultRequest.Arm();
  return 0;
}

void
ImagePairNonrigidRegistrationCommandLine::CheckControlPointGrid()
{
  // The smart pointer returned here is a temporary; the reference stays valid because the driver
  // itself keeps the warp alive.
  const SplineWarpXform& warp = *this->GetTransformation();

  // The edge layers stay ignored on refined grids too: a refinement doubles both the free layers and the ignored
  // ones (less one), so a grid with a free control point keeps one.
  int maximumIgnoreEdge = INT_MAX;
  // Integer division gives the largest edge that still leaves a free point on each axis, and the
  // smallest of the three limits counts. A grid of 9 x 8 x 6 points gives 4, 3 and 2, so the limit
  // is 2: on the last axis that leaves 2 free points, while 3 would leave none.
  for ( int axis = 0; axis < 3; ++axis )
    maximumIgnoreEdge = std::min( maximumIgnoreEdge, ( warp.m_Dims[axis] - 1 ) / 2 );
  if ( m_IgnoreEdge > static_cast<unsigned int>( maximumIgnoreEdge ) )
    {
      StdErr << "ERROR: --ignore-edge value " << m_IgnoreEdge
             << " leaves no control point to optimize on the initial control point grid of " << warp.m_Dims[0] << " x " << warp.m_Dims[1]
             << " x " << warp.m_Dims[2] << " points. Must be at most " << maximumIgnoreEdge << "\n";
      throw ExitException( 1 );
    }

  // The reduced count is stored back in the member, so the schedule and the recorded settings see
  // the number of refinements that can really take place.
  m_RefineGrid = RegistrationCommandLineChoices::CapGridRefinements( "--grid-refine", m_RefineGrid, warp, *m_ReferenceVolume );
}

void
ImagePairNonrigidRegistrationCommandLine::EnterResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f,
                                                           const int level, const int total )
{
  // Flushed: a host or a script watching the output through a pipe learns at once which level runs.
  Console& stream = DebugOutput( 1 ).GetStream();
  // The carriage return goes back to the start of the line, so the message overwrites progress
  // text that did not end with a line break.
  stream.printf( "\rEntering resolution level %d out of %d...\n", level, total );
  stream.flush();
  // No parameters are passed, so a pending request is served from the warp as it stands, before
  // the base class prepares the next level.
  this->WriteRequestedIntermediate();
  this->Superclass::EnterResolution( v, f, level, total );
}

// Both kinds of output come before the base call, because that call may refine the grid or switch
// the constraint weights. It may also return 0 to have the level run again, so with
// --output-intermediate a level that runs twice leaves two archives.
int
ImagePairNonrigidRegistrationCommandLine::DoneResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f,
                                                          const int level, const int total )
{
  this->WriteRequestedIntermediate();
  if ( m_OutputIntermediate )
    this->OutputIntermediate();
  return this->Superclass::DoneResolution( v, f, level, total );
}

// Times the whole base run, including the results written within it, and returns the outcome of
// that run unchanged. The time file is also written after an interruption, since the result is not
// tested.
CallbackResult
ImagePairNonrigidRegistrationCommandLine::Register()
{
  const double timeBaseline = Timers::GetTimeProcess();
  const CallbackResult result = this->Superclass::Register();
  // The cast drops the fraction, so 12.9 is recorded as 12.
  const int elapsed = static_cast<int>( Timers::GetTimeProcess() - timeBaseline );

  // A failed write does not alter the returned result; it is kept in m_OutputFailed, which the
  // caller can query through GetOutputFailed.
  if ( m_TimeFile && !AffineRegistrationFiles::WriteTimeFile( m_TimeFile, elapsed ) )
    m_OutputFailed = true;
  return result;
}

} // namespace plix
