/*
 * Collects the declarations of options and positional parameters, then runs an argument vector
 * against them. An option is filed twice, in the current group for the help and in one overall
 * list that Parse searches in declaration order. Parse works from left to right through the
 * options, the single parameters and the trailing vectors, with m_Index as the cursor that they
 * and GetNext share. Informational options print and leave Parse by ExitException, so the
 * arguments after them are not examined.
 */
#include <system/CommandLine.h>

#include <system/DebugOutput.h>
#include <system/ExitException.h>
#include <system/ProgramInformation.h>
#include <system/Threads.h>

#include <cstring>
#include <iostream>

#ifndef PLIX_VERSION
#error "PLIX_VERSION must come from the build"
#endif

namespace plix
{

CommandLine::CommandLine( const int properties )
    : m_KeyActionList( nullptr ), m_ArgC( 0 ), m_ArgV( nullptr ), m_Properties( properties ), m_Index( 0 )
{
  // These are only defaults: a later SetProgramInfo with the same key replaces the text.
  this->SetProgramInfo( PROGRAM_CATEGORY, "PLIX.Miscellaneous" );
  this->SetProgramInfo( PROGRAM_ACKNOWLEDGEMENTS, ProgramInformation::Acknowledgements );
  this->SetProgramInfo( PROGRAM_LICENSE, ProgramInformation::License );
  this->SetProgramInfo( PROGRAM_CONTRIBUTOR, ProgramInformation::Contributor );
  this->SetProgramInfo( PROGRAM_DOCUMENTATION_URL, ProgramInformation::DocumentationURL );
  this->SetProgramInfo( PROGRAM_VERSION, PLIX_VERSION );

  // This has to be the first group, because EndGroup returns to the front of the group list.
  this->BeginGroup( "GLOBAL", "Global Toolkit Options (these are shared by all PLIX tools)" )->SetProperties( PROPERTY_NO_XML );
  // The options bound to CallbackInternal are declared so that the help can list them;
  // HandleGlobalOption does their work before any lookup.
  this->AddCallback( Key( "help" ), &CallbackInternal, "Write list of basic command line options to standard output." );
  this->AddCallback( Key( "help-all" ), &CallbackInternal,
                     "Write complete list of basic and advanced command line options to standard output." );
  this->AddCallback( Key( "wiki" ), &CallbackInternal, "Write list of command line options to standard output in MediaWiki markup." )
      ->SetProperties( PROPERTY_ADVANCED );
  this->AddCallback( Key( "man" ), &CallbackInternal, "Write man page source in 'nroff' markup to standard output." )
      ->SetProperties( PROPERTY_ADVANCED );
  // HandleGlobalOption tests the same property, so without XML support "--xml" is neither listed
  // nor accepted and ends as an unknown option.
  if ( !( m_Properties & PROPERTY_NO_XML ) )
    this->AddCallback( Key( "xml" ), &CallbackInternal, "Write command line syntax specification in XML markup (for Slicer integration)." )
        ->SetProperties( PROPERTY_ADVANCED );
  this->AddCallback( Key( "version" ), &CallbackInternal, "Write toolkit version to standard output." )->SetProperties( PROPERTY_ADVANCED );
  this->AddCallback( Key( "echo" ), &CallbackInternal, "Write the current command line to standard output." )
      ->SetProperties( PROPERTY_ADVANCED );
  // From here on the callbacks are real ones, reached through the ordinary lookup.
  this->AddCallback( Key( "verbose-level" ), &DebugOutput::SetGlobalLevel, "Set verbosity level." )->SetProperties( PROPERTY_ADVANCED );
  this->AddCallback( Key( 'v', "verbose" ), &DebugOutput::IncGlobalLevel,
                     "Increment verbosity level by 1 (deprecated; supported for backward compatibility)." )
      ->SetProperties( PROPERTY_ADVANCED );
  // The cast fixes the signature with a long argument, which also selects the AddCallback
  // overload.
  this->AddCallback( Key( "threads" ), static_cast<CallbackFuncIntArg>( &Threads::SetNumberOfThreads ),
                     "Set maximum number of parallel threads (for POSIX threads and OpenMP)." )
      ->SetProperties( PROPERTY_ADVANCED );
  this->EndGroup();

  // Stays open, so a program's options land here until it begins a group of its own.
  this->BeginGroup( "MAIN", "Main Options" );
}

// m_ArgC is 0 until Parse runs, so a command line that was never parsed reports nothing. With 5
// arguments, an index of 3 lists arguments 3 and 4, while an index of 4 stays silent.
CommandLine::~CommandLine()
{
  // Only two or more leftovers are reported: a single one is usually an informational option that ended the
  // program while standing on itself.
  if ( m_ArgC && m_Index + 1 < m_ArgC )
    {
      StdErr << "WARNING: the following command line arguments were not used: \n";
      for ( size_t i = m_Index; i < m_ArgC; ++i )
        StdErr << m_ArgV[i] << " ";
      StdErr << "\n";
    }
}

void
CommandLine::SetProgramInfo( const ProgramProperties key, const std::string& value )
{
  m_ProgramInfo[key] = value;
}

bool
CommandLine::HasProgramInfo( const ProgramProperties key ) const
{
  return m_ProgramInfo.find( key ) != m_ProgramInfo.end();
}

std::string
CommandLine::GetProgramInfo( const ProgramProperties key ) const
{
  // A lookup by find leaves the map unchanged; a missing text and an empty one look alike here,
  // and HasProgramInfo tells them apart.
  const auto it = m_ProgramInfo.find( key );
  return ( it != m_ProgramInfo.end() ) ? it->second : std::string();
}

SmartPointer<CommandLine::KeyActionGroupType>
CommandLine::BeginGroup( const std::string& name, const std::string& description )
{
  const KeyActionGroupType::SmartPtr group( new KeyActionGroupType( name, description ) );
  m_KeyActionGroupList.push_back( group );
  // The pointer leads into the group object, which the group list keeps alive; growth of that list
  // moves only smart pointers, so it stays valid.
  m_KeyActionList = &group->m_KeyActionList;
  return group;
}

CommandLine&
CommandLine::EndGroup()
{
  // The front is the "GLOBAL" group, so an option declared right after this would be filed there
  // and share its PROPERTY_NO_XML.
  m_KeyActionList = &m_KeyActionGroupList.front()->m_KeyActionList;
  return *this;
}

namespace
{

// Common body of the AddCallback overloads. The key action and the caller share the returned item,
// so properties set on it afterwards still take effect.
template <class F>
SmartPointer<CommandLine::Item>
AddCallbackOfKind( CommandLine& commandLine, const CommandLine::Key& key, F func, const std::string& comment )
{
  const SmartPointer<CommandLine::Item> item( new CommandLine::Callback( func ) );
  commandLine.AddKeyAction( SmartPointer<CommandLine::KeyToActionSingle>( new CommandLine::KeyToActionSingle( key, item, comment ) ) );
  return item;
}

} // namespace

SmartPointer<CommandLine::Item>
CommandLine::AddCallback( const Key& key, CallbackFunc func, const std::string& comment )
{
  return AddCallbackOfKind( *this, key, func, comment );
}

SmartPointer<CommandLine::Item>
CommandLine::AddCallback( const Key& key, CallbackFuncArg func, const std::string& comment )
{
  return AddCallbackOfKind( *this, key, func, comment );
}

SmartPointer<CommandLine::Item>
CommandLine::AddCallback( const Key& key, CallbackFuncIntArg func, const std::string& comment )
{
  return AddCallbackOfKind( *this, key, func, comment );
}

SmartPointer<CommandLine::Item>
CommandLine::AddCallback( const Key& key, CallbackFuncDblArg func, const std::string& comment )
{
  return AddCallbackOfKind( *this, key, func, comment );
}

SmartPointer<CommandLine::Item>
CommandLine::AddCallback( const Key& key, CallbackFuncMultiArg func, const std::string& comment )
{
  return AddCallbackOfKind( *this, key, func, comment );
}

SmartPointer<CommandLine::Item>
CommandLine::AddParameter( std::string* const var, const std::string& name, const std::string& comment, bool* const flag )
{
  const NonOptionParameter::SmartPtr parameter( new NonOptionParameter( var, name, comment, flag ) );
  m_NonOptionParameterList.push_back( parameter );
  return parameter;
}

SmartPointer<CommandLine::Item>
CommandLine::AddParameter( std::vector<std::string>* const var, const std::string& name, const std::string& comment, bool* const flag )
{
  // Vectors have a list of their own and are filled after all single parameters, even when
  // declared before them.
  const NonOptionParameterVector::SmartPtr parameter( new NonOptionParameterVector( var, name, comment, flag ) );
  m_NonOptionParameterVectorList.push_back( parameter );
  return parameter;
}

bool
CommandLine::Parse( const int argc, const char* argv[] )
{
  m_ArgC = static_cast<size_t>( argc );
  m_ArgV = argv;
  // Argument 0 is the program name.
  m_Index = 1;

  // The first argument without a leading dash ends the options, so an option placed after a
  // positional parameter is not matched here.
  while ( m_Index < m_ArgC && argv[m_Index][0] == '-' )
    {
      const char* arg = argv[m_Index];
      // The separator is consumed, which lets a positional value start with a dash: after "--", an
      // argument "-5" is a parameter, not an option.
      if ( !strcmp( arg, "--" ) || !strcmp( arg, "-" ) )
        {
          ++m_Index;
          break;
        }

      if ( arg[1] == '-' )
        this->MatchLongOption( arg );
      else
        this->MatchShortOptions( arg );
      // A value-taking option leaves the index on its last value, and this step moves past it. For
      // "-n 50 in", the index goes from 1 to 2 in the option and to 3 here.
      ++m_Index;
    }

  for ( const auto& parameter : m_NonOptionParameterList )
    {
      if ( m_Index < m_ArgC )
        parameter->Evaluate( m_ArgC, argv, m_Index );
      else if ( !( parameter->GetProperties() & PROPERTY_OPTIONAL ) )
        throw Exception( "Insufficient number of command line arguments", m_Index );
      // This also counts a missing optional parameter, so the index can run past m_ArgC; the
      // bounds tests therefore use < and >=, not equality.
      ++m_Index;
    }

  // A vector takes everything up to the end or a "--", so a second vector gets arguments only if a
  // "--" closes the first.
  for ( const auto& parameterVector : m_NonOptionParameterVectorList )
    {
      if ( m_Index < m_ArgC )
        parameterVector->Evaluate( m_ArgC, argv, m_Index );
      else if ( !( parameterVector->GetProperties() & PROPERTY_OPTIONAL ) )
        throw Exception( "Insufficient number of command line arguments", m_Index );
      ++m_Index;
    }

  return true;
}

void
CommandLine::MatchLongOption( const char* arg )
{
  // Built-in options come first, so a program cannot redefine "--help" or its like.
  if ( this->HandleGlobalOption( arg ) )
    return;

  const std::string name( arg + 2 );
  // MatchAndExecute both tests and runs the action; the first match wins, so with duplicate keys
  // the earlier declaration is used.
  for ( const auto& keyAction : m_KeyActionListComplete )
    if ( keyAction->MatchAndExecute( name, m_ArgC, m_ArgV, m_Index ) )
      return;

  throw Exception( std::string( "Unknown option: " ) + arg, m_Index );
}

void
CommandLine::MatchShortOptions( const char* arg )
{
  // Value-taking options in the cluster advance the index; errors still name the cluster's own argument.
  const size_t clusterIndex = m_Index;
  // In "-bn 50", b is run first and n then takes 50 from the next argument. The rest of a cluster
  // is never a value: in "-n50", 5 and 0 are looked up as keys.
  for ( const char* keyChar = arg + 1; *keyChar; ++keyChar )
    {
      bool found = false;
      for ( const auto& keyAction : m_KeyActionListComplete )
        if ( ( found = keyAction->MatchAndExecute( *keyChar, m_ArgC, m_ArgV, m_Index ) ) )
          break;

      // Options earlier in the cluster have already taken effect when this is thrown.
      if ( !found )
        throw Exception( std::string( "Unknown option: -" ) + *keyChar, clusterIndex );
    }
}

bool
CommandLine::HandleGlobalOption( const std::string& arg )
{
  if ( arg == "--version" )
    {
      StdOut << this->GetProgramInfo( PROGRAM_VERSION ) << "\n";
      throw ExitException( 0 );
    }

  if ( arg == "--xml" && !( m_Properties & PROPERTY_NO_XML ) )
    {
      this->WriteXML();
      throw ExitException( 0 );
    }

  if ( arg == "--help" || arg == "--help-all" )
    {
      this->PrintHelp( arg == "--help-all" );
      throw ExitException( 0 );
    }

  if ( arg == "--wiki" )
    {
      this->PrintWiki();
      throw ExitException( 0 );
    }

  if ( arg == "--man" )
    {
      this->PrintMan( m_ArgV[0] );
      throw ExitException( 0 );
    }

  // Unlike the options above, this one returns, so parsing goes on with the next argument.
  if ( arg == "--echo" )
    {
      for ( size_t i = 0; i < m_ArgC; ++i )
        std::cerr << m_ArgV[i] << " ";
      std::cerr << std::endl;
      return true;
    }

  return false;
}

const char*
CommandLine::GetNext()
{
  // After a complete Parse this hands out the leftovers one by one; each one taken also drops out
  // of the destructor's warning.
  if ( m_Index >= m_ArgC )
    throw Exception( "Out of arguments.", m_Index );
  return m_ArgV[m_Index++];
}

const char*
CommandLine::GetNextOptional()
{
  if ( m_Index >= m_ArgC )
    return nullptr;
  return m_ArgV[m_Index++];
}

void
CommandLine::CallbackInternal()
{
  // A global option bound to this function but not handled in HandleGlobalOption would end here,
  // so a new one needs an entry in both places.
  StdErr << "ERROR: plix::CommandLine::CallbackInternal should never be called.\n";
  throw ExitException( 1 );
}

Console&
operator<<( Console& console, const CommandLine::Exception& e )
{
  // The index counts the program name as 0, so the first argument the user typed is #1.
  return console << e.GetMessage() << " [argument #" << e.GetIndex() << "]\n";
}

} // namespace plix
