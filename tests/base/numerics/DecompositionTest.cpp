/*
 * Verifies matrix decompositions by the identities they must satisfy rather than by stored
 * results. Seeded random matrices are factorised and multiplied back together, eigenpairs are put
 * into A v = lambda v, and determinants are compared with the product of the eigenvalues. Small
 * hand-worked matrices cover singular, indefinite, rank-deficient and non-finite input, and wide
 * matrices cover the shapes that are rejected.
 */
#include <base/numerics/EigenSystemSymmetricMatrix.h>
#include <base/numerics/EigenValuesSymmetricMatrix.h>
#include <base/numerics/LeastSquares.h>
#include <base/numerics/MathUtil.h>
#include <base/numerics/Matrix2D.h>
#include <base/numerics/QRDecomposition.h>
#include <base/numerics/SymmetricMatrix.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

typedef plix::Matrix2D<double> Mat;

/// Tolerance of products of factors against the factorised matrix (elements of order 1).
constexpr double FactorTolerance = 1e-12;

Mat
RandomMatrix( const size_t rows, const size_t columns, std::mt19937& random )
{
  std::uniform_real_distribution<double> uniform( -1, 1 );
  Mat m( rows, columns );
  for ( size_t i = 0; i < rows; ++i )
    for ( size_t j = 0; j < columns; ++j )
      m[i][j] = uniform( random );
  return m;
}

// Only the lower triangle is drawn, since element (i, j) also serves as (j, i).
plix::SymmetricMatrix<double>
RandomSymmetric( const size_t n, std::mt19937& random )
{
  std::uniform_real_distribution<double> uniform( -1, 1 );
  plix::SymmetricMatrix<double> m( n );
  for ( size_t i = 0; i < n; ++i )
    for ( size_t j = 0; j <= i; ++j )
      m( i, j ) = uniform( random );
  return m;
}

/// A^T A + n I: symmetric positive definite.
Mat
RandomSpd( const size_t n, std::mt19937& random )
{
  const Mat a = RandomMatrix( n, n, random );
  Mat spd( n, n );
  for ( size_t i = 0; i < n; ++i )
    for ( size_t j = 0; j < n; ++j )
      {
        // A^T A has no negative eigenvalues, so starting the diagonal at n keeps the eigenvalues
        // of the sum at n or above, apart from rounding, and the matrix well away from singular.
        spd[i][j] = ( i == j ) ? double( n ) : 0.0;
        for ( size_t k = 0; k < n; ++k )
          spd[i][j] += a[k][i] * a[k][j];
      }
  return spd;
}

// The columns of a must match the rows of b, because the inner loop takes its limit from a alone.
double
MaxAbsDifferenceOfProduct( const Mat& a, const Mat& b, const Mat& expected )
{
  double result = 0;
  for ( size_t i = 0; i < a.NumberOfRows(); ++i )
    for ( size_t j = 0; j < b.NumberOfColumns(); ++j )
      {
        double sum = 0;
        for ( size_t k = 0; k < a.NumberOfColumns(); ++k )
          sum += a[i][k] * b[k][j];
        result = std::max( result, std::abs( sum - expected[i][j] ) );
      }
  return result;
}

} // namespace

TEST( SVDTest, FactorsReconstructTheMatrixWithDescendingSingularValues )
{
  std::mt19937 random( 11 );
  for ( const auto& [m, n] : { std::pair<size_t, size_t>{ 5, 3 }, { 4, 4 }, { 9, 1 } } )
    {
      const Mat a = RandomMatrix( m, n, random );
      // SVD works in place: u enters as a copy of the matrix and leaves as the left factor, so a
      // stays available for the comparison.
      Mat u( a ), v;
      std::vector<double> w;
      plix::MathUtil::SVD( u, w, v );
      ASSERT_EQ( n, w.size() );
      ASSERT_EQ( n, v.NumberOfRows() );
      ASSERT_EQ( n, v.NumberOfColumns() );

      for ( size_t k = 0; k + 1 < n; ++k )
        EXPECT_GE( w[k], w[k + 1] );
      EXPECT_GT( w[n - 1], 0 );

      // The product checked is (U * diag(w)) * V^T: us is U with column k scaled by w[k], and vt
      // is the transpose of v.
      Mat us( u ), vt( n, n );
      for ( size_t i = 0; i < m; ++i )
        for ( size_t k = 0; k < n; ++k )
          us[i][k] *= w[k];
      for ( size_t i = 0; i < n; ++i )
        for ( size_t j = 0; j < n; ++j )
          vt[i][j] = v[j][i];
      EXPECT_LT( MaxAbsDifferenceOfProduct( us, vt, a ), FactorTolerance ) << m << " x " << n;
    }
}

TEST( SVDTest, FewerRowsThanColumnsIsRejected )
{
  Mat a( 2, 3 );
  a.SetAll( 1 );
  std::vector<double> w;
  Mat v;
  EXPECT_THROW( plix::MathUtil::SVD( a, w, v ), plix::Exception );
}

