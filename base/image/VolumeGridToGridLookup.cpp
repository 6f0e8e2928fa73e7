#include <base/image/VolumeGridToGridLookup.h>

#include <base/image/UniformVolume.h>

#include <base/numerics/MathUtil.h>

#include <algorithm>

namespace plix
{

VolumeGridToGridLookup::VolumeGridToGridLookup( const UniformVolume& fromGrid, const UniformVolume& toGrid )
{
  for ( int axis = 0; axis < 3; ++axis )
    {
      const double fromDelta = fromGrid.m_Delta[axis];
      const long long fromDims = fromGrid.m_Dims[axis];
      const double fromSize = fromGrid.m_Size[axis];
      const double toDelta = toGrid.m_Delta[axis];
      const long long toDims = toGrid.m_Dims[axis];
      const double toSize = toGrid.m_Size[axis];

      m_SourceCount[axis].assign( toDims + 1, 0 );
      m_FromIndex[axis].assign( toDims + 1, 0 );
      m_Weight[axis].resize( toDims + 1 );
      m_Length[axis].assign( toDims + 1, 0.0 );

      // A single grid point of zero extent (one slice of a 2-D image) has a box of length 0 that overlaps
      // nothing; the mean over it would be 0/0 and lose all data. It takes the first source point whole instead.
      if ( ( toDims == 1 ) && ( toSize == 0 ) )
        {
          m_SourceCount[axis][0] = 1;
          m_Weight[axis][0].assign( 1, 1.0 );
          m_Length[axis][0] = 1.0;
          continue;
        }

      std::vector<double> overlaps( fromDims );
      long long fromIdx = 0;
      for ( long long t = 0; t < toDims; ++t )
        {
          const double lo = std::max( 0.0, ( t - 0.5 ) * toDelta );
          const double hi = std::min( toSize, ( t + 0.5 ) * toDelta );
          m_Length[axis][t] = hi - lo;

          // The source index only moves forward, so the whole pass is linear in the grid sizes.
          double fromHi = ( fromIdx + 0.5 ) * fromDelta;
          while ( lo >= fromHi )
            {
              ++fromIdx;
              fromHi += fromDelta;
            }
          m_FromIndex[axis][t] = fromIdx;
          fromHi = std::min( fromSize, fromHi );

          double fromLo = std::max( 0.0, ( fromIdx - 0.5 ) * fromDelta );
          int count = 0;
          for ( long long s = fromIdx; ( s < fromDims ) && ( fromLo < hi ); ++s, ++count )
            {
              overlaps[count] = MathUtil::Intersect( lo, hi, fromLo, fromHi );
              fromLo = ( s + 0.5 ) * fromDelta;
              fromHi += fromDelta;
            }

          m_SourceCount[axis][t] = count;
          m_Weight[axis][t].assign( overlaps.begin(), overlaps.begin() + count );
        }
    }
}

} // namespace plix
