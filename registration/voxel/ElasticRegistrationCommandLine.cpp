/*
 * Turns a command line into a configured nonrigid registration and writes what it produces. The
 * constructor binds the options to the inherited settings, checks them, settles the initial
 * transformation, reads both images and installs the callback; later steps use what earlier ones
 * have set, so the order matters. During the run, the overridden hooks wrap those of the driver to
 * write numbered warps per level or on a signal, and OutputResult writes the final ones. Problems
 * in the set-up leave the constructor as an exception, whereas a failed write only sets
 * m_OutputFailed and lets the work go on.
 */
#include <registration/voxel/ElasticRegistrationCommandLine.h>

#include <registration/framework/AffineRegistrationFiles.h>
#include <registration/framework/PartialResultPath.h>
#include <registration/framework/ProtocolCallback.h>
#include <registration/framework/ReformattedImageOutput.h>
#include <registration/framework/RegistrationCommandLineChoices.h>
#include <registration/framework/ResultArchiveDirectory.h>

#include <base/image/AnatomicalOrientationBase.h>
#include <base/xform/TransformChangeFromSpaceAffine.h>

#include <io/archive/ClassStreamOutput.h>
#include <io/image/VolumeIO.h>
#include <io/xform/SplineWarpXformITKIO.h>
#include <io/xform/XformIO.h>

