#pragma once

#include <base/numerics/FixedVector.h>

#include <algorithm>
#include <cstddef>

namespace plix
{

/// Box of grid indices or coordinates from a lower corner (inclusive) to an upper corner (exclusive for
/// index regions). Nothing keeps the lower corner at or below the upper one; such a box is simply empty.
template <size_t NDIM, class T = long long> class Region
{
public:
  typedef Region<NDIM, T> Self;
  typedef FixedVector<NDIM, T> IndexType;

  /// Corners uninitialised.
  Region() {}

  Region( const IndexType& fromIndex, const IndexType& toIndex ) : m_From( fromIndex ), m_To( toIndex ) {}

  IndexType& From() { return m_From; }
  const IndexType& From() const { return m_From; }
  IndexType& To() { return m_To; }
  const IndexType& To() const { return m_To; }

  /// Number of grid points: the product over the axes of max(0, to - from).
  T Size() const
  {
    T size = 1;
    for ( size_t axis = 0; axis < NDIM; ++axis )
      size *= std::max<T>( 0, m_To[axis] - m_From[axis] );
    return size;
  }

  /// The slab one grid point thick at the lower or upper end of an axis.
  Self GetFaceRegion( const int axis, const bool upper ) const
  {
    Self face( *this );
    if ( upper )
      face.m_From[axis] = m_To[axis] - 1;
    else
      face.m_To[axis] = m_From[axis] + 1;
    return face;
  }

private:
  IndexType m_From;
  IndexType m_To;
};

} // namespace plix
