/*
 * Turns a command line into a configured affine registration and writes its results. The
 * constructor sets defaults, declares the options, parses them and passes on to Configure, which
 * checks the values, reads and preprocesses the images and settles the initial transformation.
 * Register then runs the base class's registration and records its time, and OutputResult writes
 * each file whose path was given. Settings travel through members shared with the base classes, so
 * they must be in place before Register is called. Errors in the input end the program by an
 * ExitException, while failed writes are only noted in m_OutputFailed.
 */
#include <registration/imagepair/ImagePairAffineRegistrationCommandLine.h>

#include <registration/framework/AffineDOFStages.h>
#include <registration/framework/AffineRegistrationFiles.h>
#include <registration/framework/PartialResultPath.h>
#include <registration/framework/ProtocolCallback.h>
#include <registration/framework/ReformattedImageOutput.h>
#include <registration/framework/RegistrationCommandLineChoices.h>
#include <registration/framework/ResultArchiveDirectory.h>

#include <io/archive/ClassStreamOutput.h>
#include <io/image/VolumeIO.h>

#include <system/CommandLine.h>
#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/ExitException.h>
#include <system/Timers.h>

namespace plix
{

namespace
{

// Handed to the file helpers and put into error messages to tell which program part reported the
// problem.
const char* const ImagePairAffineCommandLineName = "ImagePairAffineRegistrationCommandLine";

// Since it never returns, callers may rely on the tested condition afterwards, as ReadImage does
// when it uses the volume. Messages must bring their own line break.
[[noreturn]] void
ImagePairAffineCommandLineFail( const std::string& message )
{
  StdErr << message;
  throw ExitException( 1 );
}

} // namespace

// The options hold the addresses of members and of local variables, and Parse writes through them.
// The locals therefore have to live until Parse is done, and every option must be declared before
// it.
ImagePairAffineRegistrationCommandLine::ImagePairAffineRegistrationCommandLine( const int argc, const char* argv[] )
{
  // Set before parsing, because an option that is not given leaves its variable as it is.
  m_Metric = 0;
  m_AutoMultiLevels = 0;
  // Not positive, so InitRegistration takes the maximum step size as the coarsest resolution
  // unless the user names one.
  m_CoarsestResolution = -1;
  m_Exploration = 8.0;
  m_Accuracy = 0.1;
  m_Sampling = 1.0;

  // These are needed only until the constructor ends: Configure turns them into paths, volumes and
  // a transformation.
  std::string referenceImage, floatingImage, initialPath;
  bool haveInitial = false, forceOutsideFlag = false;
  double forceOutsideValue = 0;

  typedef CommandLine::Key Key;
  CommandLine cl( 0 );
  cl.SetProgramInfo( CommandLine::PROGRAM_TITLE, "Rigid and affine registration" );
  cl.SetProgramInfo( CommandLine::PROGRAM_DESCRIPTION, "This program performs rigid and affine image registration using multi-resolution "
                                                       "optimization of voxel-based image similarity measures." );
  cl.SetProgramInfo( CommandLine::PROGRAM_CATEGORY, "PLIX.Registration.Experimental" );

  cl.BeginGroup( "Automation", "Automation Options" );
  cl.AddOption( Key( "auto-multi-levels" ), &m_AutoMultiLevels,
                "Automatic optimization and resolution parameter generation for <n> levels" );
  cl.EndGroup();

  cl.BeginGroup( "Optimization", "Optimization settings" );
  cl.AddOption( Key( "max-stepsize" ), &m_Exploration, "Maximum optimizer step size, which determines search space exploration." );
  cl.AddOption( Key( "min-stepsize" ), &m_Accuracy, "Minimum optimizer step size, which determines precision." );
  cl.AddOption( Key( "stepfactor" ), &m_OptimizerStepFactor, "Factor for search step size reduction. Must be > 0.0 and < 1.0" );
  cl.AddOption( Key( "delta-f-threshold" ), &m_DeltaFThreshold,
                "Optional threshold to terminate optimization (level) if relative change of target function drops below this value." );
  cl.EndGroup();

  cl.BeginGroup( "Resolution", "Image resolution parameters" );
  cl.AddOption( Key( 's', "sampling" ), &m_Sampling, "Image sampling (finest resampled image resolution)" );
  cl.AddOption( Key( "coarsest" ), &m_CoarsestResolution, "Upper limit for image sampling in multiresolution hierarchy" );
  // The switch stores false, so giving it removes the level on the original data that
  // InitRegistration would push first.
  cl.AddSwitch( Key( "omit-original-data" ), &m_UseOriginalData, false,
                "Do not use original data in full resolution, omit final stage in multiresolution hierarchy, thus reducing computation "
                "time." );
  cl.EndGroup();

  cl.BeginGroup( "Transformation", "Transformation parameters" );
  AffineDOFStages::AddCommandLineOption(
      cl, Key( "dofs" ), m_NumberOfDOFs,
      "Add number of degrees of freedom. This can be 3 (translation), 6 (rigid: translation and rotation), 7 (rigid plus global "
      "scale), 9 (rigid plus anisotropic scales), 12 (rigid plus scales plus shears), 3003 (translation plus shear), 3033 "
      "(translation, shear, and scale) or 3303 (rigid plus shears, but no scale). This option can be repeated, in which case "
      "DOFs are used for successive optimization runs in the order that they appear." );
  AffineDOFStages::AddCommandLineOption( cl, Key( "dofs-final" ), m_NumberOfDOFsFinal,
                                         "Add number of degrees of freedom for final level only [can be repeated]" );
  cl.AddSwitch( Key( "symmetric" ), &m_SymmetricFwdBwd, true,
                "Use symmetric registration functional to simultaneously estimate forward and inverse transformation. This increases "
                "registration time substantially but produces a result that is invariant under exchange of fixed and moving image. It may "
                "also be more robust and/or more accurate than forward-only registration." );
  // The stored number is the axis perpendicular to the plane, not a plane index: "xy" gives 2, the
  // z axis. The values must stay within the -1 to 2 that RefuseUnusableSettings accepts.
  const auto inPlaneGroup
      = cl.AddEnum( "restrict-in-plane", &m_RestrictToInPlane,
                    "Restrict the affine transformation to be in-plane for planes perpendicular to a given coordinate axis." );
  inPlaneGroup->AddSwitch( Key( "xy" ), 2, "Transformation restricted to in-plane for 'xy' plane (perpendicular to z coordinate axis)." );
  inPlaneGroup->AddSwitch( Key( "xz" ), 1, "Transformation restricted to in-plane for 'xz' plane (perpendicular to y coordinate axis)." );
  inPlaneGroup->AddSwitch( Key( "yz" ), 0, "Transformation restricted to in-plane for 'yz' plane (perpendicular to x coordinate axis)." );
  inPlaneGroup->AddSwitch( Key( "none" ), -1, "Full 3D affine transformation is computed." );
  // The choice matters only when no transformation is given; MakeStartingTransformation otherwise
  // returns before it reaches the initialiser.
  const auto initGroup = cl.AddEnum( "init", &m_Initializer, "Select initializer for the affine transformation." );
  initGroup->AddSwitch( Key( "none" ), MakeInitialAffineTransformation::NONE,
                        "Use input transformation, or identity transformation if none was provided." );
  initGroup->AddSwitch( Key( "fov" ), MakeInitialAffineTransformation::FIELDS_OF_VIEW,
                        "Align centers of field of view (or crop regions) using a translation." );
  initGroup->AddSwitch( Key( "com" ), MakeInitialAffineTransformation::CENTERS_OF_MASS, "Align centers of mass using a translation." );
  initGroup->AddSwitch( Key( "pax" ), MakeInitialAffineTransformation::PRINCIPAL_AXES,
                        "Align images by rotation using principal axes and translation using centers of mass." );
  initGroup->AddSwitch( Key( "physical" ), MakeInitialAffineTransformation::PHYSICAL_COORDINATES,
                        "Align images by rotation using direction vectors stored in input images and translation using image origins." );
  // The separate flag records that the option was given, and Configure goes by this flag and not
  // by the path.
  cl.AddOption( Key( "initial" ), &initialPath, "Initialize transformation from given path", &haveInitial )
      ->SetProperties( CommandLine::PROPERTY_TRANSFORMATION );
  // Acts on whichever initial transformation is in force, including one that comes from an input
  // archive, because the inversion is done later in MakeStartingTransformation.
  cl.AddSwitch( Key( "initial-is-inverse" ), &m_InitialXformIsInverse, true,
                "Invert initial transformation before initializing registration" );
  cl.EndGroup();

  cl.BeginGroup( "Image data", "Image data" );
  RegistrationCommandLineChoices::AddMetric( cl, &m_Metric, true );
  cl.EndGroup();

  cl.BeginGroup( "Interpolation", "Floating Image Interpolation Options" );
  RegistrationCommandLineChoices::AddFloatingInterpolation( cl, &m_FloatingImageInterpolation );
  cl.AddSwitch( Key( "match-histograms" ), &m_MatchFltToRefHistogram, true,
                "Match floating image histogram to reference image histogram." );
  // A flag of its own is needed because 0, the variable's starting value, is also a legitimate
  // value to force.
  cl.AddOption( Key( "force-outside-value" ), &forceOutsideValue,
                "Force values outside field of view to this value rather than drop incomplete pixel pairs", &forceOutsideFlag );
  cl.EndGroup();

  // Each image has its own set of preprocessing options. They are only filled in by Parse and take
  // effect when ReadImage runs.
  m_PreprocessorRef.AttachToCommandLine( cl );
  m_PreprocessorFlt.AttachToCommandLine( cl );

  // An output path left empty means that file is not written; there is no default name.
  cl.BeginGroup( "Output", "Output parameters" )->SetProperties( CommandLine::PROPERTY_NO_XML );
  cl.AddOption( Key( 'o', "output" ), &m_OutputPath, "Output path for final transformation" );
  cl.AddOption( Key( "write-matrix" ), &m_OutMatrixName, "Output path for final transformation in matrix format" );
  cl.AddOption( Key( "write-parameters" ), &m_OutParametersName, "Output path for final transformation in plain parameter list format" );
  cl.AddOption( Key( "write-protocol" ), &m_ProtocolFileName, "Optimization protocol output file name" );
  cl.AddOption( Key( "write-time" ), &m_TimeFile, "Computation time statistics output file name" );
  cl.EndGroup();

  cl.BeginGroup( "SlicerImport", "Import Results into Slicer" );
  cl.AddOption( Key( "write-itk" ), &m_OutputPathITK, "Output path for final transformation in ITK format" )
      ->SetProperties( CommandLine::PROPERTY_TRANSFORMATION | CommandLine::PROPERTY_OUTPUT )
      .SetAttribute( "reference", "FloatingImage" );
  cl.AddOption( Key( "write-reformatted" ), &m_ReformattedImagePath, "Write reformatted floating image." )
      ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_OUTPUT );
  cl.EndGroup();

