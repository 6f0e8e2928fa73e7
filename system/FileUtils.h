#pragma once

#include <string>

namespace plix
{

/// Directory trees for outputs, absolute paths and base names. Results are those of the system calls; nothing
/// is printed.
class FileUtils
{
public:
  /// Create every directory along the path up to, not including, its last component, with the given mode.
  /// Existing directories are no error. Returns 0, or the failing mkdir's result (errno tells why).
  static int RecursiveMkPrefixDir( const std::string& path, const int permissions );

  /// RecursiveMkPrefixDir, then the path itself as a directory; -1 when it exists already.
  static int RecursiveMkDir( const std::string& path, const int permissions );

  /// The path itself when it begins with '/', else behind the current directory and a '/'. When the current
  /// directory cannot be determined the relative path is returned, which still names the same file.
  static std::string GetAbsolutePath( const std::string& path );

  /// The text after the last '/', once a given non-empty suffix has been removed from the end.
  static std::string Basename( const std::string& path, const std::string& suffix = "" );
};

} // namespace plix
