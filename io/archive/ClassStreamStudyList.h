#pragma once

#include <string>
#include <vector>

namespace plix
{

class StudyList;

/// Writer of studylist directories: "studylist", a plain archive with one "source" section naming each study,
/// and "registration", a gzip-compressed archive with one "registration" section per linked pair of studies
/// holding both paths and the pair's transformations in link order.
class ClassStreamStudyList
{
public:
  /// Writes both archives into the directory, which is created when missing. The directory is staged
  /// (StagedDirectory): the archives appear only when both were written, and a new directory only then. An archive
  /// that cannot be opened is reported. False when either archive could not be written completely.
  static bool Write( const std::string& path, const StudyList& studyList );

  /// The files that Write puts into the directory, by their names there ("registration" with the ".gz" of its
  /// compression), which replace those of an existing directory.
  static std::vector<std::string> GetFileNames();
};

} // namespace plix
