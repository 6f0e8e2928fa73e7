/*
 * Checks volumes derived from another volume by downsampling, interleaving, cropping, slicing,
 * mirroring and resampling, and then gradients, Hessians and principal axes. Most volumes hold
 * IndexCode values, so a voxel names the source point it came from. PlacedVolume adds an offset,
 * oblique matrices and meta information, and PlacedLikeItsSource checks that offset, spacing and
 * matrix of a result still agree with the source. Voxel values are compared separately, because
 * correct placement says nothing about the data.
 */
#include <base/image/UniformVolume.h>

#include "ImageTestHelpers.h"

#include <base/numerics/Matrix4x4.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::IndexCode;
using plix::Testing::MakeData;
using plix::Testing::ObliqueMatrix;
using plix::Testing::V;

namespace
{

typedef UniformVolume::CoordinateVectorType Vector;

Vector
AsVector( const UniformVolume::IndexType& index )
{
  // Conversion to floating point lets the same lookups also take fractional indices, such as block
  // centres.
  return Vector( index );
}

/// Both frames of a derived volume put every grid point where the source point it came from lies:
/// sourceIndex gives the (fractional) source index of a derived grid point.
::testing::AssertionResult
PlacedLikeItsSource( const UniformVolume& derived, const UniformVolume& source, const std::function<Vector( const Vector& )>& sourceIndex )
{
  for ( size_t n = 0; n < derived.GetNumberOfPixels(); ++n )
    {
      const Vector index = AsVector( derived.GetIndexFromOffset( n ) );
      const Vector from = sourceIndex( index );
      // The grid frame follows from offset and spacing, the physical frame from the matrix. An
      // operation that updates only one of them passes one comparison and fails the other.
      const Vector gridExpected = source.GetGridLocation( from ), gridActual = derived.GetGridLocation( index );
      const Vector physicalExpected = source.IndexToPhysical( from ), physicalActual = derived.IndexToPhysical( index );
      if ( ( gridExpected - gridActual ).MaxAbsValue() > 1e-12 || ( physicalExpected - physicalActual ).MaxAbsValue() > 1e-12 )
        return ::testing::AssertionFailure() << "grid point " << index << ": grid frame " << gridActual << "expected " << gridExpected
                                             << "; physical frame " << physicalActual << "expected " << physicalExpected;
    }
  return ::testing::AssertionSuccess();
}

/// A coded volume with the oblique matrix, an alternative matrix, meta information and an offset.
UniformVolume
PlacedVolume( const UniformVolume::IndexType& dims, const double dx, const double dy, const double dz )
{
  UniformVolume volume( dims, dx, dy, dz, MakeData( dims, plix::TYPE_INT, IndexCode ) );
  volume.SetOffset( V( 1, -2, 3 ) );
  volume.m_IndexToPhysicalMatrix = ObliqueMatrix();
  // The alternative matrix equals the main one, so a test can expect the same change in both.
  volume.m_AlternativeIndexToPhysicalMatrices[4] = ObliqueMatrix();
  volume.SetMetaInfo( "SPACE", "RAS" );
  volume.SetMetaInfo( "IMAGE_ORIENTATION", "LPS" );
  volume.SetMetaInfo( "FILESYSTEM_PATH", "/data/image.nii" );
  return volume;
}

} // namespace

TEST( UniformVolumeDerivedTest, DownsamplingKeepsFirstPointsAtTheirLocations )
{
  const UniformVolume volume( Dims( 5, 4, 2 ), 1, 1, 3, MakeData( Dims( 5, 4, 2 ), plix::TYPE_INT, IndexCode ) );
  const long long factors[3] = { 2, 2, 2 };
  const std::unique_ptr<UniformVolume> downsampled( volume.GetDownsampled( factors ) );

  // Sizes round up, so an incomplete last step still gives a point: 5 / 2 gives 3, 4 / 2 gives 2
  // and 2 / 2 gives 1.
  EXPECT_TRUE( downsampled->GetDims() == Dims( 3, 2, 1 ) );
  EXPECT_TRUE( downsampled->Deltas() == V( 2, 2, 6 ) );
  EXPECT_TRUE( downsampled->m_Offset == V( 0, 0, 0 ) );
  // Each new point keeps the first source voxel of its block, here (2, 2, 0), and no averaging
  // takes place.
  EXPECT_EQ( IndexCode( 2, 2, 0 ), downsampled->GetDataAt( 1, 1, 0 ) );
  EXPECT_TRUE( downsampled->GetGridLocation( 1, 1, 0 ) == V( 2, 2, 0 ) );
  EXPECT_TRUE( downsampled->IndexToPhysical( V( 1, 1, 0 ) ) == V( 2, 2, 0 ) );
  EXPECT_TRUE( PlacedLikeItsSource( *downsampled, volume, []( const Vector& i ) { return 2.0 * i; } ) );
}

