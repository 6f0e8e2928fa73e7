#pragma once

// Included by system/CommandLine.h; include that header instead.

namespace plix
{

/// An option that stores the converted next argument in a variable. The variable's value before parsing is the
/// default the help shows; with a flag pointer the flag records whether the option was given, and the help then
/// shows "disabled" while it was not.
template <class T> class CommandLine::Option : public CommandLine::Item
{
public:
  Option( T* const var, bool* const flag ) : m_Var( var ), m_Flag( flag ) {}

  void Evaluate( const size_t argc, const char* argv[], size_t& index ) override
  {
    if ( m_Flag )
      *m_Flag = true;

    if ( index + 1 >= argc )
      throw Exception( "Option needs an argument.", index );

    *m_Var = ConvertValueAt( &Item::Convert<T>, argv, index + 1 );
    ++index;
  }

  mxml_node_t* MakeXML( mxml_node_t* const parent ) const override
  {
    mxml_node_t* node = Item::Helper<T>::MakeXML( this, parent );
    // Without a flag the variable always holds a meaningful value, so the host may show it as the default.
    if ( node && !m_Flag )
      AddXMLTextElement( node, "default", CommandLineTypeTraits<T>::ValueToStringMinimal( *m_Var ) );
    return node;
  }

  std::string GetParamTypeString() const override { return Item::Helper<T>::GetParamTypeString( this ); }

  std::ostringstream& PrintHelp( std::ostringstream& fmt ) const override
  {
    fmt << "\n[Default: " << this->DefaultText() << "]";
    return fmt;
  }

  void PrintWiki() const override { StdOut << " '''[Default: " << this->DefaultText() << "]'''"; }

  void PrintMan() const override { StdOut << ".B [Default: " << this->DefaultText() << "]\n"; }

protected:
  T* m_Var;
  bool* m_Flag;

private:
  std::string DefaultText() const
  {
    if ( m_Flag && !*m_Flag )
      return "disabled";
    return CommandLineTypeTraits<T>::ValueToString( *m_Var );
  }
};

} // namespace plix
