#include <registration/framework/ProtocolCallback.h>

#include <system/Console.h>
#include <system/FileUtils.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{

/// Beyond this many parameters a line gets " ..." instead; a warp has tens of thousands.
const size_t MaxParametersPerLine = 20;

/// Parameters are written as single-precision numbers, which is all the precision a reader of the protocol uses.
void
WriteDataLine( FILE* const stream, const plix::Vector<double>& v, const double value, const bool markTruncation )
{
  fprintf( stream, "%f", value );
  const size_t shown = std::min( v.Dim(), MaxParametersPerLine );
  for ( size_t i = 0; i < shown; ++i )
    fprintf( stream, " %f", static_cast<double>( static_cast<float>( v[i] ) ) );
  if ( markTruncation && ( v.Dim() > MaxParametersPerLine ) )
    fputs( " ...", stream );
  fputs( "\n", stream );
  fflush( stream );
}

} // namespace

namespace plix
{

ProtocolCallback::ProtocolCallback( const std::string& filename, const bool debug ) : m_File( nullptr ), m_Debug( debug )
{
  if ( filename.empty() )
    return;

  // A log that grows during the run, to be followed while it runs and to show how far a killed run came: written in
  // place, not staged like the results; its missing folders are created like theirs.
  FileUtils::RecursiveMkPrefixDir( filename, 0755 );
  m_File = fopen( filename.c_str(), "w" );
  if ( !m_File )
    {
      StdErr << "WARNING: could not create optimisation protocol file " << filename << ": " << strerror( errno )
             << "; continuing without it\n";
      return;
    }

  fputs( "4\n1 3 3 3\n", m_File );
  fflush( m_File );
}

CallbackResult
ProtocolCallback::ExecuteWithData( const Vector<double>& v, const double value )
{
  if ( m_File )
    WriteDataLine( m_File, v, value, true );
  if ( m_Debug )
    WriteDataLine( stderr, v, value, false );
  return this->RegistrationCallback::ExecuteWithData( v, value );
}

void
ProtocolCallback::Comment( const char* text )
{
  if ( !m_File )
    return;

  if ( text )
    fprintf( m_File, "# %s\n", text );
  else
    fputs( "#\n", m_File );
  fflush( m_File );
}

ProtocolCallback::~ProtocolCallback()
{
  if ( m_File )
    fclose( m_File );
}

} // namespace plix
