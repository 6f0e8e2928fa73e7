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

/// The token as a decimal integer of 32 bits, sign and digits only; false for any other token, one outside the range
/// included: a value cut to its leading digits, or saturated, would read as a number the file does not hold.
bool
ParseInt( const char* token, int& value )
{
  char* end = nullptr;
  const long parsed = strtol( token, &end, 10 );
  if ( ( end == token ) || *end || ( parsed > INT_MAX ) || ( parsed < INT_MIN ) )
    return false;
  value = static_cast<int>( parsed );
  return true;
}

/// The whole token as a number, non-finite ones included (inf, nan, and 1e400, which is beyond the range of double).
bool
ParseDouble( const char* token, double& value )
{
  char* end = nullptr;
  value = strtod( token, &end );
  return ( end != token ) && !*end;
}

/// The token is yes or no, in any case.
bool
ParseBool( const char* token, int& value )
{
  if ( !strcasecmp( token, "yes" ) )
    value = 1;
  else if ( !strcasecmp( token, "no" ) )
    value = 0;
  else
    return false;
  return true;
}

/// The token or line quoted in a message: at most its first 64 characters, control characters shown as '?', so that a
/// damaged file cannot flood or garble the console.
std::string
QuotedForMessage( const char* text )
{
  constexpr size_t MaxQuotedLength = 64;
  std::string quoted = "'";
  size_t n = 0;
  for ( ; text[n] && text[n] != '\n' && text[n] != '\r' && n < MaxQuotedLength; ++n )
    quoted += ( static_cast<unsigned char>( text[n] ) < 0x20 || text[n] == 0x7f ) ? '?' : text[n];
  if ( text[n] && text[n] != '\n' && text[n] != '\r' )
    quoted += "...";
  return quoted + "'";
}

/// An empty line or a comment (after "!" or "#"): the lines the format skips, between values too.
bool
IsSkippedLine( const char* line )
{
  while ( IsLineBlank( *line ) )
    ++line;
  return !*line || *line == '\n' || *line == '!' || *line == '#';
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
  if ( first == '"' || first == '-' || first == '+' || first == '.' || IsDigit( first ) )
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
  return this->FindAndParseValues( key, kind, false, destination, count, forward, valuesRead ) == ARRAY_READ;
}

TypedStreamInput::ArrayRead
TypedStreamInput::FindAndParseValues( const std::string& key, const ValueKind kind, const bool finiteOnly, void* const destination,
                                      const int count, const bool forward, int& valuesRead )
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
      return this->ParseValues( key, kind, finiteOnly, destination, count, valuesRead ) ? ARRAY_READ : ARRAY_DAMAGED;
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
  return this->ReadChecked( key, VALUE_INT, false, values, count );
}

TypedStreamInput::ArrayRead
TypedStreamInput::ReadCheckedArray( const std::string& key, double* const values, const int count )
{
  return this->ReadChecked( key, VALUE_DOUBLE, true, values, count );
}

TypedStreamInput::ArrayRead
TypedStreamInput::ReadCheckedBits( const std::string& key, unsigned char* const bits, const int count )
{
  return this->ReadChecked( key, VALUE_BITS, false, bits, count );
}

TypedStreamInput::ArrayRead
TypedStreamInput::ReadChecked( const std::string& key, const ValueKind kind, const bool finiteOnly, void* const destination,
                               const int count )
{
  int valuesRead = 0;
  const ArrayRead read = this->FindAndParseValues( key, kind, finiteOnly, destination, count, false, valuesRead );
  // Tokens and lines that are not values have been refused as such; values that end early are refused here.
  if ( ( read == ARRAY_DAMAGED ) && ( m_Status == STATUS_ARGUMENT ) )
    {
      this->Refuse( "archive \"" + m_Path + "\" is damaged: read " + std::to_string( valuesRead ) + " of the " + std::to_string( count )
                    + " values of '" + key + "'" );
    }
  return read;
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
TypedStreamInput::ParseValues( const std::string& key, const ValueKind kind, const bool finiteOnly, void* const destination,
                               const int count, int& valuesRead )
{
  valuesRead = 0;
  int& i = valuesRead;
  const auto fail = [&]( const StatusCode status ) {
    // Strings read before the failure are not handed out.
    if ( kind == VALUE_STRING )
      std::fill_n( static_cast<std::string*>( destination ), i, std::string() );
    return this->Fail( status );
  };
  // A token that is not a value of its kind is no default's business: cut to its leading digits, or skipped, it would
  // read as a value the file does not hold.
  const auto refuseToken = [&]( const char* token, const char* expected ) {
    this->Refuse( "archive \"" + m_Path + "\" is damaged: " + QuotedForMessage( token ) + " in '" + key + "' is " + expected );
    return fail( STATUS_TYPE );
  };

  char* text = m_Buffer.data() + m_ValueStart;
  while ( true )
    {
      for ( const char* token = this->StringSplit( text ); token; token = this->StringSplit( nullptr ) )
        {
          if ( kind == VALUE_BITS )
            {
              // One bit per character, so that "1 1 0" reads as "110".
              if ( token[strspn( token, "01" )] )
                return refuseToken( token, "not a string of bits (0 and 1)" );
              unsigned char* const bits = static_cast<unsigned char*>( destination );
              for ( ; *token; ++token )
                {
                  const unsigned char mask = 1 << ( i % 8 );
                  bits[i / 8] = ( *token == '1' ) ? ( bits[i / 8] | mask ) : ( bits[i / 8] & ~mask );
                  if ( ++i == count )
                    return true;
                }
              continue;
            }

          switch ( kind )
            {
            case VALUE_INT:
              if ( !ParseInt( token, static_cast<int*>( destination )[i] ) )
                return refuseToken( token, "not a 32-bit integer" );
              break;
            case VALUE_BOOL:
              if ( !ParseBool( token, static_cast<int*>( destination )[i] ) )
                return refuseToken( token, "neither yes nor no" );
              break;
            case VALUE_FLOAT:
              case VALUE_DOUBLE: {
                double value = 0;
                if ( !ParseDouble( token, value ) )
                  return refuseToken( token, "not a number" );
                if ( kind == VALUE_FLOAT )
                  static_cast<float*>( destination )[i] = static_cast<float>( value );
                else
                  static_cast<double*>( destination )[i] = value;
                if ( finiteOnly && !std::isfinite( ( kind == VALUE_FLOAT ) ? static_cast<float>( value ) : value ) )
                  return refuseToken( token, "not a finite number" );
                break;
              }
            case VALUE_STRING:
              if ( *token != '"' )
                return fail( STATUS_TYPE );
              static_cast<std::string*>( destination )[i] = UnescapeString( token );
              break;
            default:
              break;
            }
          if ( ++i == count )
            return true;
        }

      // Empty lines and comments inside an array are no end of it: stopping there would leave the rest unread.
      LineToken token = this->ReadLineToken();
      while ( ( token == TOKEN_COMMENT ) && IsSkippedLine( m_Buffer.c_str() ) )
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
      else if ( token == TOKEN_COMMENT )
        {
          // Skipped, the line would let the next line's values stand in for its own.
          this->Refuse( "archive \"" + m_Path + "\" is damaged: the line "
                        + QuotedForMessage( m_Buffer.c_str() + strspn( m_Buffer.c_str(), " \t\r" ) ) + " among the values of '" + key
                        + "' holds neither values nor a key" );
          return fail( STATUS_DAMAGED );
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
  // Yes or no only, with no second try as an integer: the writer writes nothing else, a number would be a guess at
  // what the author meant, and with forward set a second search would go on past the end of the section.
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
