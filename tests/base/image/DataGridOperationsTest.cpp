/*
 * Checks the operations that resample, rearrange, cut or measure a grid. Where values are moved,
 * the grid is filled with codes computed from each point's index, and the test works out by itself
 * which source index should appear at each result point. Grids with padding check that missing
 * values are skipped, passed on or make an operation fail. The cropping tests depend on state kept
 * in the grid: the crop region set by one call is what later calls search or fill around.
 */
#include <base/image/DataGrid.h>

#include "ImageTestHelpers.h"

#include <system/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using plix::DataGrid;
using plix::Testing::Dims;
using plix::Testing::IndexCode;
using plix::Testing::MakeData;
using plix::Testing::V;

namespace
{

// Builds a grid in which each element holds IndexCode of its own index, so a value found elsewhere
// can be compared with the code of the point it should have come from.
DataGrid
CodedGrid( const DataGrid::IndexType& dims, const plix::ScalarDataType type = plix::TYPE_FLOAT )
{
  return DataGrid( dims, MakeData( dims, type, IndexCode ) );
}

} // namespace

TEST( DataGridOperationsTest, DownsamplingKeepsFirstPointOrAveragesClippedBlocks )
{
  DataGrid grid = CodedGrid( Dims( 5, 4, 1 ) );
  grid.SetMetaInfo( "IMAGE_ORIENTATION", "LPS" );
  grid.SetMetaInfo( "SPACE", "LPS" );

  const long long factors[3] = { 2, 2, 1 };
  const std::unique_ptr<DataGrid> plain( grid.GetDownsampled( factors ) );
  const std::unique_ptr<DataGrid> averaged( grid.GetDownsampledAndAveraged( factors ) );

  for ( const DataGrid* result : { plain.get(), averaged.get() } )
    {
      // Partial blocks count: 5 columns by a factor of 2 give 3, 4 rows give 2, and the single
      // plane stays.
      EXPECT_TRUE( result->GetDims() == Dims( 3, 2, 1 ) );
      // The image orientation is carried over to the smaller grid, the "SPACE" entry is not.
      EXPECT_EQ( "LPS", result->GetMetaInfo( "IMAGE_ORIENTATION" ) );
      EXPECT_FALSE( result->MetaKeyExists( "SPACE" ) );
      EXPECT_EQ( plix::TYPE_FLOAT, result->GetData()->GetType() );
    }

  // Plain downsampling reads the first point of the block, the result index times the factors: (2,
  // 1, 0) comes from (4, 2, 0).
  EXPECT_EQ( IndexCode( 4, 2, 0 ), plain->GetDataAt( 2, 1, 0 ) );
  EXPECT_EQ( ( IndexCode( 0, 2, 0 ) + IndexCode( 1, 2, 0 ) + IndexCode( 0, 3, 0 ) + IndexCode( 1, 3, 0 ) ) / 4,
             averaged->GetDataAt( 0, 1, 0 ) );
  // The block of the last column holds only source column 4.
  EXPECT_EQ( ( IndexCode( 4, 0, 0 ) + IndexCode( 4, 1, 0 ) ) / 2, averaged->GetDataAt( 2, 0, 0 ) );
}

TEST( DataGridOperationsTest, DownsamplingSkipsPaddingAndMakesPaddingOfEmptyBlocks )
{
  DataGrid grid = CodedGrid( Dims( 4, 2, 1 ), plix::TYPE_SHORT );
  grid.GetData()->SetPaddingValue( -1 );
  // In this 4 x 2 grid, offsets 2, 3, 6 and 7 are all of columns 2 and 3, so the second block
  // holds nothing but padding. Offset 0 removes only the first point of the first block.
  for ( const size_t offset : { 0, 2, 3, 6, 7 } )
    grid.GetData()->SetPaddingAt( offset );

  // The factor of 2 along z is larger than the single plane there, so blocks are clipped in that
  // direction as well.
  const long long factors[3] = { 2, 2, 2 };
  const std::unique_ptr<DataGrid> averaged( grid.GetDownsampledAndAveraged( factors ) );
  const std::unique_ptr<DataGrid> plain( grid.GetDownsampled( factors ) );

  // (1 + 100 + 101) / 3, rounded into the short array.
  EXPECT_EQ( 67, averaged->GetDataAt( 0, 0, 0 ) );
  double value;
  EXPECT_FALSE( averaged->GetDataAt( value, 1, 0, 0 ) );
  // The same block that averages to 67 is padding here, since plain downsampling looks only at its
  // first point and does not search for a valid neighbour.
  EXPECT_FALSE( plain->GetDataAt( value, 0, 0, 0 ) );
}

