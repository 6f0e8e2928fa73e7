/*
 * Writes the command line's documentation to StdOut in three forms: terminal help, wiki markup and
 * a manual page. Each top-level printer puts out the program texts that are set, then the syntax,
 * then walks the option groups and lets every entry print itself. An entry builds its key part
 * with KeyText from a set of markup strings, adds its comment, and then either the default-value
 * note of its action or, for an enumeration, the supported values and the members. Defaults are
 * read from the bound variables at the moment of printing, so a listing shows true defaults only
 * while no argument has changed them yet.
 */
#include <system/CommandLine.h>

#include <system/ProgramInformation.h>

namespace plix
{

namespace
{

/// Calls f( name, comment, optional, isVector ) for each positional parameter, then for each trailing vector.
template <class TParameters, class TVectors, class F>
void
ForEachPositional( const TParameters& parameters, const TVectors& vectors, F f )
{
  // Both loops hand over the same four values, so one callback serves two lists of different
  // element types; the last value tells it which list an element came from.
  for ( const auto& parameter : parameters )
    f( parameter->m_Name, parameter->m_Comment, ( parameter->GetProperties() & CommandLine::PROPERTY_OPTIONAL ) != 0, false );
  for ( const auto& vector : vectors )
    f( vector->m_Name, vector->m_Comment, ( vector->GetProperties() & CommandLine::PROPERTY_OPTIONAL ) != 0, true );
}

} // namespace

// The flag only adds to the output: it lets groups and entries marked PROPERTY_ADVANCED through,
// and everything else prints the same either way.
void
CommandLine::PrintHelp( const bool advanced ) const
{
  if ( this->HasProgramInfo( PROGRAM_TITLE ) )
    {
      StdOut << "TITLE:\n\n";
      StdOut.FormatText( this->GetProgramInfo( PROGRAM_TITLE ), 5, 0, 0 ) << "\n";
    }

  if ( this->HasProgramInfo( PROGRAM_DESCRIPTION ) )
    {
      StdOut << "\nDESCRIPTION:\n\n";
      StdOut.FormatText( this->GetProgramInfo( PROGRAM_DESCRIPTION ), 5, 0, 0 ) << "\n";
    }

  this->PrintHelpSyntax();

  StdOut << "\nLIST OF SUPPORTED OPTIONS:\n\n";
  for ( const auto& group : m_KeyActionGroupList )
    {
      // Skipping here drops the heading together with the entries. An advanced group disappears as
      // a whole, whatever the properties of its single entries.
      if ( group->m_KeyActionList.empty() || ( ( group->GetProperties() & PROPERTY_ADVANCED ) && !advanced ) )
        continue;

      StdOut << group->m_Description << "\n\n";
      for ( const auto& keyAction : group->m_KeyActionList )
        keyAction->PrintHelp( 2, advanced );
    }
  StdOut << "\n";
}

void
CommandLine::PrintHelpSyntax() const
{
  // A syntax text supplied by the program replaces the whole generated section, including the
  // explanation of the parameters, hence the early return.
  if ( this->HasProgramInfo( PROGRAM_SYNTAX ) )
    {
      StdOut << "\nSYNTAX:\n\n";
      StdOut.FormatText( this->GetProgramInfo( PROGRAM_SYNTAX ), 5, 0, 0 ) << "\n";
      return;
    }

  if ( m_NonOptionParameterList.empty() && m_NonOptionParameterVectorList.empty() )
    return;

  StdOut << "\nSYNTAX:\n\n";

  // Parameters without a comment are undocumented: they are left out of the syntax line and the list.
  std::ostringstream syntax;
  // A required parameter "in" followed by an optional vector "out" gives "[options] in [out ... ]
  // ". Every piece ends in a space, so the next one can be appended without a separator.
  syntax << "[options] ";
  ForEachPositional( m_NonOptionParameterList, m_NonOptionParameterVectorList,
                     [&]( const std::string& name, const std::string& comment, const bool optional, const bool isVector ) {
                       if ( comment.empty() )
                         return;
                       const std::string text = isVector ? name + " ..." : name;
                       syntax << ( optional ? "[" + text + ( isVector ? " ] " : "] " ) : text + " " );
                     } );
  StdOut.FormatText( syntax.str(), 5, 0, 0 );

  StdOut << "\n  where\n\n";
  ForEachPositional( m_NonOptionParameterList, m_NonOptionParameterVectorList,
                     [&]( const std::string& name, const std::string& comment, const bool, const bool ) {
                       if ( comment.empty() )
                         return;
                       std::string entry = name + " = ";
                       // Names of up to 15 characters fit: with " = " they reach at most 18 and
                       // are padded to 20, which leaves at least two spaces before the comment. A
                       // name of 16 gives 19, so its comment moves to the next line. The 20 here
                       // belongs to the -20 passed to FormatText below; change both together.
                       if ( entry.length() > 18 )
                         entry += "\n";
                       else
                         entry.resize( 20, ' ' );
                       StdOut.FormatText( entry + comment, 25, 0, -20 ) << "\n";
                     } );
}

// Takes no flag for advanced options, so groups and entries with PROPERTY_ADVANCED are listed here
// as well.
void
CommandLine::PrintWiki() const
{
  if ( this->HasProgramInfo( PROGRAM_TITLE ) )
    StdOut << "== Title ==\n\n" << this->GetProgramInfo( PROGRAM_TITLE ) << "\n\n";

  if ( this->HasProgramInfo( PROGRAM_DESCRIPTION ) )
    StdOut << "== Description ==\n\n" << this->GetProgramInfo( PROGRAM_DESCRIPTION ) << "\n\n";

  this->PrintWikiSyntax();

  StdOut << "\n== List of Supported Options ==\n\n";
  for ( const auto& group : m_KeyActionGroupList )
    {
      if ( group->m_KeyActionList.empty() )
        continue;

      StdOut << "=== " << group->m_Description << " ===\n\n";
      for ( const auto& keyAction : group->m_KeyActionList )
        {
          keyAction->PrintWikiWithPrefix( "" );
          StdOut << "\n";
        }
    }
  StdOut << "\n";
}

void
CommandLine::PrintWikiSyntax() const
{
  // The same preference as in the terminal help: the program's own syntax text wins over the
  // generated one.
  if ( this->HasProgramInfo( PROGRAM_SYNTAX ) )
    {
      StdOut << "== Syntax ==\n\n" << this->GetProgramInfo( PROGRAM_SYNTAX ) << "\n\n";
      return;
    }

  if ( m_NonOptionParameterList.empty() && m_NonOptionParameterVectorList.empty() )
    return;

  StdOut << "== Syntax ==\n\n: <tt>[options] ";
  ForEachPositional( m_NonOptionParameterList, m_NonOptionParameterVectorList,
                     [&]( const std::string& name, const std::string&, const bool, const bool ) { StdOut << name << " "; } );
  StdOut << "</tt>\n\nwhere\n";
  ForEachPositional( m_NonOptionParameterList, m_NonOptionParameterVectorList,
                     [&]( const std::string& name, const std::string& comment, const bool, const bool ) {
                       StdOut << "\n; <tt>" << name << "</tt> : " << comment << "\n";
                     } );
}

void
CommandLine::PrintMan( const char* programPath ) const
{
  const std::string path( programPath );
  // Without a slash find_last_of returns npos, and adding 1 wraps to 0, so the whole text is kept:
  // "/usr/bin/tool" and "tool" both give "tool". The path must not be null, since a std::string is
  // built from it.
  const std::string name = path.substr( path.find_last_of( '/' ) + 1 );

  // __DATE__ is the day this source file was compiled, so the page's date changes with a rebuild
  // and not with the day it is printed.
  StdOut << ".TH " << name << " \"1\" \"" << __DATE__ << "\" \"PLIX " << this->GetProgramInfo( PROGRAM_VERSION )
         << "\" \"The Plix Toolkit\"\n";

  // The form "name \- title" on one line is what manual-page indexers such as whatis read from the
  // NAME section.
  if ( this->HasProgramInfo( PROGRAM_TITLE ) )
    StdOut << ".SH NAME\n" << name << " \\- " << this->GetProgramInfo( PROGRAM_TITLE ) << "\n";

  if ( this->HasProgramInfo( PROGRAM_SYNTAX ) )
    {
      StdOut << ".SH SYNOPSIS\n" << this->GetProgramInfo( PROGRAM_SYNTAX ) << "\n";
    }
  else if ( !m_NonOptionParameterList.empty() || !m_NonOptionParameterVectorList.empty() )
    {
      StdOut << ".SH SYNOPSIS\n\\fB" << name << "\\fR ";
      ForEachPositional(
          m_NonOptionParameterList, m_NonOptionParameterVectorList,
          [&]( const std::string& parameterName, const std::string&, const bool, const bool ) { StdOut << parameterName << " "; } );
      StdOut << "\n";
    }

  if ( this->HasProgramInfo( PROGRAM_DESCRIPTION ) )
    StdOut << ".SH DESCRIPTION\n" << this->GetProgramInfo( PROGRAM_DESCRIPTION ) << "\n";

  StdOut << ".SH OPTIONS\n";
  for ( const auto& group : m_KeyActionGroupList )
    {
      if ( group->m_KeyActionList.empty() )
        continue;

      StdOut << ".SS " << group->m_Description << "\n";
      for ( const auto& keyAction : group->m_KeyActionList )
        keyAction->PrintManWithPrefix( "" );
    }

  if ( this->HasProgramInfo( PROGRAM_CONTRIBUTOR ) )
    StdOut << ".SH AUTHORS\n" << this->GetProgramInfo( PROGRAM_CONTRIBUTOR ) << "\n";

  if ( this->HasProgramInfo( PROGRAM_LICENSE ) )
    StdOut << ".SH LICENSE\n" << this->GetProgramInfo( PROGRAM_LICENSE ) << "\n";

  StdOut << ".SH BUGS\nReport bugs at " << ProgramInformation::BugReportURL << "\n";

  if ( this->HasProgramInfo( PROGRAM_ACKNOWLEDGEMENTS ) )
    StdOut << ".SH ACKNOWLEDGMENTS\n" << this->GetProgramInfo( PROGRAM_ACKNOWLEDGEMENTS ) << "\n";
}

// With long key "size", short key 's', type "<integer>" and the plain markup of FormatHelp, the
// result is "--size <integer>, -s <integer>". A zero character means no short key and an empty
// string no long key; the comma appears only when both exist.
std::string
CommandLine::KeyToAction::KeyText( const KeyMarkup& markup ) const
{
  const std::string typeInfo = this->GetActionTypeInfo();
  // The type's own markup is added only around a real type, so an option without an argument gets
  // no stray space or empty tags.
  const std::string type = typeInfo.empty() ? "" : markup.m_TypeStart + typeInfo + markup.m_TypeEnd;

  std::string text;
  if ( !m_Key.m_KeyString.empty() )
    text += markup.m_LongStart + m_Key.m_KeyString + markup.m_KeyEnd + type;
  if ( m_Key.m_KeyChar && !m_Key.m_KeyString.empty() )
    text += ", ";
  if ( m_Key.m_KeyChar )
    text += markup.m_ShortStart + std::string( 1, m_Key.m_KeyChar ) + markup.m_KeyEnd + type;
  return text;
}

void
CommandLine::KeyToAction::FormatHelp( std::ostringstream& fmt ) const
{
  if ( m_Comment.empty() )
    return;

  const std::string keyText = this->KeyText( { "--", "-", "", " ", "" } );
  // A short key part shares its line with the comment, which then starts ten columns in.
  fmt << keyText;
  // Up to 8 characters are padded to 10: "--in, -i" has 8 and gets two spaces. Longer texts must
  // take the other branch, because 10 minus a length above 10 would wrap to a huge unsigned count.
  if ( keyText.length() > 8 )
    fmt << "\n";
  else
    fmt << std::string( 10 - keyText.length(), ' ' );

  fmt << m_Comment;
}

void
CommandLine::KeyToAction::PrintWikiWithPrefix( const std::string& prefix ) const
{
  if ( m_Comment.empty() )
    return;

  // The line is left open, without a newline, because the callers append the default note or the
  // supported values to it.
  StdOut << prefix << "; " << this->KeyText( { "<tt>--", "<tt>-", "</tt>", " <tt>", "</tt>" } ) << " : " << m_Comment;
}

void
CommandLine::KeyToAction::PrintManWithPrefix( const std::string& prefix ) const
{
  if ( m_Comment.empty() )
    return;

  // Every entry opens its own tagged paragraph, also one with only a short key.
  StdOut << prefix << ".TP 5\n" << this->KeyText( { "\\fB\\-\\-", "\\fB\\-", "\\fR", " \\fI", "\\fR" } ) << "\n" << m_Comment << "\n";
}

// An entry without a comment is undocumented and left out of every listing; printing its default-value note
// alone would show a value without saying what it belongs to.

void
CommandLine::KeyToActionSingle::PrintHelp( const size_t globalIndent, const bool advanced ) const
{
  if ( m_Comment.empty() || ( ( m_Action->GetProperties() & PROPERTY_ADVANCED ) && !advanced ) )
    return;

  // Key, comment and default note are collected first so that FormatText lays out the entry as one
  // text. Its -10 offsets the added 10, which puts the key at globalIndent and lines the rest up
  // with the padding from FormatHelp.
  std::ostringstream fmt;
  this->FormatHelp( fmt );
  m_Action->PrintHelp( fmt );
  StdOut.FormatText( fmt.str(), globalIndent + 10, 0, -10 ) << "\n";
}

void
CommandLine::KeyToActionSingle::PrintWikiWithPrefix( const std::string& prefix ) const
{
  if ( m_Comment.empty() )
    return;

  this->KeyToAction::PrintWikiWithPrefix( prefix );
  m_Action->PrintWiki();
  StdOut << "\n";
}

void
CommandLine::KeyToActionSingle::PrintManWithPrefix( const std::string& prefix ) const
{
  if ( m_Comment.empty() )
    return;

  // The base version ends its comment with a newline, so the default note starts a line of its own
  // within the same tagged paragraph.
  this->KeyToAction::PrintManWithPrefix( prefix );
  m_Action->PrintMan();
}

// Members "nn" and "linear" with "nn" as the current value give: Supported values: "nn", "linear",
// where the default is "nn", and the trailing comma and space are meant for the callers, who
// continue with "or use one of the following". Advanced members are named here too.
std::string
CommandLine::KeyToActionEnum::SupportedValuesText( const char* before, const char* after ) const
{
  std::string text = "Supported values: ";
  for ( const auto& member : *m_EnumGroup )
    text += before + member->m_Key.m_KeyString + after + ", ";

  // The key is empty when the variable holds the value of no member; the clause about the default
  // is then left out.
  const std::string defaultKey = m_EnumGroup->GetDefaultKey();
  if ( !defaultKey.empty() )
    text += "where the default is \"" + defaultKey + "\", ";
  return text;
}

void
CommandLine::KeyToActionEnum::PrintHelp( const size_t globalIndent, const bool advanced ) const
{
  // The advanced bit comes from the entry's own GetProperties here, not from a single action as in
  // KeyToActionSingle.
  if ( m_Comment.empty() || ( ( this->GetProperties() & PROPERTY_ADVANCED ) && !advanced ) )
    return;

  // The enumeration's text has to be written out before the loop, since each member prints
  // directly to StdOut and would otherwise appear ahead of it.
  std::ostringstream fmt;
  this->FormatHelp( fmt );
  fmt << "\n" << this->SupportedValuesText( "\"", "\"" ) << "or use one of the following";
  StdOut.FormatText( fmt.str(), globalIndent + 10, 0, -10 ) << "\n";

  // The members are listed as options of their own; advanced members never are.
  for ( const auto& member : *m_EnumGroup )
    member->PrintHelp( globalIndent + 10, false );
}

void
CommandLine::KeyToActionEnum::PrintWikiWithPrefix( const std::string& prefix ) const
{
  if ( m_Comment.empty() )
    return;

  this->KeyToAction::PrintWikiWithPrefix( prefix );
  StdOut << this->SupportedValuesText( "\"<tt>", "</tt>\"" ) << "or use one of the following:\n";
  // The colon prefix puts the members one level deeper than the enumeration's own entry.
  for ( const auto& member : *m_EnumGroup )
    member->PrintWikiWithPrefix( ":" );
}

void
CommandLine::KeyToActionEnum::PrintManWithPrefix( const std::string& prefix ) const
{
  if ( m_Comment.empty() )
    return;

  this->KeyToAction::PrintManWithPrefix( prefix );
  // .RS indents the members below the enumeration and needs the matching .RE after the loop;
  // without it, all following entries would stay indented.
  StdOut << this->SupportedValuesText( "\"", "\"" ) << "or use one of the following:\n.RS 5\n";
  for ( const auto& member : *m_EnumGroup )
    member->PrintManWithPrefix( "" );
  StdOut << ".RE\n";
}

} // namespace plix
