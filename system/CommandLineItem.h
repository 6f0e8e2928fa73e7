#pragma once

// Included by system/CommandLine.h, after the class CommandLine; include that header instead.

#include <system/CommandLineTypeTraits.h>

#include <cstring>
#include <limits>
#include <type_traits>

namespace plix
{

/// The value target of one option or positional parameter: how it takes its value from the arguments, the type
/// text after its key in the help, its default-value notes and its element in the XML description.
class CommandLine::Item
{
public:
  typedef SmartPointer<Item> SmartPtr;

  Item() : m_Properties( 0 ) {}
  virtual ~Item() = default;

  virtual Item& SetProperties( const long properties )
  {
    m_Properties = properties;
    return *this;
  }

  virtual long GetProperties() const { return m_Properties; }

  /// Stores or replaces an XML attribute of the item's element; attributes appear only in the XML description.
  virtual Item& SetAttribute( const std::string& name, const std::string& value )
  {
    m_Attributes[name] = value;
    return *this;
  }

  /// Take the value. For an option the index stands on the option's own argument, for a positional item on the
  /// argument itself; it is left on the last argument consumed.
  virtual void Evaluate( const size_t argc, const char* argv[], size_t& index ) = 0;

  /// The item's element under parent, or null when it has none.
  virtual mxml_node_t* MakeXML( mxml_node_t* const parent ) const = 0;

  /// The type text shown after the key in help, wiki and manual page.
  virtual std::string GetParamTypeString() const { return ""; }

  /// Append the default-value note to a help entry.
  virtual std::ostringstream& PrintHelp( std::ostringstream& fmt ) const { return fmt; }

  /// Write the default-value note of a wiki entry.
  virtual void PrintWiki() const {}

  /// Write the default-value note of a manual-page entry.
  virtual void PrintMan() const {}

  /// Whether the bound variable currently holds this item's value.
  virtual bool IsDefault() const { return false; }

  /// strtol with base detection ("0x" hexadecimal, leading "0" octal); the whole text must be a number.
  static long ConvertStrToLong( const char* str );

  /// strtod; the whole text must be a number.
  static double ConvertStrToDouble( const char* str );

  /// The value of an argument text. Integers keep the low bits of the parsed long, without range checks.
  template <class T> static T Convert( const char* str )
  {
    if constexpr ( std::is_same_v<T, bool> )
      return str && !strcmp( str, "yes" );
    else if constexpr ( std::is_same_v<T, const char*> )
      return str;
    else if constexpr ( std::is_same_v<T, std::string> )
      return std::string( str );
    else if constexpr ( std::is_same_v<T, std::vector<std::string>> )
      return std::vector<std::string>( 1, str );
    else if constexpr ( std::is_same_v<T, float> )
      return ConvertToFloat( ConvertStrToDouble( str ) );
    else if constexpr ( std::is_same_v<T, double> )
      return ConvertStrToDouble( str );
    else
      {
        static_assert( std::is_integral_v<T>, "no conversion from an argument text to this type" );
        return static_cast<T>( ConvertStrToLong( str ) );
      }
  }

  /// Type text and XML element of an item whose value type is T, by the item's property bits.
  template <class T> class Helper
  {
  public:
    static std::string GetParamTypeString( const Item* item ) { return item->TypeTextFor( CommandLineTypeTraits<T>::GetName() ); }

    static mxml_node_t* MakeXML( const Item* item, mxml_node_t* const parent )
    {
      return item->MakeTypedXML( CommandLineTypeTraits<T>::GetName(), parent );
    }
  };

protected:
  long m_Properties;

  /// The converted argument at valueIndex. The conversions themselves do not know where their text stood, so a
  /// conversion error is given the position and the text of the value here.
  template <class F> static auto ConvertValueAt( F convert, const char* argv[], const size_t valueIndex )
  {
    try
      {
        return convert( argv[valueIndex] );
      }
    catch ( const Exception& e )
      {
        throw Exception( e.GetMessage() + ", not '" + argv[valueIndex] + "'", valueIndex );
      }
  }

  /// XML attributes by name; written in ascending order of name.
  std::map<std::string, std::string> m_Attributes;

  /// What the property bits make of a string value: its type text, its XML element and that element's own
  /// attribute (null name for none).
  struct StringKind
  {
    long m_Properties;
    const char* m_TypeText;
    const char* m_Element;
    const char* m_AttributeName;
    const char* m_AttributeValue;
  };

  /// The first kind whose bits are all set in the item's properties; a plain string when there is none.
  const StringKind& GetStringKind() const;

  /// "<name>" for a value type; for strings the type text of the item's string kind.
  std::string TypeTextFor( const std::string& typeName ) const;

  /// The element for a value type: for strings chosen by the property bits, with the "channel" child; then the
  /// item's attributes. Null for an item with PROPERTY_NO_XML.
  mxml_node_t* MakeTypedXML( const std::string& typeName, mxml_node_t* const parent ) const;

  /// A new element under parent, with the item's attributes when asked; null for an item with PROPERTY_NO_XML.
  mxml_node_t* NewXMLElement( mxml_node_t* const parent, const std::string& name, const bool withAttributes ) const;

  static void SetXMLAttribute( mxml_node_t* const node, const char* name, const char* value );

  /// A child element holding one text.
  static mxml_node_t* AddXMLTextElement( mxml_node_t* const parent, const char* name, const std::string& text );

private:
  /// Rounds to single precision; values beyond its range become infinities rather than undefined behaviour.
  static float ConvertToFloat( const double value )
  {
    if ( value > std::numeric_limits<float>::max() )
      return std::numeric_limits<float>::infinity();
    if ( value < -std::numeric_limits<float>::max() )
      return -std::numeric_limits<float>::infinity();
    return static_cast<float>( value );
  }
};

} // namespace plix