TEST( UniformVolumeDerivedTest, AveragedDownsamplingPlacesPointsAtBlockCentres )
{
  // A floating point type is needed because block means of the codes are fractional.
  const UniformVolume volume( Dims( 5, 4, 2 ), 1, 1, 3, MakeData( Dims( 5, 4, 2 ), plix::TYPE_FLOAT, IndexCode ) );
  const long long factors[3] = { 2, 2, 2 };
  const std::unique_ptr<UniformVolume> averaged( volume.GetDownsampledAndAveraged( factors ) );

  EXPECT_TRUE( averaged->GetDims() == Dims( 3, 2, 1 ) );
  EXPECT_TRUE( averaged->Deltas() == V( 2, 2, 6 ) );
  // The centre of a block of two lies half a source voxel past its first point: 0.5 * 1 in x and y
  // and 0.5 * 3 = 1.5 in z.
  EXPECT_TRUE( averaged->m_Offset == V( 0.5, 0.5, 1.5 ) );
  // The first block covers indices 0 and 1 on each axis, so its mean code is 0.5 + 50 + 5000 =
  // 5050.5.
  EXPECT_DOUBLE_EQ( 0.5 + 100 * 0.5 + 10000 * 0.5, averaged->GetDataAt( 0, 0, 0 ) );
  EXPECT_TRUE( averaged->IndexToPhysical( V( 0, 0, 0 ) ) == V( 0.5, 0.5, 1.5 ) );
  // The last x block holds only source column 4, yet its point is placed at 2 * 2 + 0.5 = 4.5 like
  // that of a full block.
  EXPECT_TRUE( PlacedLikeItsSource( *averaged, volume, []( const Vector& i ) { return 2.0 * i + V( 0.5, 0.5, 0.5 ); } ) );
}

TEST( UniformVolumeDerivedTest, DownsamplingScalesWholeMatrixRowsOfAllMatrices )
{
  const UniformVolume volume = PlacedVolume( Dims( 6, 5, 4 ), 0.75, 1.5, 3 );
  // Only x is reduced, so a factor applied to the wrong row or to a column of the matrix shows up.
  const long long factors[3] = { 2, 1, 1 };
  for ( const bool averaged : { false, true } )
    {
      const std::unique_ptr<UniformVolume> result( averaged ? volume.GetDownsampledAndAveraged( factors )
                                                            : volume.GetDownsampled( factors ) );
      for ( const auto* matrix : { &result->m_IndexToPhysicalMatrix, &result->m_AlternativeIndexToPhysicalMatrices.at( 4 ) } )
        for ( int j = 0; j < 3; ++j )
          {
            // A row holds the physical step along one index axis. With an oblique matrix the whole
            // row must double, not just its diagonal element.
            EXPECT_EQ( 2 * ObliqueMatrix()[0][j], ( *matrix )[0][j] );
            EXPECT_EQ( ObliqueMatrix()[1][j], ( *matrix )[1][j] );
            EXPECT_EQ( ObliqueMatrix()[2][j], ( *matrix )[2][j] );
          }
      EXPECT_EQ( "/data/image.nii", result->GetMetaInfo( "FILESYSTEM_PATH" ) );
      // Averaging over two columns shifts the points by half a source column; axes with factor 1
      // do not shift.
      const double shift = averaged ? 0.5 : 0;
      EXPECT_TRUE( PlacedLikeItsSource( *result, volume, [shift]( const Vector& i ) { return V( 2 * i[0] + shift, i[1], i[2] ); } ) );
    }
}

TEST( UniformVolumeDerivedTest, ApproximatelyIsotropicFactorsFollowTheSpacing )
{
  const UniformVolume volume( Dims( 9, 9, 9 ), 1, 2, 3, MakeData( Dims( 9, 9, 9 ), plix::TYPE_FLOAT, IndexCode ) );
  const std::unique_ptr<UniformVolume> isotropic( volume.GetDownsampledAndAveraged( 4, true ) );
  // The factor of each axis is chosen to bring its spacing near 4: 4 * 1 in x and 2 * 2 in y,
  // while z stays at 3 since doubling would give 6. The sizes become 9 / 4 and 9 / 2 rounded up, 3
  // and 5, and z keeps 9.
  EXPECT_TRUE( isotropic->Deltas() == V( 4, 4, 3 ) );
  EXPECT_TRUE( isotropic->GetDims() == Dims( 3, 5, 9 ) );

  const std::unique_ptr<UniformVolume> plain( volume.GetDownsampled( 4, false ) );
  // Without that choice the factor 4 applies to each axis alike.
  EXPECT_TRUE( plain->Deltas() == V( 4, 8, 12 ) );
}