#include <system/CommandLine.h>
#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/ExitException.h>
#include <system/InternalCheck.h>
#include <system/Timers.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace plix
{

namespace
{

// Prints the message exactly as passed, so callers supply any "ERROR: " prefix and the line end.
// Being noreturn, it lets callers use a pointer or result after the call without a further branch.
[[noreturn]] void
ElasticCommandLineFail( const std::string& message )
{
  StdErr << message;
  throw ExitException( 1 );
}

/// The protocol callback (without a file when no path is given) that also serves the intermediate results
/// SIGUSR1 asks for, at the optimiser's reports on the main thread, where the accepted parameters are known and no
/// evaluation is under way.
class ElasticCommandLineCallback : public ProtocolCallback
{
public:
  ElasticCommandLineCallback( ElasticRegistrationCommandLine* const commandLine, const std::string& protocol )
      : ProtocolCallback( protocol ), m_CommandLine( commandLine )
  {}

  // The request is served before the protocol is updated, from the reported parameters rather than
  // the warp. The returned result is that of the base class alone, so a failed intermediate write
  // does not stop the optimiser.
  CallbackResult ExecuteWithData( const Vector<double>& v, const double value ) override
  {
    m_CommandLine->WriteRequestedIntermediate( &v );
    return this->ProtocolCallback::ExecuteWithData( v, value );
  }

private:
  // Borrowed: the command line passes itself in and installs the callback on itself, so this
  // pointer must not be used to delete it.
  ElasticRegistrationCommandLine* m_CommandLine;
};

} // namespace

ElasticRegistrationCommandLine::ElasticRegistrationCommandLine( const int argc, const char* argv[] )
{
  // Set before parsing because the options write straight into these variables, and one that is
  // not given leaves its variable as it is. The spacing of 15 replaces the driver's default of 10.
  // No option changes the algorithm, which stays at 3, one of the two values GetRefusalReason
  // accepts.
  m_Metric = 0;
  m_Algorithm = 3;
  m_GridSpacing = 15;
  m_ExactGridSpacing = false;

  // The initial path can come from the option or from the third parameter, and the flags record
  // which parameters were present. They are needed after the parser has gone out of scope, hence
  // the declaration out here.
  std::string referenceImage, floatingImage, initialXform, initialPath;
  bool haveFloatingImage = false, haveInitialXform = false, forceOutsideFlag = false;
  double forceOutsideValue = 0;
  try
    {
      typedef CommandLine::Key Key;
      CommandLine cl;
      cl.SetProgramInfo( CommandLine::PROGRAM_TITLE, "B-spline nonrigid registration" );
      cl.SetProgramInfo( CommandLine::PROGRAM_DESCRIPTION,
                         "This program performs nonrigid image registration using multi-resolution optimization of voxel-based image "
                         "similarity measures and a multi-resolution B-spline transformation model." );
      cl.SetProgramInfo( CommandLine::PROGRAM_CATEGORY, "PLIX.Registration" );

      cl.BeginGroup( "TransformationIO", "Transformation import/export" );
      cl.AddOption( Key( "initial" ), &initialPath, "Initialize transformation from given path" )
          ->SetProperties( CommandLine::PROPERTY_TRANSFORMATION );
      cl.AddOption( Key( "write-itk-xform" ), &m_OutputPathITK, "Output path for final transformation in ITK format" )
          ->SetProperties( CommandLine::PROPERTY_TRANSFORMATION | CommandLine::PROPERTY_OUTPUT )
          .SetAttribute( "type", "bspline" )
          .SetAttribute( "reference", "FloatingImage" );
      cl.AddOption( Key( "write-reformatted" ), &m_ReformattedImagePath, "Write reformatted floating image." )
          ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_OUTPUT );
      cl.EndGroup();

      cl.BeginGroup( "Transformation", "Transformation parameters" );
      cl.AddOption( Key( 'g', "grid-spacing" ), &m_GridSpacing, "Control point grid spacing" );
      cl.AddSwitch( Key( "exact-spacing" ), &m_ExactGridSpacing, true,
                    "Use exact control point spacing; do not modify spacing to fit reference image bounding box" );
      cl.AddOption( Key( "refine" ), &m_RefineGrid, "Number of refinements (control point grid resolution levels)" );
      cl.AddSwitch( Key( "delay-refine" ), &m_DelayRefineGrid, true,
                    "Delay control point grid refinement; first switch to next higher image resolution" );
      cl.AddOption( Key( "ignore-edge" ), &m_IgnoreEdge, "Ignore n control point layers along each image face" );
      cl.AddOption( Key( "restrict" ), &m_RestrictToAxes, "Restrict deformation to coordinate dimension(s) [one or more of 'x','y','z']" );
      // The value after the variable is what the switch stores. The setting is on by default, so
      // this switch stores false.
      cl.AddSwitch( Key( "no-adaptive-fix" ), &m_AdaptiveFixParameters, false,
                    "Disable adaptive fixing of control points; optimize all deformation parameters" );
      cl.AddOption( Key( "adaptive-fix-thresh" ), &m_AdaptiveFixThreshFactor,
                    std::string( "Threshold factor for entropy criterion to fix local control points. " )
                        + RegistrationCommandLineChoices::AdaptiveFixThreshFactorRange );
      // This switch and the next write the same variable. With neither given, the driver's default
      // of false holds, which is what --accurate stores.
      cl.AddSwitch( Key( "accurate" ), &m_FastMode, false,
                    "Accurate computation mode: may give slightly better results after substantially longer computation" );
      cl.AddSwitch( Key( "fast" ), &m_FastMode, true,
                    "Fast computation mode: may give slightly worse results than accurate mode, but saves substantial CPU time" );
      cl.AddSwitch( Key( 'S', "switch" ), &m_ForceSwitch, true, "Switch reference and floating image" );
      cl.EndGroup();

      cl.BeginGroup( "Regularization", "Regularization parameters" );
      cl.AddOption( Key( "jacobian-weight" ), &m_JacobianConstraintWeight,
                    "Weight for Jacobian-based local volume preservation constraint" );
      cl.AddOption( Key( "energy-weight" ), &m_GridEnergyWeight, "Weight for grid bending energy constraint" );
      cl.AddOption( Key( "rigidity-weight" ), &m_RigidityConstraintWeight, "Weight for local rigidity constraint" );
      cl.AddOption( Key( "ic-weight" ), &m_InverseConsistencyWeight, "Weight for inverse consistency constraint" );
      // The default of -1 leaves the additional pass out. With --relax 0.1 and --energy-weight
      // 0.05, a level first runs with an energy weight of 0.005 and then again with 0.05.
      cl.AddOption( Key( "relax" ), &m_RelaxWeight, "Weight relaxation factor for alternating under-constrained iterations" );
      cl.AddSwitch( Key( "relax-to-unfold" ), &m_RelaxToUnfold, true,
                    "Before each resolution level, regularize negative-Jacobian areas of the deformation to unfold them." );
      cl.EndGroup();

      cl.BeginGroup( "Optimization", "Optimization parameters" );
      cl.AddOption( Key( 'e', "exploration" ), &m_Exploration, "Search space exploration (initial step size)" );
      cl.AddOption( Key( 'a', "accuracy" ), &m_Accuracy, "Search accuracy (final step size)" );
      cl.AddOption( Key( 'f', "stepfactor" ), &m_OptimizerStepFactor, "Factor for search step size reduction. Must be > 0.0 and < 1.0" );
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
      RegistrationCommandLineChoices::AddMetric( cl, &m_Metric, false );
      cl.AddSwitch( Key( "match-histograms" ), &m_MatchFltToRefHistogram, true,
                    "Match floating image histogram to reference image histogram." );
      // The separate flag tells whether the option was given; the value cannot, since 0 is both
      // its start value and a legitimate choice.
      cl.AddOption( Key( "force-outside-value" ), &forceOutsideValue,
                    "Force values outside field of view to this value rather than drop incomplete pixel pairs", &forceOutsideFlag );
      cl.EndGroup();
      m_PreprocessorRef.AttachToCommandLine( cl );
      m_PreprocessorFlt.AttachToCommandLine( cl );

      cl.BeginGroup( "Output", "Output parameters" )->SetProperties( CommandLine::PROPERTY_NO_XML );
      cl.AddOption( Key( 'o', "outlist" ), &m_Studylist, "Output path for final transformation" );
      cl.AddOption( Key( 'p', "protocol" ), &m_ProtocolFileName, "Optimization protocol output file name" );
      cl.AddOption( Key( 't', "time" ), &m_TimeFile, "Computation time statistics output file name" );
      cl.AddSwitch( Key( "output-intermediate" ), &m_OutputIntermediate, true,
                    "Write transformation for each level [default: only write final transformation]" );
      cl.EndGroup();

      cl.AddParameter( &referenceImage, "ReferenceImage", "Reference (fixed) image path" )->SetProperties( CommandLine::PROPERTY_IMAGE );
      // Optional because its absence changes the meaning of the first parameter, which is then the
      // path of an archive that names both images.
      cl.AddParameter( &floatingImage, "FloatingImage", "Floating (moving) image path", &haveFloatingImage )
          ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_OPTIONAL );
      cl.AddParameter( &initialXform, "InitialXform", "Initial affine transformation from reference to floating image", &haveInitialXform )
          ->SetProperties( CommandLine::PROPERTY_TRANSFORMATION | CommandLine::PROPERTY_OPTIONAL | CommandLine::PROPERTY_NO_XML );

      if ( !cl.Parse( argc, argv ) )
        throw ExitException( 1 );
    }
  catch ( const CommandLine::Exception& ex )
    {
      StdErr << ex << "\n";
      throw ExitException( 1 );
    }

  // Written as a negation so that NaN, for which both comparisons are false, is refused as well.
  // The ends are excluded: a factor of 0.5 halves the step, while 1 would never bring it from the
  // exploration down to the accuracy.
  if ( !( ( m_OptimizerStepFactor > 0 ) && ( m_OptimizerStepFactor < 1 ) ) )
    {
      StdErr << "ERROR: step factor value " << m_OptimizerStepFactor << " is invalid. Must be in range (0..1)\n";
      throw ExitException( 1 );
    }

  // An empty text leaves the deformation unrestricted, as no option does.
  RegistrationCommandLineChoices::CheckRestrictToAxes( "--restrict", m_RestrictToAxes.empty() ? nullptr : m_RestrictToAxes.c_str() );
  // These checks need only the option values, so they come before the images are read and a
  // mistyped number ends the program early.
  RegistrationCommandLineChoices::CheckAdaptiveFixThreshFactor( "--adaptive-fix-thresh", m_AdaptiveFixThreshFactor );
  RegistrationCommandLineChoices::CheckWeight( "--jacobian-weight", m_JacobianConstraintWeight );
  RegistrationCommandLineChoices::CheckWeight( "--energy-weight", m_GridEnergyWeight );
  RegistrationCommandLineChoices::CheckWeight( "--rigidity-weight", m_RigidityConstraintWeight );
  RegistrationCommandLineChoices::CheckWeight( "--ic-weight", m_InverseConsistencyWeight );
  // An exploration that was not given is not known yet. InitRegistration repeats this check once
  // the driver has derived it.
  RegistrationCommandLineChoices::CheckStepSizes( "--exploration", m_Exploration, "--accuracy", m_Accuracy );

  // Refused even when an initial warp makes the spacing unused: the user asked for something that cannot be.
  if ( !( ( m_GridSpacing > 0 ) && std::isfinite( m_GridSpacing ) ) )
    {
      StdErr << "ERROR: control point grid spacing " << m_GridSpacing << " is invalid. Must be a positive number of millimetres\n";
      throw ExitException( 1 );
    }

  // Starts from the identity so that the later steps can dereference the initial transformation
  // without a null test. An archive or an initial file may replace it below.
  this->SetInitialTransformation( AffineXform::SmartPtr( new AffineXform ) );
  if ( haveFloatingImage )
    {
      m_ReferenceStudy = referenceImage;
      m_FloatingStudy = floatingImage;
      // When both are given, the third parameter wins over --initial.
      if ( haveInitialXform )
        initialPath = initialXform;
    }
  else
    {
      this->ReadInputStudylist( referenceImage );
    }

  // Done after the archive has been read, so an affine transformation named explicitly replaces
  // the one from the archive. A warp is kept separately and leaves the affine one in place.
  if ( !initialPath.empty() )
    this->ReadInitialTransformation( initialPath );

  // Has to follow the reading of the initial transformation, which it inverts, and precede the
  // reading of the images, since it exchanges only their paths.
  if ( m_ForceSwitch )
    this->SwitchReferenceAndFloating();

  // Preprocessing follows the role an image has now, not its place on the command line: after
  // --switch, the reference preprocessor handles what was given as the floating image.
  this->SetVolume_1( this->ReadImage( m_ReferenceStudy, true ) );
  this->SetVolume_2( this->ReadImage( m_FloatingStudy, false ) );
  // Needs both volumes in place, since the change of space depends on the two images.
  this->ChangeInitialTransformationToStandardSpace();

  // A warp to continue from keeps its own grid.
  if ( !m_InitialWarpXform )
    m_GridSpacing = RegistrationCommandLineChoices::CapGridSpacing( "--grid-spacing", m_GridSpacing, *m_Volume_1 );

  if ( forceOutsideFlag )
    this->SetForceOutside( true, forceOutsideValue );

  // Asked only now because the answer depends on both images and on the initial warp. The driver
  // applies the same test in InitRegistration; asking here ends the program before a registration
  // is started.
  const std::string refusal = this->GetRefusalReason();
  if ( !refusal.empty() )
    ElasticCommandLineFail( "ERROR: " + refusal + ".\n" );

  this->SetCallback( RegistrationCallback::SmartPtr( new ElasticCommandLineCallback( this, m_ProtocolFileName ) ) );
}