  cl.AddParameter( &referenceImage, "ReferenceImage", "Reference (fixed) image path" )->SetProperties( CommandLine::PROPERTY_IMAGE );
  // Optional because a single argument is a valid call: the first one is then read as an archive
  // that names both images.
  cl.AddParameter( &floatingImage, "FloatingImage", "Floating (moving) image path" )
      ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_OPTIONAL );

  try
    {
      cl.Parse( argc, argv );
    }
  catch ( const CommandLine::Exception& ex )
    {
      StdErr << ex << "\n";
      throw ExitException( 1 );
    }

  // Comes after Parse, since it works on the parsed values and already loads the images.
  this->Configure( referenceImage, floatingImage, haveInitial, initialPath );

  // Setting this last is early enough: the flag and value are not read until MakeFunctional builds
  // a functional.
  if ( forceOutsideFlag )
    this->SetForceOutside( true, forceOutsideValue );
}

// The cheap checks of numbers come before any image is read, so a mistyped option fails without
// waiting for the files. From there the order matters: paths, then volumes, then the explicit
// initial transformation, which needs both volumes.
void
ImagePairAffineRegistrationCommandLine::Configure( const std::string& referenceImage, const std::string& floatingImage,
                                                   const bool haveInitial, const std::string& initialPath )
{
  // Both ends are excluded: a factor of 1 would never shrink the step and 0 would wipe it out at
  // the first reduction. The negated form also rejects NaN.
  if ( !( ( m_OptimizerStepFactor > 0 ) && ( m_OptimizerStepFactor < 1 ) ) )
    {
      StdErr << "ERROR: step factor value " << m_OptimizerStepFactor << " is invalid. Must be in range (0..1)\n";
      throw ExitException( 1 );
    }

  AffineDOFStages::CheckCommandLineStages( m_NumberOfDOFs, m_NumberOfDOFsFinal );
  // Automatic levels replace both steps.
  if ( !m_AutoMultiLevels )
    RegistrationCommandLineChoices::CheckStepSizes( "--max-stepsize", m_Exploration, "--min-stepsize", m_Accuracy );

  // With no floating image on the command line, the first argument is taken as a result archive
  // and not as an image.
  const bool readArchive = floatingImage.empty();
  if ( readArchive )
    {
      // Only a warning: the archive's transformation is still set below and then replaced once the
      // images have been read.
      if ( haveInitial )
        StdErr << "WARNING: transformation of input studylist will be overriden by transformation provided with '--initial'.\n";
      DebugOutput( 1 ) << "Reading input studylist " << referenceImage << ".\n";
      const ResultArchiveDirectory::Registration archive
          = ResultArchiveDirectory::Read( referenceImage, "ERROR: could not open studylist archive " + referenceImage + ".\n",
                                          std::string( "ERROR: singular matrix from legacy transformation file cannot be inverted in " )
                                              + ImagePairAffineCommandLineName + " constructor.\n" );
      // The archive supplies the paths of both images, and they go through the same emptiness
      // checks as paths from the command line.
      m_ReferenceVolumePath = archive.m_ReferencePath;
      m_FloatingVolumePath = archive.m_FloatingPath;
      // An archive without a transformation starts from the identity, not from an initializer's guess.
      this->SetInitialTransformation( archive.m_Xform ? archive.m_Xform : AffineXform::SmartPtr( new AffineXform ) );
    }
  else
    {
      m_ReferenceVolumePath = referenceImage;
      m_FloatingVolumePath = floatingImage;
    }

  // Tested here, after both branches, so that an empty argument and an archive without this path
  // give the same clear message instead of a failed read.
  if ( m_ReferenceVolumePath.empty() )
    ImagePairAffineCommandLineFail( "ERROR: reference image path is empty.\n" );
  if ( m_FloatingVolumePath.empty() )
    ImagePairAffineCommandLineFail( "ERROR: floating image path is empty.\n" );

  // What is stored is the preprocessed image, so histogram matching, registration and the
  // reformatted output all work on it and not on the data as read.
  this->SetVolume_1( this->ReadImage( m_ReferenceVolumePath, true ) );
  this->SetVolume_2( this->ReadImage( m_FloatingVolumePath, false ) );

  // Placed after the archive branch so that an explicit transformation wins over the archived one,
  // and after the images because the reader is given both volumes.
  if ( haveInitial )
    this->SetInitialTransformation(
        AffineRegistrationFiles::ReadInitialTransformation( initialPath, *m_Volume_1, *m_Volume_2, ImagePairAffineCommandLineName ) );

  // The initialiser starts out as the field-of-view mode, so this note appears for any given
  // transformation unless "--init none" was chosen. It changes nothing by itself.
  if ( ( m_Initializer != MakeInitialAffineTransformation::NONE ) && ( readArchive || haveInitial ) )
    StdErr << "INFO: initial transformation was provided. Selected transformation initializer will be ignored.\n";

  // Has to be set before the registration starts, because InitRegistration passes the callback on
  // to the optimiser.
  if ( !m_ProtocolFileName.empty() )
    this->SetCallback( RegistrationCallback::SmartPtr( new ProtocolCallback( m_ProtocolFileName, false ) ) );
}