TEST( DataGridOperationsTest, ReorientationMovesEveryValueToItsPermutedIndex )
{
  struct Case
  {
    const char* m_Current;
    const char* m_Target;
    DataGrid::IndexType m_Dims;
    // Source index of new grid point (i, j, k).
    DataGrid::IndexType ( *m_Source )( long long, long long, long long );
  };
  // The lambdas are written by hand from new index to source index, independent of the permutation
  // class. For "RAS" to "LAS" with 4 columns, new column 0 reads source column 3. An empty or
  // unreadable current code is expected to act as "RAS", so "RPI" reverses y and z only.
  const Case cases[] = {
    { "RAS", "LAS", Dims( 4, 3, 2 ), []( long long i, long long j, long long k ) { return Dims( 3 - i, j, k ); } },
    { "RAS", "ARS", Dims( 3, 4, 2 ), []( long long i, long long j, long long k ) { return Dims( j, i, k ); } },
    { "", "RPI", Dims( 4, 3, 2 ), []( long long i, long long j, long long k ) { return Dims( i, 2 - j, 1 - k ); } },
    { "not a code", "SAR", Dims( 2, 3, 4 ), []( long long i, long long j, long long k ) { return Dims( k, j, i ); } },
    { "LPS", "RAS", Dims( 4, 3, 2 ), []( long long i, long long j, long long k ) { return Dims( 3 - i, 2 - j, k ); } },
  };

  for ( const Case& c : cases )
    {
      DataGrid grid = CodedGrid( Dims( 4, 3, 2 ), plix::TYPE_INT );
      // An empty string leaves the entry unset, which tests a grid without any orientation rather
      // than one with an empty code.
      if ( *c.m_Current )
        grid.SetMetaInfo( "IMAGE_ORIENTATION", c.m_Current );
      grid.SetMetaInfo( "FILESYSTEM_PATH", "/data/image.nii" );
      grid.GetData()->SetPaddingValue( -7 );

      const DataGrid::SmartPtr result = grid.GetReoriented( c.m_Target );
      ASSERT_TRUE( result->GetDims() == c.m_Dims ) << c.m_Target;
      EXPECT_EQ( c.m_Target, result->GetMetaInfo( "IMAGE_ORIENTATION" ) );
      EXPECT_EQ( "/data/image.nii", result->GetMetaInfo( "FILESYSTEM_PATH" ) );
      // The padding value must travel with the data, even though no element of this grid is
      // padding.
      EXPECT_EQ( -7, result->GetData()->GetPaddingValue() );
      for ( long long k = 0; k < c.m_Dims[2]; ++k )
        for ( long long j = 0; j < c.m_Dims[1]; ++j )
          for ( long long i = 0; i < c.m_Dims[0]; ++i )
            {
              const DataGrid::IndexType s = c.m_Source( i, j, k );
              ASSERT_EQ( IndexCode( s[0], s[1], s[2] ), result->GetDataAt( i, j, k ) ) << c.m_Target << " at " << Dims( i, j, k );
            }
    }
}

TEST( DataGridOperationsTest, ReorientationRefusesAnInvalidTargetCode )
{
  // Unlike an invalid current orientation, which falls back to the standard one, an invalid target
  // throws: there would be no defined layout to produce.
  const DataGrid grid = CodedGrid( Dims( 2, 2, 2 ) );
  for ( const char* target : { "RAR", "XYZ", "RA", "RASX", "" } )
    EXPECT_THROW( grid.GetReoriented( target ), plix::Exception ) << target;
}

TEST( DataGridOperationsTest, MirrorReversesOneAxisAndTwiceRestores )
{
  const DataGrid::IndexType dims = Dims( 4, 3, 5 );
  for ( int axis = 0; axis < 3; ++axis )
    {
      DataGrid grid = CodedGrid( dims );
      grid.ApplyMirrorPlane( axis );
      for ( long long k = 0; k < 5; ++k )
        for ( long long j = 0; j < 3; ++j )
          for ( long long i = 0; i < 4; ++i )
            {
              DataGrid::IndexType s = Dims( i, j, k );
              // The mirrored index is length - 1 - index. For 3 rows, row 0 swaps with row 2 and
              // row 1 stays, so the odd lengths also cover the middle plane.
              s[axis] = dims[axis] - 1 - s[axis];
              ASSERT_EQ( IndexCode( s[0], s[1], s[2] ), grid.GetDataAt( i, j, k ) ) << "axis " << axis;
            }

      // The grid is already mirrored in place at this point, so the mirrored array taken from it
      // has been reversed twice and must equal a freshly made grid.
      const plix::TypedArray::SmartPtr twice = grid.GetDataMirrorPlane( axis );
      for ( size_t n = 0; n < grid.GetNumberOfPixels(); ++n )
        ASSERT_EQ( CodedGrid( dims ).GetDataAt( n ), twice->ValueAt( n ) );
    }
}

