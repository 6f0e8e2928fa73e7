/*
 * Keeps a stack of nested ranges in the registered reporter and combines them into one overall
 * fraction. The static calls forward to that reporter: Begin pushes a range, SetProgress updates
 * the innermost one and then asks for a display, and Done pops it. Each Begin therefore needs its
 * own Done, or later values land in the wrong range.
 */
#include <system/Progress.h>

namespace plix
{

Progress* Progress::ProgressInstance = nullptr;

Progress::Range::Range( const double start, const double end, const double increment, const std::string& taskName )
    : m_Start( start ), m_End( end ), m_Increment( increment ), m_Current( start ), m_TaskName( taskName )
{}

double
Progress::Range::GetFractionComplete( const double nestedFraction ) const
{
  // With start 0, end 10, increment 1, current value 3 and a half-finished inner step, this gives
  // ( 3 + 0.5 ) / 10 = 0.35.
  return ( m_Current + nestedFraction * m_Increment - m_Start ) / ( m_End - m_Start );
}

Progress::Progress() { SetProgressInstance( this ); }

Progress::~Progress()
{
  // A reporter constructed later may have taken over, and its registration must survive this
  // destructor.
  if ( ProgressInstance == this )
    SetProgressInstance( nullptr );
}

void
Progress::SetProgressInstance( Progress* const progress )
{
  ProgressInstance = progress;
}

void
Progress::Begin( const double start, const double end, const double increment, const std::string& taskName )
{
  if ( ProgressInstance )
    ProgressInstance->BeginVirtual( start, end, increment, taskName );
}

Progress::ResultCode
Progress::SetProgress( const double progress )
{
  if ( !ProgressInstance )
    return 0;

  // The value is stored first because the display computes its fraction from it.
  ProgressInstance->SetProgressCurrent( progress );
  return ProgressInstance->UpdateProgress();
}

void
Progress::Done()
{
  if ( ProgressInstance )
    ProgressInstance->DoneVirtual();
}

void
Progress::BeginVirtual( const double start, const double end, const double increment, const std::string& taskName )
{
  m_RangeStack.emplace_front( start, end, increment, taskName );
}

void
Progress::DoneVirtual()
{
  if ( !m_RangeStack.empty() )
    m_RangeStack.pop_front();
}

void
Progress::SetProgressCurrent( const double progress )
{
  if ( !m_RangeStack.empty() )
    m_RangeStack.front().m_Current = progress;
}

double
Progress::GetFractionComplete() const
{
  double fraction = 0;
  // Runs from the innermost range outwards, each result becoming the nested fraction of the range
  // around it.
  for ( const Range& range : m_RangeStack )
    fraction = range.GetFractionComplete( fraction );
  return fraction;
}

std::string
Progress::GetCurrentTaskName() const
{
  return m_RangeStack.empty() ? std::string() : m_RangeStack.back().m_TaskName;
}

bool
Progress::IsTopLevel() const
{
  return m_RangeStack.size() == 1;
}

} // namespace plix
