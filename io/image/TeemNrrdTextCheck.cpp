#include <io/image/TeemNrrdTextCheck.h>

#include <io/image/TeemNrrdDataCheck.h>

#include <system/Console.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <teem/nrrd.h>

namespace plix
{

namespace
{

/// One line of a header file as far as the checks need it: its length, its first characters, where its first
/// key/value separator ":=" and its first field separator ": " are, and how the text after the field separator reads
/// as a list of quoted strings.
struct TeemNrrdTextLine
{
  size_t m_Length = 0;
  std::string m_Start;
  size_t m_KeyValueSeparator = std::string::npos;
  size_t m_FieldSeparator = std::string::npos;

  /// The quoted strings after the field separator, as Teem reads those of labels and units: blanks and tabs
  /// between them, a backslash before a quote taking it into the string.
  size_t m_QuotedStrings = 0;

  /// Nothing else lies between them and none is left open; a NUL byte, where Teem's view of the line ends, counts
  /// as something else.
  bool m_OnlyQuotedStrings = true;

  /// Bit n is set when quoted string n (of the first 32) holds a character.
  uint32_t m_FilledStrings = 0;

  /// Teem takes a line for a key/value pair by this rule, and never formats one into a message.
  bool IsKeyValue() const
  {
    return m_KeyValueSeparator != std::string::npos && ( m_FieldSeparator == std::string::npos || m_KeyValueSeparator < m_FieldSeparator );
  }

  /// The field the line sets, found as Teem finds it: by the whole text before the field separator, in any case
  /// and with or without the blanks of the field's name; nrrdField_unknown for none.
  int GetField() const
  {
    if ( m_FieldSeparator == std::string::npos || m_FieldSeparator >= m_Start.size() )
      return nrrdField_unknown;
    const std::string name = m_Start.substr( 0, m_FieldSeparator );
    return ( name.find( '\0' ) == std::string::npos ) ? airEnumVal( nrrdField, name.c_str() ) : nrrdField_unknown;
  }

  /// The text after the field separator, whole for the lines of at most MaxLineLength characters.
  std::string GetValue() const { return m_Start.substr( std::min( m_FieldSeparator + 2, m_Start.size() ) ); }
};

/// Follows the text after a field separator through Teem's reading of quoted strings.
class TeemNrrdQuotedStringScan
{
public:
  void Add( const char c, TeemNrrdTextLine& line )
  {
    if ( !c )
      {
        line.m_OnlyQuotedStrings = false;
        return;
      }
    if ( !m_Inside )
      {
        if ( c == '"' )
          {
            m_Inside = true;
            ++line.m_QuotedStrings;
          }
        else if ( c != ' ' && c != '\t' )
          line.m_OnlyQuotedStrings = false;
        return;
      }

    // A quote ends the string unless a backslash escapes it into the string.
    if ( c == '"' && !m_Backslash )
      {
        m_Inside = false;
        return;
      }
    m_Backslash = ( c == '\\' );
    if ( line.m_QuotedStrings <= 32 )
      line.m_FilledStrings |= uint32_t( 1 ) << ( line.m_QuotedStrings - 1 );
  }

  void End( TeemNrrdTextLine& line ) const
  {
    if ( m_Inside )
      line.m_OnlyQuotedStrings = false;
  }

private:
  bool m_Inside = false;
  bool m_Backslash = false;
};

/// Reads the next line, ended as Teem ends lines: by "\n", "\r\n" or a lone "\r". Only the first characters are
/// kept, so a hostile file of one endless line costs no memory. False at the end of the file.
bool
ReadTeemNrrdTextLine( FILE* const file, TeemNrrdTextLine& line )
{
  line = TeemNrrdTextLine();
  int c = getc( file );
  if ( c == EOF )
    return false;

  TeemNrrdQuotedStringScan scan;
  int previous = 0;
  for ( ; c != EOF && c != '\n'; previous = c, c = getc( file ) )
    {
      if ( c == '\r' )
        {
          const int next = getc( file );
          if ( next != '\n' && next != EOF )
            ungetc( next, file );
          break;
        }
      if ( line.m_FieldSeparator != std::string::npos && line.m_Length >= line.m_FieldSeparator + 2 )
        scan.Add( static_cast<char>( c ), line );
      if ( previous == ':' && c == '=' && line.m_KeyValueSeparator == std::string::npos )
        line.m_KeyValueSeparator = line.m_Length - 1;
      if ( previous == ':' && c == ' ' && line.m_FieldSeparator == std::string::npos )
        line.m_FieldSeparator = line.m_Length - 1;
      if ( line.m_Start.size() <= TeemNrrdTextCheck::MaxLineLength )
        line.m_Start.push_back( static_cast<char>( c ) );
      ++line.m_Length;
    }
  scan.End( line );
  return true;
}

/// The numbers of axes and of space axes that the fields read so far set, 0 while unknown: labels and units have
/// one quoted string per axis, space units one per space axis.
struct TeemNrrdAxisCounts
{
  unsigned int m_Dimension = 0;
  unsigned int m_SpaceDimension = 0;

