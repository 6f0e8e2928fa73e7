/*
 * Checks the basic grid: how indices become offsets, how the crop region is stored and walked, who
 * owns the data after copying, and how missing values are reported. Offsets run with x fastest,
 * then y, then z, and the crop increments build on the same layout. Expected offsets are counted
 * or collected separately, so the grid's arithmetic is not tested against itself alone.
 */
#include <base/image/DataGrid.h>
#include <base/image/RegionIndexIterator.h>

#include "ImageTestHelpers.h"

#include <gtest/gtest.h>

#include <set>

using plix::DataGrid;
using plix::Testing::Dims;
using plix::Testing::IndexCode;
using plix::Testing::MakeData;

TEST( DataGridTest, GridWithoutDataHasWholeCropRegionAndIncrementsThenCreatesZeroedArray )
{
  DataGrid grid( Dims( 3, 4, 5 ) );
  EXPECT_FALSE( grid.GetData() );
  EXPECT_TRUE( grid.CropRegion().From() == Dims( 0, 0, 0 ) );
  EXPECT_TRUE( grid.CropRegion().To() == Dims( 3, 4, 5 ) );
  EXPECT_EQ( 1, grid.GetNextI() );
  EXPECT_EQ( 3, grid.GetNextJ() );
  EXPECT_EQ( 12, grid.GetNextK() );
  // One step along all three axes at once: 1 + 3 + 12, where 12 is a plane of 3 x 4 points.
  EXPECT_EQ( 16, grid.nextIJK );

  const plix::TypedArray::SmartPtr data = grid.CreateDataArray( plix::TYPE_SHORT, true );
  ASSERT_EQ( 60u, data->GetDataSize() );
  EXPECT_TRUE( data == grid.GetData() );
  // The fallback of -1 would appear if an element counted as missing, so 0 means a real stored
  // zero.
  for ( size_t n = 0; n < data->GetDataSize(); ++n )
    EXPECT_EQ( 0, grid.GetDataAt( n, -1.0 ) );
}

TEST( DataGridTest, OffsetAndIndexAreInverseOverAllGridPoints )
{
  const DataGrid grid( Dims( 3, 4, 5 ) );
  size_t expectedOffset = 0;
  for ( long long k = 0; k < 5; ++k )
    for ( long long j = 0; j < 4; ++j )
      for ( long long i = 0; i < 3; ++i, ++expectedOffset )
        {
          ASSERT_EQ( static_cast<long long>( expectedOffset ), grid.GetOffsetFromIndex( i, j, k ) );
          ASSERT_TRUE( grid.GetIndexFromOffset( expectedOffset ) == Dims( i, j, k ) );
        }
  EXPECT_EQ( grid.GetNumberOfPixels(), expectedOffset );

  // A vector of index steps gives the relative offset, also backwards.
  EXPECT_EQ( -1 - 3 - 12, grid.GetOffsetFromIndex( Dims( -1, -1, -1 ) ) );
}

TEST( DataGridTest, CropRegionIsNormalisedPerAxis )
{
  struct Case
  {
    DataGrid::IndexType m_From, m_To, m_ExpectedFrom, m_ExpectedTo;
  };
  // Negative bounds count from the end, so -3 on a length of 10 becomes 7, and the result is then
  // held between 0 and the length. In the last case -30 becomes -20 and then 0, while 12 on a
  // length of 4 becomes 4, leaving empty ranges.
  const Case cases[] = {
    { Dims( -3, 0, 0 ), Dims( -1, 5, 100 ), Dims( 7, 0, 0 ), Dims( 9, 4, 20 ) },
    { Dims( 2, 1, 3 ), Dims( 8, 3, 4 ), Dims( 2, 1, 3 ), Dims( 8, 3, 4 ) },
    { Dims( -30, 12, 0 ), Dims( -20, 13, 0 ), Dims( 0, 4, 0 ), Dims( 0, 4, 0 ) },
  };

  DataGrid grid( Dims( 10, 4, 20 ) );
  for ( const Case& c : cases )
    {
      grid.SetCropRegion( DataGrid::RegionType( c.m_From, c.m_To ) );
      EXPECT_TRUE( grid.CropRegion().From() == c.m_ExpectedFrom ) << grid.CropRegion().From();
      EXPECT_TRUE( grid.CropRegion().To() == c.m_ExpectedTo ) << grid.CropRegion().To();
    }
}

