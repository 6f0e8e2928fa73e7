#pragma once

#include <registration/voxel/ElasticRegistration.h>

#include <registration/framework/IntermediateResultRequest.h>

#include <string>

namespace plix
{

class ClassStreamOutput;

/// Command-line front end of nonrigid (cubic B-spline) voxel registration: declares and parses the options, reads
/// the images (or a result archive directory that names them and holds an affine transformation), sets up the
/// initial affine transformation or an initial warp, configures the driver, and writes every requested output
/// when the registration ends (each marked "-partial" after an interruption).
///
/// Positional arguments: reference image, floating image and an optional initial transformation; or a single
/// result archive directory.
///
/// Intermediate result directories ("level-NN.list", inside the result archive path when one is given) are
/// written after initialisation and after every pass on request, and whenever SIGUSR1 arrives during the
/// registration: the handler only records the request, and the directory is written on the main thread at the
/// optimiser's next report or the next pass boundary, where the warp is consistent.
///
/// Errors of the constructor are reported with "ERROR: " on the error console and end the program with exit
/// code 1 (ExitException), among them a negative or non-finite weight and a smallest step above the largest; an
/// image that cannot be read throws ConstructorFailed after the reader's message. A control-point spacing or a
/// number of refinements that would make the grid finer than the reference voxels is cut to the voxel size, with
/// a note.
class ElasticRegistrationCommandLine : public ElasticRegistration
{
public:
  typedef ElasticRegistrationCommandLine Self;

  ElasticRegistrationCommandLine( const int argc, const char* argv[] );

  ~ElasticRegistrationCommandLine() override {}

  /// The driver's registration, timed in process CPU seconds for the time file.
  CallbackResult Register() override;

  /// Whether an output that was asked for, final or intermediate, could not be written (each failure was reported).
  bool GetOutputFailed() const { return m_OutputFailed; }

  /// Writes one result archive directory: "studylist", "settings", "statistics" and, for a warp, the compressed
  /// "registration". Nothing is written when the "studylist" archive cannot be opened. False, after an "ERROR: "
  /// line naming the directory, when it was not written completely.
  bool OutputWarp( const std::string& path ) const;

  /// Writes the intermediate result directory of the current number, then counts it when advance is set.
  void OutputIntermediate( const bool advance = true );

  /// Writes an intermediate result when SIGUSR1 asked for one. The parameters, when given, are the optimiser's
  /// accepted point (the warp may hold a trial point while the optimiser searches); their first entries are the
  /// forward warp's.
  void WriteRequestedIntermediate( const Vector<double>* v = nullptr );

protected:
  /// The driver's set-up; then the first intermediate result on request, and SIGUSR1 armed.
  CallbackResult InitRegistration() override;

  /// Writes the result archive directory, the ITK transform file and the reformatted floating image asked for.
  void OutputResult( const Vector<double>* v, const CallbackResult result ) override;

  void EnterResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total ) override;

  int DoneResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total ) override;

private:
  std::string m_InputStudylist;
  std::string m_Studylist;
  std::string m_ReferenceStudy;
  std::string m_FloatingStudy;
  std::string m_ProtocolFileName;
  std::string m_TimeFile;
  bool m_OutputIntermediate = false;
  std::string m_OutputPathITK;
  std::string m_ReformattedImagePath;
  int m_IntermediateResultIndex = 0;
  bool m_OutputFailed = false;

  /// SIGUSR1, armed from the start of the registration; destroying it restores the previous handler.
  IntermediateResultRequest m_IntermediateResultRequest;

  /// Image paths and initial affine transformation from a result archive directory.
  void ReadInputStudylist( const std::string& path );

  /// An affine transformation or a B-spline warp to start from.
  void ReadInitialTransformation( const std::string& path );

  /// Exchanges the images and inverts the initial affine transformation.
  void SwitchReferenceAndFloating();

  /// Reads an image and preprocesses it; ConstructorFailed when it cannot be read.
  UniformVolume::SmartPtr ReadImage( const std::string& path, const bool reference );

  /// An initial affine transformation stored in another anatomical space, carried into the standard one.
  void ChangeInitialTransformationToStandardSpace();

  /// OutputWarp with the given warp as the transformation (null: none).
  bool OutputWarp( const std::string& path, const SplineWarpXform* warp ) const;

  void WriteSettings( ClassStreamOutput& stream ) const;
  void WriteStatistics( ClassStreamOutput& stream ) const;

  /// The directory of the current intermediate result number, however long the result archive path.
  std::string GetIntermediatePath() const;
};

} // namespace plix
