/*
 * Holds the error path of the cubic weights: a console message, then an ExitException with code 1.
 */
#include <base/filter/InterpolatorCubic.h>

#include <system/Console.h>
#include <system/ExitException.h>

namespace plix
{

namespace Interpolators
{

void
Cubic::OffsetOutOfRange( const int offset )
{
  StdErr << "weight=" << offset << " shouldn't happen!\n";
  throw ExitException( 1 );
}

} // namespace Interpolators

} // namespace plix
