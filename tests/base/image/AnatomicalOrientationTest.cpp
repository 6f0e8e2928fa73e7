/*
 * Checks the three-letter orientation codes from single letters up to whole index permutations.
 * One helper lists the valid codes for both the validity test and the test over all pairs of
 * codes; another turns a direction matrix into a code while it captures std::cerr, so that the
 * letters and the warnings can be checked together. The permutation tests read each offset in the
 * new grid back into an index and hold it against the permutation's own matrix. In that matrix
 * convention a row vector stands on the left and the result is the source index.
 */
#include <base/image/AnatomicalOrientation.h>

#include "ImageTestHelpers.h"

#include <system/Exception.h>

#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

using plix::AnatomicalOrientation;
using plix::Testing::Dims;

namespace
{

/// All 48 valid codes: every order of the three axes and every choice of ends.
std::vector<std::string>
AllValidCodes()
{
  const char* const ends[3][2] = { { "R", "L" }, { "A", "P" }, { "S", "I" } };
  const int orders[6][3] = { { 0, 1, 2 }, { 0, 2, 1 }, { 1, 0, 2 }, { 1, 2, 0 }, { 2, 0, 1 }, { 2, 1, 0 } };
  std::vector<std::string> codes;
  for ( const auto& order : orders )
    for ( int flips = 0; flips < 8; ++flips )
      {
        std::string code;
        // Bit i of flips picks the end for the letter at position i, not for axis i. With order {
        // 1, 0, 2 } and flips 5 (binary 101), position 0 takes P, position 1 takes R and position
        // 2 takes I, giving "PRI".
        for ( int i = 0; i < 3; ++i )
          code += ends[order[i]][( flips >> i ) & 1];
        codes.push_back( code );
      }
  return codes;
}

// Widens three direction rows to the 4x4 matrix type; row i is the direction of image axis i.
// Starting from the identity keeps the last row and column neutral, so there is no translation.
AnatomicalOrientation::MatrixType
Directions( const double rows[3][3] )
{
  AnatomicalOrientation::MatrixType matrix = AnatomicalOrientation::MatrixType::Identity();
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      matrix[i][j] = rows[i][j];
  return matrix;
}

// Returns the code found for the given rows. The capture has to exist before the call, because the
// warnings go to std::cerr, and it lasts until the function returns. The buffer has room for three
// letters and the terminator, which the conversion to std::string relies on.
std::string
OrientationOf( const double rows[3][3], const char* space, std::string* warnings = nullptr )
{
  plix::Testing::StreamCapture capture( std::cerr );
  char orientation[4];
  AnatomicalOrientation::GetOrientationFromDirections( orientation, Directions( rows ), space );
  if ( warnings )
    *warnings = capture.GetText();
  return orientation;
}

} // namespace

// Letters that name no direction are expected back in lower case, so 'X' gives 'x' while 'r' and
// the null character stay as they are.
TEST( AnatomicalOrientationTest, OppositeDirectionsAndSameAxis )
{
  const std::pair<char, char> opposites[]
      = { { 'R', 'L' }, { 'L', 'R' }, { 'A', 'P' }, { 'P', 'A' }, { 'S', 'I' }, { 'I', 'S' }, { 'X', 'x' } };
  for ( const auto& [letter, opposite] : opposites )
    EXPECT_EQ( opposite, AnatomicalOrientation::OppositeDirection( letter ) ) << letter;
  EXPECT_EQ( 'r', AnatomicalOrientation::OppositeDirection( 'r' ) );
  EXPECT_EQ( '\0', AnatomicalOrientation::OppositeDirection( '\0' ) );

  EXPECT_TRUE( AnatomicalOrientation::OnSameAxis( 'R', 'L' ) );
  // Same axis here means opposite ends of one axis, so a letter paired with itself does not count.
  // 'X' and 'x' fail too, although OppositeDirection turns one into the other: neither is a
  // direction.
  EXPECT_FALSE( AnatomicalOrientation::OnSameAxis( 'R', 'R' ) );
  EXPECT_FALSE( AnatomicalOrientation::OnSameAxis( 'R', 'A' ) );
  EXPECT_FALSE( AnatomicalOrientation::OnSameAxis( 'X', 'x' ) );
}

TEST( AnatomicalOrientationTest, ValidCodesAreThreeDirectionLettersOnDistinctAxes )
{
  EXPECT_EQ( 48u, AllValidCodes().size() );
  for ( const std::string& code : AllValidCodes() )
    EXPECT_TRUE( AnatomicalOrientation::IsValidOrientation( code.c_str() ) ) << code;

  // "RLS" uses both ends of one axis and "RAA" repeats a letter, so each leaves an axis without a
  // letter. "R\0S" reaches the check as a plain C string and therefore ends after the R.
  for ( const char* code : { "RLS", "RAA", "RAX", "ras", "RA", "RASI", "", "R\0S" } )
    EXPECT_FALSE( AnatomicalOrientation::IsValidOrientation( code ) ) << code;
  EXPECT_FALSE( AnatomicalOrientation::IsValidOrientation( nullptr ) );
}

