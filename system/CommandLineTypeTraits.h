#pragma once

#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace plix
{

/// Printed forms of a command-line value of a numeric type or bool: ValueToString in help, wiki and manual page,
/// ValueToStringMinimal in the XML description.
template <class T> class CommandLineTypeTraitsBase
{
public:
  static std::string ValueToString( const T& value )
  {
    std::ostringstream stream;
    // A byte-sized option holds a number, not a character.
    if constexpr ( std::is_same_v<T, unsigned char> )
      stream << static_cast<int>( value );
    else
      stream << value;
    return stream.str();
  }

  static std::string ValueToStringMinimal( const T& value ) { return ValueToString( value ); }
};

/// The name of each command-line value type, as shown in help and used for XML elements. Only the types below are
/// supported; any other fails to compile.
template <class T> class CommandLineTypeTraits;

template <> class CommandLineTypeTraits<bool> : public CommandLineTypeTraitsBase<bool>
{
public:
  static const char* GetName() { return "boolean"; }
};

template <> class CommandLineTypeTraits<unsigned char> : public CommandLineTypeTraitsBase<unsigned char>
{
public:
  static const char* GetName() { return "integer"; }
};

template <> class CommandLineTypeTraits<short> : public CommandLineTypeTraitsBase<short>
{
public:
  static const char* GetName() { return "integer"; }
};

template <> class CommandLineTypeTraits<int> : public CommandLineTypeTraitsBase<int>
{
public:
  static const char* GetName() { return "integer"; }
};

template <> class CommandLineTypeTraits<unsigned int> : public CommandLineTypeTraitsBase<unsigned int>
{
public:
  static const char* GetName() { return "integer"; }
};

template <> class CommandLineTypeTraits<float> : public CommandLineTypeTraitsBase<float>
{
public:
  static const char* GetName() { return "float"; }
};

template <> class CommandLineTypeTraits<double> : public CommandLineTypeTraitsBase<double>
{
public:
  static const char* GetName() { return "double"; }
};

template <> class CommandLineTypeTraits<const char*>
{
public:
  static const char* GetName() { return "string"; }

  static std::string ValueToString( const char* value ) { return value ? "\"" + std::string( value ) + "\"" : "NONE"; }

  static std::string ValueToStringMinimal( const char* value ) { return value ? value : ""; }
};

template <> class CommandLineTypeTraits<std::string>
{
public:
  static const char* GetName() { return "string"; }

  static std::string ValueToString( const std::string& value ) { return value.empty() ? "NONE" : "\"" + value + "\""; }

  static std::string ValueToStringMinimal( const std::string& value ) { return value; }
};

template <> class CommandLineTypeTraits<std::vector<std::string>>
{
public:
  static const char* GetName() { return "vector<string>"; }

  static std::string ValueToString( const std::vector<std::string>& value )
  {
    std::string text;
    for ( const auto& element : value )
      text += element + " ";
    return text;
  }

  static std::string ValueToStringMinimal( const std::vector<std::string>& value ) { return ValueToString( value ); }
};

} // namespace plix