TEST( DataGridOperationsTest, OrthoSliceAndExtractedSliceHoldThePlaneAndWriteBack )
{
  const DataGrid::IndexType dims = Dims( 4, 3, 5 );
  const DataGrid grid = CodedGrid( dims, plix::TYPE_INT );
  // Starts without a data array; the first slice written has to create one of its own element
  // type, which the TYPE_INT check after the loop confirms.
  DataGrid target( dims );

  for ( int axis = 0; axis < 3; ++axis )
    {
      for ( long long plane = 0; plane < dims[axis]; ++plane )
        {
          const plix::ScalarImage::SmartPtr slice = grid.GetOrthoSlice( axis, plane );
          const DataGrid::SmartPtr extracted = grid.ExtractSlice( axis, plane );
          DataGrid::IndexType sliceDims = dims;
          sliceDims[axis] = 1;
          ASSERT_TRUE( extracted->GetDims() == sliceDims );

          // The two remaining axes keep ascending order: y and z for axis 0, x and z for axis 1, x
          // and y for axis 2. The lower one runs fastest in the slice.
          const int in0 = ( axis == 0 ) ? 1 : 0;
          const int in1 = ( axis == 2 ) ? 1 : 2;
          ASSERT_EQ( dims[in0], slice->GetDims()[0] );
          ASSERT_EQ( dims[in1], slice->GetDims()[1] );
          for ( long long y = 0; y < dims[in1]; ++y )
            for ( long long x = 0; x < dims[in0]; ++x )
              {
                DataGrid::IndexType index;
                index[axis] = plane;
                index[in0] = x;
                index[in1] = y;
                const double expected = IndexCode( index[0], index[1], index[2] );
                ASSERT_EQ( expected, slice->GetPixelData()->ValueAt( x + y * dims[in0] ) );
                // The extracted slice is still a three-dimensional grid, one point thick along the
                // axis, so its only plane has index 0 whatever plane it was cut from.
                index[axis] = 0;
                ASSERT_EQ( expected, extracted->GetDataAt( index[0], index[1], index[2] ) );
              }

          target.SetOrthoSlice( axis, plane, *slice );
        }

      ASSERT_EQ( plix::TYPE_INT, target.GetData()->GetType() );
      for ( size_t n = 0; n < grid.GetNumberOfPixels(); ++n )
        ASSERT_EQ( grid.GetDataAt( n ), target.GetDataAt( n ) ) << "axis " << axis;
      // Wipes the values before the next axis. Otherwise the data written for this axis would
      // satisfy the comparison even if the next round of slices wrote nothing.
      target.GetData()->ClearArray();
    }
}

TEST( DataGridOperationsTest, SliceOutsideTheGridIsPaddingOrZeros )
{
  for ( const bool padded : { false, true } )
    {
      DataGrid grid = CodedGrid( Dims( 4, 3, 5 ), plix::TYPE_INT );
      if ( padded )
        grid.GetData()->SetPaddingValue( -3 );
      const double expected = padded ? -3 : 0;

      // Tries the planes directly before the first and after the last. The LL suffix gives both
      // entries one type, which a braced list in a range-based for needs.
      for ( int axis = 0; axis < 3; ++axis )
        for ( const long long plane : { -1LL, grid.GetDims()[axis] } )
          {
            const plix::ScalarImage::SmartPtr slice = grid.GetOrthoSlice( axis, plane );
            const DataGrid::SmartPtr extracted = grid.ExtractSlice( axis, plane );
            ASSERT_EQ( extracted->GetNumberOfPixels(), slice->GetPixelData()->GetDataSize() );
            for ( size_t n = 0; n < extracted->GetNumberOfPixels(); ++n )
              {
                // Reads the raw memory because the stored number matters here, including for
                // padding elements. The cast requires int elements, which the grid's TYPE_INT
                // provides.
                ASSERT_EQ( expected, static_cast<const int*>( slice->GetPixelData()->GetDataPtr() )[n] );
                ASSERT_EQ( expected, static_cast<const int*>( extracted->GetData()->GetDataPtr() )[n] );
                ASSERT_EQ( padded, slice->GetPixelData()->PaddingDataAt( n ) );
              }
          }
    }
}

