#pragma once

#include <system/CannotBeCopied.h>
#include <system/Console.h>
#include <system/MiniXML.h>
#include <system/SmartPointer.h>

#include <cstddef>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace plix
{

/// The command line of a program: its self-description, its options in named groups, its positional parameters,
/// and the parser that fills the variables bound to them.
///
/// A program body declares everything first and then calls Parse once. The built-in global options (help, wiki,
/// manual page, XML description, version, echo, verbosity, thread count) are always present. Errors are thrown as
/// CommandLine::Exception; the informational options end the program by throwing ExitException(0).
///
/// The parser keeps only a pointer to the caller's argument vector, and options of type const char* point into
/// it, so that vector must outlive the parser and those variables.
class CommandLine : private CannotBeCopied
{
public:
  /// Keys of the program information.
  enum ProgramProperties
  {
    PROGRAM_TITLE = 0,
    PROGRAM_DESCRIPTION = 1,
    PROGRAM_CATEGORY = 2,
    PROGRAM_ACKNOWLEDGEMENTS = 3,
    PROGRAM_LICENSE = 4,
    PROGRAM_CONTRIBUTOR = 5,
    PROGRAM_DOCUMENTATION_URL = 6,
    PROGRAM_VERSION = 7,
    /// Hand-written syntax text; replaces the syntax generated from the positional parameters.
    PROGRAM_SYNTAX = 100
  };

  /// Property bits of items, key actions, groups and the command line itself.
  /// Listed by the plain help only with "--help-all"; marked advanced in the XML description (groups).
  static constexpr long PROPERTY_ADVANCED = 1;
  /// Left out of the XML description; on the command line itself, "--xml" does not exist.
  static constexpr long PROPERTY_NO_XML = 4;
  /// The string kinds below only change type names in the help and elements in the XML description.
  static constexpr long PROPERTY_DIRECTORY = 8;
  static constexpr long PROPERTY_FILE = 16;
  static constexpr long PROPERTY_IMAGE = 32;
  /// With PROPERTY_IMAGE: the image is a label map.
  static constexpr long PROPERTY_LABEL_MAP = 64;
  static constexpr long PROPERTY_TRANSFORMATION = 128;
  /// The named file is written, not read.
  static constexpr long PROPERTY_OUTPUT = 256;
  /// A positional parameter that may be missing.
  static constexpr long PROPERTY_OPTIONAL = 512;

  /// A command-line error and the index of the argument concerned (0 where no position is known).
  /// Deliberately not a plix::Exception: library error handlers must not swallow it.
  class Exception
  {
  public:
    Exception( const std::string& message, const size_t index = 0 ) : m_Message( message ), m_Index( index ) {}
    Exception( const char* message, const size_t index = 0 ) : m_Message( message ), m_Index( index ) {}

    const std::string& GetMessage() const { return m_Message; }
    size_t GetIndex() const { return m_Index; }

  private:
    std::string m_Message;
    size_t m_Index;
  };

  /// The key of an option: a short key character (0 for none) and a long name.
  class Key
  {
  public:
    Key( const std::string& longName ) : m_KeyChar( 0 ), m_KeyString( longName ) {}
    Key( const char keyChar, const std::string& longName ) : m_KeyChar( keyChar ), m_KeyString( longName ) {}

    char m_KeyChar;
    std::string m_KeyString;
  };

  class Item;
  template <class T> class Option;
  template <class T> class Switch;
  template <class T> class Vector;
  class Callback;
  class NonOptionParameter;
  class NonOptionParameterVector;
  class KeyToAction;
  class KeyToActionSingle;
  class KeyToActionEnum;
  class EnumGroupBase;
  template <class T> class EnumGroup;
  class KeyActionGroupType;

  typedef std::vector<SmartPointer<KeyToAction>> KeyActionListType;
  typedef std::vector<SmartPointer<KeyActionGroupType>> KeyActionGroupListType;

  /// The five kinds of callback function.
  typedef void ( *CallbackFunc )();
  typedef void ( *CallbackFuncArg )( const char* );
  typedef void ( *CallbackFuncIntArg )( const long );
  typedef void ( *CallbackFuncDblArg )( const double );
  /// Receives the arguments after the option (null-terminated when they come from main) and sets the count it used.
  typedef void ( *CallbackFuncMultiArg )( const char**, int& );

  /// Sets the program information defaults, declares the global options and opens the group "MAIN".
  explicit CommandLine( const int properties = 0 );

  /// Warns about arguments left unused (two or more).
  ~CommandLine();

  void SetProgramInfo( const ProgramProperties key, const std::string& value );

  /// Open a new group; further declarations go into it. The returned group takes group properties.
  SmartPointer<KeyActionGroupType> BeginGroup( const std::string& name, const std::string& description );

  /// Make the global group current again; callers open a new group before declaring further options.
  CommandLine& EndGroup();

  /// An option storing the converted next argument in *var; *flag (when given) becomes true when it is used.
  template <class T> SmartPointer<Item> AddOption( const Key& key, T* const var, const std::string& comment, bool* const flag = nullptr );

  /// An option without argument storing a fixed value in *var.
  template <class T> SmartPointer<Item> AddSwitch( const Key& key, T* const var, const T value, const std::string& comment );

  /// An option reading a comma-separated list; repeated uses append to the list.
  template <class T> SmartPointer<Item> AddVector( const Key& key, std::vector<T>& vector, const std::string& comment );

  SmartPointer<Item> AddCallback( const Key& key, CallbackFunc func, const std::string& comment );
  SmartPointer<Item> AddCallback( const Key& key, CallbackFuncArg func, const std::string& comment );
  SmartPointer<Item> AddCallback( const Key& key, CallbackFuncIntArg func, const std::string& comment );
  SmartPointer<Item> AddCallback( const Key& key, CallbackFuncDblArg func, const std::string& comment );
  SmartPointer<Item> AddCallback( const Key& key, CallbackFuncMultiArg func, const std::string& comment );

  /// A positional parameter, filled in declaration order after the options.
  SmartPointer<Item> AddParameter( std::string* const var, const std::string& name, const std::string& comment,
                                   bool* const flag = nullptr );

  /// A trailing parameter vector: takes the arguments after the positional parameters up to the end or a "--".
  SmartPointer<Item> AddParameter( std::vector<std::string>* const var, const std::string& name, const std::string& comment,
                                   bool* const flag = nullptr );

  /// An enumeration over *var; its members are added to the returned group, which also takes its properties.
  template <class T> SmartPointer<EnumGroup<T>> AddEnum( const std::string& name, T* const var, const std::string& comment );

  /// Append a key action to the current group and to the list that Parse searches; returns it.
  template <class TKeyAction> SmartPointer<TKeyAction> AddKeyAction( const SmartPointer<TKeyAction>& keyAction );

  /// Parse the arguments; returns true or throws.
  bool Parse( const int argc, const char* argv[] );

  /// The next argument after those Parse consumed; throws "Out of arguments." when none is left.
  const char* GetNext();

  /// The next argument after those Parse consumed, or null.
  const char* GetNextOptional();

  /// Plain help on the standard-output console; advanced also lists the advanced options and groups.
  void PrintHelp( const bool advanced = false ) const;

  /// The command line in MediaWiki markup.
  void PrintWiki() const;

  /// A manual page in nroff markup; the program name is the last component of the given path.
  void PrintMan( const char* programPath ) const;

  /// The XML executable description for host applications; nothing when created with PROPERTY_NO_XML.
  void WriteXML() const;

  /// Add an element holding a program information text under parent, when that text is set.
  mxml_node_t* AddProgramInfoXML( mxml_node_t* const parent, const ProgramProperties key, const char* name ) const;

  /// The function behind the informational global options, which Parse handles itself before any lookup.
  static void CallbackInternal();

private:
  /// The key-action list of the group being filled.
  KeyActionListType* m_KeyActionList;

  /// Every key action of every group in declaration order; the order of matching.
  KeyActionListType m_KeyActionListComplete;

  size_t m_ArgC;
  const char** m_ArgV;

  long m_Properties;

  /// The next argument to examine; stays valid after Parse for GetNext.
  size_t m_Index;

  KeyActionGroupListType m_KeyActionGroupList;

  std::vector<SmartPointer<NonOptionParameter>> m_NonOptionParameterList;
  std::vector<SmartPointer<NonOptionParameterVector>> m_NonOptionParameterVectorList;

  std::map<ProgramProperties, std::string> m_ProgramInfo;

  /// Whether a program information text is set, and that text (empty when not).
  bool HasProgramInfo( const ProgramProperties key ) const;
  std::string GetProgramInfo( const ProgramProperties key ) const;

  /// Long option after its two dashes; throws for an unknown one.
  void MatchLongOption( const char* arg );

  /// The characters of one short-option cluster; throws for an unknown one.
  void MatchShortOptions( const char* arg );

  /// Built-in options that print and end the program, and "--echo"; false for anything else.
  bool HandleGlobalOption( const std::string& arg );

  void PrintHelpSyntax() const;
  void PrintWikiSyntax() const;
};

/// A group of key actions under a common heading in the help and the XML description.
class CommandLine::KeyActionGroupType
{
public:
  typedef SmartPointer<KeyActionGroupType> SmartPtr;

  KeyActionGroupType( const std::string& name, const std::string& description )
      : m_Name( name ), m_Description( description ), m_Properties( 0 )
  {}

  virtual ~KeyActionGroupType() = default;

  virtual KeyActionGroupType& SetProperties( const long properties )
  {
    m_Properties = properties;
    return *this;
  }

  virtual long GetProperties() const { return m_Properties; }

  const std::string m_Name;
  /// The heading shown in help.
  const std::string m_Description;
  KeyActionListType m_KeyActionList;

private:
  long m_Properties;
};

/// Writes the message and the argument index: "<message> [argument #<index>]".
Console& operator<<( Console& console, const CommandLine::Exception& e );

} // namespace plix

