#pragma once

#include <registration/imagepair/ImagePairNonrigidRegistration.h>

#include <registration/framework/IntermediateResultRequest.h>

#include <string>

namespace plix
{

class ClassStreamOutput;

/// One nonrigid image-pair registration job built from one command line: the constructor declares and parses the
/// options, reads the initial transformation and both images and preprocesses them; Register runs the registration
/// and writes the result archive directory, the ITK transform file and the reformatted floating image that were
/// asked for (each marked "-partial" after an interruption).
///
/// Positional arguments: reference image, floating image and an optional initial transformation; or a single
/// result archive directory whose "registration" archive names both images and holds the initial affine
/// transformation.
///
/// From the start of the registration on, SIGUSR1 asks for an intermediate result archive ("level-NN.list"): the
/// handler only records the request, and the archive is written on the main thread at the optimiser's next report,
/// so that it never sees a transformation in the middle of a change.
class ImagePairNonrigidRegistrationCommandLine : public ImagePairNonrigidRegistration
{
public:
  typedef ImagePairNonrigidRegistrationCommandLine Self;
  typedef ImagePairNonrigidRegistration Superclass;
  typedef SmartPointer<Self> SmartPtr;

  /// Builds the whole job. Command-line errors, option values that cannot run (a step factor outside (0, 1), a
  /// negative or non-finite weight, a smallest step above the largest), an unreadable archive or initial
  /// transformation, and an output that cannot be written where it is asked for end the program (ExitException
  /// with code 1, after an "ERROR: " line); an image that cannot be read ends it through the volume reader. A
  /// control-point spacing finer than the reference voxels is raised to their size, with a note.
  ImagePairNonrigidRegistrationCommandLine( const int argc, const char* argv[] );

  /// Runs the registration, writes the outputs and the computation-time file; 0 completed, 1 interrupted.
  CallbackResult Register() override;

  /// Whether an output that was asked for could not be written (each failure was reported).
  bool GetOutputFailed() const { return m_OutputFailed; }

  /// Writes the result archive directory ("studylist", "settings", "statistics" and, for a warp, the compressed
  /// "registration"); false after an "ERROR: " line when an archive could not be written.
  bool OutputWarp( const std::string& path ) const;

  /// Writes the next intermediate result archive directory, counting it when increment is set.
  void OutputIntermediate( const bool increment = true );

  /// Writes an intermediate result when SIGUSR1 asked for one; the parameters, when given and of the warp's size,
  /// are the optimiser's current accepted point.
  void WriteRequestedIntermediate( const Functional::ParameterVectorType* v = nullptr );

protected:
  /// The base derivation; then the first intermediate result on request and the SIGUSR1 handler.
  int InitRegistration() override;

  /// Writes the result archive, the ITK transform file and the reformatted floating image that were asked for.
  void OutputResult( const Functional::ParameterVectorType* v, const CallbackResult result ) override;

  void EnterResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level, const int total ) override;

  int DoneResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level, const int total ) override;

private:
  std::string m_Studylist;
  std::string m_InitialTransformationFile;
  bool m_InvertInitialXform = false;
  std::string m_OutputPath;
  std::string m_ReferenceVolumePath;
  std::string m_FloatingVolumePath;
  /// Null when no time file is asked for; points into the argument vector.
  const char* m_TimeFile = nullptr;
  bool m_OutputIntermediate = false;
  std::string m_OutputPathITK;
  std::string m_ReformattedImagePath;
  int m_IntermediateResultIndex = 0;
  bool m_OutputFailed = false;

  /// SIGUSR1, armed from the start of the registration; destroying it restores the previous handler.
  IntermediateResultRequest m_IntermediateResultRequest;

  /// The inputs named by the positional arguments (or the result archive), and the initial transformation.
  void ReadInputs( const std::string& reference, const std::string& floating, const std::string& initialXform );

  /// Image paths and initial affine transformation from a result archive directory.
  void ReadStudylist( const std::string& path );

  /// The initial transformation file: an affine transformation (inverted on request) or a B-spline warp.
  void ReadInitialTransformation();

  /// Reads and preprocesses both images; a volume that cannot be read throws ConstructorFailed.
  void ReadImages();

  /// The settings that depend on the initial control point grid: an edge that leaves no control point free is
  /// refused; refinements past the reference voxel size are cut to the last one that is not, with a note (and
  /// recorded so in the settings).
  void CheckControlPointGrid();

  /// An initial affine transformation stored in another anatomical space, carried into the standard one.
  void ChangeInitialTransformationToStandardSpace();

  /// OutputWarp with the given warp as the transformation (null: none).
  bool OutputWarp( const std::string& path, const Xform* xform ) const;

  /// The directory of the next intermediate result; names are cut to 1023 characters.
  std::string GetIntermediatePath() const;

  void WriteSettings( ClassStreamOutput& stream ) const;
  void WriteStatistics( ClassStreamOutput& stream ) const;

  /// Writes the reformatted floating image; false when no image file appeared.
  bool WriteReformattedImage( const std::string& path ) const;
};

} // namespace plix
