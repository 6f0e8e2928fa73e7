#pragma once

#include <io/archive/TypedStream.h>

#include <optional>
#include <string>

namespace plix
{

/// Reader of typed-stream archives, plain or gzip-compressed.
///
/// No tree of the archive is built: every lookup scans the text of the current section, from the start of
/// its body or, with forward set, from the current read position, which lets callers walk through repeated
/// keys and sections in file order. The top of the file counts as an unnamed section at level 0.
class TypedStreamInput : public TypedStream
{
public:
  /// Kinds of lines.
  enum LineToken
  {
    /// No further line.
    TOKEN_EOF = 0,
    /// A key whose value starts with "{".
    TOKEN_BEGIN = 1,
    /// First character "}".
    TOKEN_END = 2,
    /// A key with a value, possibly empty.
    TOKEN_KEY = 3,
    /// First character a double quote, a sign, "." or a digit: more values of an array.
    TOKEN_VALUE = 4,
    /// Empty, a comment beginning with "!" or "#", or anything else; among the values of an array only empty lines and
    /// comments are skipped, and anything else makes the archive damaged.
    TOKEN_COMMENT = 5
  };

  /// Kinds of values and the destination type each needs.
  enum ValueKind
  {
    /// int, a decimal integer of 32 bits
    VALUE_INT = 0,
    /// int, 1 for yes and 0 for no, in any case; one value only
    VALUE_BOOL = 1,
    /// unsigned char, a packed bit vector of (count + 7) / 8 bytes; tokens of the characters 0 and 1, one bit each
    VALUE_BITS = 2,
    /// float
    VALUE_FLOAT = 3,
    /// double
    VALUE_DOUBLE = 4,
    /// std::string
    VALUE_STRING = 5
  };

  /// Open the path, else the path plus ".gz"; callers test IsValid() afterwards.
  explicit TypedStreamInput( const std::string& path );
  TypedStreamInput( const std::string& dir, const std::string& name );

  ~TypedStreamInput() override;

  /// Close what is open, open the file (a gzip-compressed one also by its own name) or else the path plus ".gz",
  /// and check the identification line. An archive that ends inside a section it has begun, or whose compressed
  /// data end early, is refused after an "ERROR: " line naming it (status STATUS_DAMAGED): what it holds would
  /// read as the defaults of its missing keys.
  bool Open( const std::string& path );

  /// Open the name inside the directory, or the name alone when the directory is empty.
  bool Open( const std::string& dir, const std::string& name );

  /// Leave all sections and close the file.
  void Close();

  /// Enter a section: one directly inside the current section or, once the current section's end has been
  /// passed, one that follows it at the same level, which then takes its place.
  bool Seek( const std::string& section, const bool forward = false );

  /// Enter a section directly inside the current one, searched from the start of its body: never one nested
  /// deeper nor one beyond the current section's end.
  bool SeekChild( const std::string& section );

  /// Move back to the start of the current section's body.
  bool Begin();

  /// Skip the rest of the current section and leave it.
  bool End();

  /// Leave the current section and move to the start of the enclosing section's body.
  bool Rewind();

  /// Read and classify the next line.
  LineToken ReadLineToken();

  /// Find the key in the current section and read count values of the given kind into the destination,
  /// which keeps the values read before a failure. Values may continue on the following lines, between which
  /// empty and comment lines are skipped. A number must be one from its first character to its last; a token that is
  /// not a value of its kind (a word, "1,5", "4x", a quoted string), or a line among the values that is neither values,
  /// a comment nor a key, refuses the archive (HasRefusal) after an "ERROR: " line naming the file, the key and the
  /// token. Values that end early fail without a word (status STATUS_ARGUMENT), and so does a string asked for where
  /// the value is not quoted (STATUS_TYPE).
  bool GenericReadArray( const std::string& key, const ValueKind kind, void* const destination, const int count,
                         const bool forward = false );

  /// How the read of a key that must hold all its values went.
  enum ArrayRead
  {
    /// Every value was read.
    ARRAY_READ,
    /// The key is not in the current section: the caller's default holds.
    ARRAY_MISSING,
    /// The key is there but its values end early, are not numbers or, for doubles, not finite ones: the archive is
    /// refused (HasRefusal).
    ARRAY_DAMAGED
  };

  /// The count values of a key searched from the start of the current section, where a key that is present must
  /// hold all of them: one whose values end early makes the archive damaged, reported with an "ERROR: " line naming
  /// the file, the key and the number of values read against the number needed, and one whose values are not numbers
  /// as GenericReadArray reports it. A default would otherwise stand in for values the file does hold, and the
  /// archive would read as a success.
  ArrayRead ReadCheckedArray( const std::string& key, int* const values, const int count );

  /// As above, for the parameters of transformations and grids, which must be finite: nan, inf, and numbers beyond the
  /// range of double such as 1e400 are refused naming the key, before they reach a registration as parameters that
  /// are not numbers or as a matrix that cannot be inverted.
  ArrayRead ReadCheckedArray( const std::string& key, double* const values, const int count );

