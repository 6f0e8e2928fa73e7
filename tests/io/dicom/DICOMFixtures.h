#pragma once

#include <io/image/VolumeFromFile.h>

#include <base/image/UniformVolume.h>
#include <base/numerics/FixedVector.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/dicom/DICOMTestFiles.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace plix
{
namespace Testing
{

/// A copy of a DICOM file changed by dcmodify (DCMTK's editor) with the given options, e.g. "-i" "(0028,0030)=1\2"
/// to insert or replace, "-e" "(0028,0030)" to erase, "-if" "(7fe0,0010)=pixels.raw" to insert a file's bytes.
/// Private elements that the dictionary lacks are given as hexadecimal bytes ("24\00") and stored as "UN".
inline void
MakeDicomFixture( const std::string& source, const std::string& target, const std::vector<std::string>& options )
{
  std::filesystem::copy_file( source, target, std::filesystem::copy_options::overwrite_existing );
  std::vector<std::string> argv = { "/usr/bin/dcmodify", "-nb" };
  argv.insert( argv.end(), options.begin(), options.end() );
  argv.push_back( target );
  const ChildResult result = RunChild( argv );
  ASSERT_EQ( 0, result.m_ExitCode ) << "dcmodify failed on " << target << ":\n" << result.m_StdErr;
}

/// Bytes as dcmodify takes them for elements of unknown value representation: "36\34\70\2a".
inline std::string
DicomHexBytes( const std::string& bytes )
{
  std::string hex;
  for ( const unsigned char byte : bytes )
    {
      char two[4];
      snprintf( two, sizeof( two ), "%02x", byte );
      hex += ( hex.empty() ? "" : "\\" ) + std::string( two );
    }
  return hex;
}

/// 16-bit values as the little-endian bytes of a pixel data file.
inline std::string
LittleEndianShorts( const std::vector<int>& values )
{
  std::string bytes;
  for ( const int value : values )
    {
      bytes += static_cast<char>( value & 0xff );
      bytes += static_cast<char>( ( value >> 8 ) & 0xff );
    }
  return bytes;
}

/// What pydicom, an independent DICOM reader, makes of a file: the pixel values after the modality lookup
/// (rescale slope and intercept), x fastest, then rows, then frames.
struct PydicomView
{
  int m_Frames = 0;
  int m_Rows = 0;
  int m_Columns = 0;
  /// numpy's kind of the values after the lookup: 'i', 'u' or 'f'.
  std::string m_Kind;
  std::vector<double> m_Values;
};

/// Takes pairs of a DICOM file and the file its values go to; prints each file's shape and kind in turn.
inline const char* const PydicomViewScript = R"PY(
import sys
import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_modality_lut
for path, dump in zip(sys.argv[1::2], sys.argv[2::2]):
    d = pydicom.dcmread(path)
    v = apply_modality_lut(d.pixel_array, d)
    if v.ndim == 2:
        v = v[np.newaxis]
    print('shape', *v.shape)
    print('kind', v.dtype.kind)
    np.asarray(v, dtype='<f8').ravel(order='C').tofile(dump)
)PY";

/// pydicom's view of several files, with one run of pydicom.
inline void
ViewManyWithPydicom( const std::vector<std::string>& paths, std::vector<PydicomView>& views )
{
  TemporaryDirectory scratch;
  std::vector<std::string> argv = { "/usr/bin/python3", "-c", PydicomViewScript };
  for ( size_t n = 0; n < paths.size(); ++n )
    argv.insert( argv.end(), { paths[n], scratch / ( std::to_string( n ) + ".f8" ) } );
  const ChildResult result = RunChild( argv );
  ASSERT_EQ( 0, result.m_ExitCode ) << "pydicom cannot read the files:\n" << result.m_StdErr;

  views.assign( paths.size(), PydicomView() );
  std::istringstream lines( result.m_StdOut );
  for ( size_t n = 0; n < paths.size(); ++n )
    {
      PydicomView& view = views[n];
      std::string key;
      lines >> key >> view.m_Frames >> view.m_Rows >> view.m_Columns >> key >> view.m_Kind;
      const std::string bytes = ReadFile( scratch / ( std::to_string( n ) + ".f8" ) );
      view.m_Values.resize( bytes.size() / sizeof( double ) );
      memcpy( view.m_Values.data(), bytes.data(), view.m_Values.size() * sizeof( double ) );
      ASSERT_EQ( static_cast<size_t>( view.m_Frames ) * view.m_Rows * view.m_Columns, view.m_Values.size() ) << paths[n];
      ASSERT_GT( view.m_Values.size(), 0u ) << paths[n];
    }
}

inline void
ViewWithPydicom( const std::string& path, PydicomView& view )
{
  std::vector<PydicomView> views;
  ASSERT_NO_FATAL_FAILURE( ViewManyWithPydicom( { path }, views ) );
  view = views[0];
}

/// Makes files from another with pydicom, for changes that dcmodify cannot make (pixel data of another width):
/// the arguments are the source, then pairs of a target and the name of its change.
inline const char* const PydicomFixtureScript = R"PY(
import sys
import numpy as np
import pydicom
for target, change in zip(sys.argv[2::2], sys.argv[3::2]):
    d = pydicom.dcmread(sys.argv[1])
    if change == 'slope':
        d.RescaleSlope = '2.5'
        d.RescaleIntercept = '-3'
    elif change in ('intercept', 'intercept12'):
        d.RescaleSlope = '1'
        d.RescaleIntercept = '0.5'
        if change == 'intercept12':
            d.BitsStored = 12
            d.HighBit = 11
            d.PixelRepresentation = 0
    elif change in ('ow8unsigned', 'ow8signed'):
        d.BitsAllocated = 8
        d.BitsStored = 8
        d.HighBit = 7
        d.PixelRepresentation = 1 if change == 'ow8signed' else 0
        pixels = (np.arange(d.Rows * d.Columns) * 37 % 256).astype(np.uint8)
        d.PixelData = pixels.tobytes()
        d['PixelData'].VR = 'OW'
    else:
        sys.exit('unknown change ' + change)
    d.save_as(target)
)PY";

