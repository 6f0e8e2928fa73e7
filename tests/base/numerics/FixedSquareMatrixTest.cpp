/*
 * Checks construction, products, row-vector multiplication and inversion of small square matrices
 * against results worked out by hand, and inversion also against the identity for random matrices.
 * Most comparisons go through MaxAbsDifference, which yields one number for a pair of matrices.
 * Small whole numbers are exact in double, so those tests demand a difference of 0, whereas
 * inverses with rounding get a tolerance.
 */
#include <base/numerics/FixedSquareMatrix.h>
#include <base/numerics/Matrix3x3.h>
#include <base/numerics/Matrix4x4.h>

#include "RandomMatrix.h"
#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <random>

namespace
{

using plix::Testing::V;
using plix::Testing::Vec3;

typedef plix::FixedSquareMatrix<3, double> Square3;
typedef plix::FixedSquareMatrix<4, double> Square4;

/// Tolerance of A * inverse(A) against the identity for well-conditioned random matrices.
constexpr double InverseTolerance = 1e-9;

} // namespace

TEST( FixedSquareMatrixTest, ConstructorsCopyRowMajorValues )
{
  const double values[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
  const Square3 fromPointer( values );
  const double rows[3][3] = { { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 } };
  const Square3 fromArray( rows );
  EXPECT_EQ( 6, fromPointer[1][2] );
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( fromPointer, fromArray ) );

  Square3 set;
  set.Set( values );
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( fromPointer, set ) );

  double big[16];
  for ( int i = 0; i < 16; ++i )
    big[i] = i;
  // The arguments are the first row and then the first column. Since big counts up row by row, the
  // block starts at element 4; swapped arguments would start it at 1.
  const Square3 block( Square4( big ), 1, 0 );
  const double expected[3][3] = { { 4, 5, 6 }, { 8, 9, 10 }, { 12, 13, 14 } };
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( block, Square3( expected ) ) );

  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( Square4::Zero(), Square4::Identity() * Square4::Zero() ) );
  EXPECT_EQ( 1, Square4::Identity()[3][3] );
  EXPECT_EQ( 0, Square4::Identity()[3][2] );
}

TEST( FixedSquareMatrixTest, ProductAndTransposeFollowTheirDefinitions )
{
  const double a[3][3] = { { 1, 2, 0 }, { 0, 1, 3 }, { 4, 0, 1 } };
  const double b[3][3] = { { 2, 0, 1 }, { 1, 1, 0 }, { 0, 5, 1 } };
  // Row 0 is 1 * (2, 0, 1) + 2 * (1, 1, 0) = (4, 2, 1). The reversed product b * a would start
  // with (6, 4, 1), so the test also fixes the order of the factors.
  const double ab[3][3] = { { 4, 2, 1 }, { 1, 16, 3 }, { 8, 5, 5 } };
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( Square3( a ) * Square3( b ), Square3( ab ) ) );

  Square3 inPlace( a );
  inPlace *= Square3( b );
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( inPlace, Square3( ab ) ) );

  // The two elements checked lie off the diagonal: t[2][1] comes from a[1][2] and t[0][2] from
  // a[2][0].
  const Square3 t = Square3( a ).GetTranspose();
  EXPECT_EQ( 3, t[2][1] );
  EXPECT_EQ( 4, t[0][2] );
}

TEST( FixedSquareMatrixTest, RowVectorsMultiplyFromTheLeft )
{
  const double a[3][3] = { { 1, 2, 0 }, { 0, 1, 3 }, { 4, 0, 1 } };
  // The vector weights the rows: 1 * (1, 2, 0) + 2 * (0, 1, 3) + 2 * (4, 0, 1) = (9, 4, 8).
  // Multiplying from the right would give (5, 8, 6).
  EXPECT_EQ( V( 9, 4, 8 ), V( 1, 2, 2 ) * Square3( a ) );

  // The upper left block repeats the matrix above, so the expected result is (9, 4, 8) plus (10,
  // 20, 30). The sevens would give a fourth coordinate of 42, and dividing by it would spoil the
  // result.
  double h[4][4] = { { 1, 2, 0, 7 }, { 0, 1, 3, 7 }, { 4, 0, 1, 7 }, { 10, 20, 30, 7 } };
  Vec3 v = V( 1, 2, 2 );
  v *= Square4( h );
  EXPECT_EQ( V( 19, 24, 38 ), v ) << "row 3 adds the translation, column 3 is ignored";
}