TEST( AnatomicalOrientationTest, ClosestOrientationScoresLettersAndPrefersTheFirst )
{
  // Against "RAS", both "LAS" in the first list and "LAS" and "RPS" in the second have two exact
  // letters and one opposite end, so the second list is a tie that the earlier entry wins.
  const char* const list1[] = { "LAS", "RPI", "RSA", nullptr };
  EXPECT_STREQ( "LAS", AnatomicalOrientation::GetClosestOrientation( "RAS", list1 ) );
  const char* const list2[] = { "LAS", "RPS", nullptr };
  EXPECT_STREQ( "LAS", AnatomicalOrientation::GetClosestOrientation( "RAS", list2 ) );
  // "RSA" matches one letter exactly but swaps the other two axes, while "LPI" matches none and
  // has every axis in place. Axis order thus has to outweigh a single exact letter.
  const char* const list3[] = { "RSA", "LPI", nullptr };
  EXPECT_STREQ( "LPI", AnatomicalOrientation::GetClosestOrientation( "RAS", list3 ) );
  const char* const empty[] = { nullptr };
  EXPECT_EQ( nullptr, AnatomicalOrientation::GetClosestOrientation( "RAS", empty ) );

  // An invalid desired code counts as the standard one; invalid candidates are passed over.
  const char* const withInvalid[] = { "RA", "RAS", nullptr };
  EXPECT_STREQ( "RAS", AnatomicalOrientation::GetClosestOrientation( "??", withInvalid ) );
}

TEST( AnatomicalOrientationTest, OrientationFromDirectionMatrices )
{
  struct Case
  {
    double m_Rows[3][3];
    const char* m_Space;
    const char* m_Expected;
  };
  const Case cases[] = {
    { { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }, "RAS", "RAS" },
    { { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } }, "RAS", "LPS" },
    { { { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } }, "RAS", "ARS" },
    { { { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } }, "LPS", "PLS" },
    { { { 2, 0.3, 0 }, { -0.2, 0, -3 }, { 0.1, -4, 0.5 } }, "RAS", "RIP" },
    { { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }, "bad", "RAS" },
  };
  for ( const Case& c : cases )
    {
      std::string warnings;
      EXPECT_EQ( c.m_Expected, OrientationOf( c.m_Rows, c.m_Space, &warnings ) ) << c.m_Expected;
      EXPECT_EQ( "", warnings );
    }
}

TEST( AnatomicalOrientationTest, TiedComponentsWriteTheObliqueWarning )
{
  // The first two rows have equal magnitudes on x and y, and each accounts for one of the two
  // warnings; the third row is clear. Which letters the tied rows get is left open, but they must
  // not land on the same axis, or the code would be invalid.
  const double rows[3][3] = { { 0.5, 0.5, 0 }, { -0.5, 0.5, 0 }, { 0, 0, 1 } };
  std::string warnings;
  const std::string code = OrientationOf( rows, "RAS", &warnings );
  EXPECT_EQ( "WARNING: image seems to have an oblique orientation. This is not going to end well...\n"
             "WARNING: image seems to have an oblique orientation. This is not going to end well...\n",
             warnings );
  EXPECT_TRUE( AnatomicalOrientation::IsValidOrientation( code.c_str() ) ) << code;
}

TEST( AnatomicalOrientationTest, ImageToSpacePermutationIsSignedPermutation )
{
  long long permutation[3][3];
  AnatomicalOrientation::GetImageToSpaceAxesPermutation( permutation, "LPS", "RAS" );
  // L and P are the opposite ends of R and A, so the first two axes keep their place and change
  // sign, while S is shared and stays 1.
  const long long expected[3][3] = { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } };
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      EXPECT_EQ( expected[i][j], permutation[i][j] );

  EXPECT_THROW( AnatomicalOrientation::GetImageToSpaceAxesPermutation( permutation, "LP", "RAS" ), plix::Exception );
}

TEST( AnatomicalOrientationTest, PermutationExamples )
{
  const AnatomicalOrientation::PermutationMatrix flipX( Dims( 10, 20, 30 ), "RAS", "LAS" );
  EXPECT_TRUE( flipX.GetPermutedDims() == Dims( 10, 20, 30 ) );
  const long long origin[3] = { 0, 0, 0 };
  // Flipping x in a row of 10 sends source column 0 to column 10 - 1 - 0 = 9. The matrix goes the
  // other way, from new index (9, 0, 0) back to the source origin.
  EXPECT_EQ( 9u, flipX.NewOffsetFromPoint( origin ) );
  EXPECT_TRUE( plix::Testing::V( 9, 0, 0 ) * flipX.GetMatrix() == plix::Testing::V( 0, 0, 0 ) );

  const AnatomicalOrientation::PermutationMatrix swapXY( Dims( 10, 20, 30 ), "RAS", "ARS" );
  EXPECT_TRUE( swapXY.GetPermutedDims() == Dims( 20, 10, 30 ) );
  const long long point[3] = { 3, 7, 11 };
  // Source point (3, 7, 11) becomes (7, 3, 11) in a grid of 20 x 10 x 30, so its offset is 7 + 20
  // * 113 = 2267.
  EXPECT_EQ( 7u + 20 * ( 3 + 10 * 11 ), swapXY.NewOffsetFromPoint( point ) );
}

