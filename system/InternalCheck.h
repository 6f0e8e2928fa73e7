#pragma once

namespace plix
{

/// Report a failed internal consistency check and end the process.
/// Such checks guard invariants whose violation would corrupt data, so they stay in release builds.
[[noreturn]] void InternalCheckFailed( const char* condition, const char* file, int line );

} // namespace plix

/// Verify an internal invariant in every build type; a failure names the condition and aborts.
#define PLIX_INTERNAL_CHECK( condition )                                                                                                   \
  do                                                                                                                                       \
    {                                                                                                                                      \
      if ( !( condition ) )                                                                                                                \
        ::plix::InternalCheckFailed( #condition, __FILE__, __LINE__ );                                                                     \
  } while ( false )
