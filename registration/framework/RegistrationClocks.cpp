/*
 * Writes the current clock readings, the thread and processor counts and the host's names into a
 * stream that the caller has opened.
 */
#include <registration/framework/RegistrationClocks.h>

#include <io/archive/ClassStreamOutput.h>

#include <system/Threads.h>

#include <sys/utsname.h>

namespace plix
{

void
RegistrationClocks::WriteStatistics( ClassStreamOutput& stream ) const
{
  if ( !stream.IsValid() )
    return;
  // Each call reads its clock anew, so level and total may differ slightly even during the first
  // level.
  stream.WriteDouble( "time_level", this->GetLevelElapsedTime() );
  stream.WriteDouble( "time_total", this->GetTotalElapsedTime() );
  stream.WriteDouble( "walltime_level", this->GetLevelElapsedWalltime() );
  stream.WriteDouble( "walltime_total", this->GetTotalElapsedWalltime() );
  stream.WriteDouble( "thread_time_level", this->GetThreadLevelElapsedTime() );
  stream.WriteDouble( "thread_time_total", this->GetThreadTotalElapsedTime() );
  stream.WriteInt( "number_of_threads", Threads::GetNumberOfThreads() );
  stream.WriteInt( "number_of_cpus", Threads::GetNumberOfProcessors() );

  struct utsname name;
  // POSIX promises a non-negative value on success, not zero; after a failure the structure holds
  // nothing usable, so both entries are left out.
  if ( uname( &name ) >= 0 )
    {
      stream.WriteString( "host", name.nodename );
      stream.WriteString( "system", name.sysname );
    }
}

} // namespace plix
