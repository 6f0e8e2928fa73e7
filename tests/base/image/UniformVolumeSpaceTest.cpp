/*
 * Checks that the matrices, meta info and voxel data of a UniformVolume stay consistent when its
 * coordinate space changes or its axes are reordered and flipped. Points are row vectors
 * multiplied from the left, so matrix rows 0 to 2 belong to the grid axes, row 3 is the
 * translation and columns are the physical axes. A change of space therefore works on columns,
 * while spacing works on rows. Swapping and negating columns loses no precision, so those
 * comparisons can be exact.
 */
#include <base/image/AnatomicalOrientation.h>
#include <base/image/UniformVolume.h>

#include "ImageTestHelpers.h"

#include <system/Exception.h>

#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::IndexCode;
using plix::Testing::MakeData;
using plix::Testing::MatricesEqual;
using plix::Testing::ObliqueMatrix;
using plix::Testing::V;

namespace
{

const char* const NoSpaceWarning
    = "WARNING: trying to change image coordinate space, but no current space is defined. Coordinate system of the "
      "resulting image is very likely incorrect.\n";

UniformVolume::AffineMatrixType
MatrixOf( const double ( &values )[4][4] )
{
  return UniformVolume::AffineMatrixType( values );
}

// Returns whatever the change of space writes to std::cerr. The capture has to be in place before
// the call, and its text is read while it still exists.
std::string
ChangeSpace( UniformVolume& volume, const std::string& space )
{
  plix::Testing::StreamCapture capture( std::cerr );
  volume.ChangeCoordinateSpace( space );
  return capture.GetText();
}

} // namespace

TEST( UniformVolumeSpaceTest, ImageToPhysicalMatrixDividesTheSpacingOut )
{
  // The default matrix carries the spacing 1, 2, 3 on its diagonal, so dividing each row by its
  // own spacing leaves the identity.
  UniformVolume volume( Dims( 3, 3, 3 ), 1, 2, 3 );
  EXPECT_TRUE( MatricesEqual( volume.GetImageToPhysicalMatrix(), UniformVolume::AffineMatrixType::Identity() ) );

  volume.m_IndexToPhysicalMatrix = ObliqueMatrix();
  const UniformVolume::AffineMatrixType imageToPhysical = volume.GetImageToPhysicalMatrix();
  // Row i is divided by spacing i: entry [1][2] is 0.25 / 2 = 0.125 and entry [2][1] is -0.5 / 3.
  // The translation in row 3 belongs to no grid axis and stays 5.5.
  EXPECT_EQ( 0.75, imageToPhysical[0][0] );
  EXPECT_EQ( 0.125, imageToPhysical[1][2] );
  EXPECT_EQ( -0.5 / 3, imageToPhysical[2][1] );
  EXPECT_EQ( 5.5, imageToPhysical[3][2] );

  // Going back to the default matrix first makes sure that the oblique entries can only come from
  // SetImageToPhysicalMatrix, which has to multiply the spacing in again.
  volume.CreateDefaultIndexToPhysicalMatrix();
  volume.SetImageToPhysicalMatrix( imageToPhysical );
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      EXPECT_NEAR( ObliqueMatrix()[i][j], volume.m_IndexToPhysicalMatrix[i][j], 1e-15 ) << i << "," << j;
}

