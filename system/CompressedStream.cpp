#include <system/CompressedStream.h>

#include <system/CompressedStreamBZip2.h>
#include <system/CompressedStreamFile.h>
#include <system/CompressedStreamPipe.h>
#include <system/CompressedStreamZlib.h>
#include <system/Console.h>
#include <system/Exception.h>
#include <system/ExitException.h>
#include <system/MountPoints.h>

namespace plix
{

// The gzip and bzip2 programs are listed for completeness: their suffixes are read through the libraries.
// Debian ships no "bzip" program, so ".bz" files fail to open with a message naming it.
const CompressedStream::ArchiveLookupEntry CompressedStream::ArchiveLookup[] = {
  { ".Z", { "gunzip", "-c", nullptr } },
  { ".gz", { "gzip", "-cd", nullptr } },
  { ".bz", { "bzip", "-Q", "-cd", nullptr } },
  { ".bz2", { "bzip2", "-cd", nullptr } },
  { ".lzma", { "xz", "-cd", nullptr } },
  { ".xz", { "xz", "-cd", nullptr } },
  { nullptr, { nullptr } },
};

namespace
{

/// The text from the last '.' to the end; empty when there is no '.'.
std::string
GetSuffix( const std::string& path )
{
  const size_t dot = path.rfind( '.' );
  return ( dot == std::string::npos ) ? std::string() : path.substr( dot );
}

bool
IsCompressionSuffix( const std::string& suffix )
{
  for ( const auto* entry = CompressedStream::ArchiveLookup; entry->m_Suffix; ++entry )
    if ( suffix == entry->m_Suffix )
      return true;
  return false;
}

/// Stat of a path whose mount points are already translated: a rule whose replacement contains its own search
/// text would otherwise apply twice and name another file.
int
StatTranslated( const std::string& path, struct stat* const buf )
{
  const std::string baseName = CompressedStream::GetBaseName( path );

  struct stat local;
  struct stat* const status = buf ? buf : &local;
  const bool plain = !stat( baseName.c_str(), status );

  for ( const auto* entry = CompressedStream::ArchiveLookup; entry->m_Suffix; ++entry )
    {
      struct stat compressed;
      if ( !stat( ( baseName + entry->m_Suffix ).c_str(), &compressed ) )
        {
          *status = compressed;
          return plain ? 2 : 1;
        }
    }
  return plain ? 0 : -1;
}

} // namespace

CompressedStream::CompressedStream( const std::string& filename ) : m_Compressed( false )
{
  this->Open( MountPoints::Translate( filename ) );
}

CompressedStream::~CompressedStream() { this->Close(); }

bool
CompressedStream::Open( const std::string& filename )
{
  this->Close();

  if ( StatTranslated( filename, nullptr ) == 2 )
    StdErr << "WARNING: file '" << filename << "' exists both compressed and uncompressed!\n";

  const std::string suffix = GetSuffix( filename );
  m_Compressed = IsCompressionSuffix( suffix );

  if ( !m_Compressed )
    {
      try
        {
          m_Reader = SmartPointer<ReaderBase>( new File( filename ) );
        }
      catch ( const Exception& )
        {
          // No readable plain file: the compressed variants are tried next.
        }
    }

  if ( !m_Reader )
    {
      try
        {
          for ( const auto* entry = ArchiveLookup; entry->m_Suffix && !m_Reader; ++entry )
            this->OpenDecompressionPipe( filename, suffix, entry->m_Command, entry->m_Suffix );
        }
      catch ( const Exception& )
        {
          // A reader that fails to open is never stored, so m_Reader stays null: the open has failed.
        }
      catch ( const ExitException& )
        {
          // The same from the bzip2 reader, which reports a file it cannot open this way after its message.
        }
      m_Compressed = true;
    }

  return this->IsValid();
}

bool
CompressedStream::OpenDecompressionPipe( const std::string& path, const std::string& suffix, const char* const* command,
                                         const std::string& compressedSuffix )
{
  const std::string filename = ( suffix == compressedSuffix ) ? path : path + compressedSuffix;

  struct stat status;
  if ( !stat( filename.c_str(), &status ) && S_ISREG( status.st_mode ) )
    {
      if ( compressedSuffix == ".gz" )
        m_Reader = SmartPointer<ReaderBase>( new Zlib( filename ) );
      else if ( compressedSuffix == ".bz2" )
        m_Reader = SmartPointer<ReaderBase>( new BZip2( filename ) );
      else
        m_Reader = SmartPointer<ReaderBase>( new Pipe( filename, command ) );
    }
  return this->IsValid();
}

void
CompressedStream::Close()
{
  if ( m_Reader )
    {
      m_Reader->Close();
      m_Reader = SmartPointer<ReaderBase>::Null();
    }
}

bool
CompressedStream::IsValid() const
{
  return m_Reader.GetConstPtr() != nullptr;
}

ssize_t
CompressedStream::Read( void* data, const size_t size, const size_t count )
{
  return m_Reader ? m_Reader->Read( data, size, count ) : -1;
}

bool
CompressedStream::Get( char& c )
{
  return m_Reader && m_Reader->Get( c );
}

int64_t
CompressedStream::Seek( const int64_t offset, const int whence )
{
  return m_Reader ? m_Reader->Seek( offset, whence ) : -1;
}

int64_t
CompressedStream::Tell() const
{
  return m_Reader ? m_Reader->Tell() : -1;
}

bool
CompressedStream::Feof() const
{
  return !m_Reader || m_Reader->Feof();
}

int
CompressedStream::Stat( const std::string& path, struct stat* const buf )
{
  return StatTranslated( MountPoints::Translate( path ), buf );
}

std::string
CompressedStream::GetBaseName( const std::string& path )
{
  const std::string suffix = GetSuffix( path );
  return IsCompressionSuffix( suffix ) ? path.substr( 0, path.size() - suffix.size() ) : path;
}

} // namespace plix