TEST( AnatomicalOrientationTest, EveryPairOfCodesGivesABijectionConsistentWithItsMatrix )
{
  // Three different lengths make a mixed-up axis show in the permuted dimensions; a cube would
  // hide it.
  const plix::DataGrid::IndexType dims = Dims( 2, 3, 4 );
  const std::vector<std::string> codes = AllValidCodes();
  for ( const std::string& from : codes )
    for ( const std::string& to : codes )
      {
        const AnatomicalOrientation::PermutationMatrix permutation( dims, from, to.c_str() );
        const AnatomicalOrientation::MatrixType newToSource = permutation.GetMatrix();
        const plix::DataGrid::IndexType newDims = permutation.GetPermutedDims();
        ASSERT_EQ( dims.Product(), newDims.Product() );

        // The matrix is exactly the general inverse of the source-to-new map, read off the new offsets of the
        // source origin and of one step along each source axis.
        auto newIndexOf = [&]( const long long i, const long long j, const long long k ) {
          const long long source[3] = { i, j, k };
          const size_t offset = permutation.NewOffsetFromPoint( source );
          // Splits an offset into x, y and z with x running fastest. With new dimensions 3 x 2 x
          // 4, offset 11 gives x = 11 % 3 = 2, y = 3 % 2 = 1 and z = 11 / 6 = 1.
          return plix::Testing::V( static_cast<double>( offset % newDims[0] ), static_cast<double>( ( offset / newDims[0] ) % newDims[1] ),
                                   static_cast<double>( offset / ( newDims[0] * newDims[1] ) ) );
        };
        AnatomicalOrientation::MatrixType sourceToNew = AnatomicalOrientation::MatrixType::Identity();
        const plix::FixedVector<3, double> origin = newIndexOf( 0, 0, 0 );
        for ( int axis = 0; axis < 3; ++axis )
          {
            long long step[3] = { 0, 0, 0 };
            step[axis] = 1;
            const plix::FixedVector<3, double> stepped = newIndexOf( step[0], step[1], step[2] );
            for ( int j = 0; j < 3; ++j )
              {
                // With row vectors, row axis holds the change in the new index for one source
                // step, and row 3 holds the new index of the source origin as the translation.
                sourceToNew[axis][j] = stepped[j] - origin[j];
                sourceToNew[3][j] = origin[j];
              }
          }
        ASSERT_TRUE( plix::Testing::MatricesEqual( newToSource, sourceToNew.GetInverse() ) ) << from << "->" << to;

        // Offsets that all lie below 24 and number 24 different values leave no gap and no
        // collision, which proves the mapping is one to one.
        std::set<size_t> offsets;
        for ( long long k = 0; k < dims[2]; ++k )
          for ( long long j = 0; j < dims[1]; ++j )
            for ( long long i = 0; i < dims[0]; ++i )
              {
                const long long source[3] = { i, j, k };
                const size_t offset = permutation.NewOffsetFromPoint( source );
                ASSERT_LT( offset, static_cast<size_t>( newDims.Product() ) ) << from << "->" << to;
                offsets.insert( offset );

                // The matrix takes the new index of this point back to the source index.
                const plix::FixedVector<3, double> newIndex = plix::Testing::V(
                    static_cast<double>( offset % newDims[0] ), static_cast<double>( ( offset / newDims[0] ) % newDims[1] ),
                    static_cast<double>( offset / ( newDims[0] * newDims[1] ) ) );
                ASSERT_TRUE( newIndex * newToSource == plix::Testing::V( i, j, k ) ) << from << "->" << to;
              }
        ASSERT_EQ( static_cast<size_t>( dims.Product() ), offsets.size() ) << from << "->" << to;
      }
}

TEST( AnatomicalOrientationTest, PermutationRefusesInvalidCodes )
{
  // Each bad code is tried as source and as target beside a valid "RAS", so a check on only one of
  // the two arguments would not pass.
  for ( const char* code : { "RAA", "RXS", "RA", "" } )
    {
      EXPECT_THROW( AnatomicalOrientation::PermutationMatrix( Dims( 2, 2, 2 ), code, "RAS" ), plix::Exception ) << code;
      EXPECT_THROW( AnatomicalOrientation::PermutationMatrix( Dims( 2, 2, 2 ), "RAS", code ), plix::Exception ) << code;
    }
  EXPECT_THROW( AnatomicalOrientation::PermutationMatrix( Dims( 2, 2, 2 ), "RAS", nullptr ), plix::Exception );
}
