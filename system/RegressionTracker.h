#pragma once

#include <system/CannotBeCopied.h>

#include <cstddef>
#include <cstdio>

namespace plix
{

/// Debugging aid that finds where two runs of a computation part ways.
///
/// When PLIX_RTRACKER names a file that exists, checksums of data blocks are compared with those stored in it
/// one after another; otherwise the file is created and the checksums are recorded. Without the variable the
/// tracker does nothing.
class RegressionTracker : private CannotBeCopied
{
public:
  RegressionTracker();
  virtual ~RegressionTracker();

  /// Record or compare the checksum of a block of bytes.
  void CompareChecksum( const unsigned char* data, const size_t nbytes );

  /// Called on every divergence, and when the stored checksums run out.
  virtual void Trap();

private:
  FILE* m_File;
  bool m_WriteMode;
};

} // namespace plix
