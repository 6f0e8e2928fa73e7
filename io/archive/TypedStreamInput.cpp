#include <io/archive/TypedStreamInput.h>

#include <system/Console.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <strings.h>

#include <zlib.h>

namespace plix
{

namespace
{

bool
IsDigit( const char c )
{
  return c >= '0' && c <= '9';
}

/// Blanks and tabs indent and separate; a carriage return does too, so that lines ending in CR LF read as their LF
/// copies.
bool
IsLineBlank( const char c )
{
  return c == ' ' || c == '\t' || c == '\r';
}

/// The token's leading sign and digits, saturated to the range of int; 0 when there are none.
int
ParseInt( const char* token )
{
  const long value = strtol( token, nullptr, 10 );
  if ( value > INT_MAX )
    return INT_MAX;
  if ( value < INT_MIN )
    return INT_MIN;
  return static_cast<int>( value );
}

/// The token without its quotes and escapes.
std::string
UnescapeString( const char* token )
{
  std::string value;
  for ( const char* c = token + 1; *c && *c != '\n'; ++c )
    {
      if ( *c == '"' )
        continue;
      if ( *c == '\\' )
        {
          ++c;
          if ( !*c )
            break;
          value += ( *c == 'n' ) ? '\n' : ( *c == 't' ) ? '\t' : *c;
        }
      else
        {
          value += *c;
        }
    }
  return value;
}

/// The file begins with the two bytes that mark gzip data; the read position is back at its start.
bool
IsGzipFile( FILE* const file )
{
  unsigned char magic[2] = {};
  const bool gzip = ( fread( magic, 1, 2, file ) == 2 ) && ( magic[0] == 0x1f ) && ( magic[1] == 0x8b );
  rewind( file );
  return gzip;
}

/// Longest section key quoted in the message about a damaged archive.
constexpr size_t DamagedArchiveMaxKeyLength = 64;

} // namespace

TypedStreamInput::TypedStreamInput( const std::string& path ) { this->Open( path ); }

TypedStreamInput::TypedStreamInput( const std::string& dir, const std::string& name ) { this->Open( dir, name ); }

TypedStreamInput::~TypedStreamInput() { this->Close(); }

bool
TypedStreamInput::Open( const std::string& path )
{
  this->Close();

  std::string file = path;
  m_File = fopen( path.c_str(), "r" );
  if ( m_File && IsGzipFile( m_File ) )
    {
      // Named with its compression suffix, as the writer's ".gz" file is when a user gives it.
      fclose( m_File );
      m_File = nullptr;
      m_GzFile = gzopen( path.c_str(), "r" );
    }
  else if ( !m_File )
    {
      file = path + ".gz";
      m_GzFile = gzopen( file.c_str(), "r" );
    }
  if ( !this->IsValid() )
    {
      StdErr << "ERROR: could not open file \"" << path << "\" with mode \"r\"\n";
      m_Status = STATUS_FILE;
      return false;
    }

  std::string line;
  int major = 0, minor = 0;
  if ( !this->ReadRawLine( line ) || ( line[0] != '!' && line[0] != '#' )
       || sscanf( line.c_str() + 1, " TYPEDSTREAM %4d.%4d", &major, &minor ) != 2 )
    {
      this->CloseFile();
      m_Status = STATUS_HEADER;
      return false;
    }

  const int64_t body = this->Tell();
  if ( !this->CheckComplete( file ) )
    {
      this->CloseFile();
      m_Status = STATUS_DAMAGED;
      m_Refused = true;
      return false;
    }
  if ( ( body < 0 ) || !this->SeekTo( body ) )
    {
      this->CloseFile();
      m_Status = STATUS_FILE;
      return false;
    }

  m_ReleaseMajor = major;
  m_ReleaseMinor = minor;
  m_Path = path;
  if ( major > 3 || ( major == 3 && minor > 4 ) )
    {
      StdErr << "WARNING: input archive was written by newer version of PLIX (" << major << "." << minor
             << " or higher) - proceed with caution.\n";
    }
  return true;
}

bool
TypedStreamInput::Open( const std::string& dir, const std::string& name )
{
  this->Close();
  const std::optional<std::string> path = this->JoinPath( dir, name, "TypedStreamInput::Open" );
  return path && this->Open( *path );
}

bool
TypedStreamInput::CheckComplete( const std::string& file )
{
  // The readers search by name and take the defaults of keys they do not find, so the rest of a cut-off section,
  // and every section after it, would otherwise read as defaults without a word. One pass over the text here
  // keeps that knowledge out of every reader.
  struct OpenSection
  {
    std::string m_Key;
    size_t m_Line;
  };
  std::vector<OpenSection> open;
  size_t line = 2;
  for ( LineToken token = this->ReadLineToken(); token != TOKEN_EOF; token = this->ReadLineToken() )
    {
      if ( token == TOKEN_BEGIN )
        open.push_back( { this->CurrentKey().substr( 0, DamagedArchiveMaxKeyLength ), line } );
      else if ( ( token == TOKEN_END ) && !open.empty() )
        open.pop_back();
      // A line longer than a read comes in pieces; only its last piece ends it.
      if ( m_Buffer.back() == '\n' )
        ++line;
    }

  int gzipStatus = Z_OK;
  if ( m_GzFile )
    gzerror( m_GzFile, &gzipStatus );

  if ( !open.empty() )
    {
      StdErr << "ERROR: archive \"" << file << "\" is damaged or truncated: it ends inside the section '" << open.back().m_Key
             << "' begun on line " << open.back().m_Line << "\n";
      return false;
    }
  if ( ( gzipStatus != Z_OK ) && ( gzipStatus != Z_STREAM_END ) )
    {
      StdErr << "ERROR: archive \"" << file << "\" is damaged or truncated: its compressed data end early or are corrupt\n";
      return false;
    }
  return true;
}

void
TypedStreamInput::Close()
{
  this->CloseFile();
  m_Path.clear();
  m_Refused = false;
}

void
TypedStreamInput::ReportUnusableIdentification( const std::string& path ) const
{
  if ( m_Status == STATUS_HEADER )
    StdErr << "ERROR: " << path << " is not a plain or gzip-compressed typedstream archive with a usable identification line\n";
}

void
TypedStreamInput::Refuse( const std::string& message )
{
  StdErr << "ERROR: " << message << "\n";
  m_Status = STATUS_DAMAGED;
  m_Refused = true;
}

TypedStreamInput::LineToken
TypedStreamInput::ReadLineToken()
{
  if ( !this->ReadRawLine( m_Buffer ) )
    return TOKEN_EOF;

  const char* const line = m_Buffer.c_str();
  size_t p = 0;
  while ( IsLineBlank( line[p] ) )
    ++p;

  const char first = line[p];
  if ( !first || first == '\n' || first == '!' || first == '#' )
    return TOKEN_COMMENT;
  if ( first == '}' )
    return TOKEN_END;
  if ( first == '"' || first == '-' || first == '.' || IsDigit( first ) )
    {
      m_ValueStart = p;
      return TOKEN_VALUE;
    }
  if ( !IsKeyStart( first ) )
    return TOKEN_COMMENT;

  m_KeyStart = p;
  while ( line[p] && !IsLineBlank( line[p] ) )
    ++p;
  while ( IsLineBlank( line[p] ) )
    ++p;
  m_ValueStart = p;
  return ( line[p] == '{' ) ? TOKEN_BEGIN : TOKEN_KEY;
}

bool
TypedStreamInput::Seek( const std::string& section, const bool forward )
{
  return this->SeekSection( section, forward, false );
}

bool
TypedStreamInput::SeekChild( const std::string& section )
{
  return this->SeekSection( section, false, true );
}

bool
TypedStreamInput::SeekSection( const std::string& section, const bool forward, const bool childOnly )
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );

  const size_t level = m_LevelStack.size();
  this->DebugOutput( "Seeking section %s from level %d.", section.c_str(), static_cast<int>( level ) );
  if ( !forward && !this->MoveToSectionStart() )
    return this->Fail( STATUS_FILE );

  // c counts the sections open at the line just read, relative to the top of the file; sections entered
  // during the search are not pushed until one matches.
  size_t c = level;
  while ( true )
    {
      switch ( this->ReadLineToken() )
        {
        case TOKEN_BEGIN:
          this->DebugOutput( "Enter section %s at level %d.", this->CurrentKey().c_str(), static_cast<int>( c ) );
          if ( !StringCmp( m_Buffer.c_str() + m_KeyStart, section.c_str() ) )
            {
              if ( m_LevelStack.size() == c )
                {
                  m_LevelStack.push_back( this->Tell() );
                  return true;
                }
              if ( m_LevelStack.size() == c + 1 )
                {
                  m_LevelStack.back() = this->Tell();
                  return true;
                }
            }
          ++c;
          break;
        case TOKEN_END:
          this->DebugOutput( "Leaving section %d.", static_cast<int>( c ) );
          if ( !c )
            return this->Fail( STATUS_LEVEL );
          if ( c < level || ( childOnly && c == level ) )
            return this->Fail( STATUS_NONE );
          --c;
          break;
        case TOKEN_EOF:
          this->DebugOutput( "Section %s not found.", section.c_str() );
          return this->Fail( STATUS_NONE );
        default:
          break;
        }
    }
}

