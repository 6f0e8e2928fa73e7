#pragma once

#include <base/filter/Interpolators.h>
#include <base/filter/UniformVolumeInterpolator.h>
#include <base/image/UniformVolume.h>
#include <base/xform/Xform.h>
#include <io/image/VolumeIO.h>

#include <tests/common/ChildProcess.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// A multi-channel registration problem on a real brain, made independently of plix: the reference channels are
/// ch2bet of mricron-data averaged down to blocks of the given voxel size (r1) and a non-monotonic map of it,
/// r2 = (r1 - 60)^2 / 30; the floating channels are both sampled at y + w(y) with scipy, so that f(y) = r(y + w(y)).
/// Every image gets noise of its own. w is a smooth bump of at most 3.9 mm that vanishes at the border, plus a shift
/// of about 2 mm. The files: r1.nii, r2.nii, f1.nii, f2.nii, mask.nii (voxels where the noise-free r1 is above 0)
/// and in.arch (the archive of an identity affine registration).
///
/// With a cube size, every image covers only the central cube of that many voxels per side, all of it brain; the
/// floating channels are still sampled from the whole brain, so that what the shift brings in at the border is brain
/// as well.
struct ChanbendBrainScenario
{
  /// The shift and the direction of the bump, in mm.
  static constexpr double Shift[3] = { 1.2, 1.2, -1.0 };
  static constexpr double Bump[3] = { 3.0, -2.0, 1.5 };

  /// w at a location relative to the floating image's first voxel, for a field of view of the given extent (mm).
  static UniformVolume::CoordinateVectorType Displacement( const UniformVolume::CoordinateVectorType& y,
                                                           const UniformVolume::CoordinateVectorType& extent )
  {
    double b = 1;
    for ( int axis = 0; axis < 3; ++axis )
      {
        const double s = std::sin( M_PI * y[axis] / extent[axis] );
        b *= s * s;
      }
    UniformVolume::CoordinateVectorType w;
    for ( int axis = 0; axis < 3; ++axis )
      w[axis] = Shift[axis] + Bump[axis] * b;
    return w;
  }

