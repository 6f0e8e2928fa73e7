/*
 * Names the failed condition and its source position on stderr, then aborts, so execution never
 * continues past the broken invariant.
 */
#include <system/InternalCheck.h>

#include <cstdio>
#include <cstdlib>

namespace plix
{

void
InternalCheckFailed( const char* condition, const char* file, int line )
{
  std::fprintf( stderr, "FATAL: internal consistency check failed: %s (%s:%d)\n", condition, file, line );
  std::fflush( stderr );
  std::abort();
}

} // namespace plix