// Takes the image paths and, if there is one, the initial affine transformation from an earlier
// result. The images themselves are read later by the constructor, after a possible exchange of
// the paths.
void
ElasticRegistrationCommandLine::ReadInputStudylist( const std::string& path )
{
  m_InputStudylist = path;
  DebugOutput( 1 ) << "Reading input studylist " << path << "\n";

  const ResultArchiveDirectory::Registration archive = ResultArchiveDirectory::Read(
      path, "ERROR: Could not open studylist archive " + path + ".\n",
      "ERROR: singular matrix read from initialization file in plix::ElasticRegistrationCommandLine constructor\n" );
  m_ReferenceStudy = archive.m_ReferencePath;
  m_FloatingStudy = archive.m_FloatingPath;
  // Without a transformation in the archive, the identity set by the constructor stays.
  if ( archive.m_Xform )
    this->SetInitialTransformation( archive.m_Xform );
}

// Sorts the transformation by its dynamic type: an affine one becomes the initial transformation,
// a B-spline warp the one to continue from. A failed read or another type ends the program, so on
// return one of the two has been set.
void
ElasticRegistrationCommandLine::ReadInitialTransformation( const std::string& path )
{
  Xform::SmartPtr xform;
  try
    {
      xform = XformIO::Read( path );
    }
  catch ( const Exception& ex )
    {
      ElasticCommandLineFail( "Initializing transformation from " + path + " failed: " + ex.what() + "\n" );
    }

  // Registering from the identity instead would look like a success that ignored the user's start; the front end has
  // said why it read nothing.
  if ( !xform )
    throw ExitException( 1 );

  const AffineXform::SmartPtr affine = AffineXform::SmartPtr::DynamicCastFrom( xform );
  if ( affine )
    {
      this->SetInitialTransformation( affine );
      return;
    }

  // Checked before it is kept: a failed cast still shares the transformation's counter, and a member holding it
  // would release the count last, through its null pointer, without deleting the transformation.
  const SplineWarpXform::SmartPtr warp = SplineWarpXform::SmartPtr::DynamicCastFrom( xform );
  if ( !warp )
    ElasticCommandLineFail( "ERROR: the initial transformation in " + path + " is neither an affine transformation nor a B-spline warp\n" );
  // From here on, a non-null member means that the registration continues from this warp: --switch
  // is refused, and the grid spacing setting is no longer capped because the warp brings its own
  // grid.
  m_InitialWarpXform = warp;
}

