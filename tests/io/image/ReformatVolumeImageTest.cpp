#include <base/filter/ReformatVolume.h>

#include <base/xform/AffineXform.h>

#include <io/image/VolumeIO.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/image/NibabelOracle.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::ReformatVolume;
using plix::TypedArray;
using plix::UniformVolume;
namespace Interpolators = plix::Interpolators;

/// The ch2 brain template of mricron-data averaged down to a third of its resolution (3 mm voxels, 61 x 73 x 61):
/// a real head, small enough for the sanitizer build. Its own element type is unsigned 8-bit.
UniformVolume::SmartPtr
ReadTemplate( const std::optional<plix::ScalarDataType> type = std::nullopt )
{
  const UniformVolume::SmartPtr full = plix::VolumeIO::ReadOriented( plix::Testing::MricronTemplates + "ch2.nii.gz" );
  const UniformVolume::SmartPtr image( full->GetDownsampledAndAveraged( 3 ) );
  if ( type )
    image->SetData( image->GetData()->Convert( *type ) );
  return image;
}

UniformVolume::SmartPtr
Reformat( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating, const AffineXform::SmartConstPtr& xform,
          const Interpolators::InterpolationEnum interpolation )
{
  ReformatVolume reformat;
  reformat.SetInterpolation( interpolation );
  reformat.SetReferenceVolume( reference );
  reformat.SetFloatingVolume( floating );
  reformat.SetAffineXform( xform );
  return reformat.PlainReformat();
}

/// A rotation about a grid point of the volume, then a translation.
AffineXform::SmartPtr
RotationAboutGridPoint( const UniformVolume& volume, const long long i, const long long j, const long long k, const double ( &angles )[3],
                        const double ( &translation )[3] )
{
  AffineXform::SmartPtr xform( new AffineXform );
  xform->SetCenter( volume.GetGridLocation( i, j, k ) );
  xform->SetAngles( angles );
  xform->SetXlate( translation[0], translation[1], translation[2] );
  return xform;
}

/// Linear interpolation of a volume's data (x fastest, float64) through an affine map of grid indices, by scipy:
/// output index r reads input index m r + b, NaN outside.
inline const char* const ScipyAffineScript = R"PY(
import sys
import numpy as np
from scipy import ndimage

dims = [int(v) for v in sys.argv[2:5]]
m = np.array([float(v) for v in sys.argv[5:14]]).reshape(3, 3)
b = np.array([float(v) for v in sys.argv[14:17]])
data = np.fromfile(sys.argv[1], '<f8').reshape(dims, order='F')
out = ndimage.affine_transform(data, m, offset=b, order=1, mode='constant', cval=np.nan, prefilter=False)
out.astype('<f8').ravel(order='F').tofile(sys.argv[17])
)PY";

std::string
Exact( const double value )
{
  char text[64];
  snprintf( text, sizeof( text ), "%.17g", value );
  return text;
}

/// The reformatting of a volume onto its own grid through an affine transformation, computed by scipy.
std::vector<double>
ReformatWithScipy( const UniformVolume& volume, const AffineXform& xform )
{
  plix::Testing::TemporaryDirectory scratch;
  const std::string input = scratch / "input.f8", output = scratch / "output.f8";
  std::vector<double> values( volume.GetNumberOfPixels() );
  for ( size_t n = 0; n < values.size(); ++n )
    values[n] = volume.GetData()->ValueAt( n );
  plix::Testing::WriteFile( input, std::string( reinterpret_cast<const char*>( values.data() ), values.size() * sizeof( double ) ) );

  // The transformation in grid indices: grid point r of the volume reads the grid index m r + b.
  const auto index = [&]( const long long i, const long long j, const long long k ) {
    const plix::FixedVector<3, double> location = xform.Apply( volume.GetGridLocation( i, j, k ) );
    plix::FixedVector<3, double> result;
    for ( int axis = 0; axis < 3; ++axis )
      result[axis] = ( location[axis] - volume.m_Offset[axis] ) / volume.m_Delta[axis];
    return result;
  };
  const plix::FixedVector<3, double> b = index( 0, 0, 0 );
  const plix::FixedVector<3, double> columns[3] = { index( 1, 0, 0 ) - b, index( 0, 1, 0 ) - b, index( 0, 0, 1 ) - b };

  std::vector<std::string> argv = { "/usr/bin/python3", "-c", ScipyAffineScript, input };
  for ( int axis = 0; axis < 3; ++axis )
    argv.push_back( std::to_string( volume.GetDims()[axis] ) );
  for ( int row = 0; row < 3; ++row )
    for ( int column = 0; column < 3; ++column )
      argv.push_back( Exact( columns[column][row] ) );
  for ( int axis = 0; axis < 3; ++axis )
    argv.push_back( Exact( b[axis] ) );
  argv.push_back( output );

  const plix::Testing::ChildResult result = plix::Testing::RunChild( argv );
  EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  const std::string bytes = plix::Testing::ReadFile( output );
  std::vector<double> reformatted( bytes.size() / sizeof( double ) );
  memcpy( reformatted.data(), bytes.data(), reformatted.size() * sizeof( double ) );
  return reformatted;
}

/// The result holds single-precision values of at most a few hundred.
constexpr double FloatResultTolerance = 1e-4;

