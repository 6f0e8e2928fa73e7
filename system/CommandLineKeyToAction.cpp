#include <system/CommandLine.h>

namespace plix
{

bool
CommandLine::KeyToAction::MatchLongOption( const std::string& key ) const
{
  const std::string& name = m_Key.m_KeyString;
  if ( key.length() != name.length() )
    return false;

  for ( size_t i = 0; i < key.length(); ++i )
    {
      const bool bothDashes = ( key[i] == '-' || key[i] == '_' ) && ( name[i] == '-' || name[i] == '_' );
      if ( key[i] != name[i] && !bothDashes )
        return false;
    }
  return true;
}

bool
CommandLine::KeyToActionSingle::MatchAndExecute( const std::string& key, const size_t argc, const char* argv[], size_t& index )
{
  if ( !this->MatchLongOption( key ) )
    return false;
  m_Action->Evaluate( argc, argv, index );
  return true;
}

bool
CommandLine::KeyToActionSingle::MatchAndExecute( const char keyChar, const size_t argc, const char* argv[], size_t& index )
{
  if ( keyChar != m_Key.m_KeyChar )
    return false;
  m_Action->Evaluate( argc, argv, index );
  return true;
}

bool
CommandLine::KeyToActionEnum::MatchMemberByValue( const size_t argc, const char* argv[], size_t& index ) const
{
  if ( index + 1 >= argc )
    return false;

  const std::string value( argv[index + 1] );
  for ( const auto& member : *m_EnumGroup )
    {
      size_t valueIndex = index + 1;
      if ( member->MatchAndExecute( value, argc, argv, valueIndex ) )
        {
          index = valueIndex;
          return true;
        }
    }
  return false;
}

bool
CommandLine::KeyToActionEnum::MatchAndExecute( const std::string& key, const size_t argc, const char* argv[], size_t& index )
{
  if ( this->MatchLongOption( key ) && this->MatchMemberByValue( argc, argv, index ) )
    return true;

  for ( const auto& member : *m_EnumGroup )
    if ( member->MatchAndExecute( key, argc, argv, index ) )
      return true;
  return false;
}

bool
CommandLine::KeyToActionEnum::MatchAndExecute( const char keyChar, const size_t argc, const char* argv[], size_t& index )
{
  if ( m_Key.m_KeyChar && keyChar == m_Key.m_KeyChar && this->MatchMemberByValue( argc, argv, index ) )
    return true;

  for ( const auto& member : *m_EnumGroup )
    if ( member->MatchAndExecute( keyChar, argc, argv, index ) )
      return true;
  return false;
}

CommandLine::KeyToAction&
CommandLine::KeyToActionEnum::SetProperties( const long properties )
{
  m_EnumGroup->SetProperties( properties );
  return *this;
}

long
CommandLine::KeyToActionEnum::GetProperties() const
{
  return m_EnumGroup->GetProperties();
}

std::string
CommandLine::EnumGroupBase::GetDefaultKey() const
{
  for ( const auto& member : *this )
    if ( member->m_Action->IsDefault() )
      return member->m_Key.m_KeyString;
  return "";
}

} // namespace plix
