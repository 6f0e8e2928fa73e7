/*
 * Decides whether a command-line argument names a key and, if so, runs the item bound to it. A
 * single key compares itself and calls its item's Evaluate. An enumeration first tries its own key
 * followed by a member name, then offers the argument to its members as if each were a separate
 * option. False means nothing matched and the index is untouched; true means an item ran and the
 * index stands on the last argument consumed.
 */
#include <system/CommandLine.h>

namespace plix
{

bool
CommandLine::KeyToAction::MatchLongOption( const std::string& key ) const
{
  const std::string& name = m_Key.m_KeyString;
  // Equal lengths keep name[i] in range below and rule out abbreviations: "out" (3) does not match
  // "output" (6).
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
      // The member works on a copy, so a member that does not match, or whose item throws, leaves
      // the caller's index on the option. With the option at 3 the value is at 4; a switch
      // consumes nothing further, so the caller gets 4 back.
      size_t valueIndex = index + 1;
      if ( member->MatchAndExecute( value, argc, argv, valueIndex ) )
        {
          index = valueIndex;
          return true;
        }
    }
  return false;
}

void
CommandLine::KeyToActionEnum::ThrowValueNotSupported( const std::string& option, const size_t argc, const char* argv[],
                                                      const size_t index ) const
{
  std::string values;
  for ( const auto& member : *m_EnumGroup )
    values += ( values.empty() ? "\"" : ", \"" ) + member->m_Key.m_KeyString + "\"";

  if ( index + 1 >= argc )
    throw Exception( "Option " + option + " needs an argument, one of the supported values " + values, index );
  throw Exception( "Value '" + std::string( argv[index + 1] ) + "' of option " + option + " is not one of the supported values " + values,
                   index + 1 );
}

bool
CommandLine::KeyToActionEnum::MatchAndExecute( const std::string& key, const size_t argc, const char* argv[], size_t& index )
{
  const bool ownKey = this->MatchLongOption( key );
  if ( ownKey && this->MatchMemberByValue( argc, argv, index ) )
    return true;

  // A value that named no member is not an error yet: the key may also be a member's own name, so
  // the members are tried before the throw.
  for ( const auto& member : *m_EnumGroup )
    if ( member->MatchAndExecute( key, argc, argv, index ) )
      return true;

  // The enumeration's own key is a known option: what is wrong is its value, not the option.
  if ( ownKey )
    this->ThrowValueNotSupported( "--" + key, argc, argv, index );
  return false;
}

bool
CommandLine::KeyToActionEnum::MatchAndExecute( const char keyChar, const size_t argc, const char* argv[], size_t& index )
{
  // A zero key character means the enumeration has no short key, so zero must not count as a
  // match.
  const bool ownKey = m_Key.m_KeyChar && keyChar == m_Key.m_KeyChar;
  if ( ownKey && this->MatchMemberByValue( argc, argv, index ) )
    return true;

  for ( const auto& member : *m_EnumGroup )
    if ( member->MatchAndExecute( keyChar, argc, argv, index ) )
      return true;

  if ( ownKey )
    this->ThrowValueNotSupported( std::string( "-" ) + keyChar, argc, argv, index );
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
  // A switch compares its variable's current value, so this gives the default only while parsing
  // has not changed that variable. The first match wins.
  for ( const auto& member : *this )
    if ( member->m_Action->IsDefault() )
      return member->m_Key.m_KeyString;
  return "";
}

} // namespace plix
