#pragma once

#include <cstddef>

namespace plix
{

/// Walks the indices of a region, x fastest, then y, then z:
///
///   for ( RegionIndexIterator<RegionType> it( region ); it != it.end(); ++it ) ... it.Index() ...
///
/// After the last index the current index equals the end index (lower x, lower y, upper z); a region that is
/// empty on any axis yields no index.
template <class TRegion> class RegionIndexIterator
{
public:
  typedef typename TRegion::IndexType IndexType;

  explicit RegionIndexIterator( const TRegion& region ) : m_Region( region ), m_Index( region.From() ), m_End( region.From() )
  {
    if ( region.From() < region.To() )
      m_End[2] = region.To()[2];
  }

  const IndexType& Index() const { return m_Index; }
  const IndexType& end() const { return m_End; }

  bool operator!=( const IndexType& index ) const { return !( m_Index == index ); }

  RegionIndexIterator& operator++()
  {
    for ( size_t axis = 0; axis < 3; ++axis )
      {
        if ( ++m_Index[axis] < m_Region.To()[axis] )
          return *this;
        if ( axis < 2 )
          m_Index[axis] = m_Region.From()[axis];
      }
    return *this;
  }

private:
  TRegion m_Region;
  IndexType m_Index;
  IndexType m_End;
};

} // namespace plix
