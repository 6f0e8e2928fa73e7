#include <io/archive/TypedStreamOutput.h>

#include <system/Console.h>
#include <system/InternalCheck.h>
#include <system/StagedDirectory.h>
#include <system/StagedFile.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>

#include <sys/stat.h>
#include <sys/time.h>

#include <zlib.h>

namespace plix
{

namespace
{

/// The number as printf writes it with "%.*f" (fixed) or "%.*g" (general) in the C locale.
std::string
FormatNumber( const double value, const std::chars_format format, const int precision )
{
  // Room for the 309 integer digits of the largest double, sign, point and decimals.
  char buffer[400];
  const std::to_chars_result result = std::to_chars( buffer, buffer + sizeof( buffer ), value, format, precision );
  PLIX_INTERNAL_CHECK( result.ec == std::errc() );
  return std::string( buffer, result.ptr );
}

std::string
EscapeString( const char* text )
{
  std::string escaped;
  for ( const char* c = text; c && *c; ++c )
    {
      switch ( *c )
        {
        case '\\':
          escaped += "\\\\";
          break;
        case '"':
          escaped += "\\\"";
          break;
        case '\n':
          escaped += "\\n";
          break;
        case '\t':
          escaped += "\\t";
          break;
        default:
          escaped += *c;
        }
    }
  return escaped;
}

} // namespace

TypedStreamOutput::TypedStreamOutput( const std::string& path, const Mode mode ) { this->Open( path, mode ); }

TypedStreamOutput::TypedStreamOutput( const std::string& dir, const std::string& name, const Mode mode ) { this->Open( dir, name, mode ); }

TypedStreamOutput::~TypedStreamOutput()
{
  if ( std::uncaught_exceptions() > m_UncaughtExceptions )
    {
      this->CloseFile();
      m_Staged.reset();
    }
  else
    {
      this->Close();
    }
}

bool
TypedStreamOutput::Open( const std::string& path, const Mode mode )
{
  return this->OpenFile( path, path, mode );
}

bool
TypedStreamOutput::OpenFile( const std::string& path, const std::string& reportedPath, const Mode mode )
{
  this->Close();
  m_Status = STATUS_NONE;
  m_WriteFailed = false;
  m_UncaughtExceptions = std::uncaught_exceptions();

  if ( mode != CREATE_PLAIN && mode != CREATE_GZIP && mode != APPEND_PLAIN )
    return this->Fail( STATUS_ARGUMENT );

  const std::string suffix = ( mode == CREATE_GZIP ) ? ".gz" : "";
  m_Path = reportedPath + suffix;
  if ( mode != APPEND_PLAIN )
    {
      m_Staged = std::make_unique<StagedFile>( path + suffix );
      if ( m_Staged->IsFolderFailure() )
        {
          StdErr << "ERROR: could not recursively create path for \"" << reportedPath << "\"\n";
          m_Staged.reset();
          m_Status = STATUS_FILE;
          return false;
        }
    }

  const char* const modeString = ( mode == APPEND_PLAIN ) ? "a" : "w";
  const bool staged = !m_Staged || m_Staged->IsValid();
  const std::string& file = m_Staged ? m_Staged->GetPath() : path;
  if ( mode == CREATE_GZIP )
    m_GzFile = staged ? gzopen( file.c_str(), modeString ) : nullptr;
  else
    m_File = staged ? fopen( file.c_str(), modeString ) : nullptr;
  if ( !this->IsValid() )
    {
      StdErr << "ERROR: could not open " << ( ( mode == CREATE_GZIP ) ? "gz file" : "file" ) << " \"" << m_Path << "\" with mode \""
             << modeString << "\"\n";
      m_Staged.reset();
      m_Status = STATUS_FILE;
      return false;
    }

  m_Mode = mode;

  // Appending to an archive continues after its last line; only a new, empty file needs the identification.
  if ( mode == APPEND_PLAIN && ( fseeko( m_File, 0, SEEK_END ) || ftello( m_File ) != 0 ) )
    return true;
  return this->Put( std::string( GetTypedStreamIdent() ) + "\n" );
}

bool
TypedStreamOutput::Open( const std::string& dir, const std::string& name, const Mode mode )
{
  this->Close();
  const std::optional<std::string> path = this->JoinPath( dir, name, "TypedStreamOutput::Open" );
  if ( !path )
    return false;

  struct stat status;
  if ( !dir.empty() && !stat( dir.c_str(), &status ) && S_ISDIR( status.st_mode ) )
    utimes( dir.c_str(), nullptr );

  return this->Open( *path, mode );
}

bool
TypedStreamOutput::Open( const StagedDirectory& dir, const std::string& name, const Mode mode )
{
  this->Close();
  const std::optional<std::string> path = this->JoinPath( dir.GetPath(), name, "TypedStreamOutput::Open" );
  if ( !path )
    return false;
  return this->OpenFile( *path, dir.GetFinalPath() + "/" + name, mode );
}

bool
TypedStreamOutput::Close()
{
  if ( this->IsValid() )
    {
      while ( m_OpenSections )
        {
          --m_OpenSections;
          this->Put( this->Indentation() + "}\n" );
        }
    }

  // Buffered data reach the disk only here, so a full disk often shows only now.
  errno = 0;
  const bool wasOpen = this->IsValid();
  const bool closed = this->CloseFile();
  m_Mode = static_cast<Mode>( 0 );
  m_OpenSections = 0;

  // A created archive is moved onto its name only when complete; otherwise the staging file goes with m_Staged.
  bool success = true;
  if ( wasOpen && ( !closed || m_WriteFailed ) )
    success = this->ReportWriteFailure();
  else if ( m_Staged && !m_Staged->Commit() )
    success = this->ReportWriteFailure();
  m_Staged.reset();
  return success;
}

bool
TypedStreamOutput::Begin( const std::string& section )
{
  if ( !this->CheckWritable( section ) )
    return false;

  // The section counts as open even when writing its line failed, so that the caller's End still matches.
  const bool written = this->Put( this->Indentation() + section + " {\n" );
  ++m_OpenSections;
  return written;
}

bool
TypedStreamOutput::End( const bool flush )
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );
  if ( !m_OpenSections )
    return this->Fail( STATUS_LEVEL );

  --m_OpenSections;
  if ( !this->Put( this->Indentation() + "}\n" ) )
    return false;

  if ( flush && m_File )
    {
      errno = 0;
      if ( fflush( m_File ) )
        return this->ReportWriteFailure();
    }
  return true;
}

