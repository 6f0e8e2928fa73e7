#pragma once

// Included by system/CommandLine.h; include that header instead.

namespace plix
{

/// A positional parameter: the argument at its place after the options, stored in a string.
class CommandLine::NonOptionParameter : public CommandLine::Option<std::string>
{
public:
  typedef SmartPointer<NonOptionParameter> SmartPtr;

  NonOptionParameter( std::string* const var, const std::string& name, const std::string& comment, bool* const flag )
      : Option<std::string>( var, flag ), m_Name( name ), m_Comment( comment )
  {}

  /// Parse calls it only when an argument is there and reports a missing one itself; the item's own error for a
  /// missing argument serves direct callers.
  void Evaluate( const size_t argc, const char* argv[], size_t& index ) override;

  std::string GetParamTypeString() const override;

  /// The default-value notes. The command line's own listings name positional items by name and comment only;
  /// the notes serve callers that describe the item returned by AddParameter themselves.
  std::ostringstream& PrintHelp( std::ostringstream& fmt ) const override;
  void PrintWiki() const override;
  void PrintMan() const override;

  /// The parameter's element, numbered by index (no "index" element when negative).
  mxml_node_t* MakeXMLWithIndex( mxml_node_t* const parent, const int index ) const;

  const std::string m_Name;
  const std::string m_Comment;
};

/// A trailing parameter vector: the arguments after the positional parameters, up to the end or a "--".
class CommandLine::NonOptionParameterVector : public CommandLine::Option<std::vector<std::string>>
{
public:
  typedef SmartPointer<NonOptionParameterVector> SmartPtr;

  NonOptionParameterVector( std::vector<std::string>* const var, const std::string& name, const std::string& comment, bool* const flag )
      : Option<std::vector<std::string>>( var, flag ), m_Name( name ), m_Comment( comment )
  {}

  /// As for NonOptionParameter, Parse calls it only when an argument is there.
  void Evaluate( const size_t argc, const char* argv[], size_t& index ) override;

  /// The type of one element.
  std::string GetParamTypeString() const override;

  /// The default-value notes, as for NonOptionParameter.
  std::ostringstream& PrintHelp( std::ostringstream& fmt ) const override;
  void PrintWiki() const override;
  void PrintMan() const override;

  mxml_node_t* MakeXMLWithIndex( mxml_node_t* const parent, const int index ) const;

  const std::string m_Name;
  const std::string m_Comment;
};

} // namespace plix
