#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace plix
{

/// The tags of one Siemens CSA header block (the binary value of the private DICOM elements (0029,1010), the
/// image header, and (0029,1020), the series header), by name, each with its list of item strings.
///
/// Each item keeps exactly the length recorded in the block: the text up to its first zero byte, then zero
/// bytes, so readers that take an item as a C string see only the text. Parsing never fails: a damaged or
/// truncated block gives the tags read before the damage, and an item that would reach the end of the block
/// stays empty.
class SiemensCSAHeader : public std::map<std::string, std::vector<std::string>>
{
public:
  /// Parses a block of the given length; the bytes are only read while the constructor runs.
  SiemensCSAHeader( const char* const csaData, const size_t csaLength );
};

/// Every tag in name order with its item count, then each item quoted in full with its length.
std::ostream& operator<<( std::ostream& stream, const SiemensCSAHeader& header );

} // namespace plix
