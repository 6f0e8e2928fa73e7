#include <base/filter/UniformVolumeInterpolatorPartialVolume.h>

#include <cmath>

namespace plix
{

bool
UniformVolumeInterpolatorPartialVolume::GetDataAt( const UniformVolume::CoordinateVectorType& location, double& value ) const
{
  value = 0;
  long long gridIndex[3];
  double cellFraction[3];
  return this->FindCell( location, gridIndex, cellFraction ) && this->Vote( gridIndex, cellFraction, value );
}

double
UniformVolumeInterpolatorPartialVolume::GetDataDirect( const long long* gridIndex, const double* cellFraction ) const
{
  double value = 0;
  return this->Vote( gridIndex, cellFraction, value ) ? value : 0;
}

bool
UniformVolumeInterpolatorPartialVolume::Vote( const long long* gridIndex, const double* cellFraction, double& value ) const
{
  // Corner c lies at offsets (c & 1, (c >> 1) & 1, c >> 2) from the lower corner.
  double corners[8], weights[8];
  bool valid[8];
  for ( int c = 0; c < 8; ++c )
    {
      const long long offset[3] = { c & 1, ( c >> 1 ) & 1, c >> 2 };
      double weight = 1;
      bool inside = true;
      for ( int axis = 0; axis < 3; ++axis )
        {
          const long long index = gridIndex[axis] + offset[axis];
          inside = inside && index >= 0 && index < m_VolumeDims[axis];
          weight *= offset[axis] ? cellFraction[axis] : 1 - cellFraction[axis];
        }
      corners[c] = inside ? m_VolumeDataArray[this->GetOffsetFromIndex( gridIndex[0] + offset[0], gridIndex[1] + offset[1],
                                                                        gridIndex[2] + offset[2] )]
                          : 0;
      valid[c] = inside && std::isfinite( corners[c] );
      weights[c] = weight;
    }

  bool counted[8] = {};
  double best = 0;
  for ( int c = 0; c < 8; ++c )
    {
      if ( !valid[c] || counted[c] )
        continue;
      double total = weights[c];
      for ( int other = c + 1; other < 8; ++other )
        {
          if ( valid[other] && !counted[other] && corners[other] == corners[c] )
            {
              total += weights[other];
              counted[other] = true;
            }
        }
      if ( total > best )
        {
          best = total;
          value = corners[c];
        }
    }

  // No corner with data, or data only at corners of zero weight (a location on a grid plane whose own voxels are
  // missing): no value, as for every kernel interpolator.
  return best > 0;
}

} // namespace plix