// Exchanges the roles of the images and turns the affine transformation round to match. If it
// moved a point from 10 to 15 along x in the old direction, the inverse takes 15 back to 10, which
// is what the exchanged pair needs.
void
ElasticRegistrationCommandLine::SwitchReferenceAndFloating()
{
  // A warp maps reference to floating coordinates and has no inverse to map the other way.
  if ( m_InitialWarpXform )
    ElasticCommandLineFail( "ERROR: --switch cannot be used with an initial B-spline warp, which would map the wrong way\n" );

  std::swap( m_ReferenceStudy, m_FloatingStudy );
  try
    {
      // MakeInverse returns a new object, which the smart pointer takes over. The current
      // transformation is replaced only if the inversion succeeds.
      this->SetInitialTransformation( AffineXform::SmartPtr( m_InitialTransformation->MakeInverse() ) );
    }
  catch ( const Exception& )
    {
      ElasticCommandLineFail( "ERROR: singular matrix in the initial transformation cannot be inverted for --switch\n" );
    }
}

// Reads one image and runs it through the preprocessor of its role. An image that cannot be read
// raises ConstructorFailed rather than ExitException, so either type can leave the constructor.
UniformVolume::SmartPtr
ElasticRegistrationCommandLine::ReadImage( const std::string& path, const bool reference )
{
  const UniformVolume::SmartPtr volume = VolumeIO::ReadOriented( path );
  if ( !volume )
    throw ConstructorFailed();
  return ( reference ? m_PreprocessorRef : m_PreprocessorFlt ).GetProcessedImage( volume.GetPtr() );
}

