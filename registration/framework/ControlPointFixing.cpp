/*
 * Spreads a loop over control points across the global thread pool and turns per-point flags into
 * inactive warp parameters. The flags are computed through the parallel loop, while the warp is
 * changed in plain serial loops. ActivateParameters has to come before FixFlagged, as it would
 * otherwise undo the fixing.
 */
#include <registration/framework/ControlPointFixing.h>

#include <system/ThreadPoolGCD.h>

#include <atomic>

namespace plix
{

namespace
{

/// One task of a loop over control points: tasks take the next control point until none is left.
struct ControlPointFixingTaskInfo
{
  const std::function<void( size_t, size_t )>* m_Body = nullptr;
  std::atomic<size_t>* m_Next = nullptr;
  size_t m_Count = 0;
};

void
ControlPointFixingTask( void* args, const size_t, const size_t, const size_t threadIdx, const size_t )
{
  const ControlPointFixingTaskInfo& info = *static_cast<const ControlPointFixingTaskInfo*>( args );
  // The atomic post-increment gives each index to exactly one task; a task ends when its index
  // reaches m_Count.
  for ( size_t controlPoint = ( *info.m_Next )++; controlPoint < info.m_Count; controlPoint = ( *info.m_Next )++ )
    ( *info.m_Body )( controlPoint, threadIdx );
}

} // namespace

void
ControlPointFixing::ForEachControlPoint( const size_t count, const std::function<void( size_t, size_t )>& body ) const
{
  if ( !count )
    return;
  std::atomic<size_t> next( 0 );
  // At least one task, and no more than there are control points: 5 points with 8 tasks allowed
  // give 5.
  std::vector<ControlPointFixingTaskInfo> tasks( std::min( count, std::max<size_t>( 1, m_NumberOfTasks ) ) );
  for ( ControlPointFixingTaskInfo& task : tasks )
    {
      task.m_Body = &body;
      task.m_Next = &next;
      task.m_Count = count;
    }
  ThreadPoolGCD::GetGlobalThreadPool().Run( ControlPointFixingTask, tasks );
}

void
ControlPointFixing::ActivateParameters() const
{
  if ( m_ActiveCoordinates )
    m_Warp.SetParametersActive( m_ActiveCoordinates );
  else
    m_Warp.SetParametersActive();
}

size_t
ControlPointFixing::FixFlagged( const std::vector<char>& flagged ) const
{
  size_t fixed = 0;
  for ( size_t controlPoint = 0; controlPoint < flagged.size(); ++controlPoint )
    {
      if ( flagged[controlPoint] )
        {
          // Each control point owns three consecutive parameters, so point 4 fixes 12, 13 and 14.
          for ( size_t param = 3 * controlPoint; param < 3 * controlPoint + 3; ++param )
            m_Warp.SetParameterInactive( param );
          ++fixed;
        }
    }
  return fixed;
}

} // namespace plix
