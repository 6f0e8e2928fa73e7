#pragma once

#include <exception>
#include <string>

namespace plix
{

/// An error a caller may handle: a message and the address of the object concerned (null when none).
/// Base of the library's own exception types; ExitException deliberately does not derive from it.
class Exception : public std::exception
{
public:
  explicit Exception( const std::string& errorMsg = "", const void* const fromObject = nullptr )
      : m_ErrorMsg( errorMsg ), m_FromObject( fromObject )
  {}

  ~Exception() override = default;

  const char* what() const noexcept override { return m_ErrorMsg.c_str(); }

  /// The object concerned, or null.
  const void* GetFromObject() const { return m_FromObject; }

private:
  std::string m_ErrorMsg;
  const void* m_FromObject;
};

} // namespace plix
