#pragma once

#include <string>

namespace plix
{
namespace Testing
{

/// DICOM test files of Debian packages: pydicom's own test files and nibabel's DICOM and CSA test data.
inline const std::string PydicomData = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
inline const std::string NibabelDicomData = "/usr/lib/python3/dist-packages/nibabel/nicom/tests/data/";

} // namespace Testing
} // namespace plix
