#pragma once

#include <base/image/UniformVolume.h>

#include <io/image/VolumeIO.h>

#include <tests/io/image/NibabelOracle.h>

#include <cstddef>
#include <vector>

namespace plix
{
namespace Testing
{

/// The skull-stripped ch2 brain of mricron-data averaged down to half its resolution (2 mm voxels, 91 x 109 x 91):
/// a real head small enough for the test suite. Background voxels are exactly 0.
inline UniformVolume::SmartPtr
ReadBrainAt2mm()
{
  const UniformVolume::SmartPtr full = VolumeIO::ReadOriented( MricronTemplates + "ch2bet.nii.gz" );
  return UniformVolume::SmartPtr( full->GetDownsampledAndAveraged( 2 ) );
}

/// 2 |A and B| / (|A| + |B|); 0 for two empty sets.
inline double
DiceCoefficient( const std::vector<bool>& a, const std::vector<bool>& b )
{
  size_t both = 0, inA = 0, inB = 0;
  for ( size_t i = 0; i < a.size() && i < b.size(); ++i )
    {
      both += a[i] && b[i];
      inA += a[i];
      inB += b[i];
    }
  return ( inA + inB ) ? 2.0 * both / ( inA + inB ) : 0.0;
}

} // namespace Testing
} // namespace plix
