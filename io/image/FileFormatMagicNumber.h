#pragma once

#include <io/image/FileFormatID.h>

#include <cstddef>
#include <cstdint>

namespace plix
{

/// Signature of a file kind: bytes expected at a fixed offset from the start of the (decompressed) contents.
struct FileFormatMagicNumber
{
  uint16_t m_Offset;

  /// Null for kinds that have no signature; may hold zero bytes, hence the explicit length.
  const char* m_Magic;

  size_t m_Length;
};

/// One row per FileFormatID from the nonexistent kind to the unknown kind, in value order. Identification
/// tries the rows in this order, so a NIfTI-1 file, which begins with the header size 348 like an Analyze
/// header, is taken for NIfTI because its signature at byte 344 is tested first.
inline constexpr FileFormatMagicNumber FileFormatMagicNumbers[FILEFORMAT_UNKNOWN + 1] = {
  { 0, nullptr, 0 },
  { 0, nullptr, 0 },
  { 0, nullptr, 0 },
  { 0, nullptr, 0 },
  { 0, "! TYPEDSTREAM", 13 },
  { 0, "P5", 2 },
  { 128, "DICM", 4 },
  { 0, "Modality :=", 11 },
  { 0, "# AmiraMesh 3D", 14 },
  { 0, nullptr, 0 },
  { 0, nullptr, 0 },
  // 12345 as a little-endian 16-bit number.
  { 54, "\x39\x30", 2 },
  { 344, "ni1\0", 4 },
  { 344, "n+1\0", 4 },
  { 0, "AVW_ImageFile", 13 },
  { 0, nullptr, 0 },
  { 0, "NRRD", 4 },
  // The header size 348 in either byte order.
  { 0, "\x5c\x01\x00\x00", 4 },
  { 0, "\x00\x00\x01\x5c", 4 },
  { 0, "#Insight Transform File V1.0", 28 },
  { 0, nullptr, 0 },
};

} // namespace plix
