#pragma once

namespace plix
{

/// Process-wide settings of the DICOM toolkit that every reader of DICOM files in plix relies on.
class DICOMToolkit
{
public:
  /// Silences the toolkit's own log, which would interleave its texts with ours; every failure it logs reaches
  /// the caller as a bad status, which becomes one of our messages. Cheap to call before every load.
  static void SilenceLog();
};

} // namespace plix
