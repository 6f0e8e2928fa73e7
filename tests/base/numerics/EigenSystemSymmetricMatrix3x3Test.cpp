/*
 * Compares eigenvalues and eigenvectors of symmetric 3x3 matrices with an independent general
 * solver on random input, then with results known by hand for a diagonal and a block matrix. In
 * the random test each matrix is solved by the reference, by the eigen-system in both sort orders
 * and by the closed form, and the results are matched by index or, after sorting by magnitude, by
 * value. Vectors are matched only after their signs have been aligned. A last test feeds in NaN to
 * show that the solver still returns.
 */
#include <base/numerics/EigenSystemSymmetricMatrix3x3.h>
#include <base/numerics/Matrix3x3.h>

#include "RandomMatrix.h"

#include <libalglib/linalg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace
{

typedef plix::Matrix3x3<double> M3;

/// Agreement of eigenvalues with the reference decomposition.
constexpr double EigenvalueTolerance = 1e-10;

/// Agreement of eigenvector components (after matching signs); looser because a vector's error grows as the gap
/// to the neighbouring eigenvalue shrinks.
constexpr double EigenvectorTolerance = 1e-8;

/// Agreement of the closed-form cubic solution, which loses accuracy near repeated roots.
constexpr double ClosedFormTolerance = 1e-8;

// The first index of vectors is the component and the second the eigenvector, which is the same
// order as GetNthEigenvector( i )[k].
struct ReferenceEigenSystem
{
  double values[3];
  double vectors[3][3]; // eigenvector k in column k
};

/// The reference decomposition from ALGLIB's general symmetric solver, ascending.
ReferenceEigenSystem
AlglibEigenSystem( const M3& m )
{
  alglib::real_2d_array a;
  a.setlength( 3, 3 );
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      a( i, j ) = m[i][j];
  alglib::real_1d_array d;
  alglib::real_2d_array z;
  // The 1 requests eigenvectors along with the values, and true selects the upper triangle as the
  // input. ASSERT_TRUE cannot be used here because the function returns a value.
  EXPECT_TRUE( alglib::smatrixevd( a, 3, 1, true, d, z ) );

  ReferenceEigenSystem result;
  for ( int k = 0; k < 3; ++k )
    {
      result.values[k] = d( k );
      for ( int i = 0; i < 3; ++i )
        result.vectors[i][k] = z( i, k );
    }
  return result;
}

/// Compares column k of the eigen-system with a reference column; eigenvectors are defined up to sign.
void
ExpectSameEigenvector( const plix::EigenSystemSymmetricMatrix3x3<double>& system, const int k, const double reference[3][3], const int refK,
                       const int trial )
{
  double dot = 0;
  for ( int i = 0; i < 3; ++i )
    dot += system.GetNthEigenvector( i )[k] * reference[i][refK];
  // For unit vectors on the same line the dot product is close to 1 or -1, so its sign shows
  // whether the reference must be flipped. Unrelated vectors still fail in the component
  // comparison below.
  const double sign = ( dot < 0 ) ? -1 : 1;
  for ( int i = 0; i < 3; ++i )
    EXPECT_NEAR( sign * reference[i][refK], system.GetNthEigenvector( i )[k], EigenvectorTolerance )
        << "trial " << trial << ", vector " << k;
}

} // namespace

TEST( EigenSystemSymmetricMatrix3x3Test, AgreesWithTheGeneralSolverOnRandomMatrices )
{
  // The fixed seed makes the trials repeatable, so a reported trial number can be reproduced.
  std::mt19937 random( 1000 );
  double smallestGap = std::numeric_limits<double>::max();
  for ( int trial = 0; trial < 1000; ++trial )
    {
      const M3 m = plix::Testing::RandomSymmetricMatrix<M3>( random );
      const ReferenceEigenSystem reference = AlglibEigenSystem( m );
      // The reference values ascend, so both differences are non-negative. The minimum over the
      // trials is checked after the loop, to prove that the vector tolerance was applied to well
      // separated eigenvalues.
      smallestGap = std::min( { smallestGap, reference.values[1] - reference.values[0], reference.values[2] - reference.values[1] } );

      const plix::EigenSystemSymmetricMatrix3x3<double> system( m, false );
      for ( int k = 0; k < 3; ++k )
        {
          EXPECT_NEAR( reference.values[k], system.GetNthEigenvalue( k ), EigenvalueTolerance ) << "trial " << trial;
          ExpectSameEigenvector( system, k, reference.vectors, k, trial );
        }

      // The comparison goes index by index, so the closed form has to deliver its roots in
      // ascending order as well.
      plix::FixedArray<3, double> closedForm;
      m.ComputeEigenvalues( closedForm );
      for ( int k = 0; k < 3; ++k )
        EXPECT_NEAR( reference.values[k], closedForm[k], ClosedFormTolerance ) << "trial " << trial;

      // Sorting by absolute value permutes the same eigenpairs.
      const plix::EigenSystemSymmetricMatrix3x3<double> byMagnitude( m, true );
      for ( int k = 0; k < 3; ++k )
        {
          // The gap check after the loop demands gaps above 1e-5, far wider than the 1e-10 used
          // here, so no more than one reference value can match. Without a match the result is 3,
          // and the assertion below stops before column 3 is read.
          const int refK
              = std::find_if( reference.values, reference.values + 3,
                              [&]( const double v ) { return std::abs( v - byMagnitude.GetNthEigenvalue( k ) ) < EigenvalueTolerance; } )
                - reference.values;
          ASSERT_LT( refK, 3 ) << "trial " << trial;
          ExpectSameEigenvector( byMagnitude, k, reference.vectors, refK, trial );
          if ( k > 0 )
            {
              EXPECT_LE( std::abs( byMagnitude.GetNthEigenvalue( k - 1 ) ), std::abs( byMagnitude.GetNthEigenvalue( k ) ) );
            }
        }
    }
  EXPECT_GT( smallestGap, 1e-5 ) << "nearly repeated eigenvalues would need a looser vector tolerance";
}