  /// count bits into a packed bit vector of at least (count + 7) / 8 bytes, checked as above.
  ArrayRead ReadCheckedBits( const std::string& key, unsigned char* const bits, const int count );

  /// Since the archive was opened, it was refused as damaged or truncated, or a reader refused a section or a value
  /// of it, after an "ERROR: " line. A reader of a file stops at the first refusal: taking another section of the file
  /// instead, or defaults, would hand out what the file's author did not mean.
  bool HasRefusal() const { return m_Refused; }

  /// After an Open that failed on the identification line, which Open leaves unreported because callers probe
  /// files with it: an "ERROR: " line naming the path. Nothing after other failures, which Open has reported.
  void ReportUnusableIdentification( const std::string& path ) const;

  /// The value, or the default when the key is missing; a value that is not one of its kind refuses the archive as
  /// GenericReadArray says, and the default is returned. A boolean is yes or no, in any case: a number, 1 included,
  /// is refused.
  bool ReadBool( const std::string& key, const bool defaultValue = false, const bool forward = false );
  int ReadInt( const std::string& key, const int defaultValue = 0, const bool forward = false );
  float ReadFloat( const std::string& key, const float defaultValue = 0, const bool forward = false );
  double ReadDouble( const std::string& key, const double defaultValue = 0, const bool forward = false );
  double ReadCoordinate( const std::string& key, const double defaultValue = 0, const bool forward = false )
  {
    return this->ReadDouble( key, defaultValue, forward );
  }

  /// The string value, or the default, which may be no string at all.
  std::optional<std::string> ReadString( const std::string& key, const std::optional<std::string>& defaultValue = std::nullopt,
                                         const bool forward = false );
  std::string ReadStdString( const std::string& key, const std::string& defaultValue = "", const bool forward = false );

  bool ReadIntArray( const std::string& key, int* const array, const int count, const bool forward = false );
  bool ReadFloatArray( const std::string& key, float* const array, const int count, const bool forward = false );
  bool ReadDoubleArray( const std::string& key, double* const array, const int count, const bool forward = false );
  bool ReadCoordinateArray( const std::string& key, double* const array, const int count, const bool forward = false )
  {
    return this->ReadDoubleArray( key, array, count, forward );
  }

  /// count bits into a packed bit vector of at least (count + 7) / 8 bytes.
  bool ReadBoolArray( const std::string& key, unsigned char* const array, const int count, const bool forward = false );

  /// The archive's major version, or -1 when the status is not STATUS_NONE.
  int GetReleaseMajor() const;

  int GetReleaseMinor() const { return m_ReleaseMinor; }

  /// The path the archive was opened from, without ".gz" when the compressed file was read; empty when closed.
  const std::string& GetPath() const { return m_Path; }

protected:
  /// The archive's major version whatever the status; readers of version-dependent conventions go by the
  /// file, not by whether an earlier read happened to fail.
  int GetFileVersionMajor() const { return m_ReleaseMajor; }

  /// Refuse a section or value a reader cannot use: "ERROR: " and the message on the error console, status
  /// STATUS_DAMAGED, and HasRefusal from then on.
  void Refuse( const std::string& message );

private:
  /// Every section begun is ended before the end of the text, and compressed data are whole; otherwise an
  /// "ERROR: " line naming the file. Reads to the end of the text.
  bool CheckComplete( const std::string& file );

  /// Seek, or SeekChild with childOnly set.
  bool SeekSection( const std::string& section, const bool forward, const bool childOnly );

  /// Move to the start of the current section's body, or of the file at level 0.
  bool MoveToSectionStart();

  /// Position the read at the key inside the current section; on failure the level is as before.
  bool FindKey( const std::string& key, const bool forward );

  /// Parse values of the key from its line and its continuation lines, refusing tokens that are not values of the
  /// kind and, with finiteOnly, numbers that are not finite; valuesRead counts those stored.
  bool ParseValues( const std::string& key, const ValueKind kind, const bool finiteOnly, void* const destination, const int count,
                    int& valuesRead );

  /// The reads of GenericReadArray and ReadChecked: missing also on a closed archive or invalid arguments (status
  /// as GenericReadArray sets it), damaged when the values could not all be parsed; valuesRead counts those stored.
  ArrayRead FindAndParseValues( const std::string& key, const ValueKind kind, const bool finiteOnly, void* const destination,
                                const int count, const bool forward, int& valuesRead );

  /// FindAndParseValues from the start of the section, values that end early refused too.
  ArrayRead ReadChecked( const std::string& key, const ValueKind kind, const bool finiteOnly, void* const destination, const int count );

  /// Key of the current line.
  std::string CurrentKey() const;

  /// The current line's key is a number word such as inf or nan.
  bool IsNonFiniteKey() const;

  int m_ReleaseMajor = 0;
  int m_ReleaseMinor = 0;
  std::string m_Path;
  bool m_Refused = false;
};

} // namespace plix
