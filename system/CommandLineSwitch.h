#pragma once

// Included by system/CommandLine.h; include that header instead.

namespace plix
{

/// An option without argument that stores a fixed value. Several switches bound to one variable form a choice;
/// the last one given wins, and the help marks the one whose value the variable holds before parsing.
template <class T> class CommandLine::Switch : public CommandLine::Item
{
public:
  Switch( T* const field, const T value ) : m_Field( field ), m_Value( value ) {}

  void Evaluate( const size_t, const char*[], size_t& ) override { *m_Field = m_Value; }

  mxml_node_t* MakeXML( mxml_node_t* const parent ) const override { return this->NewXMLElement( parent, "boolean", false ); }

  std::ostringstream& PrintHelp( std::ostringstream& fmt ) const override
  {
    if ( this->IsDefault() )
      fmt << "\n[This is the default]";
    return fmt;
  }

  void PrintWiki() const override
  {
    if ( this->IsDefault() )
      StdOut << " '''[This is the default]'''";
  }

  void PrintMan() const override
  {
    if ( this->IsDefault() )
      StdOut << "\\fB[This is the default]\\fR\n";
  }

  bool IsDefault() const override
  {
    // Text values are equal by their contents, not by where they are stored.
    if constexpr ( std::is_same_v<T, const char*> )
      return ( *m_Field == m_Value ) || ( *m_Field && m_Value && !strcmp( *m_Field, m_Value ) );
    else
      return *m_Field == m_Value;
  }

private:
  T* m_Field;
  const T m_Value;
};

} // namespace plix