  /// Bit n is set when axis n has a space direction; Teem refuses units on those axes.
  uint32_t m_DirectionAxes = 0;

  /// Notes what a field line of at most MaxLineLength characters sets, reading it as Teem does.
  void Note( const TeemNrrdTextLine& line )
  {
    switch ( line.GetField() )
      {
      case nrrdField_dimension:
        m_Dimension = ReadCount( line.GetValue() );
        break;
      case nrrdField_space:
        m_SpaceDimension = nrrdSpaceDimension( airEnumVal( nrrdSpace, line.GetValue().c_str() ) );
        break;
      case nrrdField_space_dimension:
        m_SpaceDimension = ReadCount( line.GetValue() );
        break;
      case nrrdField_space_directions:
        m_DirectionAxes = ReadDirectionAxes( line.GetValue() );
        break;
      default:
        break;
      }
  }

private:
  static unsigned int ReadCount( const std::string& value )
  {
    unsigned int count = 0;
    return ( sscanf( value.c_str(), "%u", &count ) == 1 ) ? count : 0;
  }

  /// The axes that a "space directions" value gives a vector: "none" or a parenthesised vector per axis. Notation
  /// that Teem may read otherwise gives every axis one.
  static uint32_t ReadDirectionAxes( const std::string& value )
  {
    uint32_t axes = 0;
    size_t position = 0;
    for ( unsigned int axis = 0; ( position = value.find_first_not_of( " \t", position ) ) != std::string::npos; ++axis )
      {
        if ( !value.compare( position, 4, "none" ) )
          {
            position += 4;
            continue;
          }
        const size_t close = value.find( ')', position );
        if ( value[position] != '(' || close == std::string::npos || axis >= 32 )
          return ~uint32_t( 0 );
        axes |= uint32_t( 1 ) << axis;
        position = close + 1;
      }
    return axes;
  }
};

/// Whether Teem parses a field line whatever its length, so that it never formats the line into a message: free
/// text (content, sample units, the number that Teem ignores) always parses; the quoted strings of labels, units
/// and space units parse when there is exactly one per axis of the fields before, and units only when those of
/// axes with a space direction are empty.
bool
IsTeemNrrdFreeText( const TeemNrrdTextLine& line, const TeemNrrdAxisCounts& counts )
{
  switch ( line.GetField() )
    {
    case nrrdField_content:
    case nrrdField_sample_units:
    case nrrdField_number:
      return true;
    case nrrdField_labels:
      return line.m_OnlyQuotedStrings && counts.m_Dimension && line.m_QuotedStrings == counts.m_Dimension;
    case nrrdField_units:
      return line.m_OnlyQuotedStrings && counts.m_Dimension && line.m_QuotedStrings == counts.m_Dimension
             && !( line.m_FilledStrings & counts.m_DirectionAxes );
    case nrrdField_space_units:
      return line.m_OnlyQuotedStrings && counts.m_SpaceDimension && line.m_QuotedStrings == counts.m_SpaceDimension;
    default:
      return false;
    }
}

/// Whether Teem takes a data-file value for a pattern of numbered names: it does when the value holds a '%',
/// digits and a 'd' anywhere.
bool
IsTeemNrrdDataFilePattern( const std::string& value )
{
  for ( size_t percent = value.find( '%' ); percent != std::string::npos; percent = value.find( '%', percent + 1 ) )
    {
      size_t n = percent + 1;
      while ( n < value.size() && isdigit( static_cast<unsigned char>( value[n] ) ) )
        ++n;
      if ( n < value.size() && value[n] == 'd' )
        return true;
    }
  return false;
}

/// Whether a name pattern is one that Teem prints safely: a single conversion "%d", "%Nd" or "%0Nd" with one
/// digit N, whose output (at most 11 characters for an int) Teem has room for, and no other '%'.
bool
IsSafeTeemNrrdDataFilePattern( const std::string& pattern )
{
  const size_t percent = pattern.find( '%' );
  if ( percent == std::string::npos || pattern.find( '%', percent + 1 ) != std::string::npos )
    return false;
  size_t n = percent + 1;
  if ( n < pattern.size() && pattern[n] == '0' )
    ++n;
  if ( n < pattern.size() && isdigit( static_cast<unsigned char>( pattern[n] ) ) )
    ++n;
  return n + 1 <= pattern.size() && pattern[n] == 'd';
}

/// Whether the numbers after a name pattern ("min max step", then what Teem reads after them) name more than one
/// file. Teem walks them in int arithmetic from min by step while it has not passed max, so a walk whose next number
/// leaves the int range never ends and names more as well, and numbers beyond the int range count so too. Numbers
/// that Teem cannot read, a step of 0 and a max that the step does not approach Teem refuses itself without walking.
bool
NamesSeveralTeemNrrdDataFiles( const std::string& numbers )
{
  long long min, max, step;
  if ( sscanf( numbers.c_str(), "%lld %lld %lld", &min, &max, &step ) != 3 )
    return false;
  for ( const long long number : { min, max, step } )
    if ( number < INT_MIN || number > INT_MAX )
      return true;
  if ( !step || ( step > 0 ? max < min : max > min ) )
    return false;
  const long long next = min + step;
  return next < INT_MIN || next > INT_MAX || ( step > 0 ? next <= max : next >= max );
}

/// Checks the data file(s) that a "data file:" line names by a single name or a pattern; a list ("LIST") is
/// checked line by line by the caller, which is told through the flag.
bool
CheckTeemNrrdDataFileField( const std::string& path, const std::string& directory, const TeemNrrdTextLine& line, bool& list )
{
  size_t start = line.m_FieldSeparator + 2;
  while ( start < line.m_Start.size() && ( line.m_Start[start] == ' ' || line.m_Start[start] == '\t' ) )
    ++start;
  const std::string value = line.m_Start.substr( start );
  if ( value.starts_with( "LIST" ) )
    {
      list = true;
      return true;
    }

  std::string name = value;
  size_t nameLength = value.size();
  if ( IsTeemNrrdDataFilePattern( value ) )
    {
      name = value.substr( 0, value.find_first_of( " \t" ) );
      if ( !IsSafeTeemNrrdDataFilePattern( name ) )
        {
          StdErr << "ERROR: NRRD file " << path << " names its data files by the pattern '" << name
                 << "', but only a pattern with one %d, %Nd or %0Nd (N a single digit) is read\n";
          return false;
        }
      // Teem would walk every number of the range before it looks at any file.
      if ( NamesSeveralTeemNrrdDataFiles( value.substr( name.size() ) ) )
        {
          TeemNrrdDataCheck::ReportSeveralDataFiles( path );
          return false;
        }
      // The conversion prints an int of at most 11 characters in place of at least 2.
      nameLength = name.size() + 9;
    }

  const size_t dataPathLength = ( name.starts_with( "/" ) ? 0 : directory.size() ) + nameLength;
  if ( dataPathLength > TeemNrrdTextCheck::MaxPathLength )
    {
      StdErr << "ERROR: NRRD file " << path << " names a data file whose path is " << dataPathLength
             << " characters long, but only paths of at most " << TeemNrrdTextCheck::MaxPathLength << " characters are read\n";
      return false;
    }
  return true;
}

} // namespace

bool
TeemNrrdTextCheck::Check( const std::string& path )
{
  if ( path.size() > MaxPathLength )
    {
      StdErr << "ERROR: the path of NRRD file " << path << " is " << path.size() << " characters long, but only paths of at most "
             << MaxPathLength << " characters are read\n";
      return false;
    }

  const std::unique_ptr<FILE, int ( * )( FILE* )> file( fopen( path.c_str(), "rb" ), &fclose );
  if ( !file )
    return true;

  // Teem looks for relative data files beside the header.
  const size_t slash = path.rfind( '/' );
  const std::string directory = ( slash == std::string::npos ) ? "./" : path.substr( 0, slash + 1 );

  bool list = false;
  TeemNrrdAxisCounts counts;
  TeemNrrdTextLine line;
  for ( size_t number = 1; ReadTeemNrrdTextLine( file.get(), line ); ++number )
    {
      if ( list )
        {
          // After "data file: LIST" every line to the end of the file, even an empty one, names a data file.
          const size_t dataPathLength = ( line.m_Start.starts_with( "/" ) ? 0 : directory.size() ) + line.m_Length;
          if ( dataPathLength > MaxPathLength )
            {
              StdErr << "ERROR: NRRD file " << path << " names in line " << number << " a data file whose path is " << dataPathLength
                     << " characters long, but only paths of at most " << MaxPathLength << " characters are read\n";
              return false;
            }
          continue;
        }

      // An empty line ends an attached header; its data follow.
      if ( !line.m_Length )
        return true;
      if ( line.m_Start[0] == '#' || line.IsKeyValue() )
        continue;

      if ( line.m_Length > MaxLineLength )
        {
          if ( IsTeemNrrdFreeText( line, counts ) )
            continue;
          StdErr << "ERROR: line " << number << " of NRRD file " << path << " is " << line.m_Length
                 << " characters long, but only header fields of at most " << MaxLineLength << " characters are read\n";
          return false;
        }
      counts.Note( line );
      if ( line.GetField() == nrrdField_data_file && !CheckTeemNrrdDataFileField( path, directory, line, list ) )
        return false;
    }
  return true;
}

bool
TeemNrrdTextCheck::CheckOutput( const std::string& path )
{
  if ( path.size() <= MaxPathLength )
    return true;
  // Appending creates the file without truncating one that is there; Teem replaces it.
  FILE* const file = fopen( path.c_str(), "ab" );
  if ( file && !fclose( file ) )
    return true;
  StdErr << "ERROR: could not open NRRD file " << path << " for writing: " << strerror( errno ) << "\n";
  return false;
}

} // namespace plix
