/*
 * Builds a Mini-XML tree describing the program and its options and prints it to standard output.
 * WriteXML walks the key groups; for each key the bound item creates the typed element, and the
 * key then completes it with description, names and flags. Hidden entries travel as null: an item
 * that must not appear returns no element, and the later steps check for that before adding
 * anything. New nodes are attached to their parent at once, so the root owns the whole tree and
 * one delete releases it.
 */
#include <system/CommandLine.h>

#include <system/ExitException.h>

#include <mxml.h>

#include <algorithm>
#include <cstdlib>

namespace plix
{

namespace
{

/// A child element holding one text.
mxml_node_t*
AddTextElement( mxml_node_t* const parent, const char* name, const std::string& text )
{
  // Both nodes are linked into the tree on creation, so the caller has nothing to free. The text
  // is passed unescaped because Mini-XML escapes markup characters when it saves.
  mxml_node_t* node = mxmlNewElement( parent, name );
  mxmlNewText( node, 0, text.c_str() );
  return node;
}

} // namespace

const char*
plixWhitespaceWriteMiniXML( mxml_node_t*, int where )
{
  // A null result adds no whitespace. Nothing is needed before an opening tag, since the tag
  // preceding it has already ended its line.
  switch ( where )
    {
    case MXML_WS_AFTER_OPEN:
    case MXML_WS_BEFORE_CLOSE:
    case MXML_WS_AFTER_CLOSE:
      return "\n";
    default:
      return nullptr;
    }
}

void
CommandLine::WriteXML() const
{
  if ( m_Properties & PROPERTY_NO_XML )
    return;

  mxml_node_t* xml = mxmlNewXML( "1.0" );
  mxml_node_t* executable = mxmlNewElement( xml, "executable" );

  // Elements appear in the order of these calls, and a property that was not set leaves no element
  // behind.
  this->AddProgramInfoXML( executable, PROGRAM_CATEGORY, "category" );
  this->AddProgramInfoXML( executable, PROGRAM_TITLE, "title" );
  this->AddProgramInfoXML( executable, PROGRAM_DESCRIPTION, "description" );
  this->AddProgramInfoXML( executable, PROGRAM_LICENSE, "license" );
  this->AddProgramInfoXML( executable, PROGRAM_CONTRIBUTOR, "contributor" );
  this->AddProgramInfoXML( executable, PROGRAM_ACKNOWLEDGEMENTS, "acknowledgements" );
  this->AddProgramInfoXML( executable, PROGRAM_DOCUMENTATION_URL, "documentation-url" );
  this->AddProgramInfoXML( executable, PROGRAM_VERSION, "version" );

  for ( const auto& group : m_KeyActionGroupList )
    {
      const bool isMain = ( group->m_Name == "MAIN" );
      // The positional parameters live in the main group, so a main group without options is still written when
      // there are parameters: a host could not supply the program's inputs otherwise.
      const bool hasContent = !group->m_KeyActionList.empty() || ( isMain && !m_NonOptionParameterList.empty() );
      // Hiding the main group also hides the positional parameters, because they are written
      // inside its element.
      if ( ( group->GetProperties() & PROPERTY_NO_XML ) || !hasContent )
        continue;

      mxml_node_t* parameters = mxmlNewElement( executable, "parameters" );
      if ( group->GetProperties() & PROPERTY_ADVANCED )
        mxmlElementSetAttr( parameters, "advanced", "true" );

      if ( isMain )
        {
          AddTextElement( parameters, "label", "General" );
          AddTextElement( parameters, "description", "General Parameters" );
          // Positional parameters are numbered from 0 in list order and come before the group's
          // options.
          for ( size_t i = 0; i < m_NonOptionParameterList.size(); ++i )
            m_NonOptionParameterList[i]->MakeXMLWithIndex( parameters, static_cast<int>( i ) );
        }
      else
        {
          AddTextElement( parameters, "label", group->m_Name );
          AddTextElement( parameters, "description", group->m_Description );
        }

      for ( const auto& keyAction : group->m_KeyActionList )
        keyAction->MakeXML( parameters );
    }

  char* text = mxmlSaveAllocString( xml, plixWhitespaceWriteMiniXML );
  // The saved text is a separate buffer, so the tree can go before the check and is released on
  // the failure path too. The buffer comes from malloc and needs free, not delete.
  mxmlDelete( xml );
  if ( !text )
    {
      StdErr << "ERROR: could not write the XML description of the command line\n";
      throw ExitException( 1 );
    }

  StdOut << text << "\n";
  free( text );
}

mxml_node_t*
CommandLine::AddProgramInfoXML( mxml_node_t* const parent, const ProgramProperties key, const char* name ) const
{
  if ( !this->HasProgramInfo( key ) )
    return nullptr;

  return AddTextElement( parent, name, this->GetProgramInfo( key ) );
}

mxml_node_t*
CommandLine::Item::NewXMLElement( mxml_node_t* const parent, const std::string& name, const bool withAttributes ) const
{
  // The test comes before the element is created: a node made first would already hang in the
  // parent and show up in the output.
  if ( m_Properties & PROPERTY_NO_XML )
    return nullptr;

  mxml_node_t* node = mxmlNewElement( parent, name.c_str() );
  if ( withAttributes )
    for ( const auto& [attribute, value] : m_Attributes )
      mxmlElementSetAttr( node, attribute.c_str(), value.c_str() );
  return node;
}

mxml_node_t*
CommandLine::Item::MakeTypedXML( const std::string& typeName, mxml_node_t* const parent ) const
{
  // Other type names serve directly as element names, so "integer" gives an integer element. A
  // string can stand for several things, and its kind picks the element instead.
  if ( typeName != "string" )
    return this->NewXMLElement( parent, typeName, true );

  // The kind's own attribute comes before the item's, so the item's are set afterwards.
  const StringKind& kind = this->GetStringKind();
  mxml_node_t* node = this->NewXMLElement( parent, kind.m_Element, false );
  if ( !node )
    return nullptr;

  if ( kind.m_AttributeName )
    mxmlElementSetAttr( node, kind.m_AttributeName, kind.m_AttributeValue );

  AddTextElement( node, "channel", ( m_Properties & PROPERTY_OUTPUT ) ? "output" : "input" );
  // Setting an attribute again replaces its value, so an item's attribute overrides one of the
  // same name from the kind.
  for ( const auto& [attribute, value] : m_Attributes )
    mxmlElementSetAttr( node, attribute.c_str(), value.c_str() );
  return node;
}

void
CommandLine::Item::SetXMLAttribute( mxml_node_t* const node, const char* name, const char* value )
{
  mxmlElementSetAttr( node, name, value );
}

// Gives the item templates in the headers access to the helper that is local to this source file.
mxml_node_t*
CommandLine::Item::AddXMLTextElement( mxml_node_t* const parent, const char* name, const std::string& text )
{
  return AddTextElement( parent, name, text );
}

mxml_node_t*
CommandLine::Callback::MakeXML( mxml_node_t* const parent ) const
{
  // The function pointer that is set decides the type; a callback without any of the
  // argument-taking forms stays boolean.
  const char* elementName = "boolean";
  if ( m_FuncArg )
    elementName = "string";
  else if ( m_FuncIntArg )
    elementName = "integer";
  else if ( m_FuncDblArg )
    elementName = "double";
  else if ( m_FuncMultiArg )
    elementName = "string-vector";

  mxml_node_t* node = this->NewXMLElement( parent, elementName, false );
  if ( !node )
    return nullptr;

  // Only the form without an argument has a natural default: it counts as not given.
  if ( m_Func )
    AddTextElement( node, "default", "false" );
  mxmlElementSetAttr( node, "multiple", "true" );
  return node;
}

namespace
{

/// Name, label, description and index of a positional parameter's element.
mxml_node_t*
CompleteParameterXML( mxml_node_t* const node, const std::string& name, const std::string& comment, const int index )
{
  if ( !node )
    return nullptr;

  if ( !name.empty() )
    {
      AddTextElement( node, "name", name );
      AddTextElement( node, "label", name );
    }
  if ( !comment.empty() )
    AddTextElement( node, "description", comment );
  // Zero is a valid position, so only negative values suppress the number.
  if ( index >= 0 )
    AddTextElement( node, "index", std::to_string( index ) );
  return node;
}

} // namespace

mxml_node_t*
CommandLine::NonOptionParameter::MakeXMLWithIndex( mxml_node_t* const parent, const int index ) const
{
  return CompleteParameterXML( this->MakeTypedXML( "string", parent ), m_Name, m_Comment, index );
}

mxml_node_t*
CommandLine::NonOptionParameterVector::MakeXMLWithIndex( mxml_node_t* const parent, const int index ) const
{
  // The vector is described by the type of one element, hence the same string element as for a
  // single parameter.
  return CompleteParameterXML( this->MakeTypedXML( "string", parent ), m_Name, m_Comment, index );
}

mxml_node_t*
CommandLine::KeyToAction::MakeXML( mxml_node_t* const node ) const
{
  // The node is null when the item itself is hidden, even though its key is not.
  if ( ( this->GetProperties() & PROPERTY_NO_XML ) || !node )
    return nullptr;

  if ( !m_Comment.empty() )
    AddTextElement( node, "description", m_Comment );

  // Hosts turn names into identifiers, so they get '_' where the key has '-'; the parser accepts both spellings.
  std::string xmlName = m_Key.m_KeyString;
  // A key "out-file" with short key 'o' gives name and label "out_file", flag "-o" and longflag
  // "--out_file". MatchLongOption treats the two characters as equal, so the written flag still
  // finds the key.
  std::replace( xmlName.begin(), xmlName.end(), '-', '_' );
  if ( !xmlName.empty() )
    {
      AddTextElement( node, "name", xmlName );
      AddTextElement( node, "label", xmlName );
    }

  if ( m_Key.m_KeyChar )
    AddTextElement( node, "flag", std::string( "-" ) + m_Key.m_KeyChar );

  if ( !xmlName.empty() )
    AddTextElement( node, "longflag", "--" + xmlName );

  return node;
}

mxml_node_t*
CommandLine::KeyToActionSingle::MakeXML( mxml_node_t* const parent ) const
{
  // The base class tests this as well, but only after the argument m_Action->MakeXML( parent ) has
  // been evaluated. Without the early return a hidden key would leave an incomplete element in the
  // parent.
  if ( this->GetProperties() & PROPERTY_NO_XML )
    return nullptr;
  return this->KeyToAction::MakeXML( m_Action->MakeXML( parent ) );
}

mxml_node_t*
CommandLine::KeyToActionEnum::MakeXML( mxml_node_t* const parent ) const
{
  if ( this->GetProperties() & PROPERTY_NO_XML )
    return nullptr;

  mxml_node_t* node = mxmlNewElement( parent, "string-enumeration" );
  // The default element is written even when no member is the default; its text is then empty.
  AddTextElement( node, "default", m_EnumGroup->GetDefaultKey() );
  // Member names keep their dashes, unlike the enumeration's own name, which the base class
  // rewrites.
  for ( const auto& member : *m_EnumGroup )
    AddTextElement( node, "element", member->m_Key.m_KeyString );

  return this->KeyToAction::MakeXML( node );
}

} // namespace plix
