/*
 * Turns a command line into a configured affine registration and writes its results. The
 * constructor binds the options to members, parses them and passes the positional paths to
 * Configure, which checks the settings, loads the images and picks the starting transformation.
 * Register then runs the inherited registration and times it, and OutputResult writes the
 * requested files. Failures before the run end in an ExitException, while failed writes are
 * collected in m_OutputFailed, so the caller has to ask for them after Register.
 */
#include <registration/voxel/AffineRegistrationCommandLine.h>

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
#include <system/Exception.h>
#include <system/ExitException.h>
#include <system/Timers.h>

#include <cmath>
#include <vector>

namespace plix
{

namespace
{

/// Above this the coarsest exploration, sampling times 2^(levels - 1), leaves every image behind.
constexpr unsigned int AffineCommandLineMaxAutoLevels = 16;

// Prints the message exactly as given, so callers supply the "ERROR: " prefix and the line end
// themselves.
[[noreturn]] void
AffineCommandLineFail( const std::string& message )
{
  StdErr << message;
  throw ExitException( 1 );
}

} // namespace

AffineRegistrationCommandLine::AffineRegistrationCommandLine( const int argc, const char* argv[] )
{
  // These defaults must be in place before parsing, because the options below write straight into
  // the same members and an option that is not given leaves its default standing.
  m_Metric = 0;
  m_Exploration = 8.0;
  m_Accuracy = 0.1;
  // A value that is not positive makes InitRegistration use the exploration as the upper limit of
  // the resampled spacings.
  m_CoarsestResolution = -1;
  m_Sampling = 1.0;
  m_NoSwitch = false;

  std::string referenceImage, floatingImage, initialPath;
  // The parser sets these flags when the argument is present. They tell a missing path from one
  // that was given, which the strings alone could not do reliably.
  bool haveFloatingImage = false, haveInitial = false;
  try
    {
      CommandLine cl;
      cl.SetProgramInfo( CommandLine::PROGRAM_TITLE, "Rigid and affine registration" );
      cl.SetProgramInfo( CommandLine::PROGRAM_DESCRIPTION, "This program performs rigid and affine image registration using "
                                                           "multi-resolution optimization of voxel-based image similarity measures." );
      cl.SetProgramInfo( CommandLine::PROGRAM_CATEGORY, "PLIX.Registration" );

      typedef CommandLine::Key Key;
      cl.BeginGroup( "Automation", "Automation Options" );
      cl.AddOption( Key( "auto-multi-levels" ), &m_AutoMultiLevels,
                    "Automatic optimization and resolution parameter generation for <n> levels" );
      cl.EndGroup();

      cl.BeginGroup( "Optimization", "Optimization settings" );
      cl.AddOption( Key( 'e', "exploration" ), &m_Exploration, "Exploration [initial optimizer step size]" );
      cl.AddOption( Key( 'a', "accuracy" ), &m_Accuracy, "Accuracy [final optimizer step size]" );
      cl.AddOption( Key( 'f', "stepfactor" ), &m_OptimizerStepFactor, "Factor for search step size reduction. Must be > 0.0 and < 1.0" );
      cl.AddOption( Key( "delta-f-threshold" ), &m_DeltaFThreshold,
                    "Optional threshold to terminate optimization (level) if relative change of target function drops below this value." );
      cl.EndGroup();

      cl.BeginGroup( "Resolution", "Image resolution parameters" );
      cl.AddOption( Key( 's', "sampling" ), &m_Sampling, "Image sampling (finest resampled image resolution)" );
      cl.AddOption( Key( "coarsest" ), &m_CoarsestResolution, "Upper limit for image sampling in multiresolution hierarchy" );
      // The switch stores false, so giving it turns off a member that otherwise lets the
      // full-resolution images form the last level.
      cl.AddSwitch( Key( "omit-original-data" ), &m_UseOriginalData, false,
                    "Do not use original data in full resolution, omit final stage in multiresolution hierarchy, thus reducing computation "
                    "time." );
      cl.EndGroup();

      cl.BeginGroup( "Transformation", "Transformation parameters" );
      // Both lists grow by one entry per occurrence, and their order on the command line is the
      // order of the stages.
      AffineDOFStages::AddCommandLineOption( cl, Key( "dofs" ), m_NumberDOFs, "Add number of degrees of freedom [can be repeated]" );
      AffineDOFStages::AddCommandLineOption( cl, Key( "dofs-final" ), m_NumberDOFsFinal,
                                             "Add number of degrees of freedom for final level only [can be repeated]" );
      cl.AddSwitch( Key( 'n', "no-switch" ), &m_NoSwitch, true,
                    "Do not auto-switch reference and floating image for improved computational performance" );
      cl.AddSwitch( Key( 'i', "initxlate" ), &m_InitXlate, true,
                    "Initialize transformation by translating floating image FOV center onto reference image FOV center" );
      // The path stays in a local variable until Configure, since the transformation can be read
      // only after both images are loaded.
      cl.AddOption( Key( "initial" ), &initialPath, "Initialize transformation from given path", &haveInitial )
          ->SetProperties( CommandLine::PROPERTY_TRANSFORMATION );
      cl.AddSwitch( Key( "initial-is-inverse" ), &m_InitialXformIsInverse, true,
                    "Invert initial transformation before initializing registration" );
      cl.EndGroup();

      cl.BeginGroup( "Image data", "Image data" );
      RegistrationCommandLineChoices::AddMetric( cl, &m_Metric, false );
      cl.AddSwitch( Key( "match-histograms" ), &m_MatchFltToRefHistogram, true,
                    "Match floating image histogram to reference image histogram." );
      cl.EndGroup();
      m_PreprocessorRef.AttachToCommandLine( cl );
      m_PreprocessorFlt.AttachToCommandLine( cl );

      cl.BeginGroup( "Output", "Output parameters" )->SetProperties( CommandLine::PROPERTY_NO_XML );
      cl.AddOption( Key( 'o', "outlist" ), &m_Studylist, "Output path for final transformation" );
      cl.AddOption( Key( "out-matrix" ), &m_OutMatrixName, "Output path for final transformation in matrix format" );
      cl.AddOption( Key( "out-parameters" ), &m_OutParametersName, "Output path for final transformation in plain parameter list format" );
      cl.AddOption( Key( 'p', "protocol" ), &m_ProtocolFileName, "Optimization protocol output file name" );
      cl.AddOption( Key( 't', "time" ), &m_TimeFile, "Computation time statistics output file name" );
      cl.EndGroup();

      cl.BeginGroup( "SlicerImport", "Import Results into Slicer" );
      cl.AddOption( Key( "out-itk" ), &m_OutputPathITK, "Output path for final transformation in ITK format" )
          ->SetProperties( CommandLine::PROPERTY_TRANSFORMATION | CommandLine::PROPERTY_OUTPUT )
          .SetAttribute( "reference", "FloatingImage" );
      cl.AddOption( Key( "write-reformatted" ), &m_ReformattedImagePath, "Write reformatted floating image." )
          ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_OUTPUT );
      cl.EndGroup();

      cl.AddParameter( &referenceImage, "ReferenceImage", "Reference (fixed) image path" )->SetProperties( CommandLine::PROPERTY_IMAGE );
      // This parameter is optional: with a single path, the first one is taken as a result archive
      // that names both images.
      cl.AddParameter( &floatingImage, "FloatingImage", "Floating (moving) image path", &haveFloatingImage )
          ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_OPTIONAL );

