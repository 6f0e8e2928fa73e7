#include <registration/framework/AffineDOFStages.h>

#include <base/xform/AffineXform.h>

#include <system/Console.h>
#include <system/ExitException.h>
#include <system/InternalCheck.h>
#include <system/StrUtility.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace plix
{

namespace
{

/// Whether every comma-separated element is a decimal integer in the range of the stage type. Empty elements (a
/// trailing comma) add nothing, but a list must hold at least one number.
bool
AffineDOFStagesIsIntegerList( const std::string& text )
{
  bool any = false;
  for ( const std::string& element : StrSplit( text, "," ) )
    {
      if ( element.empty() )
        continue;

      char* end = nullptr;
      errno = 0;
      const long value = strtol( element.c_str(), &end, 10 );
      if ( *end || errno || ( value < SHRT_MIN ) || ( value > SHRT_MAX ) )
        return false;
      any = true;
    }
  return any;
}

/// A vector option for stages that refuses a value it cannot read in full.
class AffineDOFStagesOption : public CommandLine::Vector<short>
{
public:
  AffineDOFStagesOption( std::vector<short>& stages, const std::string& name ) : CommandLine::Vector<short>( stages ), m_Name( name ) {}

  void Evaluate( const size_t argc, const char* argv[], size_t& index ) override
  {
    if ( ( index + 1 < argc ) && !AffineDOFStagesIsIntegerList( argv[index + 1] ) )
      {
        StdErr << "ERROR: --" << m_Name << " value '" << argv[index + 1]
               << "' is invalid. Must be a comma-separated list of supported numbers of degrees of freedom:";
        const char* separator = " ";
        for ( const short dofs : AffineXform::GetSupportedDOFs() )
          {
            StdErr << separator << dofs;
            separator = ", ";
          }
        StdErr << "\n";
        throw ExitException( 1 );
      }
    this->CommandLine::Vector<short>::Evaluate( argc, argv, index );
  }

private:
  std::string m_Name;
};

} // namespace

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

void
AffineDOFStages::AddCommandLineOption( CommandLine& cl, const CommandLine::Key& key, std::vector<short>& stages,
                                       const std::string& comment )
{
  const CommandLine::Item::SmartPtr item( new AffineDOFStagesOption( stages, key.m_KeyString ) );
  cl.AddKeyAction( CommandLine::KeyToActionSingle::SmartPtr( new CommandLine::KeyToActionSingle( key, item, comment ) ) );
}

} // namespace plix
