/*
 * Shows or discards a message by comparing its own level with one process-wide integer, which the
 * setters change through GetGlobalLevel's reference.
 */
#include <system/DebugOutput.h>

namespace plix
{

Console&
DebugOutput::GetStream() const
{
  return ( GetGlobalLevel() < m_Level ) ? StdNull : StdOut;
}

int&
DebugOutput::GetGlobalLevel()
{
  static int globalLevel = 0;
  return globalLevel;
}

void
DebugOutput::SetGlobalLevel( const long level )
{
  GetGlobalLevel() = static_cast<int>( level );
}

void
DebugOutput::IncGlobalLevel()
{
  ++GetGlobalLevel();
}

} // namespace plix