      // A false result ends the program with exit code 1 and no message from here; syntax errors
      // arrive as exceptions and are printed below.
      if ( !cl.Parse( argc, argv ) )
        throw ExitException( 1 );
    }
  catch ( const CommandLine::Exception& ex )
    {
      StdErr << ex << "\n";
      throw ExitException( 1 );
    }

  try
    {
      // Configure runs outside the parser's try block, so errors from reading files are reported
      // in the uniform "ERROR: " form instead of as command-line errors.
      this->Configure( referenceImage, haveFloatingImage, floatingImage, haveInitial, initialPath );
    }
  catch ( const Exception& ex )
    {
      AffineCommandLineFail( std::string( "ERROR: " ) + ex.what() + "\n" );
    }
}

// The order of the steps matters: cheap checks of the settings come before any file is read, the
// paths must be known before the images, and the images must be loaded before the initial
// transformation and the automatic levels, which both use their geometry.
void
AffineRegistrationCommandLine::Configure( const std::string& referenceImage, const bool haveFloatingImage, const std::string& floatingImage,
                                          const bool haveInitial, const std::string& initialPath )
{
  // NaN needs its own test because it compares false against both bounds. The bounds themselves
  // are refused too.
  if ( ( m_OptimizerStepFactor <= 0 ) || ( m_OptimizerStepFactor >= 1 ) || std::isnan( m_OptimizerStepFactor ) )
    {
      StdErr << "ERROR: step factor value " << m_OptimizerStepFactor << " is invalid. Must be in range (0..1)\n";
      throw ExitException( 1 );
    }

  AffineDOFStages::CheckCommandLineStages( m_NumberDOFs, m_NumberDOFsFinal );

  // The count is unsigned and 0 means that automatic levels are off, so no lower bound is needed.
  if ( m_AutoMultiLevels > AffineCommandLineMaxAutoLevels )
    {
      StdErr << "ERROR: automatic multi-level count " << m_AutoMultiLevels << " is invalid. Must be at most "
             << AffineCommandLineMaxAutoLevels << "\n";
      throw ExitException( 1 );
    }
  // Automatic levels replace both steps.
  if ( !m_AutoMultiLevels )
    RegistrationCommandLineChoices::CheckStepSizes( "--exploration", m_Exploration, "--accuracy", m_Accuracy );

  // The identity is the fallback. An archive or --initial may replace it further down, and in that
  // order, so --initial wins over the archive.
  this->SetInitialTransformation( AffineXform::SmartPtr( new AffineXform ) );

  if ( haveFloatingImage )
    {
      m_ReferenceStudy = referenceImage;
      m_FloatingStudy = floatingImage;
    }
  else
    {
      // The single path is not an image here, so both image paths come out of the archive.
      this->ReadInputStudylist( referenceImage, haveInitial );
    }

  // An archive can leave either path empty, which is caught here before an attempt to read the
  // image.
  if ( m_ReferenceStudy.empty() )
    AffineCommandLineFail( "ERROR: reference image path resolved to NULL.\n" );
  if ( m_FloatingStudy.empty() )
    AffineCommandLineFail( "ERROR: floating image path resolved to NULL.\n" );

  // The volumes stored are the preprocessed ones, so everything below that asks for voxel sizes
  // sees the geometry after preprocessing.
  this->SetVolume_1( this->ReadImage( m_ReferenceStudy, true ) );
  this->SetVolume_2( this->ReadImage( m_FloatingStudy, false ) );

  if ( haveInitial )
    {
      // Recording the path also marks that a starting transformation was supplied, which the test
      // for --initxlate below relies on.
      m_InitialStudylist = initialPath;
      this->ReadInitialTransformation( initialPath );
    }

  if ( m_InitXlate )
    {
      // The name is filled by an archive as well as by --initial. Aligning the centres would
      // overwrite the translation of that transformation, so the switch yields with a warning.
      if ( m_InitialStudylist.empty() )
        this->SetInitialAlignCenters( true );
      else
        StdErr << "WARNING: Initial transformation was taken from studylist. Switch --initxlate / -i will be ignored.\n";
    }

  // Values given for accuracy, sampling and exploration are overwritten here, while an explicit
  // --coarsest still takes effect later.
  if ( m_AutoMultiLevels > 0 )
    {
      const double minDelta = std::min( m_Volume_1->GetMinDelta(), m_Volume_2->GetMinDelta() );
      const double maxDelta = std::max( m_Volume_1->GetMaxDelta(), m_Volume_2->GetMaxDelta() );
      m_Accuracy = 0.1 * minDelta;
      m_Sampling = maxDelta;
      // Doubles the largest voxel size once per level after the first. With voxel sizes from 1 to
      // 3 mm and 3 levels, the accuracy is 0.1, the sampling 3 and the exploration 3 * 4 = 12.
      m_Exploration = std::ldexp( maxDelta, static_cast<int>( m_AutoMultiLevels ) - 1 );
    }

  // The callback has to be set before the run starts, because InitRegistration passes it on to the
  // optimiser.
  if ( !m_ProtocolFileName.empty() )
    this->SetCallback( RegistrationCallback::SmartPtr( new ProtocolCallback( m_ProtocolFileName ) ) );
}

