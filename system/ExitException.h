#pragma once

#include <exception>

namespace plix
{

/// Ends a program with an exit code: thrown anywhere below a program body, caught only by main.
/// Not a plix::Exception, so handlers for library errors never swallow it.
class ExitException : public std::exception
{
public:
  explicit ExitException( const int exitCode = 0 ) : m_ExitCode( exitCode ) {}
  ~ExitException() override = default;

  int ExitCode() const { return m_ExitCode; }

  const char* what() const noexcept override { return "plix::ExitException"; }

private:
  int m_ExitCode;
};

} // namespace plix