bool
TypedStreamInput::Begin()
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );
  if ( !this->MoveToSectionStart() )
    return this->Fail( STATUS_FILE );
  return true;
}

bool
TypedStreamInput::End()
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );
  if ( m_LevelStack.empty() )
    return this->Fail( STATUS_LEVEL );

  for ( int open = 1; open; )
    {
      const LineToken token = this->ReadLineToken();
      if ( token == TOKEN_EOF )
        break;
      if ( token == TOKEN_BEGIN )
        {
          this->DebugOutput( "Skipping section %s at level %d.", this->CurrentKey().c_str(),
                             static_cast<int>( m_LevelStack.size() ) + open );
          ++open;
        }
      else if ( token == TOKEN_END )
        {
          this->DebugOutput( "Leaving section %d.", static_cast<int>( m_LevelStack.size() ) + open - 1 );
          --open;
        }
    }
  m_LevelStack.pop_back();
  return true;
}

bool
TypedStreamInput::Rewind()
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );
  if ( !m_LevelStack.empty() )
    m_LevelStack.pop_back();
  if ( !this->MoveToSectionStart() )
    return this->Fail( STATUS_FILE );
  return true;
}

bool
TypedStreamInput::GenericReadArray( const std::string& key, const ValueKind kind, void* const destination, const int count,
                                    const bool forward )
{
  int valuesRead = 0;
  return this->FindAndParseValues( key, kind, destination, count, forward, valuesRead ) == ARRAY_READ;
}

