#include <registration/framework/AffineDOFStages.h>

#include <base/xform/AffineXform.h>

#include <system/Console.h>
#include <system/ExitException.h>
#include <system/InternalCheck.h>

namespace plix
{

void
AffineDOFStages::Start( std::vector<short>& levelStages, std::vector<short>& finalStages )
{
  if ( levelStages.empty() )
    levelStages.push_back( 6 );
  levelStages.push_back( -1 );
  finalStages.push_back( -1 );

  m_LevelStages = &levelStages;
  m_FinalStages = &finalStages;
  // The first level always runs the level list, also when it is the only (and so the last) level.
  m_Current = &levelStages;
  m_Index = 0;
}

short
AffineDOFStages::Enter( const bool lastLevel )
{
  PLIX_INTERNAL_CHECK( m_Current );
  if ( ( *m_Current )[m_Index] < 0 )
    {
      // A final list whose first entry ends it holds no stage: such a list must not leave the last level without one.
      m_Current = ( lastLevel && ( m_FinalStages->front() >= 0 ) ) ? m_FinalStages : m_LevelStages;
      m_Index = 0;
    }
  return ( *m_Current )[m_Index];
}

bool
AffineDOFStages::Advance()
{
  // Every list ends with the marker that Start appended, and Enter never stops on that one.
  PLIX_INTERNAL_CHECK( m_Current && ( m_Index + 1 < m_Current->size() ) );
  ++m_Index;
  return ( *m_Current )[m_Index] < 0;
}

void
AffineDOFStages::CheckCommandLineStages( std::vector<short>& levelStages, std::vector<short>& finalStages )
{
  for ( std::vector<short>* list : { &levelStages, &finalStages } )
    for ( short& dofs : *list )
      {
        if ( dofs == 603 )
          dofs = 3303;
        if ( !AffineXform::GetSupportedDOFs().count( dofs ) )
          {
            StdErr << "ERROR: DOF number " << dofs << " is not supported.\n";
            throw ExitException( 1 );
          }
      }
}

} // namespace plix
