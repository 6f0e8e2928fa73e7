#pragma once

#include <base/numerics/Matrix4x4.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// Test images of Debian packages: nibabel's own test data and the brain templates and atlases of mricron-data.
inline const std::string NibabelData = "/usr/lib/python3/dist-packages/nibabel/tests/data/";
inline const std::string MricronTemplates = "/usr/share/mricron/templates/";

/// The quaternion arithmetic of the header conversions is single precision.
inline constexpr double QuaternionTolerance = 1e-5;

/// A quaternion whose real part lies at single-precision rounding level (1 - b^2 - c^2 - d^2 near 0): nibabel's
/// double arithmetic turns that rounding into off-diagonal entries of up to 1.4e-4, of either sign, that single
/// precision sets to 0.
inline constexpr double IllConditionedQuaternionTolerance = 3e-4;

/// What nibabel, an independent NIfTI reader, sees in an image file.
struct NibabelView
{
  long long m_Dims[3] = { 0, 0, 0 };
  /// Element type of the stored (unscaled) data, by numpy's name.
  std::string m_DataType;
  int m_QformCode = 0;
  int m_SformCode = 0;
  int m_IntentCode = 0;
  int m_XyztUnits = 0;
  int m_DimInfo = 0;
  int m_SliceCode = 0;
  double m_Pixdim[4] = { 0, 0, 0, 0 };
  /// The qform and sform as nibabel computes them, in nibabel's column-vector convention.
  double m_Qform[4][4] = {};
  double m_Sform[4][4] = {};
  /// Digest of the unscaled data of the first 3-D volume in its own type, little-endian, x fastest.
  std::string m_DataHash;
  std::string m_Description;
  /// The unscaled data of the first 3-D volume, x fastest, when asked for.
  std::vector<double> m_Data;

  /// The matrix as an index-to-physical matrix of the library (points as row vectors).
  static Matrix4x4<double> Transposed( const double m[4][4] )
  {
    Matrix4x4<double> result;
    for ( int i = 0; i < 4; ++i )
      for ( int j = 0; j < 4; ++j )
        result[i][j] = m[j][i];
    return result;
  }
};

inline const char* const NibabelScript = R"PY(
import hashlib, sys
import numpy as np
import nibabel as nib

img = nib.load(sys.argv[1])
h = img.header
data = np.asanyarray(img.dataobj.get_unscaled())
while data.ndim > 3:
    data = data[..., 0]
while data.ndim < 3:
    data = data[..., np.newaxis]
dtype = h.get_data_dtype().newbyteorder('=')
print('dims', *data.shape)
print('dtype', dtype.name)
for key in ('qform_code', 'sform_code', 'intent_code', 'xyzt_units', 'dim_info', 'slice_code'):
    print(key, int(h[key]))
print('pixdim', *[repr(float(x)) for x in h['pixdim'][:4]])
print('qform', *[repr(float(x)) for x in h.get_qform().ravel()])
print('sform', *[repr(float(x)) for x in h.get_sform().ravel()])
little = np.asarray(data, dtype=dtype.newbyteorder('<'))
print('hash', hashlib.sha256(little.tobytes(order='F')).hexdigest())
print('descrip', h['descrip'].item().decode('latin-1'))
if len(sys.argv) > 2:
    data.astype('<f8').ravel(order='F').tofile(sys.argv[2])
)PY";

/// Runs nibabel on a file; with withData the voxel values come along. Fails the calling test (through
/// ASSERT in the caller's ASSERT_NO_FATAL_FAILURE) when nibabel cannot read it.
inline void
ViewWithNibabel( const std::string& path, NibabelView& view, const bool withData = false )
{
  TemporaryDirectory scratch;
  const std::string dump = scratch / "data.f8";
  std::vector<std::string> argv = { "/usr/bin/python3", "-c", NibabelScript, path };
  if ( withData )
    argv.push_back( dump );

  const ChildResult result = RunChild( argv );
  ASSERT_EQ( 0, result.m_ExitCode ) << "nibabel cannot read " << path << ":\n" << result.m_StdErr;

  std::istringstream lines( result.m_StdOut );
  std::string line;
  while ( std::getline( lines, line ) )
    {
      std::istringstream fields( line );
      std::string key;
      fields >> key;
      if ( key == "dims" )
        fields >> view.m_Dims[0] >> view.m_Dims[1] >> view.m_Dims[2];
      else if ( key == "dtype" )
        fields >> view.m_DataType;
      else if ( key == "qform_code" )
        fields >> view.m_QformCode;
      else if ( key == "sform_code" )
        fields >> view.m_SformCode;
      else if ( key == "intent_code" )
        fields >> view.m_IntentCode;
      else if ( key == "xyzt_units" )
        fields >> view.m_XyztUnits;
      else if ( key == "dim_info" )
        fields >> view.m_DimInfo;
      else if ( key == "slice_code" )
        fields >> view.m_SliceCode;
      else if ( key == "pixdim" )
        for ( double& p : view.m_Pixdim )
          fields >> p;
      else if ( key == "qform" || key == "sform" )
        {
          double( *matrix )[4] = ( key == "qform" ) ? view.m_Qform : view.m_Sform;
          for ( int n = 0; n < 16; ++n )
            fields >> matrix[n / 4][n % 4];
        }
      else if ( key == "hash" )
        fields >> view.m_DataHash;
      else if ( key == "descrip" )
        view.m_Description = line.size() > 8 ? line.substr( 8 ) : std::string();
    }
  ASSERT_FALSE( view.m_DataHash.empty() ) << "nibabel printed no data digest for " << path << ":\n" << result.m_StdOut;

  if ( withData )
    {
      const std::string bytes = ReadFile( dump );
      view.m_Data.resize( bytes.size() / sizeof( double ) );
      memcpy( view.m_Data.data(), bytes.data(), view.m_Data.size() * sizeof( double ) );
      ASSERT_EQ( static_cast<size_t>( view.m_Dims[0] * view.m_Dims[1] * view.m_Dims[2] ), view.m_Data.size() );
    }
}

} // namespace Testing
} // namespace plix