bool
TypedStreamOutput::WriteBool( const std::string& key, const bool value )
{
  return this->WriteEntry( key, value ? "yes" : "no" );
}

bool
TypedStreamOutput::WriteInt( const std::string& key, const int value )
{
  return this->WriteEntry( key, std::to_string( value ) );
}

bool
TypedStreamOutput::WriteFloat( const std::string& key, const float value )
{
  return this->WriteEntry( key, FormatNumber( value, std::chars_format::fixed, FloatPrecision ) );
}

bool
TypedStreamOutput::WriteDouble( const std::string& key, const double value )
{
  return this->WriteEntry( key, FormatNumber( value, std::chars_format::fixed, DoublePrecision ) );
}

bool
TypedStreamOutput::WriteString( const std::string& key, const char* value )
{
  return this->WriteEntry( key, "\"" + EscapeString( value ) + "\"" );
}

bool
TypedStreamOutput::WriteString( const std::string& key, const std::string& value )
{
  return this->WriteString( key, value.c_str() );
}

bool
TypedStreamOutput::WriteIntArray( const std::string& key, const int* array, const int count, const int perLine )
{
  return this->WriteArrayEntry( key, array, count, perLine, [array]( const int i ) { return std::to_string( array[i] ) + " "; } );
}

bool
TypedStreamOutput::WriteIntArray( const std::string& key, const int64_t* array, const int count, const int perLine )
{
  return this->WriteArrayEntry( key, array, count, perLine, [array]( const int i ) { return std::to_string( array[i] ) + " "; } );
}