TEST( UniformVolumeDerivedTest, InterleavedSubVolumeHoldsEveryNthSlice )
{
  UniformVolume volume = PlacedVolume( Dims( 8, 8, 10 ), 1, 1, 2 );
  // No code is negative, so the padding value marks no voxel and only its transfer to the result
  // is tested.
  volume.GetData()->SetPaddingValue( -5 );

  // Of the slices 0 to 9 this takes 1, 4 and 7. The spacing becomes 3 * 2 = 6 and the offset moves
  // by one source slice, 2.
  const std::unique_ptr<UniformVolume> pass( volume.GetInterleavedSubVolume( 2, 3, 1 ) );
  EXPECT_TRUE( pass->GetDims() == Dims( 8, 8, 3 ) );
  EXPECT_EQ( 6, pass->Deltas()[2] );
  EXPECT_EQ( volume.m_Offset[2] + 2, pass->m_Offset[2] );
  EXPECT_EQ( -5, pass->GetData()->GetPaddingValue() );
  EXPECT_TRUE( pass->GetData()->GetPaddingFlag() );
  EXPECT_EQ( "/data/image.nii", pass->GetMetaInfo( "FILESYSTEM_PATH" ) );
  for ( long long s = 0; s < 3; ++s )
    EXPECT_EQ( IndexCode( 3, 5, 1 + 3 * s ), pass->GetDataAt( 3, 5, s ) );
  EXPECT_TRUE( PlacedLikeItsSource( *pass, volume, []( const Vector& i ) { return V( i[0], i[1], 1 + 3 * i[2] ); } ) );

  const std::unique_ptr<UniformVolume> first( volume.GetInterleavedSubVolume( 2, 3, 0 ) );
  // Starting at slice 0 also reaches slice 9, so this pass has four slices where the one above has
  // three.
  EXPECT_EQ( 4, first->GetDims()[2] );
  EXPECT_EQ( IndexCode( 0, 0, 9 ), first->GetDataAt( 0, 0, 3 ) );

  const std::unique_ptr<UniformVolume> alongX( volume.GetInterleavedSubVolume( 0, 3, 2 ) );
  // Along x, columns 2 and 5 remain of eight, since the next one would be 8.
  EXPECT_TRUE( alongX->GetDims() == Dims( 2, 8, 10 ) );
  EXPECT_TRUE( PlacedLikeItsSource( *alongX, volume, []( const Vector& i ) { return V( 2 + 3 * i[0], i[1], i[2] ); } ) );
}

namespace
{

/// The pixels of two slices are equal, byte for byte.
::testing::AssertionResult
SameSlicePixels( const plix::ScalarImage& actual, const plix::ScalarImage& expected )
{
  const plix::TypedArray& a = *actual.GetPixelData();
  const plix::TypedArray& e = *expected.GetPixelData();
  // Type and size are compared first because memcmp reads the same number of bytes from both
  // arrays.
  if ( ( a.GetType() != e.GetType() ) || ( a.GetDataSizeBytes() != e.GetDataSizeBytes() ) )
    return ::testing::AssertionFailure() << "slices differ in type or size";
  if ( memcmp( a.GetDataPtr(), e.GetDataPtr(), a.GetDataSizeBytes() ) )
    return ::testing::AssertionFailure() << "slice pixels differ";
  return ::testing::AssertionSuccess();
}

} // namespace