TEST( EigenSystemSymmetricMatrix3x3Test, DiagonalMatrixSortsByValueOrMagnitude )
{
  const double diagonal[3][3] = { { 3, 0, 0 }, { 0, -5, 0 }, { 0, 0, 1 } };
  // In each case axes[k] is the coordinate axis along which eigenvector k points. For the diagonal
  // 3, -5, 1 the ascending order is -5, 1, 3 from axes 1, 2, 0, while the order by magnitude is 1,
  // 3, -5 from axes 2, 0, 1.
  const struct
  {
    bool sortAbsolute;
    double values[3];
    int axes[3];
  } cases[] = { { false, { -5, 1, 3 }, { 1, 2, 0 } }, { true, { 1, 3, -5 }, { 2, 0, 1 } } };
  for ( const auto& c : cases )
    {
      const plix::EigenSystemSymmetricMatrix3x3<double> system( M3( diagonal ), c.sortAbsolute );
      for ( int k = 0; k < 3; ++k )
        {
          EXPECT_EQ( c.values[k], system.GetNthEigenvalue( k ) );
          for ( int i = 0; i < 3; ++i )
            EXPECT_EQ( i == c.axes[k] ? 1.0 : 0.0, std::abs( system.GetNthEigenvector( i )[k] ) )
                << "vector " << k << ", absolute " << c.sortAbsolute;
        }
    }
}

TEST( EigenSystemSymmetricMatrix3x3Test, RowsOfTheEigenvectorMatrixHoldComponents )
{
  const double values[3][3] = { { 2, 1, 0 }, { 1, 2, 0 }, { 0, 0, 5 } };
  const plix::EigenSystemSymmetricMatrix3x3<double> system( M3( values ), false );
  // The upper left block has the eigenvalues 2 - 1 and 2 + 1, and the separate 5 completes the
  // sequence 1, 3, 5.
  for ( int k = 0; k < 3; ++k )
    EXPECT_NEAR( 2 * k + 1, system.GetNthEigenvalue( k ), 1e-14 );

  const double r = 1 / std::sqrt( 2.0 );
  // Despite the method's name this is row 0: the first component of all three eigenvectors, here
  // r, r and 0 up to sign.
  const plix::FixedVector<3, double> first = system.GetNthEigenvector( 0 );
  EXPECT_NEAR( r, std::abs( first[0] ), 1e-14 );
  EXPECT_NEAR( r, std::abs( first[1] ), 1e-14 );
  EXPECT_NEAR( 0, first[2], 1e-14 );
  const plix::FixedVector<3, double> second = system.GetNthEigenvector( 1 );
  // Flipping the sign of an eigenvector changes one factor on both sides, so the comparison holds
  // for any choice of signs. The minus comes from (1, -1, 0), whose first two components differ in
  // sign.
  EXPECT_NEAR( -first[0] * first[1], second[0] * second[1], 1e-14 ) << "(1, -1, 0) and (1, 1, 0) up to sign";
  const plix::FixedVector<3, double> last = system.GetNthEigenvector( 2 );
  EXPECT_NEAR( 0, last[0], 1e-14 );
  EXPECT_NEAR( 0, last[1], 1e-14 );
  EXPECT_NEAR( 1, std::abs( last[2] ), 1e-14 );
}

TEST( EigenSystemSymmetricMatrix3x3Test, NotANumberEndsWithoutHanging )
{
  double values[3][3] = { { 1, 2, 3 }, { 2, 4, 5 }, { 3, 5, 6 } };
  // Both mirrored elements are set so that the input stays symmetric in its layout.
  values[1][2] = values[2][1] = std::numeric_limits<double>::quiet_NaN();
  // A loop that waits for a comparison with NaN to become true would never end, so getting past
  // this constructor is already part of the result.
  const plix::EigenSystemSymmetricMatrix3x3<double> system( M3( values ), false );
  // NaN has no place in an ordering, so it is accepted at either end.
  EXPECT_TRUE( std::isnan( system.GetNthEigenvalue( 0 ) ) || std::isnan( system.GetNthEigenvalue( 2 ) ) );
}