// The nested classes, in dependency order.
#include <system/CommandLineItem.h>
#include <system/CommandLineOption.h>
#include <system/CommandLineSwitch.h>
#include <system/CommandLineVector.h>
#include <system/CommandLineCallback.h>
#include <system/CommandLineNonOptionParameter.h>
#include <system/CommandLineKeyToAction.h>
#include <system/CommandLineEnumGroup.h>

namespace plix
{

template <class TKeyAction>
SmartPointer<TKeyAction>
CommandLine::AddKeyAction( const SmartPointer<TKeyAction>& keyAction )
{
  m_KeyActionList->push_back( keyAction );
  m_KeyActionListComplete.push_back( keyAction );
  return keyAction;
}

template <class T>
SmartPointer<CommandLine::Item>
CommandLine::AddOption( const Key& key, T* const var, const std::string& comment, bool* const flag )
{
  const SmartPointer<Item> item( new Option<T>( var, flag ) );
  this->AddKeyAction( SmartPointer<KeyToActionSingle>( new KeyToActionSingle( key, item, comment ) ) );
  return item;
}

template <class T>
SmartPointer<CommandLine::Item>
CommandLine::AddSwitch( const Key& key, T* const var, const T value, const std::string& comment )
{
  const SmartPointer<Item> item( new Switch<T>( var, value ) );
  this->AddKeyAction( SmartPointer<KeyToActionSingle>( new KeyToActionSingle( key, item, comment ) ) );
  return item;
}

template <class T>
SmartPointer<CommandLine::Item>
CommandLine::AddVector( const Key& key, std::vector<T>& vector, const std::string& comment )
{
  const SmartPointer<Item> item( new Vector<T>( vector ) );
  this->AddKeyAction( SmartPointer<KeyToActionSingle>( new KeyToActionSingle( key, item, comment ) ) );
  return item;
}

template <class T>
SmartPointer<CommandLine::EnumGroup<T>>
CommandLine::AddEnum( const std::string& name, T* const var, const std::string& comment )
{
  const SmartPointer<EnumGroup<T>> group( new EnumGroup<T>( var ) );
  this->AddKeyAction( SmartPointer<KeyToActionEnum>( new KeyToActionEnum( Key( name ), group, comment ) ) );
  return group;
}

} // namespace plix
