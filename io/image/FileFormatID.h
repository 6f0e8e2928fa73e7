#pragma once

namespace plix
{

/// Kind of a path on disk as found by its contents. The values are stored in archives and index the tables
/// FileFormatName and FileFormatMagicNumbers, so they must never be renumbered.
enum FileFormatID
{
  FILEFORMAT_NONEXISTENT = 0,
  /// A compressed file that the caller did not want looked into.
  FILEFORMAT_COMPRESSED_ARCHIVE = 1,
  FILEFORMAT_STUDY = 2,
  FILEFORMAT_STUDYLIST = 3,
  FILEFORMAT_TYPEDSTREAM = 4,
  FILEFORMAT_PGM = 5,
  FILEFORMAT_DICOM = 6,
  FILEFORMAT_VANDERBILT = 7,
  FILEFORMAT_AMIRA = 8,
  /// Raw data carry no signature: never the result of identification.
  FILEFORMAT_RAW = 9,
  FILEFORMAT_RAW3D = 10,
  FILEFORMAT_BIORAD = 11,
  /// NIfTI-1 header of a header/image pair.
  FILEFORMAT_NIFTI_DETACHED = 12,
  FILEFORMAT_NIFTI_SINGLEFILE = 13,
  FILEFORMAT_ANALYZE_AVW = 14,
  /// Written only, never identified.
  FILEFORMAT_METAIMAGE = 15,
  FILEFORMAT_NRRD = 16,
  FILEFORMAT_ANALYZE_HDR = 17,
  FILEFORMAT_ANALYZE_HDR_BIGENDIAN = 18,
  FILEFORMAT_ITK_TFM = 19,
  /// Exists, but no signature matched.
  FILEFORMAT_UNKNOWN = 20
};

/// Name of each kind up to the ITK transform file, whose entry is null and ends the table; the unknown kind
/// has no entry at all.
inline constexpr const char* FileFormatName[FILEFORMAT_ITK_TFM + 1] = {
  "",
  "COMPRESSED-ARCHIVE",
  "STUDY",
  "STUDYLIST",
  "TYPEDSTREAM",
  "PGM",
  "DICOM",
  "VANDERBILT",
  "AMIRA",
  "RAW-DATA",
  "RAW3D",
  "BIORAD",
  "NIFTI-DETACHED-HEADER",
  "NIFTI-SINGLE-FILE",
  "ANALYZE-AVW",
  "METAIMAGE",
  "NRRD",
  "ANALYZE-HDR-LITTLEENDIAN",
  "ANALYZE-HDR-BIGENDIAN",
  nullptr,
};

} // namespace plix