// Re-expresses the initial affine transformation in the standard space when its metadata names
// another one. Both volumes must be set, as they are dereferenced here. An initial warp is not
// touched.
void
ElasticRegistrationCommandLine::ChangeInitialTransformationToStandardSpace()
{
  // Without the key the transformation is taken to be in the standard space already.
  if ( !m_InitialTransformation->MetaKeyExists( "SPACE" ) )
    return;
  const std::string space = m_InitialTransformation->GetMetaInfo( "SPACE" );
  if ( space == AnatomicalOrientationBase::ORIENTATION_STANDARD )
    return;

  try
    {
      this->SetInitialTransformation( AffineXform::SmartPtr(
          new AffineXform( TransformChangeFromSpaceAffine::InStandardSpace( *m_InitialTransformation, *m_Volume_1, *m_Volume_2 ) ) ) );
    }
  catch ( const Exception& )
    {
      ElasticCommandLineFail( "ERROR: singular matrix cannot be inverted to change transformation to standard space in "
                              "ElasticRegistrationCommandLine constructor.\n" );
    }
}

CallbackResult
ElasticRegistrationCommandLine::InitRegistration()
{
  // A smallest step that was given is checked against the largest once that is derived from the grid.
  const bool checkDerivedExploration = !( m_Exploration > 0 ) && ( m_Accuracy > 0 );
  // The driver derives a missing exploration from the grid, so whether it was missing has to be
  // noted before this call. If the largest control-point spacing is 16, the derived exploration is
  // 4, and a given accuracy of 5 is compared with that below.
  const CallbackResult result = this->ElasticRegistration::InitRegistration();
  // A refused set-up returns before anything is written and before the signal request is armed.
  if ( result != CALLBACK_CONTINUE )
    return result;

  // The cap depends on the warp's actual grid, which exists only after the driver's set-up.
  // GetScheduleSettings reads the member at each call, so later calls use the capped number, and
  // the archives record it.
  m_RefineGrid = RegistrationCommandLineChoices::CapGridRefinements( "--refine", m_RefineGrid, *this->GetTransformation(), *m_Volume_1 );
  if ( checkDerivedExploration )
    RegistrationCommandLineChoices::CheckStepSizes( "--exploration", m_Exploration, "--accuracy", m_Accuracy, true );

  // Writes the starting warp before any level has run, so the numbered files begin with the state
  // the optimisation started from.
  if ( m_OutputIntermediate )
    this->OutputIntermediate( true );
  // Armed last, when there is a warp to write.
  m_IntermediateResultRequest.Arm();
  return CALLBACK_CONTINUE;
}

