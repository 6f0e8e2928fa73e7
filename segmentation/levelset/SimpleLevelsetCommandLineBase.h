#pragma once

#include <base/image/UniformVolume.h>

#include <system/CommandLine.h>
#include <system/SmartConstPointer.h>

#include <string>

namespace plix
{

/// The common front end of tools that segment one image with SimpleLevelset: program information, the options
/// of initialisation and evolution, input and output image paths, parsing and reading the input image.
///
/// The settings are not checked here; a tool refuses what it cannot use (a time delta not greater than 0).
class SimpleLevelsetCommandLineBase
{
public:
  /// Declares the whole command line with the defaults below.
  SimpleLevelsetCommandLineBase();

  /// Parses the arguments and reads the input image (reoriented to the standard orientation): 0 on success, 1
  /// after a command-line error, which is written to the error console, or after the "ERROR: " line of a library
  /// error. The informational options, and an input image that cannot be read, end the program inside.
  int Init( const int argc, const char* argv[] );

  double GetScaleInitialSphere() const { return m_ScaleInitialSphere; }
  double GetFilterSigma() const { return m_FilterSigma; }
  double GetTimeDelta() const { return m_TimeDelta; }
  double GetLevelsetThreshold() const { return m_LevelsetThreshold; }
  int GetNumberOfIterations() const { return m_NumberOfIterations; }
  bool GetForceIterations() const { return m_ForceIterations; }
  bool GetBinarize() const { return m_Binarize; }
  const std::string& GetInputPath() const { return m_InputPath; }
  const std::string& GetOutputPath() const { return m_OutputPath; }

  /// Null until Init succeeded.
  const UniformVolume::SmartConstPtr& GetInputImage() const { return m_InputImage; }

  /// For a tool that declares options of its own before Init.
  CommandLine& GetCommandLine() { return m_CommandLine; }

protected:
  double m_ScaleInitialSphere = 1.0;
  double m_FilterSigma = 2.0;
  double m_TimeDelta = 0.1;
  double m_LevelsetThreshold = 1.0;
  int m_NumberOfIterations = 100;
  bool m_ForceIterations = false;
  bool m_Binarize = false;
  std::string m_InputPath;
  std::string m_OutputPath;
  UniformVolume::SmartConstPtr m_InputImage;

  /// Created without properties, so the XML self-description stays offered.
  CommandLine m_CommandLine;
};

} // namespace plix