TypedStreamInput::ArrayRead
TypedStreamInput::FindAndParseValues( const std::string& key, const ValueKind kind, void* const destination, const int count,
                                      const bool forward, int& valuesRead )
{
  valuesRead = 0;
  if ( !this->IsValid() )
    {
      this->Fail( STATUS_NOT_OPEN );
      return ARRAY_MISSING;
    }
  if ( !destination || count <= 0 || ( kind == VALUE_BOOL && count != 1 ) )
    {
      this->Fail( STATUS_ARGUMENT );
      return ARRAY_MISSING;
    }

  if ( !this->FindKey( key, forward ) )
    return ARRAY_MISSING;

  try
    {
      return this->ParseValues( kind, destination, count, valuesRead ) ? ARRAY_READ : ARRAY_DAMAGED;
    }
  catch ( const std::bad_alloc& )
    {
      if ( kind == VALUE_STRING )
        std::fill_n( static_cast<std::string*>( destination ), count, std::string() );
      m_Status = STATUS_FILE;
      return ARRAY_DAMAGED;
    }
}

TypedStreamInput::ArrayRead
TypedStreamInput::ReadCheckedArray( const std::string& key, int* const values, const int count )
{
  return this->ReadChecked( key, VALUE_INT, values, count );
}

TypedStreamInput::ArrayRead
TypedStreamInput::ReadCheckedArray( const std::string& key, double* const values, const int count )
{
  return this->ReadChecked( key, VALUE_DOUBLE, values, count );
}