bool
TypedStreamOutput::WriteFloatArray( const std::string& key, const float* array, const int count, const int perLine )
{
  return this->WriteArrayEntry( key, array, count, perLine, [array]( const int i ) {
    return FormatNumber( array[i], std::chars_format::general, FloatPrecision ) + " ";
  } );
}

bool
TypedStreamOutput::WriteDoubleArray( const std::string& key, const double* array, const int count, const int perLine )
{
  return this->WriteArrayEntry( key, array, count, perLine, [array]( const int i ) {
    return FormatNumber( array[i], std::chars_format::general, DoublePrecision ) + " ";
  } );
}

bool
TypedStreamOutput::WriteBoolArray( const std::string& key, const unsigned char* array, const int count, const int perLine )
{
  return this->WriteArrayEntry( key, array, count, perLine,
                                [array]( const int i ) { return std::string( 1, ( ( array[i / 8] >> ( i % 8 ) ) & 1 ) ? '1' : '0' ); } );
}

bool
TypedStreamOutput::CheckWritable( const std::string& key )
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );
  // A key must read back as the same key: it starts like one and holds nothing that ends it or the line.
  if ( key.empty() || !IsKeyStart( key[0] ) || key.find_first_of( std::string( " \t\n\0", 4 ) ) != std::string::npos )
    return this->Fail( STATUS_ARGUMENT );
  return true;
}

std::string
TypedStreamOutput::Indentation() const
{
  return std::string( m_OpenSections, '\t' );
}

bool
TypedStreamOutput::WriteEntry( const std::string& key, const std::string& value )
{
  if ( !this->CheckWritable( key ) )
    return false;

  // A longer line would not read back whole: refused rather than stored cut.
  const std::string line = this->Indentation() + key + " " + value + "\n";
  if ( line.size() > MaxReadLineLength )
    return this->Fail( STATUS_ARGUMENT );
  return this->Put( line );
}

template <class TValueText>
bool
TypedStreamOutput::WriteArrayEntry( const std::string& key, const bool valid, const int count, const int perLine, TValueText value )
{
  if ( !this->CheckWritable( key ) )
    return false;
  if ( !valid || count <= 0 || perLine < 1 )
    return this->Fail( STATUS_ARGUMENT );

  // Every line, continuation lines included, must read back whole: the reader would split a longer one and cut
  // a value in two. The entry is built first, so that a refused one leaves nothing in the file.
  const std::string indentation = this->Indentation();
  std::string text = indentation + key + " ";
  size_t lineStart = 0;
  for ( int i = 0; i < count; ++i )
    {
      if ( i && !( i % perLine ) )
        {
          // Continuation lines are indented one tab deeper than the key's line.
          text += "\n";
          lineStart = text.size();
          text += "\t" + indentation;
        }
      text += value( i );
      if ( text.size() - lineStart + 1 > MaxReadLineLength )
        return this->Fail( STATUS_ARGUMENT );
    }
  return this->Put( text + "\n" );
}

bool
TypedStreamOutput::Put( const std::string& text )
{
  errno = 0;
  return this->WriteRaw( text ) || this->ReportWriteFailure();
}

bool
TypedStreamOutput::ReportWriteFailure()
{
  // One message per archive: after the first failure every further write would fail the same way.
  if ( !m_WriteFailed )
    {
      StdErr << "ERROR: could not write archive \"" << m_Path << "\"" << ( errno ? std::string( ": " ) + strerror( errno ) : "" ) << "\n";
      m_WriteFailed = true;
    }
  m_Status = STATUS_FILE;
  return false;
}

} // namespace plix
