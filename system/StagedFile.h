#pragma once

#include <system/CannotBeCopied.h>

#include <string>

#include <sys/stat.h>

namespace plix
{

/// A file that appears under its final name whole or not at all.
///
/// The writer writes to GetPath(), a new hidden file in the folder of the final one, closes it, and calls Commit
/// only when everything was written and closed without error; Commit moves the file onto its final name by one
/// rename(2). Until then a file under the final name keeps its contents, and a staging file that was not committed
/// is removed by the destructor. A process that dies while writing leaves at most the hidden staging file, never a
/// cut file under the final name. Committed data are not forced to the disk (no fsync): the outputs must survive a
/// failed write or a killed process, for which the rename suffices, and forcing every output to the disk would make
/// large outputs markedly slower.
///
/// Missing folders of the final path are created first (mode 0755, less the umask), whatever the outcome. The
/// staging file is created exclusively, so that no name that is already there is followed, with mode 0666 less the
/// umask, the mode a plain fopen gives a new file; when it replaces a file, it takes over that file's permission
/// bits, which writing into that file would have kept. A final path that names a symbolic link replaces the file
/// that the link points to and keeps the link, also when that file does not exist yet (the missing folders of its
/// path are created then, as for the final path). An existing final path that is not a regular file (a device such
/// as /dev/null, a pipe) cannot be replaced and is written in place: GetPath() is the final path and Commit only
/// reports success.
class StagedFile : private CannotBeCopied
{
public:
  explicit StagedFile( const std::string& finalPath );

  /// Removes the staging file unless it was committed.
  ~StagedFile();

  /// Whether there is a file to write to. Not when a missing folder could not be created, the final path is a
  /// directory or a file that may not be written, its links never end, or the staging file could not be created:
  /// GetErrno tells why.
  bool IsValid() const { return !m_Errno; }

  /// Whether the failure was in creating the missing folders of the final path.
  bool IsFolderFailure() const { return m_FolderFailure; }

  /// Why staging or committing failed; 0 when nothing failed.
  int GetErrno() const { return m_Errno; }

  /// Where the writer writes.
  const std::string& GetPath() const { return m_Path; }

  const std::string& GetFinalPath() const { return m_FinalPath; }

  /// Moves the written file onto its final name. False, with errno and GetErrno telling why, when the file was
  /// never staged or the move failed; the staging file is gone then.
  bool Commit();

  /// A new hidden entry in a folder (given with its trailing '/', empty for the current folder): ".plix-", six
  /// random letters, '-' and as much of the end of name as fits a file name, so that libraries that choose a
  /// format by the suffix see the final one. Created exclusively, as a file with mode 0666 or as a directory with
  /// mode 0755, both less the umask. Its path, or the empty string with errno telling why.
  static std::string CreateStagingEntry( const std::string& folder, const std::string& name, const bool directory );

  /// The file that writing to a path writes: the path itself, or, for a symbolic link, the end of its chain of
  /// links, which need not exist; a relative link is read from the folder of the link. Empty, with errno ELOOP,
  /// for links that never end.
  static std::string FollowLinks( const std::string& path );

  /// Whether a new file may take the place of what is at a path, which status then tells (st_mode 0 for
  /// nothing): not a directory (EISDIR), nor a file that its user may not write (errno as access(2) tells), which
  /// writing into it would not have replaced either.
  static bool MayReplace( const std::string& path, struct stat& status );

  /// Gives a staged file the permission bits of the regular file that it replaces, which writing into that file
  /// would have kept; does nothing for anything else.
  static void KeepMode( const std::string& staged, const struct stat& replaced );

private:
  std::string m_FinalPath;

  /// The file that Commit replaces: the final path, or the file that a symbolic link there points to.
  std::string m_Target;

  std::string m_Path;
  int m_Errno = 0;
  bool m_FolderFailure = false;

  /// Written in place (a device or a pipe): nothing to move and nothing to remove.
  bool m_InPlace = false;

  bool m_Committed = false;
};

} // namespace plix