/// Target path and change name, as the script above takes them.
typedef std::vector<std::pair<std::string, std::string>> PydicomFixtureList;

inline void
MakePydicomFixtures( const std::string& source, const PydicomFixtureList& fixtures )
{
  std::vector<std::string> argv = { "/usr/bin/python3", "-c", PydicomFixtureScript, source };
  for ( const auto& [target, change] : fixtures )
    argv.insert( argv.end(), { target, change } );
  const ChildResult result = RunChild( argv );
  ASSERT_EQ( 0, result.m_ExitCode ) << "pydicom could not write the fixtures:\n" << result.m_StdErr;
}

/// A synthetic image that pydicom writes over MR_small.dcm: its own pixel coding, stored values and geometry.
struct PydicomPixelFixture
{
  std::string m_Target;
  int m_BitsAllocated = 16;
  int m_BitsStored = 16;
  int m_PixelRepresentation = 0;
  /// Rescale Slope and Rescale Intercept as decimal strings; empty leaves the element out.
  std::string m_Slope;
  std::string m_Intercept;
  int m_Rows = 1;
  int m_Columns = 1;
  /// Stored values of one frame, x fastest.
  std::vector<long> m_Values;
  /// Image Position (Patient) with backslashes and Instance Number.
  std::string m_Position = "0\\0\\0";
  int m_Instance = 1;
};

inline const char* const PydicomPixelFixtureScript = R"PY(
import sys
import numpy as np
import pydicom
source, args = sys.argv[1], sys.argv[2:]
while args:
    target, allocated, stored, signed, slope, intercept, rows, columns, values, position, instance = args[:11]
    args = args[11:]
    d = pydicom.dcmread(source)
    d.BitsAllocated, d.BitsStored, d.HighBit = int(allocated), int(stored), int(stored) - 1
    d.PixelRepresentation = int(signed)
    d.Rows, d.Columns = int(rows), int(columns)
    d.ImageOrientationPatient = ['1', '0', '0', '0', '1', '0']
    d.ImagePositionPatient = position.split('\\')
    d.InstanceNumber = instance
    for keyword, value in (('RescaleSlope', slope), ('RescaleIntercept', intercept)):
        if value:
            setattr(d, keyword, value)
        elif keyword in d:
            delattr(d, keyword)
    dtype = ('int' if int(signed) else 'uint') + allocated
    d.PixelData = np.array([int(v) for v in values.split(',')], dtype=dtype).tobytes()
    d['PixelData'].VR = 'OW' if int(allocated) > 8 else 'OB'
    d.save_as(target)
)PY";

/// Writes the fixtures with one run of pydicom.
inline void
MakePydicomPixelFixtures( const std::vector<PydicomPixelFixture>& fixtures )
{
  std::vector<std::string> argv = { "/usr/bin/python3", "-c", PydicomPixelFixtureScript, PydicomData + "MR_small.dcm" };
  for ( const PydicomPixelFixture& f : fixtures )
    {
      std::string values;
      for ( const long value : f.m_Values )
        values += ( values.empty() ? "" : "," ) + std::to_string( value );
      argv.insert( argv.end(), { f.m_Target, std::to_string( f.m_BitsAllocated ), std::to_string( f.m_BitsStored ),
                                 std::to_string( f.m_PixelRepresentation ), f.m_Slope, f.m_Intercept, std::to_string( f.m_Rows ),
                                 std::to_string( f.m_Columns ), values, f.m_Position, std::to_string( f.m_Instance ) } );
    }
  const ChildResult result = RunChild( argv );
  ASSERT_EQ( 0, result.m_ExitCode ) << "pydicom could not write the fixtures:\n" << result.m_StdErr;
}

/// ReadDICOM with what it prints on the error console.
inline UniformVolume::SmartPtr
ReadDicomCapturing( const std::string& path, std::string& errors )
{
  StreamCapture capture( std::cerr );
  const UniformVolume::SmartPtr volume = VolumeFromFile::ReadDICOM( path );
  errors = capture.GetText();
  return volume;
}

/// Expects each coordinate of a 3-vector within tolerance of the expected one, naming the quantity and axis.
inline void
ExpectNear( const FixedVector<3, double>& expected, const FixedVector<3, double>& actual, const double tolerance, const std::string& what )
{
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( expected[axis], actual[axis], tolerance ) << what << " axis " << axis;
}

} // namespace Testing
} // namespace plix
