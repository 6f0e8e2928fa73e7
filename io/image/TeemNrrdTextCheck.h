#pragma once

#include <cstddef>
#include <string>

namespace plix
{

/// Whether the text of a NRRD header and the paths Teem builds from it are short enough to hand to Teem at all.
///
/// Teem formats a header line it cannot parse, the header's path and the paths of its data files into error
/// messages of a fixed 1025-byte buffer (AIR_STRLEN_HUGE) without checking their length: with its own words
/// around them, a header line from about 945 characters on, a data-file path from about 950 and a header path
/// from about 995 end the process in the C library's overflow check. It also prints the numbers of data-file name
/// patterns into a buffer sized for the pattern, so a field width or a second conversion overruns it or reads
/// arguments that were never passed, and it walks every number of a pattern's range before it opens any file, so
/// that a range up to the largest int never ends. Teem cannot be changed, so nothing of that kind may reach it: the
/// limits below lie well under the overflow and far beyond the lines of numbers that NRRD writers produce (the
/// longest, the space directions of a four-dimensional space at full precision, stays under 450 characters), and a
/// pattern that names more than one data file is refused, as such data are not read. Comments, key/value pairs and
/// the field lines that always parse are never formatted into messages and may be of any length: free text
/// (content, to which Teem's own tools append every operation, and sample units) and the quoted strings of labels,
/// units and space units when there is one per axis (and no units on an axis with a space direction).
class TeemNrrdTextCheck
{
public:
  /// Longest header field line that is handed to Teem when Teem may format it into a message.
  static constexpr size_t MaxLineLength = 512;

  /// Longest path of the header or of a data file, as Teem builds it, that is handed to Teem.
  static constexpr size_t MaxPathLength = 768;

  /// Checks the file at the path that Teem is going to open; false after one "ERROR: " line naming the file.
  /// A file that cannot be opened passes, for Teem to report with the path, which has been checked.
  static bool Check( const std::string& path );

  /// Whether a NRRD file may be handed to Teem for writing: a path longer than Teem can put into a message is
  /// opened here first, so that a place that cannot be written is reported here and not by Teem; false after one
  /// "ERROR: " line naming the file. Long paths that can be written are written.
  static bool CheckOutput( const std::string& path );
};

} // namespace plix
