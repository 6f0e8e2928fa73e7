#pragma once

#include <string>

namespace plix
{

/// Rewrites input paths so that files recorded under one mount point are found under another.
///
/// The rules come from PLIX_MOUNTPOINTS, or ZEV_MOUNTPOINTS when that is unset: a comma-separated list of
/// search=replacement. A search text beginning with '^' matches only at the start of the path. Rules without
/// '=' or with nothing to search for are ignored.
class MountPoints
{
public:
  /// The path rewritten by the rules; unchanged when no rule applies or neither variable is set.
  static std::string Translate( const std::string& path );
};

} // namespace plix