TEST( UniformVolumeSpaceTest, ChangeFromLpsToRasNegatesTheFirstTwoColumnsOfAllMatrices )
{
  UniformVolume volume( Dims( 2, 2, 2 ), 1, 1, 1 );
  volume.SetMetaInfo( "SPACE", "LPS" );
  volume.SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );
  volume.m_IndexToPhysicalMatrix[3][0] = 10;
  volume.m_IndexToPhysicalMatrix[3][1] = 20;
  volume.m_IndexToPhysicalMatrix[3][2] = 30;
  volume.m_AlternativeIndexToPhysicalMatrices[1] = ObliqueMatrix();

  EXPECT_EQ( "", ChangeSpace( volume, "RAS" ) );
  // L to R and P to A reverse the first two physical axes, so columns 0 and 1 change sign down to
  // the translation: 10, 20, 30 becomes -10, -20, 30.
  const double expected[4][4] = { { -1, 0, 0, 0 }, { 0, -1, 0, 0 }, { 0, 0, 1, 0 }, { -10, -20, 30, 1 } };
  EXPECT_TRUE( MatricesEqual( volume.m_IndexToPhysicalMatrix, MatrixOf( expected ) ) );
  EXPECT_EQ( "RAS", volume.GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( "RAS", volume.GetMetaInfo( "IMAGE_ORIENTATION" ) );

  const UniformVolume::AffineMatrixType& alternative = volume.m_AlternativeIndexToPhysicalMatrices[1];
  for ( int row = 0; row < 4; ++row )
    {
      EXPECT_EQ( -ObliqueMatrix()[row][0], alternative[row][0] );
      EXPECT_EQ( -ObliqueMatrix()[row][1], alternative[row][1] );
      EXPECT_EQ( ObliqueMatrix()[row][2], alternative[row][2] );
    }
}

TEST( UniformVolumeSpaceTest, ChangingSpaceAndBackRestoresTheMatricesAndKeepsPhysicalPoints )
{
  for ( const char* space : { "LPS", "ARS", "SPL", "RAS" } )
    {
      UniformVolume volume( Dims( 2, 2, 2 ), 1, 1, 1 );
      volume.SetMetaInfo( "SPACE", "RAS" );
      volume.m_IndexToPhysicalMatrix = ObliqueMatrix();

      ChangeSpace( volume, space );
      EXPECT_EQ( space, volume.GetMetaInfo( "SPACE" ) );

      // Physical coordinate i in the new space is +-coordinate j in the old one.
      long long permutation[3][3];
      plix::AnatomicalOrientation::GetImageToSpaceAxesPermutation( permutation, space, "RAS" );
      // The old position comes from the matrix itself, since the volume has already been changed.
      // For an old position (a, b, c) the new one is (b, a, c) in ARS and (-a, -b, c) in LPS.
      const UniformVolume::CoordinateVectorType before = V( 1, 0.5, 2 ) * ObliqueMatrix();
      const UniformVolume::CoordinateVectorType after = volume.IndexToPhysical( V( 1, 0.5, 2 ) );
      for ( int i = 0; i < 3; ++i )
        for ( int j = 0; j < 3; ++j )
          {
            if ( permutation[i][j] )
              {
                EXPECT_EQ( permutation[i][j] * before[j], after[i] ) << space;
              }
          }

      EXPECT_EQ( "", ChangeSpace( volume, "RAS" ) );
      EXPECT_TRUE( MatricesEqual( volume.m_IndexToPhysicalMatrix, ObliqueMatrix() ) ) << space;
    }
}

TEST( UniformVolumeSpaceTest, ChangeWithoutAValidCurrentSpaceWarnsAndChangesNothing )
{
  for ( const char* current : { "", "R", "XYZ" } )
    {
      UniformVolume volume( Dims( 2, 2, 2 ), 1, 1, 1 );
      // An empty current leaves SPACE unset, so the last check of the loop can require that a
      // failed change does not create the key.
      if ( *current )
        volume.SetMetaInfo( "SPACE", current );
      volume.m_IndexToPhysicalMatrix = ObliqueMatrix();

      EXPECT_EQ( NoSpaceWarning, ChangeSpace( volume, "RAS" ) ) << current;
      EXPECT_TRUE( MatricesEqual( volume.m_IndexToPhysicalMatrix, ObliqueMatrix() ) );
      EXPECT_EQ( *current != 0, volume.MetaKeyExists( "SPACE" ) );
    }

  UniformVolume volume( Dims( 2, 2, 2 ), 1, 1, 1 );
  volume.SetMetaInfo( "SPACE", "RAS" );
  // A bad target throws instead of warning: RAR names the R-L axis twice and the S-I axis not at
  // all. SPACE has to keep its old value.
  EXPECT_THROW( volume.ChangeCoordinateSpace( "RAR" ), plix::Exception );
  EXPECT_EQ( "RAS", volume.GetMetaInfo( "SPACE" ) );
}

