#pragma once

#include <system/Timers.h>

#include <cmath>

namespace plix
{
namespace Testing
{

/// Keep the processor busy until the process's own CPU clock has advanced by at least the given seconds
/// (the clock advances in ticks of about 10 ms).
inline void
SpendCpuSeconds( const double seconds )
{
  const double start = Timers::GetTimeThread();
  volatile double sink = 0;
  while ( Timers::GetTimeThread() - start < seconds )
    for ( int i = 0; i < 100000; ++i )
      sink = sink + std::sqrt( static_cast<double>( i ) );
}

} // namespace Testing
} // namespace plix
