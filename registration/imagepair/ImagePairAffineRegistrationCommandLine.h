#pragma once

#include <registration/imagepair/ImagePairAffineRegistration.h>

#include <string>

namespace plix
{

/// One affine (or rigid) image-pair registration job built from one command line: the constructor declares and
/// parses the options, reads both images (or a result archive directory naming them) and the initial
/// transformation, and preprocesses the images; Register runs the registration, writes the matrix, parameter, ITK,
/// reformatted-image and result-directory outputs that were asked for (each marked "-partial" after an
/// interruption) and the computation-time file.
///
/// Every error of the constructor is reported with "ERROR: " on the error console and ends the job with
/// ExitException code 1.
class ImagePairAffineRegistrationCommandLine : public ImagePairAffineRegistration
{
public:
  typedef ImagePairAffineRegistrationCommandLine Self;
  typedef ImagePairAffineRegistration Superclass;
  typedef SmartPointer<Self> SmartPtr;

  ImagePairAffineRegistrationCommandLine( const int argc, const char* argv[] );

  ~ImagePairAffineRegistrationCommandLine() override {}

  /// The registration, timed in process CPU seconds for the time file; 0 completed, 1 interrupted.
  CallbackResult Register() override;

  /// Whether an output that was asked for could not be written (each failure was reported).
  bool GetOutputFailed() const { return m_OutputFailed; }

protected:
  void EnterResolution( Functional::ParameterVectorType::SmartPtr& v, Functional::SmartPtr& f, const int level, const int total ) override;

  /// Writes the outputs, each marked "-partial" when the run was interrupted (PartialResultPath).
  void OutputResult( const Functional::ParameterVectorType* v, const CallbackResult result ) override;

  /// The resulting matrix, acting on column vectors: four lines of four numbers.
  bool OutputResultMatrix( const std::string& path ) const;

  /// One line per parameter.
  bool OutputResultParameters( const std::string& path, const Functional::ParameterVectorType& v ) const;

  /// The result archive directory: "studylist", "registration", "settings" and "statistics".
  bool OutputResultList( const std::string& path ) const;

private:
  std::string m_ReformattedImagePath;
  std::string m_OutputPath;
  std::string m_OutMatrixName;
  std::string m_OutParametersName;
  std::string m_OutputPathITK;
  std::string m_ReferenceVolumePath;
  std::string m_FloatingVolumePath;
  std::string m_TimeFile;
  std::string m_ProtocolFileName;
  bool m_OutputFailed = false;

  /// The parts of the constructor after parsing: settings checked, inputs read, driver configured.
  void Configure( const std::string& referenceImage, const std::string& floatingImage, const bool haveInitial,
                  const std::string& initialPath );

  /// Reads an image and returns it preprocessed.
  UniformVolume::SmartPtr ReadImage( const std::string& path, const bool reference );
};

} // namespace plix