TEST( UniformVolumeDerivedTest, InterleavedSubVolumesHoldExactlyTheSourceSlicesAlongEveryAxis )
{
  // With 5, 6 and 7 planes the factors 2 and 3 divide some axes evenly and leave a remainder on
  // others, so the passes differ in length.
  const UniformVolume volume = PlacedVolume( Dims( 5, 6, 7 ), 1, 1, 2 );
  // Supplies the expected slice for planes that the padded volume blanks out, in the same type and
  // size as a real one.
  const UniformVolume zeros( volume.GetDims(), 1, 1, 2,
                             MakeData( volume.GetDims(), plix::TYPE_INT, []( long long, long long, long long ) { return 0; } ) );
  for ( int axis = 0; axis < 3; ++axis )
    for ( const long long factor : { 2, 3 } )
      for ( long long phase = 0; phase < factor; ++phase )
        {
          const std::unique_ptr<UniformVolume> pass( volume.GetInterleavedSubVolume( axis, factor, phase ) );
          const std::unique_ptr<UniformVolume> padded( volume.GetInterleavedPaddedSubVolume( axis, factor, phase ) );
          long long slices = 0;
          for ( long long plane = 0; plane < volume.GetDims()[axis]; ++plane )
            {
              const bool kept = ( plane % factor ) == phase;
              // The qualified call picks the grid's own slice function over the volume's, since
              // only the pixels matter here.
              const plix::ScalarImage::SmartPtr expected = ( kept ? volume : zeros ).DataGrid::GetOrthoSlice( axis, plane );
              EXPECT_TRUE( SameSlicePixels( *padded->DataGrid::GetOrthoSlice( axis, plane ), *expected ) )
                  << "padded axis " << axis << " factor " << factor << " phase " << phase << " plane " << plane;
              if ( kept )
                {
                  // The counter is the position in the compacted volume and advances only for kept
                  // planes. For factor 3 and phase 1 along z, source planes 1 and 4 become 0 and
                  // 1.
                  EXPECT_TRUE( SameSlicePixels( *pass->DataGrid::GetOrthoSlice( axis, slices++ ), *expected ) )
                      << "pass axis " << axis << " factor " << factor << " phase " << phase << " plane " << plane;
                }
            }
          // After the loop the counter equals the number of kept planes; a surplus slice at the
          // end would otherwise go unnoticed.
          EXPECT_EQ( slices, pass->GetDims()[axis] );
        }
}

TEST( UniformVolumeDerivedTest, PaddedInterleavedSubVolumeKeepsTheGridWithOtherSlicesZero )
{
  const UniformVolume volume = PlacedVolume( Dims( 8, 8, 10 ), 1, 1, 2 );
  const std::unique_ptr<UniformVolume> padded( volume.GetInterleavedPaddedSubVolume( 2, 3, 1 ) );
  ASSERT_TRUE( padded->GetDims() == volume.GetDims() );
  EXPECT_TRUE( plix::Testing::MatricesEqual( padded->m_IndexToPhysicalMatrix, volume.m_IndexToPhysicalMatrix ) );
  // The blanked slices hold plain zeros and are not marked as padding, so code reading this volume
  // sees them as data.
  EXPECT_FALSE( padded->GetData()->GetPaddingFlag() );
  for ( long long k = 0; k < 10; ++k )
    {
      const bool kept = ( k == 1 ) || ( k == 4 ) || ( k == 7 );
      EXPECT_EQ( kept ? IndexCode( 2, 6, k ) : 0, padded->GetDataAt( 2, 6, k ) ) << k;
    }
}

TEST( UniformVolumeDerivedTest, CroppedVolumeIsPlacedWhereTheRegionWas )
{
  UniformVolume volume = PlacedVolume( Dims( 8, 6, 10 ), 0.75, 1.5, 3 );
  // The upper corner is exclusive: x covers 2 to 5, y only 3, and z 4 to 8, which gives 4, 1 and 5
  // points.
  const UniformVolume::RegionType region( Dims( 2, 3, 4 ), Dims( 6, 4, 9 ) );
  const UniformVolume::SmartPtr cropped = volume.GetCroppedVolume( region );

  EXPECT_TRUE( cropped->GetDims() == Dims( 4, 1, 5 ) );
  EXPECT_TRUE( cropped->Deltas() == V( 0.75, 1, 3 ) );
  EXPECT_TRUE( cropped->m_Offset == volume.m_Offset + V( 2 * 0.75, 3 * 1.5, 4 * 3 ) );
  // The translation row moves by the lower corner times the three step rows. For j = 1 that is -20
  // + 2 * 0.5 + 3 * 1.5 + 4 * (-0.5) = -16.5.
  for ( int j = 0; j < 3; ++j )
    EXPECT_EQ( ObliqueMatrix()[3][j] + 2 * ObliqueMatrix()[0][j] + 3 * ObliqueMatrix()[1][j] + 4 * ObliqueMatrix()[2][j],
               cropped->m_AlternativeIndexToPhysicalMatrices.at( 4 )[3][j] );
  // Adding the lower corner leads back to the source: (3, 0, 4) + (2, 3, 4) = (5, 3, 8).
  EXPECT_EQ( IndexCode( 5, 3, 8 ), cropped->GetDataAt( 3, 0, 4 ) );
  EXPECT_EQ( "LPS", cropped->GetMetaInfo( "IMAGE_ORIENTATION" ) );
  EXPECT_EQ( "RAS", cropped->GetMetaInfo( "SPACE" ) );
  // The path is dropped by cropping, whereas downsampling and interleaving keep it.
  EXPECT_FALSE( cropped->MetaKeyExists( "FILESYSTEM_PATH" ) );
  EXPECT_TRUE( cropped->CropRegion().To() == cropped->GetDims() );

  // The physical frame follows the region along every axis; the grid frame along the axes of several points
  // (the single y point keeps spacing 1 there, which a single point never uses).
  EXPECT_TRUE( PlacedLikeItsSource( *cropped, volume, []( const Vector& i ) { return i + V( 2, 3, 4 ); } ) );

  // The cropped volume of the crop region, with a coordinate crop region carried over.
  volume.SetHighResCropRegion( UniformVolume::CoordinateRegionType( V( 2, 1, 9 ), V( 4, 4, 20 ) ) );
  const UniformVolume::SmartPtr fromCrop = volume.GetCroppedVolume();
  // Setting the region in coordinates also sets the grid crop region, and the call without
  // arguments uses that one.
  EXPECT_TRUE( fromCrop->GetDims() == volume.CropRegion().To() - volume.CropRegion().From() );
  EXPECT_TRUE( fromCrop->GetHighResCropRegion().From() == V( 2, 1, 9 ) );
}

