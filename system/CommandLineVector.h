#pragma once

// Included by system/CommandLine.h; include that header instead.

#include <algorithm>

namespace plix
{

/// An option reading a comma-separated list of values. The first use replaces the caller's list, later uses of the
/// same option append to it. Reading stops, without error, at the first text that is not a value.
template <class T> class CommandLine::Vector : public CommandLine::Item
{
public:
  explicit Vector( std::vector<T>& vector ) : m_pVector( vector ), m_HasBeenUsed( false ) {}

  void Evaluate( const size_t argc, const char* argv[], size_t& index ) override
  {
    if ( !m_HasBeenUsed )
      {
        m_pVector.clear();
        m_HasBeenUsed = true;
      }

    if ( index + 1 >= argc )
      throw Exception( "Vector command line option needs an argument.", index );

    ++index;
    std::string text = argv[index];
    std::replace( text.begin(), text.end(), ',', ' ' );

    std::istringstream stream( text );
    T value;
    while ( stream >> value )
      m_pVector.push_back( value );
  }

  mxml_node_t* MakeXML( mxml_node_t* const parent ) const override
  {
    mxml_node_t* node = this->NewXMLElement( parent, std::string( CommandLineTypeTraits<T>::GetName() ) + "-vector", true );
    if ( node )
      SetXMLAttribute( node, "multiple", "true" );
    return node;
  }

  std::string GetParamTypeString() const override
  {
    const std::string element = Item::Helper<T>::GetParamTypeString( this );
    return element + "[," + element + ",...]";
  }

private:
  std::vector<T>& m_pVector;
  bool m_HasBeenUsed;
};

} // namespace plix