// Returns the preprocessed image, using the options of the side that the flag selects; a mix-up of
// the flag would apply the other image's settings.
UniformVolume::SmartPtr
ImagePairAffineRegistrationCommandLine::ReadImage( const std::string& path, const bool reference )
{
  // A volume without pixel data counts as unreadable too, so the preprocessor is not reached
  // without data.
  const UniformVolume::SmartPtr volume = VolumeIO::ReadOriented( path );
  if ( !volume || !volume->GetData() )
    ImagePairAffineCommandLineFail( "ERROR: volume " + path + " could not be read\n" );
  return ( reference ? m_PreprocessorRef : m_PreprocessorFlt ).GetProcessedImage( volume.GetPtr() );
}

// Called for each stage and not just for each level: with stages 6 and 12, the same level is
// announced twice.
void
ImagePairAffineRegistrationCommandLine::EnterResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f,
                                                         const int level, const int total )
{
  Console& stream = DebugOutput( 1 ).GetStream();
  // The carriage return starts the message at the beginning of the line, over any progress text
  // left there, and the flush shows it before the long computation begins.
  stream.printf( "\rEntering resolution level %d out of %d...\n", level, total );
  stream.flush();
  this->Superclass::EnterResolution( v, f, level, total );
}

// The registration's own result is returned even when the time file cannot be written; that
// failure shows only in m_OutputFailed.
CallbackResult
ImagePairAffineRegistrationCommandLine::Register()
{
  const double start = Timers::GetTimeProcess();
  const CallbackResult result = this->Superclass::Register();
  // Fractions of a second are cut off, not rounded: 12.9 is written as 12.
  const int seconds = static_cast<int>( Timers::GetTimeProcess() - start );

  if ( !m_TimeFile.empty() && !AffineRegistrationFiles::WriteTimeFile( m_TimeFile, seconds ) )
    m_OutputFailed = true;
  return result;
}

