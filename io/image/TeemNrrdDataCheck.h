#pragma once

#include <cstdint>
#include <string>

#include <teem/nrrd.h>

namespace plix
{

/// Whether the data that a NRRD header announces can be in its data file, found before Teem allocates their
/// bytes: a damaged or hostile header must not make Teem allocate far more memory than the file could ever fill,
/// and compressed data that break off must not reach Teem, which does not release its decompressor then. Only
/// sources of the io library include this header, as only they see Teem's headers.
class TeemNrrdDataCheck
{
public:
  enum Status
  {
    STATUS_FITS,
    /// The data file holds fewer data than the header announces; the caller reports it in its own words.
    STATUS_TOO_SHORT,
    /// Data that are not read at all (several data files, not a regular file, another encoding); one line
    /// explains why.
    STATUS_UNREADABLE
  };

  /// Checks the data of a header read by a TeemNrrdIoState set to stop after the header.
  TeemNrrdDataCheck( const std::string& path, const Nrrd& header, const NrrdIoState& ioState );

  /// The one line that refuses data spread over several data files.
  static void ReportSeveralDataFiles( const std::string& path );

  Status GetStatus() const { return m_Status; }

  /// Bytes of the decoded data that the header announces.
  uint64_t GetNeededBytes() const { return m_NeededBytes; }

  /// Bytes in the data file from the start of the data on.
  uint64_t GetAvailableBytes() const { return m_AvailableBytes; }

private:
  Status m_Status = STATUS_UNREADABLE;
  uint64_t m_NeededBytes = 0;
  uint64_t m_AvailableBytes = 0;
};

} // namespace plix
