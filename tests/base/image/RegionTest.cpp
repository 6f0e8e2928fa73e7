/*
 * Checks index regions with an inclusive lower and an exclusive upper corner: their size, their
 * faces and the order in which an iterator walks them. Visit collects the indices an iterator
 * yields and also checks the state it stops in, so the tests compare whole sequences.
 */
#include <base/image/Region.h>
#include <base/image/RegionIndexIterator.h>

#include "ImageTestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

using plix::Testing::Dims;

namespace
{

typedef plix::Region<3, long long> IndexRegion;

std::vector<IndexRegion::IndexType>
Visit( const IndexRegion& region )
{
  std::vector<IndexRegion::IndexType> visited;
  plix::RegionIndexIterator<IndexRegion> it( region );
  for ( ; it != it.end(); ++it )
    visited.push_back( it.Index() );
  EXPECT_TRUE( it.Index() == it.end() );
  return visited;
}

} // namespace

TEST( RegionTest, IteratorVisitsXFastestThenEndsAtLowerXLowerYUpperZ )
{
  // Each axis spans two grid points, for instance x = 1 and 2 but not 3, hence 2 * 2 * 2 = 8
  // indices.
  const IndexRegion region( Dims( 1, 2, 3 ), Dims( 3, 4, 5 ) );
  const std::vector<IndexRegion::IndexType> expected = { Dims( 1, 2, 3 ), Dims( 2, 2, 3 ), Dims( 1, 3, 3 ), Dims( 2, 3, 3 ),
                                                         Dims( 1, 2, 4 ), Dims( 2, 2, 4 ), Dims( 1, 3, 4 ), Dims( 2, 3, 4 ) };
  EXPECT_EQ( expected, Visit( region ) );
  EXPECT_EQ( 8, region.Size() );

  plix::RegionIndexIterator<IndexRegion> it( region );
  // When z runs past its last value, x and y have already wrapped back to their lower bounds.
  EXPECT_TRUE( it.end() == Dims( 1, 2, 5 ) );
}

TEST( RegionTest, RegionEmptyOnAnyAxisHasSizeZeroAndYieldsNoIndex )
{
  // The last two cases have a lower bound above the upper one. A plain product would give 4 * 4 *
  // (1 - 3) = -32 for the second, where zero is expected.
  const IndexRegion cases[] = {
    IndexRegion( Dims( 0, 0, 0 ), Dims( 4, 0, 4 ) ),
    IndexRegion( Dims( 0, 0, 3 ), Dims( 4, 4, 1 ) ),
    IndexRegion( Dims( 5, 0, 0 ), Dims( 4, 4, 4 ) ),
  };
  for ( const IndexRegion& region : cases )
    {
      EXPECT_EQ( 0, region.Size() );
      EXPECT_TRUE( Visit( region ).empty() );
    }
}

TEST( RegionTest, FaceRegionIsOneGridPointThickAtTheChosenEnd )
{
  const IndexRegion region( Dims( 0, 0, 0 ), Dims( 4, 5, 6 ) );

  const IndexRegion upperZ = region.GetFaceRegion( 2, true );
  EXPECT_TRUE( upperZ.From() == Dims( 0, 0, 5 ) );
  EXPECT_TRUE( upperZ.To() == Dims( 4, 5, 6 ) );

  const IndexRegion lowerX = region.GetFaceRegion( 0, false );
  EXPECT_TRUE( lowerX.From() == Dims( 0, 0, 0 ) );
  EXPECT_TRUE( lowerX.To() == Dims( 1, 5, 6 ) );
}