// Tries every requested file even if an earlier one failed, so that one bad path does not cost the
// other results.
void
ImagePairAffineRegistrationCommandLine::OutputResult( const Functional::ParameterVectorType* v, const CallbackResult result )
{
  // Any result other than CALLBACK_CONTINUE counts as interrupted, and the flag goes into the
  // making of every output path below.
  const bool interrupted = ( result != CALLBACK_CONTINUE );

  DebugOutput( 1 ) << "Resulting transformation parameters: \n";
  for ( size_t idx = 0; idx < v->Dim(); ++idx )
    DebugOutput( 1 ).GetStream().printf( "#%u: %f\n", static_cast<unsigned int>( idx ), ( *v )[idx] );

  bool success = true;
  // The write stands to the left of && on purpose: with success in front, the first failure would
  // skip all later files. After a failed matrix, the parameters are still written and success
  // stays false.
  if ( !m_OutMatrixName.empty() )
    success = this->OutputResultMatrix( PartialResultPath::Appended( m_OutMatrixName, interrupted ) ) && success;
  if ( !m_OutParametersName.empty() )
    success = this->OutputResultParameters( PartialResultPath::Appended( m_OutParametersName, interrupted ), *v ) && success;
  if ( !m_OutputPath.empty() )
    success = this->OutputResultList( PartialResultPath::Appended( m_OutputPath, interrupted ) ) && success;
  // This format's writer takes both volumes besides the transformation.
  if ( !m_OutputPathITK.empty() )
    success = AffineRegistrationFiles::WriteItkFile( PartialResultPath::ItkTransform( m_OutputPathITK, interrupted ),
                                                     *this->GetTransformation(), *m_Volume_1, *m_Volume_2, ImagePairAffineCommandLineName )
              && success;
  // The resampling is done only when a path is given. It is linear whatever interpolation the
  // registration itself used.
  if ( !m_ReformattedImagePath.empty() )
    success = ReformattedImageOutput::Write( *this->GetReformattedFloatingImage( Interpolators::LINEAR ),
                                             PartialResultPath::Image( m_ReformattedImagePath, interrupted ) )
              && success;

  // Only ever raised here, so a failure noted earlier is not cleared by a successful output.
  if ( !success )
    m_OutputFailed = true;
}

