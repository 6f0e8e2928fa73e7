#pragma once

#include <string>
#include <vector>

namespace plix
{

/// Checks, before a program does any work, that each of its outputs can be written where it is asked for, so that
/// no run is lost at its end for a path: a file must not be an existing directory (the image writer would put its
/// file beside it under another name), a result archive directory must not be an existing file, a file that the
/// run replaces (also one inside an existing result archive directory) must be one its user may write, every name
/// that the writers make must fit its folder's file system, and the directory that holds an output is created when
/// missing (mode 0755, as the writers do) and must be writable. A symbolic link is checked as the file it points
/// to, which the writers write. Never instantiated.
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
    /// files before their format suffix, archives and directories appended), so that name is checked too, all but
    /// its length: a name at the limit stays usable for a run that ends.
    bool m_MayBePartial = false;
    /// A directory's files, by the names its writer gives them, which replace those of an existing directory.
    std::vector<std::string> m_Files = {};
  };

  /// True when every output can be written; false after an "ERROR: " line that names the option and the path of
  /// the first that cannot. Folders are created only when no output is refused for what is there already.
  static bool Prepare( const std::vector<Output>& outputs );

  /// Prepare; ends the program (ExitException with code 1) when it fails.
  static void Require( const std::vector<Output>& outputs );

private:
  /// A file or directory that an output writes, or whose name the writer passes by for one it writes.
  struct Written
  {
    std::string m_Path;
    bool m_Directory;
    /// The writer puts its file or directory here, replacing what is there.
    bool m_Replaced;
    /// Under the "-partial" name of an interrupted run.
    bool m_Partial;
  };

  /// What the output writes under one of its names; empty after an "ERROR: " line for a name that cannot be written.
  static std::vector<Written> GetWritten( const Output& output, const std::string& name, const bool partial );

  /// Whether what is there already lets the output write the path; false after an "ERROR: " line. folder is where
  /// the path goes: an existing directory itself, else the directory that holds it, for a file that a symbolic link
  /// names the directory of the link's target.
  static bool CheckWritten( const Output& output, const Written& written, std::string& folder );

  /// Whether the file at a path, which the output replaces, may be replaced; false after an "ERROR: " line.
  static bool CheckReplaced( const Output& output, const std::string& path );

  /// Whether the last name of the path fits its folder's file system; false after an "ERROR: " line.
  static bool CheckNameLength( const Output& output, const std::string& path );

  /// Creates a folder that CheckWritten found when missing; false after an "ERROR: " line when it cannot be written.
  static bool PrepareFolder( const Output& output, const std::string& folder );

  /// The start of an "ERROR: " line for the output.
  static void Report( const Output& output );
};

} // namespace plix
