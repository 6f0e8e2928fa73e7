#pragma once

#include <io/archive/TypedStream.h>

#include <system/StagedFile.h>

#include <cstdint>
#include <memory>
#include <string>

namespace plix
{

class StagedDirectory;

/// Writer of typed-stream archives.
///
/// Open, then any sequence of Begin, writes and End in which every End matches an earlier Begin, then Close
/// or destruction; sections left open are ended by Close. Errors of the underlying file, such as a full
/// disk, are reported on the error console and leave the status STATUS_FILE.
///
/// A created archive is staged (StagedFile): it appears under its name when it is closed after every write
/// succeeded, and not at all after a failed write or when the writer is destroyed by an exception; a file that was
/// there keeps its contents then. Appending writes into the file itself.
class TypedStreamOutput : public TypedStream
{
public:
  enum Mode
  {
    /// Plain file, created or truncated; missing parent directories are created.
    CREATE_PLAIN = 1,
    /// Gzip file at the path plus ".gz", created or truncated; missing parent directories are created.
    CREATE_GZIP = 2,
    /// Plain file opened for appending; no directories are created.
    APPEND_PLAIN = 3
  };

  /// Nothing open; mode 0.
  TypedStreamOutput() = default;

  /// Open; callers test IsValid() afterwards.
  TypedStreamOutput( const std::string& path, const Mode mode );
  TypedStreamOutput( const std::string& dir, const std::string& name, const Mode mode );

  /// Closes, except while an exception that began after the opening unwinds: that archive is incomplete and
  /// is discarded.
  ~TypedStreamOutput() override;

  /// Close what is open, then open the path. New and truncated files start with the identification line and
  /// an empty line; so do empty files opened for appending.
  bool Open( const std::string& path, const Mode mode );

  /// Open the name inside the directory (the name alone when the directory is empty), touching the
  /// directory's times when it exists.
  bool Open( const std::string& dir, const std::string& name, const Mode mode );

  /// Open the name inside a staging directory; messages name the file in the final directory.
  bool Open( const StagedDirectory& dir, const std::string& name, const Mode mode );

  /// End every open section, close the file and move it onto its name. False, with the status STATUS_FILE, when
  /// writing the archive failed at any point since it was opened; a created archive is then discarded.
  bool Close();

  /// Open a section inside the current one.
  bool Begin( const std::string& section );

  /// End the innermost section; with flush set, a plain file is flushed.
  bool End( const bool flush = false );

  bool WriteBool( const std::string& key, const bool value );
  bool WriteInt( const std::string& key, const int value );
  bool WriteFloat( const std::string& key, const float value );
  bool WriteDouble( const std::string& key, const double value );

  /// A null text is written as the empty string. A text too long to be read back whole is refused.
  bool WriteString( const std::string& key, const char* value );
  bool WriteString( const std::string& key, const std::string& value );

  /// count values, perLine of them on the key's line and on every continuation line. Refused, with nothing
  /// written, when a line would be too long to be read back whole.
  bool WriteIntArray( const std::string& key, const int* array, const int count, const int perLine );
  bool WriteIntArray( const std::string& key, const int64_t* array, const int count, const int perLine );
  bool WriteFloatArray( const std::string& key, const float* array, const int count, const int perLine );
  bool WriteDoubleArray( const std::string& key, const double* array, const int count, const int perLine );
  bool WriteCoordinateArray( const std::string& key, const double* array, const int count, const int perLine )
  {
    return this->WriteDoubleArray( key, array, count, perLine );
  }

  /// count bits of a packed bit vector (bit i is bit i mod 8 of byte i div 8), one character each.
  bool WriteBoolArray( const std::string& key, const unsigned char* array, const int count, const int perLine );

  /// 0 while nothing was opened through this writer.
  int GetMode() const { return m_Mode; }

private:
  /// Open the file at path, named reportedPath in messages (both without the ".gz" of CREATE_GZIP).
  bool OpenFile( const std::string& path, const std::string& reportedPath, const Mode mode );

  /// Fails with STATUS_NOT_OPEN on a closed archive and with STATUS_ARGUMENT for a key that would not read
  /// back as one (empty, not starting with a letter or "_", or holding a blank, tab or line feed).
  bool CheckWritable( const std::string& key );

  /// One tab per open section.
  std::string Indentation() const;

  /// Write a single-value entry line.
  bool WriteEntry( const std::string& key, const std::string& value );

  /// Write an array entry; value(i) gives the text of value i including its separator. Every line is held to
  /// the length that the reader reads whole, as in WriteEntry.
  template <class TValueText>
  bool WriteArrayEntry( const std::string& key, const bool valid, const int count, const int perLine, TValueText value );

  /// Write text to the file, reporting the first failure.
  bool Put( const std::string& text );

  /// Report the first write failure of the archive (errno tells why); always false, status STATUS_FILE.
  bool ReportWriteFailure();

  /// Sections begun and not yet ended; a writer needs no positions, only the depth for the indentation.
  size_t m_OpenSections = 0;

  Mode m_Mode = static_cast<Mode>( 0 );

  /// The file as messages name it.
  std::string m_Path;

  bool m_WriteFailed = false;

  /// The created archive until it is closed; none for appending.
  std::unique_ptr<StagedFile> m_Staged;

  /// Exceptions in flight when the archive was opened, to tell a destruction by an exception from a normal one.
  int m_UncaughtExceptions = 0;
};

} // namespace plix
