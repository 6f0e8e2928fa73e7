#pragma once

#include <registration/voxel/AffineRegistration.h>

#include <string>

namespace plix
{

/// Command-line front end of rigid and affine voxel registration: declares and parses the options, reads the
/// images (or a result archive directory naming them) and the initial transformation, configures the driver,
/// and writes every requested output when the registration ends.
///
/// Every error of the constructor is reported with "ERROR: " on the error console and ends the program with
/// exit code 1 (ExitException).
class AffineRegistrationCommandLine : public AffineRegistration
{
public:
  typedef AffineRegistrationCommandLine Self;

  AffineRegistrationCommandLine( const int argc, const char* argv[] );

  ~AffineRegistrationCommandLine() override {}

  /// The driver's registration, timed in process CPU seconds for the time file.
  CallbackResult Register() override;

  /// Whether an output that was asked for could not be written (each failure was reported).
  bool GetOutputFailed() const { return m_OutputFailed; }

protected:
  void EnterResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total ) override;

  /// Writes the outputs, each marked "-partial" when the run was interrupted (PartialResultPath).
  void OutputResult( const Vector<double>* v, const CallbackResult result ) override;

  /// The resulting matrix, acting on column vectors: four lines of four numbers. False when it was not written.
  bool OutputResultMatrix( const std::string& path ) const;

  /// One line per parameter. False when they were not written.
  bool OutputResultParameters( const std::string& path, const Vector<double>& v ) const;

  /// The result archive directory: "studylist", "registration", "settings" and "statistics". False when it was not
  /// written completely.
  bool OutputResultList( const std::string& path ) const;

private:
  std::string m_InitialStudylist;
  unsigned int m_AutoMultiLevels = 0;
  std::string m_ReformattedImagePath;
  std::string m_Studylist;
  std::string m_OutMatrixName;
  std::string m_OutParametersName;
  std::string m_OutputPathITK;
  std::string m_ReferenceStudy;
  std::string m_FloatingStudy;
  std::string m_ProtocolFileName;
  std::string m_TimeFile;
  bool m_InitXlate = false;
  bool m_OutputFailed = false;

  /// Checks the settings, reads the inputs and sets the driver up; the parts of the constructor after parsing.
  void Configure( const std::string& referenceImage, const bool haveFloatingImage, const std::string& floatingImage, const bool haveInitial,
                  const std::string& initialPath );

  /// Reads reference and floating path and the stored transformation from a result archive directory.
  void ReadInputStudylist( const std::string& path, const bool haveInitial );

  /// Reads an image, preprocesses it and returns it.
  UniformVolume::SmartPtr ReadImage( const std::string& path, const bool reference );

  /// Reads the initial transformation of --initial, in the standard space.
  void ReadInitialTransformation( const std::string& path );
};

} // namespace plix