// The right-hand side is the design times beta, so the 12 equations in 3 unknowns have a common
// solution apart from rounding, and the fit must return beta itself.
TEST( LeastSquaresTest, RecoversExactCoefficientsOfAnOverdeterminedSystem )
{
  std::mt19937 random( 5 );
  const Mat design = RandomMatrix( 12, 3, random );
  const std::vector<double> beta = { 2, -0.5, 7 };
  std::vector<double> rhs( 12, 0.0 );
  for ( size_t i = 0; i < 12; ++i )
    for ( size_t k = 0; k < 3; ++k )
      rhs[i] += design[i][k] * beta[k];

  const std::vector<double> solution = plix::LeastSquares<double>( design ).Solve( rhs );
  ASSERT_EQ( 3u, solution.size() );
  for ( size_t k = 0; k < 3; ++k )
    EXPECT_NEAR( beta[k], solution[k], 1e-12 );
}

TEST( LeastSquaresTest, RankDeficientDesignGivesTheFiniteMinimumNormSolution )
{
  // Two equal columns: only their sum is determined; the zero singular value must be cut off.
  const double values[] = { 1, 1, 1, 2, 2, 1, 3, 3, 1, 4, 4, 1 };
  const Mat design( 4, 3, values );
  const std::vector<double> rhs = { 3, 5, 7, 9 }; // 2 * x + 1 with x in both equal columns

  // Any two weights with sum 2 fit the data. The pair 1 and 1 has squared norm 2, against 4 for 2
  // and 0, so the minimum-norm solution is the even split.
  const std::vector<double> solution = plix::LeastSquares<double>( design ).Solve( rhs );
  ASSERT_EQ( 3u, solution.size() );
  for ( const double s : solution )
    EXPECT_TRUE( std::isfinite( s ) );
  EXPECT_NEAR( 1, solution[0], 1e-10 ) << "the minimum-norm solution splits the weight evenly";
  EXPECT_NEAR( 1, solution[1], 1e-10 );
  EXPECT_NEAR( 1, solution[2], 1e-10 );
}

TEST( QRDecompositionTest, FactorsReconstructTheMatrix )
{
  std::mt19937 random( 13 );
  const Mat a = RandomMatrix( 5, 3, random );
  plix::QRDecomposition<double> qr( a );
  const Mat& q = qr.GetQ();
  const Mat& r = qr.GetR();
  ASSERT_EQ( 5u, q.NumberOfRows() );
  ASSERT_EQ( 3u, q.NumberOfColumns() );
  ASSERT_EQ( 5u, r.NumberOfRows() );
  ASSERT_EQ( 3u, r.NumberOfColumns() );

  // The bound min(i, 3) stops j at the last column, so rows 3 and 4 are checked to be entirely
  // zero.
  for ( size_t i = 0; i < 5; ++i )
    for ( size_t j = 0; j < std::min<size_t>( i, 3 ); ++j )
      EXPECT_EQ( 0, r[i][j] ) << "R is upper triangular";
  for ( size_t i = 0; i < 3; ++i )
    for ( size_t j = 0; j < 3; ++j )
      {
        double dot = 0;
        for ( size_t k = 0; k < 5; ++k )
          dot += q[k][i] * q[k][j];
        EXPECT_NEAR( i == j ? 1.0 : 0.0, dot, FactorTolerance ) << "columns of Q are orthonormal";
      }

  // Q has three columns, so only the top 3 x 3 block of R can take part in the product. The rows
  // below it are zero, so nothing is lost.
  Mat r3( 3, 3 );
  for ( size_t i = 0; i < 3; ++i )
    for ( size_t j = 0; j < 3; ++j )
      r3[i][j] = r[i][j];
  EXPECT_LT( MaxAbsDifferenceOfProduct( q, r3, a ), FactorTolerance );
  EXPECT_EQ( &q, &qr.GetQ() ) << "the factors are computed once";
  EXPECT_EQ( &r, &qr.GetR() );
}

TEST( QRDecompositionTest, FixedMatrixInputAndTooFewRowsForQ )
{
  const double values[3][3] = { { 2, 0, 0 }, { 0, 3, 0 }, { 0, 0, 4 } };
  // The extra parentheses keep this from being parsed as a function declaration.
  plix::QRDecomposition<double> fixed( ( plix::FixedSquareMatrix<3, double>( values ) ) );
  // Flipping the signs of a row of R and of the matching column of Q leaves the product unchanged,
  // so only absolute values are compared.
  for ( int i = 0; i < 3; ++i )
    EXPECT_NEAR( values[i][i], std::abs( fixed.GetR()[i][i] ), 1e-15 );

  const double wide[] = { 1, 2, 3, 4, 5, 6 };
  plix::QRDecomposition<double> qr( Mat( 2, 3, wide ) );
  // R is available for a wide matrix; only the request for Q throws.
  EXPECT_EQ( 3u, qr.GetR().NumberOfColumns() );
  EXPECT_THROW( qr.GetQ(), plix::Exception ) << "Q with more columns than rows does not exist";
}

