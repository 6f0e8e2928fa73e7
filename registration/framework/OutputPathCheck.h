#pragma once

#include <string>
#include <vector>

namespace plix
{

/// Checks, before a program does any work, that each of its outputs can be written where it is asked for, so that
/// no run is lost at its end for a path: a file must not be an existing directory (the image writer would put its
/// file beside it under another name), a result archive directory must not be an existing file, and the directory
/// that holds either is created when missing (mode 0755, as the writers do) and must be writable. Never
/// instantiated.
class OutputPathCheck
{
public:
  /// What is written at an output path.
  enum Kind
  {
    /// A plain file under its own name (ITK transform, time or protocol file).
    KIND_FILE,
    /// A typed-stream archive written gzip-compressed, under its name plus ".gz".
    KIND_GZIP_ARCHIVE,
    /// An image written by VolumeIO::Write: every file that the writer makes of the name.
    KIND_IMAGE,
    /// A directory of archives, such as a result archive directory; it may exist already.
    KIND_DIRECTORY
  };

  /// One output of a program.
  struct Output
  {
    /// What names the output in the message, usually its option ("--write-reformatted").
    std::string m_Option;
    /// The path as given; an empty path is no output.
    std::string m_Path;
    Kind m_Kind;
    /// The output is written under its "-partial" name after an interrupted run (PartialResultPath: images and
    /// files before their format suffix, archives and directories appended), so that name is checked too.
    bool m_MayBePartial = false;
  };

  /// True when every output can be written; false after an "ERROR: " line that names the option and the path of
  /// the first that cannot.
  static bool Prepare( const std::vector<Output>& outputs );

  /// Prepare; ends the program (ExitException with code 1) when it fails.
  static void Require( const std::vector<Output>& outputs );

private:
  /// The check of one file or directory that the output writes, reported under the output's option and path.
  static bool PrepareWritten( const Output& output, const std::string& written, const bool directory );
};

} // namespace plix
