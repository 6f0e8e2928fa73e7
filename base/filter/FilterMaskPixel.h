#pragma once

#include <base/numerics/FixedVector.h>

namespace plix
{

/// One neighbour of a filter mask: its index offset from the centre voxel, the same offset as a linear array
/// offset in the grid the mask was built for, and its spatial weight. The two working fields belong to the voxel
/// being filtered; filters that use them set them for each voxel.
template <int DIM> class FilterMaskPixel
{
public:
  typedef FixedVector<DIM, int> LocationType;

  FilterMaskPixel( const LocationType& location, const long long pixelIndex, const double coefficient )
      : m_Location( location ), m_PixelIndex( pixelIndex ), m_Coefficient( coefficient )
  {}

  LocationType m_Location;

  /// x + nx (y + ny z) of the location: added to a voxel's offset it gives the neighbour's offset.
  long long m_PixelIndex;

  double m_Coefficient;

  /// The neighbour's absolute array offset for the voxel being filtered.
  long long m_CachedOffset = 0;

  /// Whether the neighbour lies inside the grid for the voxel being filtered.
  bool m_Valid = false;
};

} // namespace plix
