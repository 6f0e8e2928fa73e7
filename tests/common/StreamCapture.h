#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace plix
{
namespace Testing
{

/// Collects what is written to a standard stream (std::cout, std::cerr) while the object lives, and with it
/// everything the consoles write there.
class StreamCapture
{
public:
  explicit StreamCapture( std::ostream& stream ) : m_Stream( stream ), m_Original( stream.rdbuf( m_Buffer.rdbuf() ) ) {}
  ~StreamCapture() { m_Stream.rdbuf( m_Original ); }

  StreamCapture( const StreamCapture& ) = delete;
  StreamCapture& operator=( const StreamCapture& ) = delete;

  std::string GetText() const { return m_Buffer.str(); }

private:
  std::ostringstream m_Buffer;
  std::ostream& m_Stream;
  std::streambuf* m_Original;
};

} // namespace Testing
} // namespace plix
