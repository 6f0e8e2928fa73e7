/*
 * Reads CPU time as clock ticks and converts it to seconds, passing a failed reading along as a
 * negative value that ends as 0.
 */
#include <system/Timers.h>

#include <ctime>

#include <sys/times.h>
#include <unistd.h>

namespace plix
{

namespace
{

/// Clock ticks from times(), or a negative value when they cannot be read.
double
CpuTicks( const bool withChildren )
{
  struct tms t;
  const clock_t result = times( &t );
  if ( result == static_cast<clock_t>( -1 ) || result == 0 )
    return -1;

  double ticks = static_cast<double>( t.tms_utime ) + t.tms_stime;
  // Child times cover only children that have been waited for.
  if ( withChildren )
    ticks += static_cast<double>( t.tms_cutime ) + t.tms_cstime;
  return ticks;
}

double
TicksToSeconds( const double ticks )
{
  const long ticksPerSecond = sysconf( _SC_CLK_TCK );
  if ( ticks < 0 || ticksPerSecond <= 0 )
    return 0;
  // At 100 ticks per second, 250 ticks give 2.5.
  return ticks / ticksPerSecond;
}

} // namespace

double
Timers::GetTimeProcess()
{
  return TicksToSeconds( CpuTicks( true ) );
}

double
Timers::GetTimeThread()
{
  return TicksToSeconds( CpuTicks( false ) );
}

double
Timers::GetWalltime()
{
  return static_cast<double>( time( nullptr ) );
}

} // namespace plix
