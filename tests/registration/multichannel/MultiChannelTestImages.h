#pragma once

#include <registration/multichannel/AffineMultiChannelRegistrationFunctional.h>
#include <registration/multichannel/SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional.h>
#include <registration/multichannel/SplineWarpMultiChannelRegistrationFunctional.h>

#include <base/image/UniformVolume.h>
#include <base/numerics/TypedArray.h>
#include <io/image/VolumeIO.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/TestVectors.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

namespace plix
{
namespace Testing
{

/// Two smooth, unlike contrasts of one synthetic subject, as functions of the physical location (mm): a bright
/// ellipsoid on a gradient, and a pattern of waves that is dark where the first is bright. Together they pin down a
/// transformation in every direction, while either alone would leave some directions weak.
inline double
MultiChannelContrast( const int channel, const Vec3& p )
{
  const double ex = ( p[0] - 11.5 ) / 7, ey = ( p[1] - 12 ) / 5.5, ez = ( p[2] - 11 ) / 6.5;
  const double blob = std::exp( -( ex * ex + ey * ey + ez * ez ) );
  if ( channel == 0 )
    return 20 + 60 * blob + 0.8 * p[0] + 0.4 * p[2];
  return 50 + 20 * std::sin( 0.45 * p[0] + 0.2 * p[2] ) * std::cos( 0.35 * p[1] ) - 30 * blob + 0.5 * p[1];
}

/// A float volume of unit spacing whose voxel at grid index (i, j, k) holds the channel's contrast at the location
/// mapped(i, j, k) (by default the grid location itself), plus, with a seed, uniform noise in [-noise, noise] drawn
/// per voxel.
inline UniformVolume::SmartPtr
MakeMultiChannelImage( const int channel, const long long size, const std::function<Vec3( const Vec3& )>& mapped = nullptr,
                       const double noise = 0, const unsigned int seed = 0 )
{
  std::mt19937 random( seed );
  std::uniform_real_distribution<double> uniform( -noise, noise );
  return MakeFilledVolume( Dims( size, size, size ), V( 1, 1, 1 ), V( 0, 0, 0 ), TYPE_FLOAT, [&]( long long i, long long j, long long k ) {
    const Vec3 p = V( i, j, k );
    return MultiChannelContrast( channel, mapped ? mapped( p ) : p ) + ( noise > 0 ? uniform( random ) : 0.0 );
  } );
}

/// MakeMultiChannelImage written to an image file, in the standard orientation, for tests that read channels from files.
inline void
WriteMultiChannelImage( const std::string& path, const int channel, const long long size,
                        const std::function<Vec3( const Vec3& )>& mapped = nullptr )
{
  const UniformVolume::SmartPtr image = MakeMultiChannelImage( channel, size, mapped );
  image->SetMetaInfo( "SPACE", "RAS" );
  image->SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );
  VolumeIO::Write( *image, path );
}

} // namespace Testing
} // namespace plix