TEST( DataGridOperationsTest, TrilinearInterpolationReproducesALinearFunctionInsideTheGrid )
{
  // A function linear in x, y and z is reproduced by trilinear weights up to rounding, so the
  // expected value is known at any location: here 1 + 2.5 - 7.5 + 0.375 = -3.625.
  const auto linear = []( double x, double y, double z ) { return 1 + 2 * x - 3 * y + 0.5 * z; };
  const DataGrid grid( Dims( 4, 4, 4 ), MakeData( Dims( 4, 4, 4 ), plix::TYPE_DOUBLE,
                                                  [&]( long long i, long long j, long long k ) { return linear( i, j, k ); } ) );

  // These are the lower and upper corners of the cell at grid index (1, 2, 0), and the location's
  // position between them gives the weights.
  const double from[3] = { 1, 2, 0 }, to[3] = { 2, 3, 1 };
  double value;
  ASSERT_TRUE( grid.TrilinearInterpolation( value, 1, 2, 0, V( 1.25, 2.5, 0.75 ), from, to ) );
  EXPECT_NEAR( linear( 1.25, 2.5, 0.75 ), value, 1e-12 );

  // On the lower corner one weight is 1 and the others are 0, so the comparison can be exact.
  ASSERT_TRUE( grid.TrilinearInterpolation( value, 1, 2, 0, V( 1, 2, 0 ), from, to ) );
  EXPECT_EQ( linear( 1, 2, 0 ), value );

  // With 4 points per axis, the cell starting at column 3 would need column 4. It is refused even
  // though the location lies exactly on the existing column.
  const double lastFrom[3] = { 3, 0, 0 }, lastTo[3] = { 4, 1, 1 };
  EXPECT_FALSE( grid.TrilinearInterpolation( value, 3, 0, 0, V( 3, 0, 0 ), lastFrom, lastTo ) );

  // The raw form truncates toward zero to the element type.
  const unsigned char bytes[8] = { 10, 20, 10, 20, 10, 20, 10, 20 };
  // Only the dimensions of this grid are used; it has no data, and the values come from the array
  // passed in. They vary along x alone, so the result is 10 + 0.79 * 10 = 17.9, cut to 17.
  const DataGrid cell( Dims( 2, 2, 2 ) );
  const double unitFrom[3] = { 0, 0, 0 }, unitTo[3] = { 1, 1, 1 };
  EXPECT_EQ( 17, cell.TrilinearInterpolation( bytes, 0, 0, 0, V( 0.79, 0.5, 0.5 ), unitFrom, unitTo ) );
}

TEST( DataGridOperationsTest, TrilinearInterpolationFailsNextToPadding )
{
  DataGrid grid = CodedGrid( Dims( 3, 3, 3 ), plix::TYPE_SHORT );
  grid.GetData()->SetPaddingValue( -1 );
  // Padding sits on the corner of the cell farthest from the location (0, 0, 0), where its weight
  // is zero. The interpolation still has to fail, so a zero weight does not excuse a missing
  // corner.
  grid.GetData()->SetPaddingAt( grid.GetOffsetFromIndex( 1, 1, 1 ) );

  const double from[3] = { 0, 0, 0 }, to[3] = { 1, 1, 1 };
  double value;
  EXPECT_FALSE( grid.TrilinearInterpolation( value, 0, 0, 0, V( 0, 0, 0 ), from, to ) );
}

TEST( DataGridOperationsTest, CenterOfMassAndFirstOrderMomentOfPointMasses )
{
  DataGrid grid( Dims( 5, 2, 1 ) );
  grid.CreateDataArray( plix::TYPE_FLOAT, true );
  grid.SetDataAt( 2.0, grid.GetOffsetFromIndex( 3, 1, 0 ) );

  DataGrid::SpaceVectorType moment;
  // A single mass is its own centre, and the moment about it is zero.
  EXPECT_TRUE( grid.GetCenterOfMassGrid( moment ) == V( 3, 1, 0 ) );
  EXPECT_TRUE( moment == V( 0, 0, 0 ) );

  grid.GetData()->ClearArray();
  grid.SetDataAt( 1.0, grid.GetOffsetFromIndex( 0, 0, 0 ) );
  grid.SetDataAt( 3.0, grid.GetOffsetFromIndex( 4, 0, 0 ) );
  // The NaN must be left out of the sums, as it would otherwise turn the centre and the moment
  // into NaN.
  grid.SetDataAt( NAN, grid.GetOffsetFromIndex( 2, 1, 0 ) );
  // The centre is (1 * 0 + 3 * 4) / 4 = 3. The moment is the mean absolute distance from it, (1 *
  // 3 + 3 * 1) / 4 = 1.5; signed distances would cancel to 0.
  EXPECT_TRUE( grid.GetCenterOfMassGrid( moment ) == V( 3, 0, 0 ) );
  EXPECT_TRUE( moment == V( 1.5, 0, 0 ) );
}