TEST( CholeskyDeterminantTest, EqualsTheProductOfTheEigenvalues )
{
  std::mt19937 random( 17 );
  for ( const size_t n : { 1, 2, 5 } )
    {
      const Mat spd = RandomSpd( n, random );
      plix::SymmetricMatrix<double> symmetric( n );
      for ( size_t i = 0; i < n; ++i )
        for ( size_t j = 0; j <= i; ++j )
          symmetric( i, j ) = spd[i][j];
      double product = 1;
      for ( const double lambda : plix::EigenValuesSymmetricMatrix<double>( symmetric ).GetEigenvalues() )
        product *= lambda;

      const double determinant = plix::MathUtil::CholeskyDeterminant( spd, n );
      // The tolerance is relative, since the determinant grows quickly with n. The float matrix
      // below gets a wider one to suit single precision.
      EXPECT_NEAR( product, determinant, 1e-12 * product ) << n;

      plix::Matrix2D<float> single( n, n );
      for ( size_t i = 0; i < n; ++i )
        for ( size_t j = 0; j < n; ++j )
          single[i][j] = static_cast<float>( spd[i][j] );
      EXPECT_NEAR( product, plix::MathUtil::CholeskyDeterminant( single, n ), 1e-5 * product ) << n;
    }
}

// Size 2 picks the leading block 4, 2, 2, 5 with determinant 20 - 4 = 16 and leaves out the nines.
// The indefinite matrix has determinant 1 - 4 = -3, yet the result is 0, as for the singular one,
// while NaN passes through to the result.
TEST( CholeskyDeterminantTest, UsesTheLeadingBlockAndHandlesMatricesOutsideItsDomain )
{
  const double values[] = { 4, 2, 9, 2, 5, 9, 9, 9, 9 };
  EXPECT_NEAR( 16, plix::MathUtil::CholeskyDeterminant( Mat( 3, 3, values ), 2 ), 1e-12 );

  const double singular[] = { 1, 1, 1, 1 };
  EXPECT_EQ( 0, plix::MathUtil::CholeskyDeterminant( Mat( 2, 2, singular ), 2 ) );
  const double indefinite[] = { 1, 2, 2, 1 };
  EXPECT_EQ( 0, plix::MathUtil::CholeskyDeterminant( Mat( 2, 2, indefinite ), 2 ) );
  const double notFinite[] = { 1, 0, 0, std::numeric_limits<double>::quiet_NaN() };
  EXPECT_TRUE( std::isnan( plix::MathUtil::CholeskyDeterminant( Mat( 2, 2, notFinite ), 2 ) ) );
}

// Eigenvector k is read as EigenvectorElement( component, k ). For each k, row i of A v is
// compared with lambda[k] times component i, and the squared components must add up to 1. The
// values-only class must return the same eigenvalues in the same order.
TEST( EigenSystemSymmetricMatrixTest, EigenpairsSatisfyTheDefinitionInAscendingOrder )
{
  std::mt19937 random( 19 );
  const size_t n = 6;
  const plix::SymmetricMatrix<double> a = RandomSymmetric( n, random );
  const plix::EigenSystemSymmetricMatrix<double> system( a );
  const std::vector<double> lambda = system.GetEigenvalues();
  ASSERT_EQ( n, lambda.size() );
  for ( size_t k = 0; k + 1 < n; ++k )
    EXPECT_LT( lambda[k], lambda[k + 1] );

  for ( size_t k = 0; k < n; ++k )
    {
      double norm = 0;
      for ( size_t i = 0; i < n; ++i )
        {
          double av = 0;
          for ( size_t j = 0; j < n; ++j )
            av += a( i, j ) * system.EigenvectorElement( j, k );
          EXPECT_NEAR( lambda[k] * system.EigenvectorElement( i, k ), av, FactorTolerance ) << "eigenpair " << k;
          norm += system.EigenvectorElement( i, k ) * system.EigenvectorElement( i, k );
        }
      EXPECT_NEAR( 1, norm, FactorTolerance );
    }

  const std::vector<double> valuesOnly = plix::EigenValuesSymmetricMatrix<double>( a ).GetEigenvalues();
  for ( size_t k = 0; k < n; ++k )
    EXPECT_NEAR( lambda[k], valuesOnly[k], FactorTolerance );
}

TEST( EigenSystemSymmetricMatrixTest, SinglePrecisionEigenvalues )
{
  // With 2 on the diagonal and 1 beside it, the matrix has trace 4 and determinant 3, hence the
  // eigenvalues 1 and 3.
  plix::SymmetricMatrix<float> a( 2 );
  a( 0, 0 ) = 2;
  a( 1, 0 ) = 1;
  a( 1, 1 ) = 2;
  const std::vector<float> lambda = plix::EigenValuesSymmetricMatrix<float>( a ).GetEigenvalues();
  ASSERT_EQ( 2u, lambda.size() );
  EXPECT_FLOAT_EQ( 1, lambda[0] );
  EXPECT_FLOAT_EQ( 3, lambda[1] );
}