TEST( FixedSquareMatrixTest, InverseSwapsRowsForAZeroLeadingPivot )
{
  // Elimination without a row exchange would divide by the 0 in the corner.
  const double a[3][3] = { { 0, 1, 2 }, { 1, 0, 3 }, { 4, -3, 8 } };
  const Square3 matrix( a );
  const Square3 inverse = matrix.GetInverse();
  const double expected[3][3] = { { -4.5, 7, -1.5 }, { -2, 4, -1 }, { 1.5, -2, 0.5 } };
  EXPECT_LT( plix::Testing::MaxAbsDifference( inverse, Square3( expected ) ), 1e-14 );
  EXPECT_EQ( 0, matrix[0][0] ) << "the inverse works on a copy";
}

TEST( FixedSquareMatrixTest, InverseWithTiedPivotMagnitudesIsExact )
{
  // Pivot magnitudes tie in column 0 (rows 0 and 1); the result is exactly representable either way.
  const double a[2][2] = { { 2, 1 }, { -2, 3 } };
  // The determinant is 2 * 3 - 1 * ( -2 ) = 8, so the elements are whole numbers over 8 and can be
  // compared with EXPECT_EQ.
  const plix::FixedSquareMatrix<2, double> inverse = plix::FixedSquareMatrix<2, double>( a ).GetInverse();
  EXPECT_EQ( 0.375, inverse[0][0] );
  EXPECT_EQ( -0.125, inverse[0][1] );
  EXPECT_EQ( 0.25, inverse[1][0] );
  EXPECT_EQ( 0.25, inverse[1][1] );
}

TEST( FixedSquareMatrixTest, InverseOfSingularMatricesThrows )
{
  // The matrices are singular in different ways. Column 1 is zero from the start here, whereas in
  // dependentRows row 1 is twice row 0 and its pivot vanishes only during elimination. That second
  // case also requires the error to be catchable as plix::Exception.
  const double zeroColumn[3][3] = { { 1, 0, 2 }, { 3, 0, 4 }, { 5, 0, 6 } };
  EXPECT_THROW( Square3( zeroColumn ).GetInverse(), Square3::SingularMatrixException );
  const double dependentRows[3][3] = { { 1, 2, 3 }, { 2, 4, 6 }, { 0, 0, 1 } };
  EXPECT_THROW( Square3( dependentRows ).GetInverse(), plix::Exception );
  EXPECT_THROW( Square4::Zero().GetInverse(), Square4::SingularMatrixException );
}

TEST( FixedSquareMatrixTest, InverseTimesMatrixIsIdentityForRandomMatrices )
{
  std::mt19937 random( 20240611 );
  for ( int trial = 0; trial < 200; ++trial )
    {
      const Square4 a = plix::Testing::RandomMatrix<Square4>( random );
      const Square4 inverse = a.GetInverse();
      // The inverse is tested on both sides, because rounding can affect the two products
      // differently.
      EXPECT_LT( plix::Testing::MaxAbsDifference( a * inverse, Square4::Identity() ), InverseTolerance ) << trial;
      EXPECT_LT( plix::Testing::MaxAbsDifference( inverse * a, Square4::Identity() ), InverseTolerance ) << trial;
    }

  // This matrix continues the same random sequence, so changing the number of trials above also
  // changes it.
  const Square3 a3 = plix::Testing::RandomMatrix<Square3>( random );
  EXPECT_LT( plix::Testing::MaxAbsDifference( a3 * a3.GetInverse(), Square3::Identity() ), InverseTolerance );
}