/// Rotation about all three axes, anisotropic scale and a translation by fractions of a voxel.
AffineXform::SmartPtr
GeneralAffineAboutGridPoint( const UniformVolume& volume )
{
  const AffineXform::SmartPtr xform = RotationAboutGridPoint( volume, 30, 36, 30, { 4, -3, 6 }, { 2.2, -1.3, 0.7 } );
  xform->SetScales( 1.04, 0.97, 1.02 );
  return xform;
}

} // namespace

TEST( ReformatVolumeImageTest, LinearReformatOfTheTemplateAgreesWithAnIndependentImplementation )
{
  const UniformVolume::SmartPtr image = ReadTemplate( plix::TYPE_FLOAT );
  const AffineXform::SmartPtr xform = GeneralAffineAboutGridPoint( *image );
  const UniformVolume::SmartPtr moved = Reformat( image, image, xform, Interpolators::LINEAR );
  const std::vector<double> expected = ReformatWithScipy( *image, *xform );
  ASSERT_EQ( image->GetNumberOfPixels(), expected.size() );

  size_t compared = 0;
  for ( size_t n = 0; n < expected.size(); ++n )
    {
      double value;
      if ( moved->GetData()->Get( value, n ) && !std::isnan( expected[n] ) )
        {
          ASSERT_NEAR( expected[n], value, FloatResultTolerance ) << n;
          ++compared;
        }
    }
  EXPECT_GT( compared, image->GetNumberOfPixels() / 3 );
}

TEST( ReformatVolumeImageTest, NearestNeighbourThroughAQuarterTurnAndBackReproducesTheTemplate )
{
  const UniformVolume::SmartPtr image = ReadTemplate();
  ASSERT_EQ( plix::TYPE_BYTE, image->GetData()->GetType() );
  ASSERT_EQ( 3, image->m_Delta[0] );
  ASSERT_EQ( 3, image->m_Delta[1] );
  ASSERT_EQ( 3, image->m_Delta[2] );

  // A quarter turn about a grid point and a translation by whole voxels map grid points onto grid points.
  const AffineXform::SmartPtr xform = RotationAboutGridPoint( *image, 30, 36, 30, { 0, 0, 90 }, { 3, -6, 9 } );
  const UniformVolume::SmartPtr turned = Reformat( image, image, xform, Interpolators::NEAREST_NEIGHBOR );
  const UniformVolume::SmartPtr back = Reformat( image, turned, xform->GetInverse(), Interpolators::NEAREST_NEIGHBOR );
  EXPECT_EQ( image->GetData()->GetType(), back->GetData()->GetType() );

  const TypedArray& original = *image->GetData();
  size_t compared = 0, changed = 0;
  for ( size_t n = 0; n < image->GetNumberOfPixels(); ++n )
    {
      double value, turnedValue;
      if ( turned->GetData()->Get( turnedValue, n ) && turnedValue != original.ValueAt( n ) )
        ++changed;
      if ( back->GetData()->Get( value, n ) )
        {
          ASSERT_EQ( original.ValueAt( n ), value ) << n;
          ++compared;
        }
    }
  EXPECT_GT( compared, image->GetNumberOfPixels() / 3 );
  EXPECT_GT( changed, image->GetNumberOfPixels() / 10 );
}

TEST( ReformatVolumeImageTest, LinearInterpolationThroughAGeneralAffineAndBackStaysCloseToTheTemplate )
{
  const UniformVolume::SmartPtr image = ReadTemplate( plix::TYPE_FLOAT );
  const AffineXform::SmartPtr xform = GeneralAffineAboutGridPoint( *image );
  const UniformVolume::SmartPtr moved = Reformat( image, image, xform, Interpolators::LINEAR );
  const UniformVolume::SmartPtr back = Reformat( image, moved, xform->GetInverse(), Interpolators::LINEAR );
  EXPECT_EQ( plix::TYPE_FLOAT, back->GetData()->GetType() );

  // Two linear interpolations smooth the template, so the round trip does not return it exactly; one that went
  // astray by a voxel or more would differ about as much as a shift by one voxel along x, over the same voxels.
  const TypedArray& original = *image->GetData();
  const long long dimsX = image->GetDims()[0];
  double sumBack = 0, sumMoved = 0, sumShift = 0;
  size_t count = 0;
  for ( size_t n = 0; n + 1 < image->GetNumberOfPixels(); ++n )
    {
      double value, movedValue;
      if ( static_cast<long long>( n % dimsX ) == dimsX - 1 || !back->GetData()->Get( value, n )
           || !moved->GetData()->Get( movedValue, n ) )
        continue;
      sumBack += std::pow( value - original.ValueAt( n ), 2 );
      sumMoved += std::pow( movedValue - original.ValueAt( n ), 2 );
      sumShift += std::pow( original.ValueAt( n + 1 ) - original.ValueAt( n ), 2 );
      ++count;
    }
  ASSERT_GT( count, image->GetNumberOfPixels() / 3 );
  const double rmsBack = std::sqrt( sumBack / count ), rmsMoved = std::sqrt( sumMoved / count ), rmsShift = std::sqrt( sumShift / count );
  EXPECT_GT( rmsMoved, rmsShift );
  EXPECT_LT( rmsBack, 0.5 * rmsShift );
}
