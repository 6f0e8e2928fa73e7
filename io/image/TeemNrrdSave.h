#pragma once

#include <string>

#include <teem/nrrd.h>

namespace plix
{

/// Saves a NRRD record with Teem so that its files appear under their final names whole or not at all. Only sources
/// of the io library include this header, as only they see Teem's headers.
///
/// A file with its header attached is staged like every other output (StagedFile). Teem names the data file of a
/// detached header (".nhdr") after the header and records that name in it, so those files are saved under their
/// final names into a staging directory in the final folder (StagedDirectory) and moved in once complete, the header
/// last, each keeping the permission bits of the file it replaces. Teem does not check the closing of its files, so
/// data that a full disk refuses at the end would pass unnoticed: what was saved is read back (the header, and the
/// size of raw data or the trailer of gzip data) before it is moved in.
class TeemNrrdSave
{
public:
  /// False after one "ERROR: " line naming the path; Teem's error text names the final folder, not a staging one.
  static bool Save( const Nrrd* nrrd, NrrdIoState* ioState, const std::string& path );

private:
  /// Teem saves to savePath; after a failure, its error text with stagingName replaced by finalName, and a line
  /// naming the path.
  static bool SaveAndReport( const Nrrd* nrrd, NrrdIoState* ioState, const std::string& savePath, const std::string& stagingName,
                             const std::string& finalName, const std::string& path );

  /// Whether the saved file holds all the data that its header announces; false after a line naming finalPath.
  static bool IsWhole( const std::string& path, const std::string& finalPath );

  /// Whether the file at the path holds all the data that its header announces.
  static bool HoldsAllData( const std::string& path );

  /// Always false, after one line naming the path and the reason.
  static bool ReportStagingFailure( const std::string& path, const int error );
  static bool ReportCommitFailure( const std::string& path, const int error );
};

} // namespace plix
