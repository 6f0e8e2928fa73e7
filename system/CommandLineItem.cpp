/*
 * Turns argument texts into values for bound variables and callback functions, and supplies the
 * type texts and default notes that the listings show. Each Evaluate reads from the shared index
 * and leaves it on the last argument it consumed, so that the caller can step on by one. Failures
 * leave as an Exception carrying the index of the argument at fault; the plain conversions don't
 * know that position and throw with index 0, which ConvertValueAt replaces.
 */
#include <system/CommandLine.h>

#include <system/InternalCheck.h>

#include <cstdlib>
#include <cstring>

namespace plix
{

long
CommandLine::Item::ConvertStrToLong( const char* str )
{
  char* end = nullptr;
  const long value = strtol( str, &end, 0 );
  // The first test catches text without any number, such as "" or "abc", the second catches
  // leftovers, as in "12abc". A number beyond the range of long passes both, and strtol returns
  // the nearest limit for it.
  if ( end == str || *end )
    throw Exception( "Option expects an integer argument", 0 );
  return value;
}

double
CommandLine::Item::ConvertStrToDouble( const char* str )
{
  char* end = nullptr;
  const double value = strtod( str, &end );
  // The same two tests as for integers; "1e3" and also "inf" and "nan" are numbers to strtod and
  // pass.
  if ( end == str || *end )
    throw Exception( "Option expects a floating point argument", 0 );
  return value;
}

const CommandLine::Item::StringKind&
CommandLine::Item::GetStringKind() const
{
  // In order of precedence; the last row matches every item.
  static const StringKind kinds[] = {
    { PROPERTY_IMAGE | PROPERTY_LABEL_MAP, "<labelmap-path>", "image", "type", "label" },
    { PROPERTY_IMAGE, "<image-path>", "image", "type", "scalar" },
    { PROPERTY_TRANSFORMATION, "<transformation-path>", "transform", "fileExtensions", ".txt" },
    { PROPERTY_FILE, "<path>", "file", nullptr, nullptr },
    { PROPERTY_DIRECTORY, "<directory>", "directory", nullptr, nullptr },
    { 0, "<string>", "string", nullptr, nullptr },
  };

  // The loop needs no bounds check because the last row asks for no bits and so always matches. A
  // row for a combination of bits must stand before the rows for its parts: moved below the plain
  // image row, the label map row would never be reached.
  const StringKind* kind = kinds;
  while ( ( m_Properties & kind->m_Properties ) != kind->m_Properties )
    ++kind;
  return *kind;
}

std::string
CommandLine::Item::TypeTextFor( const std::string& typeName ) const
{
  // Only the type name "string" is refined by the property bits; "integer" becomes "<integer>"
  // whatever they are.
  if ( typeName != "string" )
    return "<" + typeName + ">";
  return this->GetStringKind().m_TypeText;
}

template <class F>
void
CommandLine::Callback::CallReportingAt( const size_t index, F call )
{
  // Only C strings are translated. Any other exception from the function passes through unchanged.
  try
    {
      call();
    }
  catch ( const char* error )
    {
      throw Exception( error, index );
    }
}

void
CommandLine::Callback::Evaluate( const size_t argc, const char* argv[], size_t& index )
{
  // Value-taking kinds: check the value is there, convert it, call, then consume it.
  const auto callWithValue = [&]( const char* missing, auto convert, auto func ) {
    // This must come before argv is read. A missing value and an error from the function are
    // reported at the option, a failed conversion at the value. With argc 4 and index 2, argv[3]
    // is converted and the index ends at 3; it moves only after the call has succeeded.
    if ( index + 1 >= argc )
      throw Exception( missing, index );
    const auto value = ConvertValueAt( convert, argv, index + 1 );
    CallReportingAt( index, [&] { func( value ); } );
    ++index;
  };

  if ( m_FuncArg )
    {
      callWithValue(
          "Option needs an argument.", []( const char* arg ) { return arg; }, m_FuncArg );
    }
  else if ( m_FuncIntArg )
    {
      callWithValue( "Option needs an integer argument.", &ConvertStrToLong, m_FuncIntArg );
    }
  else if ( m_FuncDblArg )
    {
      callWithValue( "Option needs a floating point argument.", &ConvertStrToDouble, m_FuncDblArg );
    }
  else if ( m_FuncMultiArg )
    {
      if ( index + 1 >= argc )
        throw Exception( "Option needs an argument", index );
      // Starting at 0 means that a function which leaves the count alone consumes nothing beyond
      // the option itself. With index 2 and 3 arguments used, the index ends at 5, the last of
      // them.
      int used = 0;
      CallReportingAt( index, [&] { m_FuncMultiArg( argv + index + 1, used ); } );
      // A function that claims arguments it cannot have seen would send the parser backwards or past the end.
      PLIX_INTERNAL_CHECK( used >= 0 && index + used < argc );
      index += used;
    }
  else if ( m_Func )
    {
      CallReportingAt( index, m_Func );
    }
}

std::string
CommandLine::Callback::GetParamTypeString() const
{
  // Tests the kinds in the same order as Evaluate. The list kind has a fixed text that property
  // bits don't alter, and a function without argument yields an empty one.
  if ( m_FuncArg )
    return this->TypeTextFor( "string" );
  if ( m_FuncIntArg )
    return this->TypeTextFor( "integer" );
  if ( m_FuncDblArg )
    return this->TypeTextFor( "double" );
  if ( m_FuncMultiArg )
    return "<string-vector>";
  return "";
}

void
CommandLine::NonOptionParameter::Evaluate( const size_t argc, const char* argv[], size_t& index )
{
  if ( m_Flag )
    *m_Flag = true;

  // When an optional argument is absent, the variable keeps its value, which thereby serves as the
  // default.
  if ( index < argc )
    *m_Var = argv[index];
  else if ( !( m_Properties & PROPERTY_OPTIONAL ) )
    throw Exception( "Argument missing", index );
}

std::string
CommandLine::NonOptionParameter::GetParamTypeString() const
{
  return this->TypeTextFor( "string" );
}

std::ostringstream&
CommandLine::NonOptionParameter::PrintHelp( std::ostringstream& fmt ) const
{
  // An empty string counts as having no default; the two cannot be told apart here.
  if ( m_Var->empty() )
    fmt << "\n[There is no default for this parameter]";
  else
    fmt << "\n[Default: " << *m_Var << "]";
  return fmt;
}

void
CommandLine::NonOptionParameter::PrintWiki() const
{
  // The leading space separates the note from the comment, which ends without a newline in the
  // wiki entry.
  if ( m_Var->empty() )
    StdOut << " '''[There is no default for this parameter]'''\n";
  else
    StdOut << " '''[Default: " << *m_Var << "]'''\n";
}

void
CommandLine::NonOptionParameter::PrintMan() const
{
  if ( m_Var->empty() )
    StdOut << "\\fB[There is no default for this parameter]\\fR\n";
  else
    StdOut << "\\fB[Default: " << *m_Var << "]\\fR\n";
}

void
CommandLine::NonOptionParameterVector::Evaluate( const size_t argc, const char* argv[], size_t& index )
{
  if ( m_Flag )
    *m_Flag = true;

  // Nothing is left to read: an optional vector keeps its contents, and the index stays where it
  // was.
  if ( index >= argc )
    {
      if ( !( m_Properties & PROPERTY_OPTIONAL ) )
        throw Exception( "Non-option vector missing at least one parameter", index );
      return;
    }

  // A "--" ends this vector and is consumed with it, so that a following vector starts after it.
  for ( ; index < argc; ++index )
    {
      if ( !strcmp( argv[index], "--" ) )
        return;
      m_Var->push_back( argv[index] );
    }
  // The loop ran to the end, so the index equals argc and is set back to the last argument
  // consumed. For "a b -- c" starting at index 1, the return above leaves it at 3, on the "--".
  index = argc - 1;
}

std::string
CommandLine::NonOptionParameterVector::GetParamTypeString() const
{
  return this->TypeTextFor( "string" );
}

namespace
{

/// The elements of a trailing vector's default, each between the given quotes: ( "a", "b" ).
std::string
QuotedElements( const std::vector<std::string>& elements, const char quote )
{
  std::ostringstream text;
  // The callers must rule out an empty list first, as front() needs an element. The final bracket
  // closes the "[Default: " that they write before this text.
  text << "( " << quote << elements.front() << quote;
  for ( size_t i = 1; i < elements.size(); ++i )
    text << ", " << quote << elements[i] << quote << " ";
  text << ") ]";
  return text.str();
}

} // namespace

std::ostringstream&
CommandLine::NonOptionParameterVector::PrintHelp( std::ostringstream& fmt ) const
{
  if ( m_Var->empty() )
    fmt << "\n[Default: (empty)]";
  else
    fmt << "\n[Default: " << QuotedElements( *m_Var, '"' );
  return fmt;
}

void
CommandLine::NonOptionParameterVector::PrintWiki() const
{
  if ( m_Var->empty() )
    StdOut << "'''[Default: (empty)]'''\n";
  else
    StdOut << "'''[Default: " << QuotedElements( *m_Var, '"' ) << "'''\n";
}

void
CommandLine::NonOptionParameterVector::PrintMan() const
{
  if ( m_Var->empty() )
    StdOut << "\\fB[Default: (empty)]\\fR\n";
  else
    StdOut << "\\fB[Default: " << QuotedElements( *m_Var, '\'' ) << "\\fR\n";
}

} // namespace plix
