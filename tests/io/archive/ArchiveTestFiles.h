#pragma once

#include <string>

namespace plix
{
namespace Testing
{

/// The folder of the archive test files.
inline const std::string ArchiveDataDir = std::string( PLIX_TEST_DATA_DIR ) + "/archive/";

/// The golden file of the typed stream format cases, which the reader reads and the writer reproduces.
inline const std::string TypedStreamGoldenPath = std::string( PLIX_TEST_DATA_DIR ) + "/archive/typedstream-format-cases.txt";

/// Written values keep 10 significant digits.
inline constexpr double WrittenDigitsTolerance = 1e-9;

} // namespace Testing
} // namespace plix
