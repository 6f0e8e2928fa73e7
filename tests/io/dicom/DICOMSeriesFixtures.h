#pragma once

#include <io/dicom/ImageFileDICOM.h>
#include <io/dicom/ImageStackDICOM.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/dicom/DICOMTestFiles.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// pydicom's five GE CT slices (16 x 16 pixels, acquisition numbers 1, 1, 1, 2, 2) in instance order, the four
/// uneven CT slices, and seven Philips MR slices of different orientations.
inline const std::string SeriesCT5N = PydicomData + "dicomdirtests/98892001/CT5N/";
inline const std::vector<std::string> SeriesCT5NFiles = { "2062", "2392", "2693", "3023", "3353" };
inline const std::string SeriesCT2 = PydicomData + "dicomdirtests/77654033/CT2/";
inline const std::vector<std::string> SeriesCT2Files = { "17106", "17136", "17166", "17196" };
inline const std::string SeriesMR700 = PydicomData + "dicomdirtests/98892003/MR700/";
inline const std::vector<std::string> SeriesMR700Files = { "4467", "4528", "4558", "4588", "4618", "4648", "4678" };

/// A gzip-compressed test file of nibabel's, decompressed into the directory under its name without ".gz".
inline std::string
GunzipNibabelFile( const std::string& name, const TemporaryDirectory& directory )
{
  const std::string compressed = directory / name;
  std::filesystem::copy_file( NibabelDicomData + name, compressed );
  const ChildResult result = RunChild( { "/bin/gzip", "-d", compressed } );
  EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  return compressed.substr( 0, compressed.size() - 3 );
}

/// Copies of DICOM files made by pydicom with elements set or removed. Each change is a tag "ggggeeee", a value
/// representation and a value; several values are separated by backslashes; "OB" takes hexadecimal bytes, and
/// the representation "DEL" removes the element.
struct PydicomEdit
{
  std::string m_Source;
  std::string m_Target;
  std::vector<std::vector<std::string>> m_Changes;
};

inline const char* const PydicomEditScript = R"PY(
import sys
import pydicom
from pydicom.tag import Tag
args = sys.argv[1:]
while args:
    source, target, count = args[0], args[1], int(args[2])
    changes = [args[3 + 3 * n: 6 + 3 * n] for n in range(count)]
    args = args[3 + 3 * count:]
    d = pydicom.dcmread(source)
    for tag, vr, value in changes:
        tag = Tag(int(tag, 16))
        if vr == 'DEL':
            if tag in d:
                del d[tag]
            continue
        if vr in ('OB', 'UN'):
            value = bytes.fromhex(value)
        elif vr in ('US', 'SS', 'UL', 'SL'):
            value = [int(v) for v in value.split('\\')]
        elif vr in ('FD', 'FL'):
            value = [float(v) for v in value.split('\\')]
        elif '\\' in value:
            value = value.split('\\')
        if isinstance(value, list) and len(value) == 1:
            value = value[0]
        d.add_new(tag, vr, value)
    d.save_as(target, write_like_original=True)
)PY";

inline void
MakePydicomEdits( const std::vector<PydicomEdit>& edits )
{
  std::vector<std::string> argv = { "/usr/bin/python3", "-c", PydicomEditScript };
  for ( const PydicomEdit& edit : edits )
    {
      argv.insert( argv.end(), { edit.m_Source, edit.m_Target, std::to_string( edit.m_Changes.size() ) } );
      for ( const auto& change : edit.m_Changes )
        argv.insert( argv.end(), change.begin(), change.end() );
    }
  const ChildResult result = RunChild( argv );
  ASSERT_EQ( 0, result.m_ExitCode ) << "pydicom could not write the fixtures:\n" << result.m_StdErr;
}

/// What a caller of the stacker does: every file goes to the first stack it matches, or starts a new one.
inline std::vector<ImageStackDICOM>
StackDicomFiles( const std::vector<std::string>& paths, const double tolerance, const bool disableCheckOrientation = false,
                 const bool ignoreAcquisitionNumber = false )
{
  std::vector<ImageStackDICOM> stacks;
  for ( const std::string& path : paths )
    {
      const ImageFileDICOM::SmartConstPtr file( new ImageFileDICOM( path ) );
      bool added = false;
      for ( ImageStackDICOM& stack : stacks )
        if ( stack.Match( *file, tolerance, disableCheckOrientation, ignoreAcquisitionNumber ) )
          {
            stack.AddImageFile( file );
            added = true;
            break;
          }
      if ( !added )
        {
          stacks.emplace_back( tolerance );
          stacks.back().AddImageFile( file );
        }
    }
  return stacks;
}

/// The paths of names in a directory.
inline std::vector<std::string>
DicomPaths( const std::string& directory, const std::vector<std::string>& names )
{
  std::vector<std::string> paths;
  for ( const std::string& name : names )
    paths.push_back( directory + name );
  return paths;
}

} // namespace Testing
} // namespace plix