TypedStreamInput::ArrayRead
TypedStreamInput::ReadCheckedBits( const std::string& key, unsigned char* const bits, const int count )
{
  return this->ReadChecked( key, VALUE_BITS, bits, count );
}

TypedStreamInput::ArrayRead
TypedStreamInput::ReadChecked( const std::string& key, const ValueKind kind, void* const destination, const int count )
{
  int valuesRead = 0;
  const ArrayRead read = this->FindAndParseValues( key, kind, destination, count, false, valuesRead );
  if ( read != ARRAY_DAMAGED )
    return read;

  const std::string needed = " of the " + std::to_string( count ) + " values of '" + key + "'";
  this->Refuse( "archive \"" + m_Path + "\" is damaged: "
                + ( ( m_Status == STATUS_TYPE ) ? "value " + std::to_string( valuesRead + 1 ) + needed + " is not a number"
                                                : "read " + std::to_string( valuesRead ) + needed ) );
  return ARRAY_DAMAGED;
}

bool
TypedStreamInput::FindKey( const std::string& key, const bool forward )
{
  const size_t level = m_LevelStack.size();
  if ( !forward && !this->MoveToSectionStart() )
    return this->Fail( STATUS_FILE );

  while ( true )
    {
      switch ( this->ReadLineToken() )
        {
        case TOKEN_KEY:
          if ( m_LevelStack.size() == level && !StringCmp( m_Buffer.c_str() + m_KeyStart, key.c_str() ) )
            return true;
          break;
        case TOKEN_BEGIN:
          // Keys of nested sections are not the current section's.
          m_LevelStack.push_back( this->Tell() );
          break;
        case TOKEN_END:
          if ( m_LevelStack.size() == level )
            return this->Fail( STATUS_NONE );
          m_LevelStack.pop_back();
          break;
        case TOKEN_EOF:
          // A truncated archive may end inside sections entered by this search; the caller stays where it was.
          m_LevelStack.resize( level );
          return false;
        default:
          break;
        }
    }
}

bool
TypedStreamInput::ParseValues( const ValueKind kind, void* const destination, const int count, int& valuesRead )
{
  valuesRead = 0;
  int& i = valuesRead;
  const auto fail = [&]( const StatusCode status ) {
    // Strings read before the failure are not handed out.
    if ( kind == VALUE_STRING )
      std::fill_n( static_cast<std::string*>( destination ), i, std::string() );
    return this->Fail( status );
  };

  char* text = m_Buffer.data() + m_ValueStart;
  while ( true )
    {
      if ( kind == VALUE_BITS )
        {
          unsigned char* const bits = static_cast<unsigned char*>( destination );
          const char* token = this->StringSplit( text );
          for ( ; token && ( *token == '0' || *token == '1' ) && i < count; ++token, ++i )
            {
              const unsigned char mask = 1 << ( i % 8 );
              bits[i / 8] = ( *token == '1' ) ? ( bits[i / 8] | mask ) : ( bits[i / 8] & ~mask );
            }
          if ( i == count )
            return true;
        }
      else
        {
          for ( const char* token = this->StringSplit( text ); token; token = this->StringSplit( nullptr ) )
            {
              if ( ( *token == '"' ) != ( kind == VALUE_STRING ) )
                return fail( STATUS_TYPE );

              switch ( kind )
                {
                case VALUE_INT:
                  static_cast<int*>( destination )[i] = ParseInt( token );
                  break;
                case VALUE_BOOL:
                  static_cast<int*>( destination )[i] = !strncasecmp( token, "yes", 3 );
                  break;
                case VALUE_FLOAT:
                  static_cast<float*>( destination )[i] = static_cast<float>( strtod( token, nullptr ) );
                  break;
                case VALUE_DOUBLE:
                  static_cast<double*>( destination )[i] = strtod( token, nullptr );
                  break;
                case VALUE_STRING:
                  static_cast<std::string*>( destination )[i] = UnescapeString( token );
                  break;
                default:
                  break;
                }
              if ( ++i == count )
                return true;
            }
        }

      // An empty line or a comment inside an array is no end of it: stopping there would leave the rest unread.
      LineToken token = this->ReadLineToken();
      while ( token == TOKEN_COMMENT )
        token = this->ReadLineToken();
      if ( token == TOKEN_VALUE )
        {
          text = m_Buffer.data() + m_ValueStart;
        }
      else if ( token == TOKEN_KEY && ( kind == VALUE_FLOAT || kind == VALUE_DOUBLE ) && this->IsNonFiniteKey() )
        {
          // A wrapped array whose continuation line starts with inf or nan; no key of the format is a number.
          text = m_Buffer.data() + m_KeyStart;
        }
      else
        {
          return fail( STATUS_ARGUMENT );
        }
    }
}