void
AffineRegistrationCommandLine::ReadInputStudylist( const std::string& path, const bool haveInitial )
{
  // Set even when the archive turns out to hold no transformation, so --initxlate is ignored for
  // an archive in any case.
  m_InitialStudylist = path;
  // Nothing is skipped here: the archive's transformation is still stored below, and Configure
  // replaces it once the images are loaded.
  if ( haveInitial )
    StdErr << "WARNING: transformation of input studylist will be overriden by transformation provided with '--initial'.\n";

  DebugOutput( 1 ) << "Reading input studylist " << path << ".\n";
  // The two messages are the texts for an archive that cannot be opened and for a singular stored
  // matrix.
  const ResultArchiveDirectory::Registration archive = ResultArchiveDirectory::Read(
      path, "ERROR: could not open studylist archive " + path + ".\n", "ERROR: singular matrix read from initialization file\n" );
  // The paths are taken over unchecked, and Configure refuses empty ones.
  m_ReferenceStudy = archive.m_ReferencePath;
  m_FloatingStudy = archive.m_FloatingPath;
  // An archive without a transformation leaves the identity.
  if ( archive.m_Xform )
    this->SetInitialTransformation( archive.m_Xform );
}

UniformVolume::SmartPtr
AffineRegistrationCommandLine::ReadImage( const std::string& path, const bool reference )
{
  const UniformVolume::SmartPtr volume = VolumeIO::ReadOriented( path );
  // A volume without data counts as unreadable, since the registration dereferences the data. The
  // caller therefore never receives a volume that failed to load.
  if ( !volume || !volume->GetData() )
    AffineCommandLineFail( "ERROR: volume " + path + " could not be read\n" );
  // Reference and floating image have separate preprocessing settings, and the flag selects which
  // of them applies.
  return ( reference ? m_PreprocessorRef : m_PreprocessorFlt ).GetProcessedImage( volume.GetPtr() );
}