void
ElasticRegistrationCommandLine::EnterResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total )
{
  // Flushed: a script watching the output through a pipe learns at once which level runs.
  Console& stream = DebugOutput( 1 ).GetStream();
  stream.printf( "\rEntering resolution level %d out of %d...\n", level, total );
  stream.flush();
  // Passes no parameter vector: between passes the warp itself is written. This precedes the
  // driver's method, which hands the warps to the functional of the new level.
  this->WriteRequestedIntermediate();
  this->ElasticRegistration::EnterResolution( v, functional, level, total );
}

// Writes before handing over to the driver, whose method may refine the control-point grid, so the
// files show the pass just finished. It runs once per pass, not per level: a level repeated for
// relaxation gives two files with --output-intermediate.
int
ElasticRegistrationCommandLine::DoneResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total )
{
  // A pending request is served independently of --output-intermediate. When both apply, the same
  // warp is written twice under successive numbers.
  this->WriteRequestedIntermediate();
  if ( m_OutputIntermediate )
    this->OutputIntermediate( true );
  return this->ElasticRegistration::DoneResolution( v, functional, level, total );
}

// Wraps the driver's registration with a time measurement. The time file is written whatever the
// result, and a failure to write it does not alter the returned result.
CallbackResult
ElasticRegistrationCommandLine::Register()
{
  const double start = Timers::GetTimeProcess();
  const CallbackResult result = this->ElasticRegistration::Register();
  // The cast drops the fraction, so 59.9 seconds are reported as 59.
  const int seconds = static_cast<int>( Timers::GetTimeProcess() - start );

  if ( !m_TimeFile.empty() && !AffineRegistrationFiles::WriteTimeFile( m_TimeFile, seconds ) )
    m_OutputFailed = true;
  return result;
}

