#pragma once

#include <base/xform/AffineXform.h>

#include <functional>
#include <string>
#include <vector>

namespace plix
{

class ClassStreamOutput;

/// The result archive directory of a pairwise registration, as the affine and nonrigid command lines write it and
/// read it back: "studylist" (the two images), "registration" (both image paths and the transformations),
/// "settings" and "statistics". Never instantiated.
class ResultArchiveDirectory
{
public:
  /// What the "registration" archive names: both image paths and the affine transformation from reference to
  /// floating space (null when the archive holds none).
  struct Registration
  {
    std::string m_ReferencePath;
    std::string m_FloatingPath;
    AffineXform::SmartPtr m_Xform;
  };

  /// Reads the "registration" archive of a directory (after mount-point translation). A legacy archive naming a
  /// "model_study" instead of a "floating_study" holds the transformation from floating to reference space, so its
  /// inverse is returned. An archive that cannot be opened prints cannotOpenMessage, a singular legacy
  /// transformation singularMessage; both throw ExitException with code 1, as does a damaged archive or affine
  /// transformation after the reader's own "ERROR: " line.
  static Registration Read( const std::string& path, const std::string& cannotOpenMessage, const std::string& singularMessage );

  typedef std::function<void( ClassStreamOutput& )> WriterType;

  /// Writes the directory: "studylist" with both images, "registration" (gzip-compressed when asked; left out when
  /// writeTransformations is empty) whose section holds both image paths, without compression suffix, followed by
  /// what writeTransformations writes, then "settings" and "statistics" by their writers. The directory is staged
  /// (StagedDirectory): its archives appear only when all were written, a new directory only then, and the archives
  /// of an existing one keep their contents otherwise. Every failure is reported with the path and returned as false.
  static bool Write( const std::string& path, const std::string& referencePath, const std::string& floatingPath,
                     const WriterType& writeTransformations, const bool compressRegistration, const WriterType& writeSettings,
                     const WriterType& writeStatistics );

  /// The files that Write puts into the directory, by their names there, the "registration" archive included.
  static std::vector<std::string> GetFileNames( const bool compressRegistration );
};

} // namespace plix
