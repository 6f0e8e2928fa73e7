/*
 * Writes a list of byte pieces to a staged file, either through stdio or through zlib, and turns
 * the first failure into a status. Writing and committing are separate steps: only the overload
 * that takes a path does both, while the others leave the commit to the caller, so that several
 * files can be written before one of them appears. The Reporting functions wrap these steps and
 * print the outcome.
 */
#include <io/image/ImageFileWriter.h>

#include <system/CompressedStreamZlib.h>
#include <system/Console.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace plix
{

ImageFileWriter::Result
ImageFileWriter::WritePlain( const std::string& path, const std::initializer_list<Piece> pieces )
{
  StagedFile file( path );
  Result result = WritePlain( file, pieces );
  // A failed move onto the name counts as a failed close.
  if ( result.m_Status == STATUS_OK && !file.Commit() )
    {
      result.m_Status = STATUS_CLOSE_FAILED;
      result.m_Errno = file.GetErrno();
    }
  return result;
}

ImageFileWriter::Result
ImageFileWriter::WritePlain( StagedFile& staged, const std::initializer_list<Piece> pieces )
{
  Result result;
  // When staging itself failed, nothing is opened, and the error number below comes from the
  // staged file, since errno may belong to some other call by then.
  FILE* const file = staged.IsValid() ? fopen( staged.GetPath().c_str(), "wb" ) : nullptr;
  if ( !file )
    {
      result.m_Status = STATUS_CANNOT_OPEN;
      result.m_Errno = staged.IsValid() ? errno : staged.GetErrno();
      return result;
    }

  for ( const Piece& piece : pieces )
    if ( piece.m_Bytes && fwrite( piece.m_Data, 1, piece.m_Bytes, file ) != piece.m_Bytes )
      {
        result.m_Status = STATUS_WRITE_FAILED;
        // Saved at once, because the fclose below may change errno.
        result.m_Errno = errno;
        break;
      }

  // Buffered bytes reach the disk only at the close, where a full disk shows.
  if ( fclose( file ) && result.m_Status == STATUS_OK )
    {
      // fclose stands first in the condition, so the file is closed after a failed write too, but
      // the earlier status and error number are kept.
      result.m_Status = STATUS_CLOSE_FAILED;
      result.m_Errno = errno;
    }
  return result;
}

ImageFileWriter::Result
ImageFileWriter::WriteGzip( StagedFile& staged, const char* const gzipMode, const std::initializer_list<Piece> pieces )
{
  Result result;
  const gzFile file = staged.IsValid() ? gzopen( staged.GetPath().c_str(), gzipMode ) : nullptr;
  if ( !file )
    {
      result.m_Status = STATUS_CANNOT_OPEN;
      result.m_Errno = staged.IsValid() ? errno : staged.GetErrno();
      return result;
    }

  for ( const Piece& piece : pieces )
    if ( piece.m_Bytes
         && CompressedStream::Zlib::StaticSafeWrite( file, piece.m_Data, piece.m_Bytes ) != static_cast<ssize_t>( piece.m_Bytes ) )
      {
        // m_Errno stays 0 here and at the close, so callers must judge a gzip failure by the
        // status.
        result.m_Status = STATUS_WRITE_FAILED;
        break;
      }

  // zlib writes its remaining compressed data at the close, so success is known only now. As
  // above, the close runs even after a failed write.
  if ( gzclose( file ) != Z_OK && result.m_Status == STATUS_OK )
    result.m_Status = STATUS_CLOSE_FAILED;
  return result;
}

ImageFileWriter::Status
ImageFileWriter::WriteGzipReporting( StagedFile& file, const char* const gzipMode, const std::initializer_list<Piece> pieces )
{
  // Messages name the file the user asked for, not the staged path that is being written. After
  // STATUS_OK the file still has to be committed.
  const std::string& path = file.GetFinalPath();
  const Status status = WriteGzip( file, gzipMode, pieces ).m_Status;
  switch ( status )
    {
    case STATUS_OK:
      break;
    case STATUS_CANNOT_OPEN:
      StdErr << "ERROR: could not open file '" << path << "' for writing\n";
      break;
    case STATUS_WRITE_FAILED:
      StdErr << "ERROR: gzwrite() returned error when writing to " << path << "\n";
      break;
    case STATUS_CLOSE_FAILED:
      StdErr << "ERROR: could not finish writing file '" << path << "'\n";
      break;
    }
  return status;
}

bool
ImageFileWriter::CommitReporting( StagedFile& file )
{
  if ( file.Commit() )
    return true;
  StdErr << "ERROR: could not write file '" << file.GetFinalPath() << "': " << strerror( file.GetErrno() ) << "\n";
  return false;
}

} // namespace plix