TEST( DataGridOperationsTest, AutoCropFindsTheBoundingBoxWithMargin )
{
  DataGrid grid( Dims( 6, 10, 10 ) );
  grid.CreateDataArray( plix::TYPE_FLOAT, true );
  grid.SetDataAt( 5.0, grid.GetOffsetFromIndex( 2, 3, 4 ) );
  grid.SetDataAt( 5.0, grid.GetOffsetFromIndex( 5, 3, 6 ) );
  // Just under the threshold of 5.0, so this point must not widen the box, while points exactly at
  // 5.0 belong to it.
  grid.SetDataAt( 4.9, grid.GetOffsetFromIndex( 0, 9, 9 ) );

  DataGrid::RegionType box = grid.AutoCrop( 5.0 );
  EXPECT_TRUE( box.From() == Dims( 2, 3, 4 ) );
  // The upper end is exclusive, one past the largest index found: (5, 3, 6) gives (6, 4, 7). The
  // box is also stored as the grid's crop region.
  EXPECT_TRUE( box.To() == Dims( 6, 4, 7 ) );
  EXPECT_TRUE( grid.CropRegion().To() == box.To() );

  box = grid.AutoCrop( 5.0, false, 1 );
  EXPECT_TRUE( box.From() == Dims( 1, 2, 3 ) );
  // The margin of 1 moves each side outward but stops at the grid: x would reach 7 and is held at
  // 6.
  EXPECT_TRUE( box.To() == Dims( 6, 5, 8 ) );

  // Searching only the current crop region, and a threshold nothing reaches.
  grid.SetCropRegion( DataGrid::RegionType( Dims( 0, 0, 5 ), Dims( 6, 10, 10 ) ) );
  box = grid.AutoCrop( 5.0, true );
  // The crop region starts at plane 5, which hides the point at plane 4 and leaves only (5, 3, 6).
  EXPECT_TRUE( box.From() == Dims( 5, 3, 6 ) );
  EXPECT_EQ( 0, grid.AutoCrop( 100.0 ).Size() );
}

TEST( DataGridOperationsTest, FillCropBackgroundKeepsTheRegionAndFillsEverythingElse )
{
  const DataGrid::IndexType dims = Dims( 5, 4, 3 );
  DataGrid grid = CodedGrid( dims );
  const DataGrid::RegionType region( Dims( 1, 1, 1 ), Dims( 4, 3, 2 ) );
  // Has to be taken before the fill, to have the original values to compare with.
  const plix::TypedArray::SmartPtr before = grid.GetRegionData( region );

  grid.SetCropRegion( region );
  grid.FillCropBackground( -1 );

  const plix::TypedArray::SmartPtr after = grid.GetRegionData( region );
  // The region spans 3 x 2 x 1 points, stored with x fastest, so element 0 is (1, 1, 1) and
  // element 5 is (3, 2, 1).
  ASSERT_EQ( 6u, after->GetDataSize() );
  for ( size_t n = 0; n < after->GetDataSize(); ++n )
    EXPECT_EQ( before->ValueAt( n ), after->ValueAt( n ) );
  EXPECT_EQ( IndexCode( 1, 1, 1 ), after->ValueAt( 0 ) );
  EXPECT_EQ( IndexCode( 3, 2, 1 ), after->ValueAt( 5 ) );

  size_t outside = 0;
  for ( long long k = 0; k < dims[2]; ++k )
    for ( long long j = 0; j < dims[1]; ++j )
      for ( long long i = 0; i < dims[0]; ++i )
        if ( !( ( i >= 1 ) && ( i < 4 ) && ( j >= 1 ) && ( j < 3 ) && ( k == 1 ) ) )
          {
            ++outside;
            EXPECT_EQ( -1, grid.GetDataAt( i, j, k ) );
          }
  // Confirms that the loop visited all 60 - 6 = 54 outside points, so the checks inside it cannot
  // have been skipped.
  EXPECT_EQ( grid.GetNumberOfPixels() - 6, outside );

  // An inverted crop, as an automatic crop that finds nothing leaves it, fills the whole grid.
  grid.AutoCrop( 1e9 );
  grid.FillCropBackground( -2 );
  for ( size_t n = 0; n < grid.GetNumberOfPixels(); ++n )
    ASSERT_EQ( -2, grid.GetDataAt( n ) );
}