  /// Writes the files into the directory; false when python could not make them. A cube size of 0 keeps the whole
  /// brain.
  static bool Make( const std::string& directory, const int voxelSize, std::string& error, const int cubeSize = 0 )
  {
    const char* const script = R"PY(
import sys
import numpy as np
import nibabel as nib
from scipy.ndimage import map_coordinates

out, f, cube = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
shift = np.array([float(v) for v in sys.argv[4:7]])
bump = np.array([float(v) for v in sys.argv[7:10]])

src = nib.load('/usr/share/mricron/templates/ch2bet.nii.gz').get_fdata()
dims = [s // f for s in src.shape]
brain1 = src[:dims[0] * f, :dims[1] * f, :dims[2] * f].reshape(dims[0], f, dims[1], f, dims[2], f).mean(axis=(1, 3, 5))
brain2 = (brain1 - 60) ** 2 / 30
corner = [(n - cube) // 2 if cube else 0 for n in brain1.shape]
size = [cube if cube else n for n in brain1.shape]
r1, r2 = (v[corner[0]:corner[0] + size[0], corner[1]:corner[1] + size[1], corner[2]:corner[2] + size[2]] for v in (brain1, brain2))

y = np.indices(r1.shape).astype(float) * f
extent = [(n - 1) * f for n in r1.shape]
b = np.ones(r1.shape)
for axis in range(3):
    b *= np.sin(np.pi * y[axis] / extent[axis]) ** 2
source = np.array([corner[axis] + (y[axis] + shift[axis] + bump[axis] * b) / f for axis in range(3)])
f1 = map_coordinates(brain1, source, order=3, mode='nearest')
f2 = map_coordinates(brain2, source, order=3, mode='nearest')

rng = np.random.default_rng(20261217)
affine = np.diag([f, f, f, 1.0])
for name, data in (('r1', r1), ('r2', r2), ('f1', f1), ('f2', f2)):
    noisy = data + rng.normal(0, 0.5, data.shape)
    nib.save(nib.Nifti1Image(noisy.astype(np.float32), affine), out + '/' + name + '.nii')
nib.save(nib.Nifti1Image((r1 > 0).astype(np.uint8), affine), out + '/mask.nii')

with open(out + '/in.arch', 'w') as archive:
    archive.write('! TYPEDSTREAM 2.4\n\nregistration {\n\treference_channel_count 2\n')
    for name in ('r1', 'r2'):
        archive.write('\treference_channel "%s/%s.nii"\n' % (out, name))
    archive.write('\tfloating_channel_count 2\n')
    for name in ('f1', 'f2'):
        archive.write('\tfloating_channel "%s/%s.nii"\n' % (out, name))
    archive.write('\taffine_xform {\n\t\txlate 0 0 0\n\t}\n}\n')
)PY";
    std::vector<std::string> argv
        = { "/usr/bin/python3", "-c", script, directory, std::to_string( voxelSize ), std::to_string( cubeSize ) };
    for ( const double v : Shift )
      argv.push_back( std::to_string( v ) );
    for ( const double v : Bump )
      argv.push_back( std::to_string( v ) );
    const ChildResult result = RunChild( argv );
    error = result.m_StdErr;
    return result.m_ExitCode == 0;
  }

  /// The mean of |T(p) + w(T(p)) - p| over the mask's voxels at least two voxels from the border (mm); T is the
  /// identity when null.
  static double MeanResidual( const std::string& directory, const Xform* warp )
  {
    const UniformVolume::SmartPtr mask = VolumeIO::ReadOriented( directory + "/mask.nii" );
    const UniformVolume::SmartPtr floating = VolumeIO::ReadOriented( directory + "/f1.nii" );
    const UniformVolume::CoordinateVectorType extent = floating->m_Size;

    double sum = 0;
    size_t count = 0;
    const auto& dims = mask->GetDims();
    for ( long long k = 2; k < dims[2] - 2; ++k )
      for ( long long j = 2; j < dims[1] - 2; ++j )
        for ( long long i = 2; i < dims[0] - 2; ++i )
          {
            if ( mask->GetDataAt( i, j, k ) <= 0 )
              continue;
            const UniformVolume::CoordinateVectorType p = mask->GetGridLocation( i, j, k );
            const UniformVolume::CoordinateVectorType q = warp ? warp->Apply( p ) : p;
            const UniformVolume::CoordinateVectorType residual = q + Displacement( q - floating->m_Offset, extent ) - p;
            sum += std::sqrt( residual[0] * residual[0] + residual[1] * residual[1] + residual[2] * residual[2] );
            ++count;
          }
    if ( !count )
      throw std::runtime_error( "empty brain mask" );
    return sum / count;
  }

  /// Normalised mutual information, from 32 x 32 bins over each image's range, of r1 and f1 sampled at T(p) with
  /// linear interpolation, over the reference voxels whose T(p) lies in f1; T is the identity when null.
  static double NormalisedMutualInformation( const std::string& directory, const Xform* warp )
  {
    const UniformVolume::SmartPtr reference = VolumeIO::ReadOriented( directory + "/r1.nii" );
    const UniformVolume::SmartPtr floating = VolumeIO::ReadOriented( directory + "/f1.nii" );
    const UniformVolumeInterpolator<Interpolators::Linear> interpolator( *floating );

    std::vector<double> a, b;
    for ( size_t offset = 0; offset < reference->GetNumberOfPixels(); ++offset )
      {
        const UniformVolume::CoordinateVectorType p = reference->GetGridLocation( offset );
        double value;
        if ( interpolator.GetDataAt( warp ? warp->Apply( p ) : p, value ) )
          {
            a.push_back( reference->GetDataAt( offset ) );
            b.push_back( value );
          }
      }

    constexpr int bins = 32;
    const auto binOf = []( const std::vector<double>& values ) {
      double lower = values[0], upper = values[0];
      for ( const double v : values )
        {
          lower = std::min( lower, v );
          upper = std::max( upper, v );
        }
      std::vector<int> result;
      for ( const double v : values )
        result.push_back( std::min( bins - 1, static_cast<int>( bins * ( v - lower ) / ( upper - lower ) ) ) );
      return result;
    };
    const std::vector<int> binA = binOf( a ), binB = binOf( b );
    std::vector<double> joint( bins * bins, 0 ), marginalA( bins, 0 ), marginalB( bins, 0 );
    for ( size_t n = 0; n < binA.size(); ++n )
      {
        joint[binA[n] * bins + binB[n]] += 1;
        marginalA[binA[n]] += 1;
        marginalB[binB[n]] += 1;
      }
    const auto entropy = [&]( const std::vector<double>& counts ) {
      double h = 0;
      for ( const double c : counts )
        if ( c > 0 )
          h -= c / binA.size() * std::log( c / binA.size() );
      return h;
    };
    return ( entropy( marginalA ) + entropy( marginalB ) ) / entropy( joint );
  }
};

} // namespace Testing
} // namespace plix