TEST( DataGridTest, CropRegionIncrementsWalkExactlyTheCropRegion )
{
  DataGrid grid( Dims( 7, 5, 4 ) );
  grid.SetCropRegion( DataGrid::RegionType( Dims( 2, 1, 1 ), Dims( 5, 4, 3 ) ) );

  std::set<long long> expected;
  for ( plix::RegionIndexIterator<DataGrid::RegionType> it( grid.CropRegion() ); it != it.end(); ++it )
    expected.insert( grid.GetOffsetFromIndex( it.Index() ) );
  ASSERT_EQ( 18u, expected.size() );

  const DataGrid::IndexType increments = grid.GetCropRegionIncrements();
  const DataGrid::RegionType& crop = grid.CropRegion();
  std::set<long long> walked;
  // The first increment is the offset of the crop's first point, 2 + 7 + 35 = 44. The second skips
  // the 4 points outside each row; the third skips the 2 rows outside each plane, 14 points, after
  // the last row's skip has been added.
  long long offset = increments[0];
  for ( long long z = crop.From()[2]; z < crop.To()[2]; ++z, offset += increments[2] )
    for ( long long y = crop.From()[1]; y < crop.To()[1]; ++y, offset += increments[1] )
      for ( long long x = crop.From()[0]; x < crop.To()[0]; ++x, ++offset )
        walked.insert( offset );
  EXPECT_EQ( expected, walked );
}

TEST( DataGridTest, CopyHasItsOwnDataWhileShallowCloneSharesIt )
{
  DataGrid grid( Dims( 2, 2, 2 ), MakeData( Dims( 2, 2, 2 ), plix::TYPE_FLOAT, IndexCode ) );
  grid.SetMetaInfo( "SPACE", "RAS" );
  grid.SetCropRegion( DataGrid::RegionType( Dims( 1, 0, 0 ), Dims( 2, 2, 2 ) ) );

  const DataGrid copy( grid );
  EXPECT_EQ( "RAS", copy.GetMetaInfo( "SPACE" ) );
  EXPECT_TRUE( copy.CropRegion().From() == Dims( 1, 0, 0 ) );

  // Clone copies the data but not the metadata, whereas the copy constructor above keeps both.
  // CloneVirtual( false ) shares the data array.
  const DataGrid::SmartPtr deep = grid.Clone();
  const DataGrid::SmartPtr shallow( grid.CloneVirtual( false ) );
  EXPECT_FALSE( deep->MetaKeyExists( "SPACE" ) );
  EXPECT_TRUE( shallow->CropRegion().From() == Dims( 1, 0, 0 ) );

  // Written after all copies exist, so only the grid that shares the array may show 42. Offset 3
  // is point (1, 1, 0).
  grid.SetDataAt( 42, 3 );
  EXPECT_EQ( 42, shallow->GetDataAt( 3 ) );
  EXPECT_EQ( IndexCode( 1, 1, 0 ), copy.GetDataAt( 3 ) );
  EXPECT_EQ( IndexCode( 1, 1, 0 ), deep->GetDataAt( 3 ) );
}

TEST( DataGridTest, DataAccessReportsPaddingInEveryForm )
{
  DataGrid grid( Dims( 2, 1, 1 ), MakeData( Dims( 2, 1, 1 ), plix::TYPE_SHORT, IndexCode ) );
  // The two elements are 0 and 1, so this choice turns the second into padding without writing to
  // it.
  grid.GetData()->SetPaddingValue( 1 );

  // Starts at a value the grid does not contain, so reading 0 afterwards proves that the call
  // stored it.
  double value = -5;
  EXPECT_TRUE( grid.GetDataAt( value, 0, 0, 0 ) );
  EXPECT_EQ( 0, value );
  // The size_t cast selects the access by offset; the padding element must be reported the same
  // way by offset and by index.
  EXPECT_FALSE( grid.GetDataAt( value, size_t( 1 ) ) );
  EXPECT_EQ( 7, grid.GetDataAt( 1, 0, 0, 7.0 ) );
  EXPECT_EQ( 7, grid.GetDataAt( size_t( 1 ), 7.0 ) );
}
