#pragma once

#include <cstddef>

namespace plix
{

/// Text built and written without allocation, locks or stdio, so that signal handlers can report: a fixed
/// buffer, what does not fit is dropped, and write(2) to the descriptor.
class SignalSafeText
{
public:
  SignalSafeText& Append( const char* text );
  SignalSafeText& AppendDecimal( long long value );

  /// The same form as "%p": "0x" and lower-case hex digits, "(nil)" for a null address.
  SignalSafeText& AppendPointer( const void* pointer );

  void WriteTo( const int fd ) const;

private:
  SignalSafeText& AppendReversed( const char* digits, size_t n );

  char m_Buffer[256];
  size_t m_Length = 0;
};

} // namespace plix