TEST( UniformVolumeSpaceTest, OrientationFromTheIndexToPhysicalMatrix )
{
  UniformVolume volume( Dims( 2, 2, 2 ), 1, 2, 3 );
  volume.SetMetaInfo( "SPACE", "RAS" );
  // Negative entries turn the first two grid axes against R and A, which gives L and P; the third
  // keeps its default direction S.
  volume.m_IndexToPhysicalMatrix[0][0] = -1;
  volume.m_IndexToPhysicalMatrix[1][1] = -2;
  EXPECT_EQ( "LPS", volume.GetOrientationFromDirections() );

  // Only the name of the space changes. The first axis still runs towards -x, but +x now means L,
  // so it points to R; likewise the second points to A.
  volume.SetMetaInfo( "SPACE", "LPS" );
  EXPECT_EQ( "RAS", volume.GetOrientationFromDirections() );
}

TEST( UniformVolumeSpaceTest, ReorientingToEveryCodeKeepsPhysicalPositionsAndValuesAndBackIsExact )
{
  const UniformVolume::IndexType dims = Dims( 3, 4, 5 );
  UniformVolume volume( dims, 0.5, 2, 3, MakeData( dims, plix::TYPE_INT, IndexCode ) );
  volume.m_IndexToPhysicalMatrix = ObliqueMatrix();
  volume.m_AlternativeIndexToPhysicalMatrices[3] = ObliqueMatrix();
  // A translation of its own keeps the alternative matrix distinct from the main one, so using one
  // in place of the other is noticed.
  volume.m_AlternativeIndexToPhysicalMatrices[3][3][0] = -7;
  volume.SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );
  volume.SetMetaInfo( "SPACE", "RAS" );
  volume.SetOffset( V( 1, 2, 3 ) );

  const char* const ends[3][2] = { { "R", "L" }, { "A", "P" }, { "S", "I" } };
  const int orders[6][3] = { { 0, 1, 2 }, { 0, 2, 1 }, { 1, 0, 2 }, { 1, 2, 0 }, { 2, 0, 1 }, { 2, 1, 0 } };
  // 6 axis orders times 8 flip patterns give the 48 possible orientation codes.
  for ( const auto& order : orders )
    for ( int flips = 0; flips < 8; ++flips )
      {
        std::string code;
        // Bit i of flips picks the opposite end for new axis i. Order { 1, 0, 2 } with flips 1
        // gives P, R, S, and the deltas 0.5, 2, 3 then become 2, 0.5, 3.
        for ( int i = 0; i < 3; ++i )
          code += ends[order[i]][( flips >> i ) & 1];

        const UniformVolume::SmartPtr reoriented = volume.GetReoriented( code.c_str() );
        EXPECT_EQ( code, reoriented->GetMetaInfo( "IMAGE_ORIENTATION" ) );
        EXPECT_EQ( "RAS", reoriented->GetMetaInfo( "SPACE" ) );
        EXPECT_EQ( dims.Product(), reoriented->GetDims().Product() );
        for ( int axis = 0; axis < 3; ++axis )
          EXPECT_EQ( volume.Deltas()[order[axis]], reoriented->Deltas()[axis] ) << code;

        // Every voxel keeps its value and its physical location, in the main and in the alternative matrix.
        for ( size_t n = 0; n < reoriented->GetNumberOfPixels(); ++n )
          {
            const UniformVolume::IndexType newIndex = reoriented->GetIndexFromOffset( n );
            const UniformVolume::CoordinateVectorType position
                = reoriented->IndexToPhysical( UniformVolume::CoordinateVectorType( newIndex ) );
            // The position is traced back through the source matrix. The inverse can leave small
            // rounding errors, so the indexes are rounded to integers before the expected value is
            // computed.
            const UniformVolume::CoordinateVectorType sourceIndex = volume.PhysicalToIndex( position );
            const double code0 = reoriented->GetDataAt( n );
            const long long i = std::llround( sourceIndex[0] ), j = std::llround( sourceIndex[1] ), k = std::llround( sourceIndex[2] );
            ASSERT_EQ( IndexCode( i, j, k ), code0 ) << code << " at " << newIndex;
            const UniformVolume::CoordinateVectorType alternative
                = UniformVolume::CoordinateVectorType( newIndex ) * reoriented->m_AlternativeIndexToPhysicalMatrices[3];
            const UniformVolume::CoordinateVectorType sourceAlternative = V( i, j, k ) * volume.m_AlternativeIndexToPhysicalMatrices[3];
            for ( int axis = 0; axis < 3; ++axis )
              ASSERT_NEAR( sourceAlternative[axis], alternative[axis], 1e-12 ) << code;
          }

        const UniformVolume::SmartPtr back = reoriented->GetReoriented( "RAS" );
        ASSERT_TRUE( back->GetDims() == dims );
        EXPECT_TRUE( MatricesEqual( back->m_IndexToPhysicalMatrix, volume.m_IndexToPhysicalMatrix ) ) << code;
        EXPECT_TRUE( back->Deltas() == volume.Deltas() );
        EXPECT_TRUE( back->m_Offset == volume.m_Offset );
        for ( size_t n = 0; n < volume.GetNumberOfPixels(); ++n )
          ASSERT_EQ( volume.GetDataAt( n ), back->GetDataAt( n ) ) << code;
      }
}