// Dereferences the transformation, so it needs an affine one to be in place; the same holds for
// OutputResultList.
bool
ImagePairAffineRegistrationCommandLine::OutputResultMatrix( const std::string& path ) const
{
  return AffineRegistrationFiles::WriteMatrixFile( path, *this->GetTransformation() );
}

// Writes the vector it is handed, whereas the matrix and the archive are made from the shared
// transformation.
bool
ImagePairAffineRegistrationCommandLine::OutputResultParameters( const std::string& path, const Functional::ParameterVectorType& v ) const
{
  return AffineRegistrationFiles::WriteParameterFile( path, v );
}

// Bundles images, transformation, settings and timings into one result directory.
bool
ImagePairAffineRegistrationCommandLine::OutputResultList( const std::string& path ) const
{
  // Passed as a function so that WriteResultDirectory can have the settings written into its own
  // stream. The values are the members as they stand at that moment, not a copy of the command
  // line.
  const auto writeSettings = [this]( ClassStreamOutput& stream ) {
    stream.WriteDouble( "exploration", m_Exploration );
    stream.WriteDouble( "accuracy", m_Accuracy );
    stream.WriteDouble( "min_sampling", m_Sampling );
    stream.WriteDouble( "coarsest_resolution", m_CoarsestResolution );
    stream.WriteInt( "metric", m_Metric );
    stream.WriteDouble( "optimizer_step_factor", m_OptimizerStepFactor );
    // Stored by name, so the entry stays readable and does not depend on the numbering of the
    // modes.
    stream.WriteString( "initializer", MakeInitialAffineTransformation::GetModeName( m_Initializer ) );
    m_PreprocessorRef.WriteSettings( stream );
    m_PreprocessorFlt.WriteSettings( stream );
  };
  return AffineRegistrationFiles::WriteResultDirectory( path, m_ReferenceVolumePath, m_FloatingVolumePath, *this->GetTransformation(),
                                                        writeSettings, this->GetTotalElapsedTime(), this->GetTotalElapsedWalltime(),
                                                        this->GetThreadTotalElapsedTime() );
}

} // namespace plix