void
AffineRegistrationCommandLine::ReadInitialTransformation( const std::string& path )
{
  // Both volumes are dereferenced, so this must not be called before Configure has set them.
  this->SetInitialTransformation(
      AffineRegistrationFiles::ReadInitialTransformation( path, *m_Volume_1, *m_Volume_2, "AffineRegistrationCommandLine" ) );
}

void
AffineRegistrationCommandLine::EnterResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total )
{
  DebugOutput( 1 ).GetStream().printf( "Entering resolution level %d out of %d...\n", level, total );
  // The call goes to the direct base class, because that is where the degrees of freedom of the
  // stage are set.
  this->AffineRegistration::EnterResolution( v, functional, level, total );
}

CallbackResult
AffineRegistrationCommandLine::Register()
{
  // Process time counts CPU seconds, so the figure can differ from the time that passed on the
  // clock.
  const double start = Timers::GetTimeProcess();
  const CallbackResult result = this->VoxelRegistration::Register();
  // The cast cuts off the fraction: 12.9 seconds are written as 12.
  const int seconds = static_cast<int>( Timers::GetTimeProcess() - start );

  // A time file that cannot be written does not change the result of the registration. It is noted
  // in the flag that GetOutputFailed returns.
  if ( !m_TimeFile.empty() && !AffineRegistrationFiles::WriteTimeFile( m_TimeFile, seconds ) )
    m_OutputFailed = true;
  return result;
}