TEST( UniformVolumeSpaceTest, ReorientationExamplesAndDefaults )
{
  UniformVolume volume( Dims( 10, 20, 30 ), 1, 2, 3, MakeData( Dims( 10, 20, 30 ), plix::TYPE_INT, IndexCode ) );
  volume.SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );

  // Flipping x puts new index 0 where old index 10 - 1 = 9 was; dimensions and spacing stay as
  // they are.
  const UniformVolume::SmartPtr flipped = volume.GetReoriented( "LAS" );
  EXPECT_TRUE( flipped->GetDims() == Dims( 10, 20, 30 ) );
  EXPECT_TRUE( flipped->Deltas() == V( 1, 2, 3 ) );
  EXPECT_TRUE( flipped->IndexToPhysical( V( 0, 0, 0 ) ) == volume.IndexToPhysical( V( 9, 0, 0 ) ) );
  EXPECT_TRUE( flipped->CropRegion().To() == flipped->GetDims() );

  const UniformVolume::SmartPtr swapped = volume.GetReoriented( "ARS" );
  EXPECT_TRUE( swapped->GetDims() == Dims( 20, 10, 30 ) );
  EXPECT_TRUE( swapped->Deltas() == V( 2, 1, 3 ) );

  // A missing or invalid orientation counts as the standard one, a null target too.
  volume.SetMetaInfo( "IMAGE_ORIENTATION", "??" );
  const UniformVolume::SmartPtr same = volume.GetReoriented( nullptr );
  EXPECT_EQ( "RAS", same->GetMetaInfo( "IMAGE_ORIENTATION" ) );
  // Offset 1234 is index (4, 3, 6), as 4 + 3 * 10 + 6 * 200, a grid point that would move under a
  // flip of any axis.
  EXPECT_EQ( volume.GetDataAt( 1234 ), same->GetDataAt( 1234 ) );
  EXPECT_THROW( volume.GetReoriented( "LAX" ), plix::Exception );
}

// With one point the extent of an axis is (1 - 1) * 4 = 0, so its spacing cannot be worked out
// again from the size; reorientation has to carry the deltas over directly.
TEST( UniformVolumeSpaceTest, ReorientationKeepsTheSpacingOfAxesWithOnePoint )
{
  UniformVolume slice( Dims( 4, 3, 1 ), 2, 3, 4, MakeData( Dims( 4, 3, 1 ), plix::TYPE_INT, IndexCode ) );
  slice.SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );
  EXPECT_TRUE( slice.GetReoriented( "LAS" )->Deltas() == V( 2, 3, 4 ) );
  EXPECT_TRUE( slice.GetReoriented( "SRA" )->Deltas() == V( 4, 2, 3 ) );
}