// With index 3 and the output path "out" this gives "out/level-03.list", and without an output
// path "level-03.list" in the current directory. The number counts files, not resolution levels.
// Two digits are a minimum width: index 100 gives "level-100.list", and even the longest int fits
// the buffer.
std::string
ElasticRegistrationCommandLine::GetIntermediatePath() const
{
  char name[32];
  snprintf( name, sizeof( name ), "level-%02d.list", m_IntermediateResultIndex );
  return m_Studylist.empty() ? std::string( name ) : m_Studylist + "/" + name;
}

void
ElasticRegistrationCommandLine::OutputIntermediate( const bool advance )
{
  if ( !this->OutputWarp( this->GetIntermediatePath() ) )
    m_OutputFailed = true;
  // The number moves on even after a failed write. Without the advance, the next intermediate
  // result would go to the same path.
  if ( advance )
    ++m_IntermediateResultIndex;
}

// Returns at once unless a request is pending, which keeps the call cheap enough for each report
// of the optimiser. With a suitable vector the accepted parameters are written, otherwise the warp
// as it stands.
void
ElasticRegistrationCommandLine::WriteRequestedIntermediate( const Vector<double>* v )
{
  if ( !m_IntermediateResultRequest.TakeAndAnnounce( m_IntermediateResultIndex ) )
    return;

  const SplineWarpXform::SmartPtr warp = this->GetTransformation();
  // The vector may be longer than the warp's own parameters, as when a backward warp is optimised
  // along with it; the leading entries belong to the forward warp. With 6000 entries and a warp of
  // 3000, entries 0 to 2999 are used. A shorter vector would be read past its end and is therefore
  // left to the fallback.
  if ( v && warp && ( v->Dim() >= warp->ParamVectorDim() ) )
    {
      // The accepted point goes into a copy: the functional may hold the warp at a trial point.
      const SplineWarpXform::SmartPtr current = warp->Clone();
      Vector<double> forward( warp->ParamVectorDim() );
      for ( size_t idx = 0; idx < forward.Dim(); ++idx )
        forward[idx] = ( *v )[idx];
      current->SetParamVector( forward );
      if ( !this->OutputWarp( this->GetIntermediatePath(), current.GetPtr() ) )
        m_OutputFailed = true;
      // Advanced by hand, because this branch writes the copy directly instead of going through
      // OutputIntermediate.
      ++m_IntermediateResultIndex;
      return;
    }
  this->OutputIntermediate( true );
}

// Writes the requested outputs from the shared warp; the parameter vector is not used. Each output
// is optional, and an empty path skips it without counting as a failure.
void
ElasticRegistrationCommandLine::OutputResult( const Vector<double>*, const CallbackResult result )
{
  // Any result other than CALLBACK_CONTINUE counts as interrupted, a failed run included. The flag
  // takes part in choosing the names of all three outputs.
  const bool interrupted = ( result != CALLBACK_CONTINUE );

  // Each writer reports its own failure; the others are still written.
  if ( !m_Studylist.empty() && !this->OutputWarp( PartialResultPath::Appended( m_Studylist, interrupted ) ) )
    m_OutputFailed = true;

  // After a successful set-up the transformation is always a warp.
  const SplineWarpXform::SmartPtr warp = this->GetTransformation();
  // The writers below dereference the warp without a test of their own.
  PLIX_INTERNAL_CHECK( warp );
  if ( !m_OutputPathITK.empty()
       && !SplineWarpXformITKIO::Write( PartialResultPath::ItkTransform( m_OutputPathITK, interrupted ), *warp, *m_Volume_1, *m_Volume_2 ) )
    m_OutputFailed = true;

  // The floating image is resampled only when a path was given, since the left side of the
  // condition is evaluated first.
  if ( !m_ReformattedImagePath.empty()
       && !ReformattedImageOutput::Write( *this->GetReformattedFloatingImage( Interpolators::LINEAR ),
                                          PartialResultPath::Image( m_ReformattedImagePath, interrupted ) ) )
    m_OutputFailed = true;
}

// The temporary smart pointer lives until the end of the full expression, so the raw pointer stays
// valid throughout the call. It may be null, which the other overload accepts.
bool
ElasticRegistrationCommandLine::OutputWarp( const std::string& path ) const
{
  return this->OutputWarp( path, this->GetTransformation().GetPtr() );
}