void
AffineRegistrationCommandLine::OutputResult( const Vector<double>* v, const CallbackResult result )
{
  // Anything but CALLBACK_CONTINUE counts as interrupted, and the flag goes into the path of each
  // file so that a partial result is marked as such.
  const bool interrupted = ( result != CALLBACK_CONTINUE );

  DebugOutput( 1 ) << "Resulting transformation parameters: \n";
  // The index is cast to match the %u of the format, as size_t may be wider.
  for ( size_t idx = 0; idx < v->Dim(); ++idx )
    DebugOutput( 1 ).GetStream().printf( "#%u: %f\n", static_cast<unsigned int>( idx ), ( *v )[idx] );

  // Each writer reports its own failure; the others are still written.
  bool success = true;
  // The writer stands to the left of && on purpose: with success first, one failure would
  // short-circuit the expression and the later files would not be written.
  if ( !m_OutMatrixName.empty() )
    success = this->OutputResultMatrix( PartialResultPath::Appended( m_OutMatrixName, interrupted ) ) && success;
  if ( !m_OutParametersName.empty() )
    success = this->OutputResultParameters( PartialResultPath::Appended( m_OutParametersName, interrupted ), *v ) && success;
  if ( !m_Studylist.empty() )
    success = this->OutputResultList( PartialResultPath::Appended( m_Studylist, interrupted ) ) && success;

  // The temporary smart pointer from GetTransformation lives until the whole expression is done,
  // so the reference passed to the writer stays valid during the call.
  if ( !m_OutputPathITK.empty() )
    success = AffineRegistrationFiles::WriteItkFile( PartialResultPath::ItkTransform( m_OutputPathITK, interrupted ),
                                                     *this->GetTransformation(), *m_Volume_1, *m_Volume_2, "AffineRegistrationCommandLine" )
              && success;

  // The floating image is resampled only when a path was given, which spares the work otherwise.
  if ( !m_ReformattedImagePath.empty() )
    success = ReformattedImageOutput::Write( *this->GetReformattedFloatingImage( Interpolators::LINEAR ),
                                             PartialResultPath::Image( m_ReformattedImagePath, interrupted ) )
              && success;

  // The flag is only ever raised here, so a failure noted earlier is not cleared by a later
  // success.
  if ( !success )
    m_OutputFailed = true;
}

bool
AffineRegistrationCommandLine::OutputResultMatrix( const std::string& path ) const
{
  // GetTransformation has already undone an exchange of the images, so the matrix maps the
  // reference as given onto the floating image as given.
  return AffineRegistrationFiles::WriteMatrixFile( path, *this->GetTransformation() );
}

bool
AffineRegistrationCommandLine::OutputResultParameters( const std::string& path, const Vector<double>& v ) const
{
  // The values are those of the vector passed to OutputResult, written without going through
  // GetTransformation.
  return AffineRegistrationFiles::WriteParameterFile( path, v );
}

bool
AffineRegistrationCommandLine::OutputResultList( const std::string& path ) const
{
  // The writer is passed as a callable, so the shared archive code can open the stream and this
  // class decides which settings go into it.
  const auto writeSettings = [this]( ClassStreamOutput& stream ) {
    // The members are written as they stand after the run. With automatic levels these are the
    // derived step sizes and sampling, not the values from the command line.
    stream.WriteDouble( "exploration", m_Exploration );
    stream.WriteDouble( "accuracy", m_Accuracy );
    stream.WriteDouble( "min_sampling", m_Sampling );
    stream.WriteDouble( "coarsest_resolution", m_CoarsestResolution );
    stream.WriteInt( "metric", m_Metric );
    stream.WriteDouble( "optimizer_step_factor", m_OptimizerStepFactor );
    stream.WriteBool( "no_switch", m_NoSwitch );
    // The reference settings precede the floating ones in the stream.
    m_PreprocessorRef.WriteSettings( stream );
    m_PreprocessorFlt.WriteSettings( stream );
  };
  // Image paths are recorded as they were resolved, whether they came from the command line or
  // from an archive.
  return AffineRegistrationFiles::WriteResultDirectory( path, m_ReferenceStudy, m_FloatingStudy, *this->GetTransformation(), writeSettings,
                                                        this->GetTotalElapsedTime(), this->GetTotalElapsedWalltime(),
                                                        this->GetThreadTotalElapsedTime() );
}

} // namespace plix
