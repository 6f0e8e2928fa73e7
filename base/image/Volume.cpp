/*
 * Collects the corner values of one grid cell and the weights with which a caller can interpolate
 * between them.
 */
#include <base/image/Volume.h>

namespace plix
{

bool
Volume::GetTrilinear( ProbeInfo& probe, const long long i, const long long j, const long long k, const CoordinateVectorType& location,
                      const double* from, const double* to ) const
{
  const size_t offset = this->GetOffsetFromIndex( i, j, k );
  const bool hasX = i < m_Dims[0] - 1;
  const bool hasY = j < m_Dims[1] - 1;
  const bool hasZ = k < m_Dims[2] - 1;

  // Every corner inside the grid is read, also after a padding corner has already made the probe fail.
  bool valid = m_Data->Get( probe.m_Values[0], offset );
  if ( hasX )
    {
      // Corner numbers are bit sums: 1 for the upper x side, 2 for upper y and 4 for upper z, so
      // corner 5 is upper in x and z.
      valid &= m_Data->Get( probe.m_Values[1], offset + nextI );
      if ( hasY )
        {
          valid &= m_Data->Get( probe.m_Values[3], offset + nextIJ );
          if ( hasZ )
            valid &= m_Data->Get( probe.m_Values[7], offset + nextIJK );
        }
      if ( hasZ )
        valid &= m_Data->Get( probe.m_Values[5], offset + nextIK );
    }
  if ( hasY )
    {
      valid &= m_Data->Get( probe.m_Values[2], offset + nextJ );
      if ( hasZ )
        valid &= m_Data->Get( probe.m_Values[6], offset + nextJK );
    }
  if ( hasZ )
    valid &= m_Data->Get( probe.m_Values[4], offset + nextK );

  if ( !valid )
    return false;

  for ( int axis = 0; axis < 3; ++axis )
    {
      // Needs to[axis] to differ from from[axis]. For a cell from 2 to 4 and location 2.5, the
      // inverse length is 0.5, the upper weight 0.25 and the lower weight 0.75.
      probe.m_Deltas[axis] = 1.0 / ( to[axis] - from[axis] );
      probe.m_Offsets[3 + axis] = ( location[axis] - from[axis] ) * probe.m_Deltas[axis];
      probe.m_Offsets[axis] = 1.0 - probe.m_Offsets[3 + axis];
    }
  probe.m_Location = location;
  return true;
}

} // namespace plix
