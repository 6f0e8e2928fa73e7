/*
 * Sets up the command line shared by the level-set segmentation tools and loads their input image.
 * The constructor binds each option to a member that already holds its default, so an option left
 * out keeps that value. Init then parses into those members and reads the image from the path just
 * parsed. The settings are therefore final only once Init has returned 0.
 */
#include <segmentation/levelset/SimpleLevelsetCommandLineBase.h>

#include <io/image/VolumeIO.h>

#include <system/Console.h>
#include <system/LibraryErrorReport.h>

namespace plix
{

SimpleLevelsetCommandLineBase::SimpleLevelsetCommandLineBase() : m_CommandLine( 0 )
{
  m_CommandLine.SetProgramInfo( CommandLine::PROGRAM_TITLE, "Levelset segmentation" );
  m_CommandLine.SetProgramInfo( CommandLine::PROGRAM_DESCRIPTION,
                                "Levelset-type segmentation of foreground/background using minimum regional variance energy" );
  m_CommandLine.SetProgramInfo( CommandLine::PROGRAM_CATEGORY, "PLIX.Segmentation" );

  typedef CommandLine::Key Key;
  // Goes into the group "MAIN" that the CommandLine constructor left open, so the plain help lists
  // it, unlike the advanced groups below.
  m_CommandLine.AddSwitch( Key( 'b', "binarize" ), &m_Binarize, true,
                           "Binarize levelset and write as byte mask, rather than write floating-point levelset function itself." );

  m_CommandLine.BeginGroup( "Levelset Initialization", "These parameters control the initialization of the levelset function" )
      ->SetProperties( CommandLine::PROPERTY_ADVANCED );
  m_CommandLine.AddOption( Key( "scale-initial-sphere" ), &m_ScaleInitialSphere,
                           "Scale factor to reduce or increase the size of the initial foreground region sphere." );
  m_CommandLine.EndGroup();

  m_CommandLine.BeginGroup( "Levelset Evolution Parameters", "These parameters control the evolution of the levelset function" )
      ->SetProperties( CommandLine::PROPERTY_ADVANCED );
  m_CommandLine.AddOption( Key( 'n', "iterations" ), &m_NumberOfIterations, "Maximum number of iterations" );
  m_CommandLine.AddSwitch( Key( 'f', "force-iterations" ), &m_ForceIterations, true,
                           "Force given number of iterations, even when convergence has been detected" );
  m_CommandLine.AddOption( Key( 's', "filter-sigma" ), &m_FilterSigma, "Gaussian filter sigma in world coordinate units (e.g., mm)" );
  m_CommandLine.AddOption( Key( 'd', "delta" ), &m_TimeDelta, "Time constant for levelset evolution; must be > 0; larger is faster" );
  m_CommandLine.AddOption( Key( 't', "levelset-threshold" ), &m_LevelsetThreshold,
                           "Levelset threshold: levelset function is truncated at +/- this value" );
  m_CommandLine.EndGroup();

  // Positional parameters belong to no group, so they can follow EndGroup. Their order here is
  // their order on the command line: input, then output.
  m_CommandLine.AddParameter( &m_InputPath, "InputImage", "Input image path" )->SetProperties( CommandLine::PROPERTY_IMAGE );
  m_CommandLine.AddParameter( &m_OutputPath, "OutputImage", "Output image path" )
      ->SetProperties( CommandLine::PROPERTY_IMAGE | CommandLine::PROPERTY_LABEL_MAP | CommandLine::PROPERTY_OUTPUT );
}

int
SimpleLevelsetCommandLineBase::Init( const int argc, const char* argv[] )
{
  // Command-line errors are no plix::Exception, so they need a handler of their own, apart from
  // the library error report below.
  try
    {
      if ( !m_CommandLine.Parse( argc, argv ) )
        return 1;
    }
  catch ( const CommandLine::Exception& e )
    {
      StdErr << e;
      return 1;
    }

  // Reading waits until parsing has filled m_InputPath; if it fails, m_InputImage stays null.
  return LibraryErrorReport::Run( [this] {
    m_InputImage = VolumeIO::ReadOriented( m_InputPath );
    return 0;
  } );
}

} // namespace plix
