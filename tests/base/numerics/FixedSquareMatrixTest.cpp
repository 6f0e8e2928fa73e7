#include <base/numerics/FixedSquareMatrix.h>
#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/numerics/Matrix3x3.h>
#include <base/numerics/Matrix4x4.h>

#include "RandomMatrix.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

typedef plix::FixedSquareMatrix<3, double> M3;
typedef plix::FixedSquareMatrix<4, double> M4;
typedef plix::FixedVector<3, double> Vec3;

Vec3
V( const double x, const double y, const double z )
{
  return plix::FixedVectorStaticInitializer<3, double>::Init( x, y, z );
}

/// Tolerance of A * inverse(A) against the identity for well-conditioned random matrices.
constexpr double InverseTolerance = 1e-9;

} // namespace

TEST( FixedSquareMatrixTest, ConstructorsCopyRowMajorValues )
{
  const double values[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
  const M3 fromPointer( values );
  const double rows[3][3] = { { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 } };
  const M3 fromArray( rows );
  EXPECT_EQ( 6, fromPointer[1][2] );
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( fromPointer, fromArray ) );

  M3 set;
  set.Set( values );
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( fromPointer, set ) );

  double big[16];
  for ( int i = 0; i < 16; ++i )
    big[i] = i;
  const M3 block( M4( big ), 1, 0 );
  const double expected[3][3] = { { 4, 5, 6 }, { 8, 9, 10 }, { 12, 13, 14 } };
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( block, M3( expected ) ) );

  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( M4::Zero(), M4::Identity() * M4::Zero() ) );
  EXPECT_EQ( 1, M4::Identity()[3][3] );
  EXPECT_EQ( 0, M4::Identity()[3][2] );
}

TEST( FixedSquareMatrixTest, ProductAndTransposeFollowTheirDefinitions )
{
  const double a[3][3] = { { 1, 2, 0 }, { 0, 1, 3 }, { 4, 0, 1 } };
  const double b[3][3] = { { 2, 0, 1 }, { 1, 1, 0 }, { 0, 5, 1 } };
  const double ab[3][3] = { { 4, 2, 1 }, { 1, 16, 3 }, { 8, 5, 5 } };
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( M3( a ) * M3( b ), M3( ab ) ) );

  M3 inPlace( a );
  inPlace *= M3( b );
  EXPECT_EQ( 0, plix::Testing::MaxAbsDifference( inPlace, M3( ab ) ) );

  const M3 t = M3( a ).GetTranspose();
  EXPECT_EQ( 3, t[2][1] );
  EXPECT_EQ( 4, t[0][2] );
}

TEST( FixedSquareMatrixTest, RowVectorsMultiplyFromTheLeft )
{
  const double a[3][3] = { { 1, 2, 0 }, { 0, 1, 3 }, { 4, 0, 1 } };
  EXPECT_EQ( V( 9, 4, 8 ), V( 1, 2, 2 ) * M3( a ) );

  double h[4][4] = { { 1, 2, 0, 7 }, { 0, 1, 3, 7 }, { 4, 0, 1, 7 }, { 10, 20, 30, 7 } };
  Vec3 v = V( 1, 2, 2 );
  v *= M4( h );
  EXPECT_EQ( V( 19, 24, 38 ), v ) << "row 3 adds the translation, column 3 is ignored";
}

TEST( FixedSquareMatrixTest, InverseSwapsRowsForAZeroLeadingPivot )
{
  const double a[3][3] = { { 0, 1, 2 }, { 1, 0, 3 }, { 4, -3, 8 } };
  const M3 matrix( a );
  const M3 inverse = matrix.GetInverse();
  const double expected[3][3] = { { -4.5, 7, -1.5 }, { -2, 4, -1 }, { 1.5, -2, 0.5 } };
  EXPECT_LT( plix::Testing::MaxAbsDifference( inverse, M3( expected ) ), 1e-14 );
  EXPECT_EQ( 0, matrix[0][0] ) << "the inverse works on a copy";
}

TEST( FixedSquareMatrixTest, InverseWithTiedPivotMagnitudesIsExact )
{
  // Pivot magnitudes tie in column 0 (rows 0 and 1); the result is exactly representable either way.
  const double a[2][2] = { { 2, 1 }, { -2, 3 } };
  const plix::FixedSquareMatrix<2, double> inverse = plix::FixedSquareMatrix<2, double>( a ).GetInverse();
  EXPECT_EQ( 0.375, inverse[0][0] );
  EXPECT_EQ( -0.125, inverse[0][1] );
  EXPECT_EQ( 0.25, inverse[1][0] );
  EXPECT_EQ( 0.25, inverse[1][1] );
}

TEST( FixedSquareMatrixTest, InverseOfSingularMatricesThrows )
{
  const double zeroColumn[3][3] = { { 1, 0, 2 }, { 3, 0, 4 }, { 5, 0, 6 } };
  EXPECT_THROW( M3( zeroColumn ).GetInverse(), M3::SingularMatrixException );
  const double dependentRows[3][3] = { { 1, 2, 3 }, { 2, 4, 6 }, { 0, 0, 1 } };
  EXPECT_THROW( M3( dependentRows ).GetInverse(), plix::Exception );
  EXPECT_THROW( M4::Zero().GetInverse(), M4::SingularMatrixException );
}

TEST( FixedSquareMatrixTest, InverseTimesMatrixIsIdentityForRandomMatrices )
{
  std::mt19937 random( 20240611 );
  for ( int trial = 0; trial < 200; ++trial )
    {
      const M4 a = plix::Testing::RandomMatrix<M4>( random );
      const M4 inverse = a.GetInverse();
      EXPECT_LT( plix::Testing::MaxAbsDifference( a * inverse, M4::Identity() ), InverseTolerance ) << trial;
      EXPECT_LT( plix::Testing::MaxAbsDifference( inverse * a, M4::Identity() ), InverseTolerance ) << trial;
    }

  const M3 a3 = plix::Testing::RandomMatrix<M3>( random );
  EXPECT_LT( plix::Testing::MaxAbsDifference( a3 * a3.GetInverse(), M3::Identity() ), InverseTolerance );
}
