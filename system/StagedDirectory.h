#pragma once

#include <system/CannotBeCopied.h>

#include <string>
#include <vector>

namespace plix
{

/// A directory of files that appear under their final names all together or not at all, the directory itself
/// included when it is new.
///
/// Writers write each file, under its final name, into GetPath(), a new hidden staging directory, and Commit puts
/// them in place once all were written: when the final directory did not exist, the staging directory, made beside
/// it, becomes it by one rename(2), so that the directory is whole or absent; when it existed, the staging directory
/// lies inside it and Commit moves the files in one by one, the names given to it last, and the directory's other
/// files stay as they were; a file that is replaced passes its permission bits on to the new one, and Commit moves
/// nothing when a file to be replaced may not be written or is a directory. Not committed, the staging directory is
/// removed with everything in it, and files of an existing directory keep their contents. A process that dies while
/// writing leaves at most the hidden staging directory. Missing folders above the directory are created first (mode
/// 0755, less the umask), whatever the outcome, and so is a new directory (mode 0755, less the umask).
class StagedDirectory : private CannotBeCopied
{
public:
  explicit StagedDirectory( const std::string& finalPath );

  /// Removes the staging directory and its contents unless they were committed.
  ~StagedDirectory();

  /// Whether there is a directory to write into. Not when a missing folder could not be created, the final path
  /// is a file, or the staging directory could not be created: GetErrno tells why.
  bool IsValid() const { return !m_Errno; }

  /// Whether the failure was in creating the missing folders above the final path.
  bool IsFolderFailure() const { return m_FolderFailure; }

  /// Why staging or committing failed; 0 when nothing failed.
  int GetErrno() const { return m_Errno; }

  /// Where the writers write their files.
  const std::string& GetPath() const { return m_Path; }

  /// The final path without trailing slashes.
  const std::string& GetFinalPath() const { return m_FinalPath; }

  /// Puts the written files in place; the names in lastNames go last, in their order, so that a file that marks
  /// the directory as complete can follow the others. False, with errno and GetErrno telling why, when nothing
  /// was staged or a file could not be moved or may not be replaced; what was not moved is removed.
  bool Commit( const std::vector<std::string>& lastNames = {} );

private:
  /// Moves every entry of the staging directory into the existing final directory; refused before anything moves
  /// when a directory or a file that may not be written stands where a file would go.
  bool MoveEntriesIn( const std::vector<std::string>& lastNames );

  std::string m_FinalPath;
  std::string m_Path;
  int m_Errno = 0;
  bool m_FolderFailure = false;

  /// The final directory existed: the staging directory lies inside it.
  bool m_Existed = false;

  bool m_Committed = false;
};

} // namespace plix