bool
TypedStreamInput::IsNonFiniteKey() const
{
  const std::string key = this->CurrentKey();
  char* end = nullptr;
  const double value = strtod( key.c_str(), &end );
  return end == key.c_str() + key.size() && !std::isfinite( value );
}

std::string
TypedStreamInput::CurrentKey() const
{
  const char* const key = m_Buffer.c_str() + m_KeyStart;
  return std::string( key, strcspn( key, " \t\n\r" ) );
}

bool
TypedStreamInput::MoveToSectionStart()
{
  return this->SeekTo( m_LevelStack.empty() ? 0 : m_LevelStack.back() );
}

bool
TypedStreamInput::ReadBool( const std::string& key, const bool defaultValue, const bool forward )
{
  // No second try as an integer: it would find the same token and refuse it for the same reason, and with
  // forward set it would search on past the end of the section.
  int value = 0;
  return this->GenericReadArray( key, VALUE_BOOL, &value, 1, forward ) ? ( value != 0 ) : defaultValue;
}

int
TypedStreamInput::ReadInt( const std::string& key, const int defaultValue, const bool forward )
{
  int value = 0;
  return this->GenericReadArray( key, VALUE_INT, &value, 1, forward ) ? value : defaultValue;
}

float
TypedStreamInput::ReadFloat( const std::string& key, const float defaultValue, const bool forward )
{
  float value = 0;
  return this->GenericReadArray( key, VALUE_FLOAT, &value, 1, forward ) ? value : defaultValue;
}

double
TypedStreamInput::ReadDouble( const std::string& key, const double defaultValue, const bool forward )
{
  double value = 0;
  return this->GenericReadArray( key, VALUE_DOUBLE, &value, 1, forward ) ? value : defaultValue;
}

std::optional<std::string>
TypedStreamInput::ReadString( const std::string& key, const std::optional<std::string>& defaultValue, const bool forward )
{
  std::string value;
  if ( this->GenericReadArray( key, VALUE_STRING, &value, 1, forward ) )
    return value;
  return defaultValue;
}

std::string
TypedStreamInput::ReadStdString( const std::string& key, const std::string& defaultValue, const bool forward )
{
  return this->ReadString( key, defaultValue, forward ).value_or( defaultValue );
}

bool
TypedStreamInput::ReadIntArray( const std::string& key, int* const array, const int count, const bool forward )
{
  return this->GenericReadArray( key, VALUE_INT, array, count, forward );
}

bool
TypedStreamInput::ReadFloatArray( const std::string& key, float* const array, const int count, const bool forward )
{
  return this->GenericReadArray( key, VALUE_FLOAT, array, count, forward );
}

bool
TypedStreamInput::ReadDoubleArray( const std::string& key, double* const array, const int count, const bool forward )
{
  return this->GenericReadArray( key, VALUE_DOUBLE, array, count, forward );
}

bool
TypedStreamInput::ReadBoolArray( const std::string& key, unsigned char* const array, const int count, const bool forward )
{
  return this->GenericReadArray( key, VALUE_BITS, array, count, forward );
}

int
TypedStreamInput::GetReleaseMajor() const
{
  return ( m_Status == STATUS_NONE ) ? m_ReleaseMajor : -1;
}

} // namespace plix