// Takes the warp as an argument so that a copy set to the accepted parameters can be written in
// place of the shared one. A null warp gives an archive without transformations.
bool
ElasticRegistrationCommandLine::OutputWarp( const std::string& path, const SplineWarpXform* warp ) const
{
  // Dereferences the warp, so it is handed on only when there is one. It captures local variables
  // by reference and must not outlive this call.
  const auto writeTransformations = [&]( ClassStreamOutput& stream ) {
    // The affine transformation stored in the warp takes precedence; the initial one stands in
    // when the warp holds none.
    if ( warp->GetInitialAffineXform() )
      stream << *warp->GetInitialAffineXform();
    else
      stream << *m_InitialTransformation;
    stream << static_cast<const WarpXform*>( warp );
  };
  // The writer type is spelled out because a lambda and nullptr have no common type for the
  // conditional. The image paths are the current ones, already exchanged after --switch.
  return ResultArchiveDirectory::Write(
      path, m_ReferenceStudy, m_FloatingStudy, warp ? ResultArchiveDirectory::WriterType( writeTransformations ) : nullptr, true,
      [this]( ClassStreamOutput& stream ) { this->WriteSettings( stream ); },
      [this]( ClassStreamOutput& stream ) { this->WriteStatistics( stream ); } );
}

// Records the settings in force at the time of writing, not as typed: a capped spacing, a capped
// number of refinements and a derived exploration appear with their final values.
void
ElasticRegistrationCommandLine::WriteSettings( ClassStreamOutput& stream ) const
{
  if ( !stream.IsValid() )
    return;
  stream.WriteInt( "algorithm", m_Algorithm );
  stream.WriteBool( "use_maxnorm", m_UseMaxNorm );
  stream.WriteDouble( "exploration", m_Exploration );
  stream.WriteDouble( "accuracy", m_Accuracy );
  stream.WriteDouble( "min_sampling", m_Sampling );
  stream.WriteDouble( "coarsest_resolution", m_CoarsestResolution );
  stream.WriteBool( "use_original_data", m_UseOriginalData );
  stream.WriteBool( "fast_mode", m_FastMode );
  stream.WriteInt( "metric", m_Metric );
  stream.WriteDouble( "optimizer_step_factor", m_OptimizerStepFactor );
  // This is the setting, even when an initial warp supplied a grid of its own.
  stream.WriteDouble( "grid_spacing", m_GridSpacing );
  stream.WriteInt( "ignore_edge", static_cast<int>( m_IgnoreEdge ) );
  stream.WriteDouble( "jacobian_constraint_weight", m_JacobianConstraintWeight );
  stream.WriteDouble( "rigidity_constraint_weight", m_RigidityConstraintWeight );
  stream.WriteDouble( "energy_constraint_weight", m_GridEnergyWeight );
  stream.WriteDouble( "inverse_consistency_weight", m_InverseConsistencyWeight );
  stream.WriteDouble( "weight_relaxation", m_RelaxWeight );
  // Tells that an exchange has taken place. The paths in the same archive already reflect it, so a
  // reader must not exchange them again.
  stream.WriteBool( "force_switch", m_ForceSwitch );
  stream.WriteInt( "refine_grid", m_RefineGrid );
  stream.WriteBool( "delay_refine_grid", m_DelayRefineGrid );
  stream.WriteBool( "adaptive_fix_parameters", m_AdaptiveFixParameters );
  stream.WriteDouble( "adaptive_fix_parameters_thresh", m_AdaptiveFixThreshFactor );
  m_PreprocessorRef.WriteSettings( stream );
  m_PreprocessorFlt.WriteSettings( stream );
}

// Used for intermediate archives as well as the final one, so the clocks are written as they stand
// at that moment.
void
ElasticRegistrationCommandLine::WriteStatistics( ClassStreamOutput& stream ) const
{
  this->GetClocks().WriteStatistics( stream );
}

} // namespace plix