namespace
{

/// A byte label map of labels 2 (x < 4) and 7 (x >= 4) with padding value 255 at one corner voxel.
UniformVolume::SmartPtr
TwoLabelMap()
{
  // The voxel at (0, 0, 0) yields NaN and is therefore stored as padding. 255 is neither of the
  // two labels, so it cannot be mistaken for one.
  UniformVolume::SmartPtr labels = plix::Testing::MakeFilledVolume(
      Dims( 8, 3, 3 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_BYTE,
      []( const long long i, const long long j, const long long k ) { return ( i + j + k == 0 ) ? NAN : ( ( i < 4 ) ? 2 : 7 ); }, 255 );
  // The class has to be set explicitly, as it is what makes resampling pick labels and not average
  // them.
  labels->GetData()->SetDataClass( plix::DATACLASS_LABEL );
  return labels;
}

} // namespace

TEST( UniformVolumeDerivedTest, ArraysDerivedFromALabelMapStayLabelMaps )
{
  const UniformVolume::SmartPtr labels = TwoLabelMap();
  const UniformVolume::RegionType region( Dims( 0, 0, 0 ), Dims( 7, 3, 2 ) );

  struct Derived
  {
    const char* m_Name;
    // The array is held by its own smart pointer because most of the volumes it comes from are
    // temporaries, gone at the end of their initialiser.
    plix::TypedArray::SmartPtr m_Array;
    bool m_KeepsPadding;
  };
  const Derived derived[] = {
    // A cropped volume's values carry no padding value, but they are still labels.
    { "cropped", labels->GetCroppedVolume( region )->GetData(), false },
    { "reoriented", labels->GetReoriented( "LAS" )->GetData(), true },
    { "ortho slice", labels->GetOrthoSlice( 1, 0 )->GetPixelData(), true },
    { "extracted slice", labels->ExtractSlice( 2, 1 )->GetData(), true },
    { "interleaved", std::unique_ptr<UniformVolume>( labels->GetInterleavedSubVolume( 0, 2, 1 ) )->GetData(), true },
    { "resampled", std::unique_ptr<UniformVolume>( labels->GetResampled( 2.0 ) )->GetData(), true },
  };
  for ( const Derived& entry : derived )
    {
      ASSERT_TRUE( entry.m_Array ) << entry.m_Name;
      EXPECT_EQ( plix::DATACLASS_LABEL, entry.m_Array->GetDataClass() ) << entry.m_Name;
      EXPECT_EQ( entry.m_KeepsPadding, entry.m_Array->GetPaddingFlag() ) << entry.m_Name;
      // The padding value is compared only where padding is expected to be in force.
      if ( entry.m_KeepsPadding )
        {
          EXPECT_EQ( 255, entry.m_Array->GetPaddingValue() ) << entry.m_Name;
        }
    }
}

TEST( UniformVolumeDerivedTest, ResamplingACroppedLabelMapPicksLabelsInsteadOfAveragingThem )
{
  const UniformVolume::SmartPtr labels = TwoLabelMap();
  // Leaving out column 0 removes the padding voxel and keeps three columns of label 2 and four of
  // label 7. The boundary then falls inside a coarse voxel.
  const UniformVolume::SmartPtr cropped = labels->GetCroppedVolume( UniformVolume::RegionType( Dims( 1, 0, 0 ), Dims( 8, 3, 3 ) ) );
  const std::unique_ptr<UniformVolume> coarse( cropped->GetResampled( 2.0 ) );

  // Guard: the same values resampled as grey data mix the two labels somewhere.
  const UniformVolume::SmartPtr grey( cropped->Clone() );
  grey->GetData()->SetDataClass( plix::DATACLASS_GREY );
  // Values and grid match those of the label run; only the data class differs, so any mixing comes
  // from that class.
  const std::unique_ptr<UniformVolume> averaged( grey->GetResampled( 2.0 ) );
  bool mixed = false;
  for ( size_t n = 0; n < averaged->GetNumberOfPixels(); ++n )
    mixed |= ( averaged->GetDataAt( n ) != 2 ) && ( averaged->GetDataAt( n ) != 7 );
  // If averaging left the labels unmixed, the loop below could not tell the two methods apart.
  ASSERT_TRUE( mixed );

  bool seen[2] = { false, false };
  for ( size_t n = 0; n < coarse->GetNumberOfPixels(); ++n )
    {
      const double value = coarse->GetDataAt( n );
      EXPECT_TRUE( ( value == 2 ) || ( value == 7 ) ) << "point " << n << " holds " << value;
      // The comparison serves as index: label 2 sets element 0 and label 7 sets element 1.
      seen[value == 7] = true;
    }
  // Without this, a result holding one label everywhere would pass.
  EXPECT_TRUE( seen[0] && seen[1] );
}

TEST( UniformVolumeDerivedTest, ExtractedSliceStaysWhereItLay )
{
  const UniformVolume volume = PlacedVolume( Dims( 4, 5, 6 ), 0.75, 1.5, 3 );
  for ( int axis = 0; axis < 3; ++axis )
    {
      const UniformVolume::SmartPtr slice = volume.ExtractSlice( axis, 2 );
      UniformVolume::IndexType dims = volume.GetDims();
      dims[axis] = 1;
      ASSERT_TRUE( slice->GetDims() == dims );
      // The sliced axis keeps its spacing even with a single point, unlike a crop to one plane,
      // which sets it to 1.
      EXPECT_TRUE( slice->Deltas() == volume.Deltas() );
      EXPECT_EQ( "RAS", slice->GetMetaInfo( "SPACE" ) );
      EXPECT_TRUE( PlacedLikeItsSource( *slice, volume,
                                        [axis]( Vector i ) {
                                          // The slice has only index 0 on this axis, which stands
                                          // for source index 2. The vector is a copy, so changing
                                          // it does not affect the caller.
                                          i[axis] = 2;
                                          return i;
                                        } ) )
          << axis;
    }
}

TEST( UniformVolumeDerivedTest, MirrorFlipsDataAndCropRange )
{
  UniformVolume volume( Dims( 10, 2, 1 ), 1, 1, 1, MakeData( Dims( 10, 2, 1 ), plix::TYPE_INT, IndexCode ) );
  volume.SetCropRegion( UniformVolume::RegionType( Dims( 2, 0, 0 ), Dims( 5, 2, 1 ) ) );
  volume.Mirror( 0 );
  // A half-open range [2, 5) of 10 columns turns into [10 - 5, 10 - 2) = [5, 8); the bounds swap
  // roles so that the lower one stays lower.
  EXPECT_TRUE( volume.CropRegion().From() == Dims( 5, 0, 0 ) );
  EXPECT_TRUE( volume.CropRegion().To() == Dims( 8, 2, 1 ) );
  EXPECT_EQ( IndexCode( 9, 1, 0 ), volume.GetDataAt( 0, 1, 0 ) );
}

TEST( UniformVolumeDerivedTest, OrthoSliceGeometryAndInterpolatedSlices )
{
  UniformVolume volume( Dims( 4, 6, 5 ), 1, 2, 3, MakeData( Dims( 4, 6, 5 ), plix::TYPE_FLOAT, IndexCode ) );
  volume.SetOffset( V( 10, 20, 30 ) );

  const plix::ScalarImage::SmartPtr slice = volume.GetOrthoSlice( 1, 4 );
  // A slice across y has volume x as its rows and volume z as its columns, hence pixel sizes 1 and
  // 3.
  EXPECT_EQ( 1, slice->GetPixelSize( 0 ) );
  EXPECT_EQ( 3, slice->GetPixelSize( 1 ) );
  EXPECT_EQ( 28, slice->GetImageSlicePosition() );
  // Only the slice axis enters the origin, 20 + 4 * 2 = 28; the in-plane offsets 10 and 30 do not
  // appear.
  EXPECT_TRUE( slice->GetImageOrigin() == V( 0, 28, 0 ) );
  EXPECT_TRUE( slice->GetImageDirectionX() == V( 1, 0, 0 ) );
  EXPECT_TRUE( slice->GetImageDirectionY() == V( 0, 0, 1 ) );

  // The position is 0.005 of a slice past slice 3. That is near enough to return the slice itself
  // at 39 and not a blend at 39.015.
  const plix::ScalarImage::SmartPtr near = volume.GetOrthoSliceInterp( 2, 30 + 3 * 3 + 0.005 * 3 );
  EXPECT_EQ( 39, near->GetImageSlicePosition() );
  EXPECT_EQ( IndexCode( 1, 2, 3 ), near->GetPixelData()->ValueAt( 1 + 4 * 2 ) );

  const plix::ScalarImage::SmartPtr middle = volume.GetOrthoSliceInterp( 2, 30 + 3.5 * 3 );
  EXPECT_EQ( 40.5, middle->GetImageSlicePosition() );
  EXPECT_TRUE( middle->GetImageOrigin() == V( 0, 0, 40.5 ) );
  // Halfway between slices 3 and 4 the codes average to 1 + 200 + 35000 = 35201.
  EXPECT_DOUBLE_EQ( 1 + 100 * 2 + 10000 * 3.5, middle->GetPixelData()->ValueAt( 1 + 4 * 2 ) );

  // Padding in either plane makes the blended pixel padding.
  volume.GetData()->SetPaddingValue( IndexCode( 1, 2, 4 ) );
  double value;
  EXPECT_FALSE( volume.GetOrthoSliceInterp( 2, 30 + 3.5 * 3 )->GetPixelData()->Get( value, 1 + 4 * 2 ) );

  EXPECT_EQ( IndexCode( 0, 0, 2 ), volume.GetNearestOrthoSlice( 2, 30 + 2.9 * 3 )->GetPixelData()->ValueAt( 0 ) );
}

TEST( UniformVolumeDerivedTest, GradientAndHessianOfPolynomials )
{
  const UniformVolume::IndexType dims = Dims( 7, 7, 7 );
  // The value is 3 times the x coordinate, with x = 0.5 * i. The gradient must therefore be 3 per
  // unit of length and not 1.5 per index step.
  const UniformVolume ramp( dims, 0.5, 1, 2, MakeData( dims, plix::TYPE_DOUBLE, []( long long i, long long j, long long k ) {
                              return 3.0 * ( 0.5 * i ) + 0 * j * k;
                            } ) );
  EXPECT_TRUE( ramp.GetGradientAt( 3, 3, 3 ) == V( 3, 0, 0 ) );

  const double q = 1.5;
  const UniformVolume quadratic( dims, 0.5, 1, 2, MakeData( dims, plix::TYPE_DOUBLE, [q]( long long i, long long, long long ) {
                                   return q * ( 0.5 * i ) * ( 0.5 * i );
                                 } ) );
  // The second derivative of q * x * x is 2 * q = 3 everywhere, so only the first element is
  // nonzero at any point.
  const plix::Matrix3x3<double> hessian = quadratic.GetHessianAt( 2, 3, 4 );
  for ( int a = 0; a < 3; ++a )
    for ( int b = 0; b < 3; ++b )
      EXPECT_NEAR( ( a == 0 && b == 0 ) ? 2 * q : 0.0, hessian[a][b], 1e-12 ) << a << "," << b;

  // A mixed term shows in the off-diagonal elements.
  const UniformVolume mixed( dims, 0.5, 1, 2,
                             MakeData( dims, plix::TYPE_DOUBLE, []( long long i, long long j, long long ) { return ( 0.5 * i ) * j; } ) );
  // The value is x * y, whose mixed derivative is 1; the matrix must be symmetric, so both
  // elements are checked.
  EXPECT_NEAR( 1.0, mixed.GetHessianAt( 3, 3, 3 )[0][1], 1e-12 );
  EXPECT_NEAR( 1.0, mixed.GetHessianAt( 3, 3, 3 )[1][0], 1e-12 );

  UniformVolume padded( dims, 1, 1, 1, MakeData( dims, plix::TYPE_SHORT, []( long long, long long, long long ) { return 4; } ) );
  padded.GetData()->SetPaddingValue( 9 );
  padded.SetDataAt( 9, padded.GetOffsetFromIndex( 4, 3, 3 ) );
  // A padding neighbour counts as zero: the central difference in x is (0 - 4) / 2 = -2, although
  // all real values are 4.
  EXPECT_TRUE( padded.GetGradientAt( 3, 3, 3 ) == V( -2, 0, 0 ) );
}

TEST( UniformVolumeDerivedTest, PrincipalAxesOfBoxesAreOrderedRightHandedUnitRows )
{
  // An axis-aligned box longest along y, then z, then x: the order of its axes is a cycle, not a swap.
  const UniformVolume::IndexType dims = Dims( 9, 21, 15 );
  // The box has 5, 19 and 11 points along x, y and z, with its middle at (4, 10, 7).
  const UniformVolume box( dims, 1, 1, 1, MakeData( dims, plix::TYPE_FLOAT, []( long long i, long long j, long long k ) {
                             return ( i >= 2 && i < 7 && j >= 1 && j < 20 && k >= 2 && k < 13 ) ? 1.0 : 0.0;
                           } ) );
  plix::Matrix3x3<double> axes;
  Vector center;
  box.GetPrincipalAxes( axes, center );
  EXPECT_TRUE( center == V( 4, 10, 7 ) );
  // Rows run from the longest axis to the shortest, here y, z, x. An axis has no preferred sign,
  // so absolute values are compared.
  EXPECT_NEAR( 1, std::abs( axes[0][1] ), 1e-12 );
  EXPECT_NEAR( 1, std::abs( axes[1][2] ), 1e-12 );
  EXPECT_NEAR( 1, std::abs( axes[2][0] ), 1e-12 );
  // A determinant of +1 rules out a left-handed set, which the absolute values above would let
  // through.
  EXPECT_NEAR( 1, axes.Determinant(), 1e-12 );
}

TEST( UniformVolumeDerivedTest, PrincipalAxesRecoverTheAxesOfARotatedBox )
{
  // A box of half-lengths 14, 8 and 4 rotated about all three axes, sampled densely on a grid about its centre.
  const double params[15] = { 0, 0, 0, 20, -35, 50, 1, 1, 1, 0, 0, 0, 0, 0, 0 };
  // The first three rows of this matrix serve as the box axes, both to fill the volume and to
  // judge the result.
  plix::Matrix4x4<double> rotation;
  rotation.Compose( params, false );
  const double halfLengths[3] = { 14, 8, 4 };
  // The centre lies off the grid points. The half diagonal is about 16.6, so the box fits inside
  // the 41 points per axis in any orientation.
  const Vector boxCenter = V( 20.25, 19.5, 20.75 );

  const UniformVolume::IndexType dims = Dims( 41, 41, 41 );
  const UniformVolume box( dims, 1, 1, 1, MakeData( dims, plix::TYPE_FLOAT, [&]( long long i, long long j, long long k ) {
                             const Vector d = V( i, j, k ) - boxCenter;
                             for ( int axis = 0; axis < 3; ++axis )
                               {
                                 const Vector boxAxis = V( rotation[axis][0], rotation[axis][1], rotation[axis][2] );
                                 // The product is the distance from the centre along one box axis;
                                 // exceeding the half-length on any axis puts the point outside.
                                 if ( std::abs( d * boxAxis ) > halfLengths[axis] )
                                   return 0.0;
                               }
                             return 1.0;
                           } ) );
  // An empty box would have no axes to find, so the test stops here in that case.
  ASSERT_GT( box.GetData()->GetRange().m_UpperBound, 0 );

  plix::Matrix3x3<double> axes;
  Vector center;
  box.GetPrincipalAxes( axes, center );
  // Whole voxels only approximate the rotated faces, so the centre may be off by a fraction of a
  // voxel.
  EXPECT_LT( ( center - boxCenter ).MaxAbsValue(), 0.1 );
  for ( int r = 0; r < 3; ++r )
    {
      const Vector boxAxis = V( rotation[r][0], rotation[r][1], rotation[r][2] );
      // The product of two unit vectors is the cosine of their angle, so 0.995 allows about 5.7
      // degrees, in either direction of the axis.
      EXPECT_GT( std::abs( V( axes[r][0], axes[r][1], axes[r][2] ) * boxAxis ), 0.995 ) << r;
    }
  EXPECT_NEAR( 1, axes.Determinant(), 1e-9 );
}
