#pragma once

#include <registration/groupwise/GroupwiseRegistrationFunctionalBase.h>

#include <base/filter/Interpolators.h>
#include <base/numerics/ScalarDataType.h>

#include <system/SmartPointer.h>

#include <string>

namespace plix
{

/// Writes what a groupwise registration produced: the groupwise archive, one studylist directory per target
/// linking the template to it, and the average of all targets reformatted onto the template grid.
///
/// Every relative output path lies below the output root directory when one is set; an absolute one is used as given.
class GroupwiseRegistrationOutput
{
public:
  /// The functional may be null until SetFunctional.
  explicit GroupwiseRegistrationOutput( const GroupwiseRegistrationFunctionalBase::SmartPtr& functional
                                        = GroupwiseRegistrationFunctionalBase::SmartPtr::Null() )
      : m_Functional( functional )
  {}

  template <class T> void SetFunctional( const SmartPointer<T>& functional )
  {
    m_Functional = GroupwiseRegistrationFunctionalBase::SmartPtr::DynamicCastFrom( functional );
  }

  /// The directory is copied; null means none.
  void SetOutputRootDirectory( const char* rootDir )
  {
    m_HasOutputRootDirectory = ( rootDir != nullptr );
    m_OutputRootDirectory = rootDir ? rootDir : "";
  }

  /// Where an output of the Write functions goes: below the root directory when one is set and the path is
  /// relative.
  std::string GetOutputPath( const std::string& path ) const { return this->PrefixRoot( path ); }

  /// GetOutputPath of an image name, whose format word (as in "NIFTI:average") stays in front.
  std::string GetImageOutputPath( const std::string& path ) const;

  /// The groupwise archive at path plus ".gz"; true also when the path is null, false when the archive could not
  /// be opened or written.
  bool WriteGroupwiseArchive( const char* path ) const;

  /// "target-NNN.list" below path for every target, each linking the template study templatePath to the target
  /// through its transformation. An empty templatePath names no template, so the link is left out. Nothing is
  /// written for an empty path. True unless a studylist could not be written.
  bool WriteXformsSeparateArchives( const std::string& path, const std::string& templatePath );

  /// The studylist directory name of a target: "target-" and the index padded to three digits, then ".list".
  static std::string GetStudyListName( const size_t idx );

  /// The voxel-wise mean of the template data (when asked for) and every target reformatted through its
  /// transformation onto the template grid, padding where nothing contributes, stored as dataType. The average
  /// becomes the data of the functional's template grid. True when the image was written or the path is null;
  /// false after an "ERROR: " line naming the path when it was not.
  bool WriteAverageImage( const char* path, const Interpolators::InterpolationEnum interpolation, const ScalarDataType dataType,
                          const bool useTemplateData );

private:
  GroupwiseRegistrationFunctionalBase::SmartPtr m_Functional;

  bool m_HasOutputRootDirectory = false;
  std::string m_OutputRootDirectory;

  /// The path below the root directory when one is set and the path is relative.
  std::string PrefixRoot( const std::string& path ) const
  {
    const bool absolute = !path.empty() && ( path[0] == '/' );
    return ( m_HasOutputRootDirectory && !absolute ) ? m_OutputRootDirectory + "/" + path : path;
  }
};

} // namespace plix
