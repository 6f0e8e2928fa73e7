#include <io/image/TeemNrrdSave.h>

#include <io/image/TeemNrrd.h>
#include <io/image/TeemNrrdIoState.h>
#include <io/image/TeemNrrdTextCheck.h>

#include <system/Console.h>
#include <system/StagedDirectory.h>
#include <system/StagedFile.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace plix
{

bool
TeemNrrdSave::Save( const Nrrd* nrrd, NrrdIoState* ioState, const std::string& path )
{
  // Teem's own rule for a detached header.
  if ( !path.ends_with( ".nhdr" ) )
    {
      StagedFile staged( path );
      if ( !staged.IsValid() )
        return ReportStagingFailure( path, staged.GetErrno() );
      if ( !TeemNrrdTextCheck::CheckOutput( staged.GetPath() )
           || !SaveAndReport( nrrd, ioState, staged.GetPath(), staged.GetPath(), path, path ) )
        return false;
      // A device written in place cannot be read back.
      return ( staged.GetPath() == path || IsWhole( staged.GetPath(), path ) )
             && ( staged.Commit() || ReportCommitFailure( path, staged.GetErrno() ) );
    }

  struct stat status;
  if ( !stat( path.c_str(), &status ) && S_ISDIR( status.st_mode ) )
    return ReportStagingFailure( path, EISDIR );

  const size_t slash = path.rfind( '/' );
  const std::string folder = ( slash == std::string::npos ) ? "." : path.substr( 0, slash ? slash : 1 );
  const std::string name = path.substr( slash + 1 );
  StagedDirectory staged( folder );
  if ( !staged.IsValid() )
    return ReportStagingFailure( path, staged.GetErrno() );

  const std::string stagedPath = staged.GetPath() + "/" + name;
  if ( !TeemNrrdTextCheck::CheckOutput( stagedPath ) || !SaveAndReport( nrrd, ioState, stagedPath, staged.GetPath(), folder, path ) )
    return false;
  return IsWhole( stagedPath, path ) && ( staged.Commit( { name } ) || ReportCommitFailure( path, staged.GetErrno() ) );
}

bool
TeemNrrdSave::SaveAndReport( const Nrrd* nrrd, NrrdIoState* ioState, const std::string& savePath, const std::string& stagingName,
                             const std::string& finalName, const std::string& path )
{
  if ( !nrrdSave( savePath.c_str(), nrrd, ioState ) )
    return true;

  // When writing detached data fails, Teem releases the data file's name but leaves it in the state, whose release
  // would free it a second time and abort the process: the names are dropped without being released.
  ioState->dataFNArr->freeCB = nullptr;

  std::string text = TeemNrrd::TakeErrorText();
  for ( size_t at = text.find( stagingName ); at != std::string::npos; at = text.find( stagingName, at + finalName.size() ) )
    text.replace( at, stagingName.size(), finalName );
  // Teem's text need not name the file.
  StdErr << "ERROR: NrrdIO library returned error '" << text << "'\n"
         << "ERROR: could not write NRRD file " << path << "\n";
  return false;
}

bool
TeemNrrdSave::IsWhole( const std::string& path, const std::string& finalPath )
{
  if ( HoldsAllData( path ) )
    return true;
  StdErr << "ERROR: could not write NRRD file " << finalPath << ": the file system did not take all of its data\n";
  return false;
}

bool
TeemNrrdSave::HoldsAllData( const std::string& path )
{
  TeemNrrd header;
  TeemNrrdIoState ioState;
  ioState.SetHeaderOnly();
  if ( !ioState.Load( header, path ) )
    {
      TeemNrrd::TakeErrorText();
      return false;
    }

  FILE* const dataFile = ioState->dataFile;
  struct stat status;
  if ( !dataFile || fstat( fileno( dataFile ), &status ) )
    return false;
  const long position = ftell( dataFile );
  const uint64_t available = ( position >= 0 && position <= status.st_size ) ? static_cast<uint64_t>( status.st_size - position ) : 0;
  const uint64_t needed = static_cast<uint64_t>( nrrdElementNumber( header.Get() ) ) * nrrdElementSize( header.Get() );

  if ( ioState->encoding == nrrdEncodingRaw )
    return available >= needed;
  if ( ioState->encoding == nrrdEncodingGzip )
    {
      // A gzip stream ends in the CRC and the size of its data modulo 2^32, little-endian; a cut stream ends in
      // compressed bytes instead.
      unsigned char trailer[4];
      if ( available < 18 || fseek( dataFile, -4, SEEK_END ) || fread( trailer, 1, 4, dataFile ) != 4 )
        return false;
      const uint32_t size = trailer[0] | ( trailer[1] << 8 ) | ( trailer[2] << 16 ) | ( static_cast<uint32_t>( trailer[3] ) << 24 );
      return size == static_cast<uint32_t>( needed );
    }
  // The writers use no other encoding.
  return true;
}

bool
TeemNrrdSave::ReportStagingFailure( const std::string& path, const int error )
{
  StdErr << "ERROR: could not open NRRD file " << path << " for writing: " << strerror( error ) << "\n";
  return false;
}

bool
TeemNrrdSave::ReportCommitFailure( const std::string& path, const int error )
{
  StdErr << "ERROR: could not write NRRD file " << path << ": " << strerror( error ) << "\n";
  return false;
}

} // namespace plix
