#pragma once

namespace plix
{

/// Texts every program reports about the toolkit itself unless its body sets its own: in the manual page, the
/// XML self-description and (the version) "--version". The version comes from the build (the CMake project
/// version) and is not repeated here.
namespace ProgramInformation
{

inline constexpr char Contributor[] = "The plix developers";

inline constexpr char License[] = "No licence has been declared for plix yet.";

inline constexpr char Acknowledgements[] = "plix builds on zlib, bzip2, Mini-XML, DCMTK, NrrdIO (Teem), nifti1_io and ALGLIB.";

inline constexpr char DocumentationURL[] = "README.md and CONTRIBUTING.md in the plix source tree";

inline constexpr char BugReportURL[] = "the plix issue tracker";

} // namespace ProgramInformation

} // namespace plix
