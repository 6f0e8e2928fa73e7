#pragma once

// Included by system/CommandLine.h; include that header instead.

namespace plix
{

/// An option that calls a function: without argument, or with the next argument as text, integer or floating-point
/// number, or with the following arguments as a list of which the function takes as many as it reports.
/// A C string thrown by the function becomes a CommandLine::Exception at the option's index.
class CommandLine::Callback : public CommandLine::Item
{
public:
  explicit Callback( CallbackFunc func ) : Callback() { m_Func = func; }
  explicit Callback( CallbackFuncArg func ) : Callback() { m_FuncArg = func; }
  explicit Callback( CallbackFuncIntArg func ) : Callback() { m_FuncIntArg = func; }
  explicit Callback( CallbackFuncDblArg func ) : Callback() { m_FuncDblArg = func; }
  explicit Callback( CallbackFuncMultiArg func ) : Callback() { m_FuncMultiArg = func; }

  void Evaluate( const size_t argc, const char* argv[], size_t& index ) override;

  mxml_node_t* MakeXML( mxml_node_t* const parent ) const override;

  std::string GetParamTypeString() const override;

private:
  Callback() : m_Func( nullptr ), m_FuncArg( nullptr ), m_FuncIntArg( nullptr ), m_FuncDblArg( nullptr ), m_FuncMultiArg( nullptr ) {}

  /// Exactly one of these is set; it decides the kind.
  CallbackFunc m_Func;
  CallbackFuncArg m_FuncArg;
  CallbackFuncIntArg m_FuncIntArg;
  CallbackFuncDblArg m_FuncDblArg;
  CallbackFuncMultiArg m_FuncMultiArg;

  /// Calls the function, turning a thrown C string into a command-line error at the given index.
  template <class F> static void CallReportingAt( const size_t index, F call );
};

} // namespace plix
