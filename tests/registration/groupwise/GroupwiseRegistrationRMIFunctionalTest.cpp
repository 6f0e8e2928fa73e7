/*
 * Checks the covariance matrix and the score that the groupwise RMI functional computes from byte
 * buffers, one per image, in which 255 marks a missing value. The buffers are assigned to m_Data
 * after the set-up, so Evaluate scores exactly these bytes. The first test compares with NumPy,
 * run as a child process on a text copy of the active buffers; the others use inputs whose result
 * can be worked out by hand. A stack, the values of the active images at one pixel, counts only if
 * it is complete.
 */
#include <registration/groupwise/GroupwiseRegistrationRMIFunctional.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/registration/groupwise/GroupwiseMetricTestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::Testing::GroupwiseRMIAffine;
using plix::Testing::GroupwiseSetUpBufferPopulation;

typedef std::vector<std::vector<unsigned char>> RMITestBuffers;

/// NumPy's covariance (divided by n) of the stacks without a 255, row by row, then the metric from its eigenvalues
/// above 1e-6.
std::vector<double>
RMITestOracle( const RMITestBuffers& buffers )
{
  const plix::Testing::TemporaryDirectory directory;
  {
    // The inner block destroys the stream, which flushes and closes the file, before Python opens
    // it.
    std::ofstream file( directory / "buffers.txt" );
    for ( const std::vector<unsigned char>& buffer : buffers )
      {
        for ( const unsigned char value : buffer )
          file << static_cast<int>( value ) << " ";
        file << "\n";
      }
  }

  // ndmin=2 and atleast_2d keep a single image working, for which NumPy would otherwise give fewer
  // dimensions. repr prints enough digits for the doubles to be read back exactly.
  const char* script = "import sys\n"
                       "import numpy as np\n"
                       "d = np.loadtxt(sys.argv[1], ndmin=2)\n"
                       "x = d[:, (d != 255).all(axis=0)]\n"
                       "c = np.atleast_2d(np.cov(x, bias=True))\n"
                       "w = np.linalg.eigvalsh(c)\n"
                       "v = -(len(d) * 1.41893853320467 + 0.5 * np.sum(np.log(w[w > 1e-6])))\n"
                       "print(' '.join(repr(float(t)) for t in list(c.ravel()) + [v]))\n";
  const plix::Testing::ChildResult result = plix::Testing::RunChild( { "/usr/bin/python3", "-c", script, directory / "buffers.txt" } );
  // A failed run does not stop here, because ASSERT needs a void function. With nothing printed
  // the list comes back empty, and the caller's size check ends the test.
  EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;

  std::istringstream stream( result.m_StdOut );
  std::vector<double> values;
  for ( double value; stream >> value; )
    values.push_back( value );
  return values;
}

/// Random buffers of the given size, with about one value in `missingOneIn` missing (none for 0).
RMITestBuffers
RMITestRandomBuffers( const size_t images, const size_t pixels, const unsigned int seed, const int missingOneIn = 20 )
{
  std::mt19937 random( seed );
  std::uniform_int_distribution<int> value( 0, 254 );
  // A draw of 0 means missing: for 20 the draws are 0 to 19, so one value in 20. For 0 the upper
  // bound is held at 0, since a range from 0 to -1 is not allowed.
  std::uniform_int_distribution<int> missing( 0, std::max( 0, missingOneIn - 1 ) );
  RMITestBuffers buffers( images, std::vector<unsigned char>( pixels ) );
  for ( std::vector<unsigned char>& buffer : buffers )
    for ( unsigned char& v : buffer )
      v = ( !missingOneIn || missing( random ) ) ? static_cast<unsigned char>( value( random ) ) : 255;
  return buffers;
}

TEST( GroupwiseRegistrationRMIFunctional, CovarianceAndValueAgreeWithNumpy )
{
  struct Case
  {
    const char* m_Name;
    size_t m_Images;
    size_t m_From;
    size_t m_To;
    RMITestBuffers m_Buffers;
  };
  RMITestBuffers dependent = RMITestRandomBuffers( 3, 300, 3 );
  // Copies the missing values too. The two images get equal rows in the covariance matrix, which
  // makes one eigenvalue zero up to rounding.
  dependent[1] = dependent[0];

  // The large population has no missing values: at one in 20 only 0.95^110, about 0.4 %, of its
  // 240 stacks would be complete, which is roughly one. With variances near 5400, the product of
  // 110 eigenvalues is around 10^400.
  const std::vector<Case> cases = {
    { "random population", 4, 0, 4, RMITestRandomBuffers( 4, 200, 1 ) },
    { "active sub-range", 5, 1, 4, RMITestRandomBuffers( 5, 200, 2 ) },
    // A zero eigenvalue, which is left out instead of sending the value to infinity.
    { "two identical images and an independent one", 3, 0, 3, dependent },
    // The product of the eigenvalues overflows a double; their logarithms do not.
    { "large population", 110, 0, 110, RMITestRandomBuffers( 110, 240, 4, 0 ) },
  };

  for ( const Case& c : cases )
    {
      GroupwiseRMIAffine functional;
      GroupwiseSetUpBufferPopulation( functional, c.m_Images, static_cast<long long>( c.m_Buffers[0].size() ) );
      functional.m_Data = c.m_Buffers;
      functional.SetActiveImagesFromTo( c.m_From, c.m_To );
      const double value = functional.Evaluate();

      // The oracle sees only the active buffers, so a 255 in an inactive image must not remove a
      // stack. Entry (0, 0) of the matrix belongs to image m_From, not to image 0.
      const std::vector<double> oracle = RMITestOracle( RMITestBuffers( c.m_Buffers.begin() + c.m_From, c.m_Buffers.begin() + c.m_To ) );
      const size_t dim = c.m_To - c.m_From;
      ASSERT_EQ( dim * dim + 1, oracle.size() ) << c.m_Name;
      ASSERT_EQ( dim, functional.GetCovarianceMatrix().Dim() ) << c.m_Name;
      for ( size_t k = 0; k < dim; ++k )
        for ( size_t l = 0; l < dim; ++l )
          ASSERT_NEAR( oracle[k * dim + l], functional.GetCovarianceMatrix()( k, l ), 1e-9 * ( 1 + std::fabs( oracle[k * dim + l] ) ) )
              << c.m_Name << " (" << k << ", " << l << ")";

      EXPECT_TRUE( std::isfinite( value ) ) << c.m_Name;
      EXPECT_NEAR( oracle.back(), value, 1e-9 * ( 1 + std::fabs( oracle.back() ) ) ) << c.m_Name;
    }
}

TEST( GroupwiseRegistrationRMIFunctional, ConstantImagesScoreTheEntropyOfUnitGaussians )
{
  GroupwiseRMIAffine functional;
  GroupwiseSetUpBufferPopulation( functional, 3, 6 );
  // No image varies, so the covariance matrix is zero, no eigenvalue passes the threshold and just
  // the constant per image remains, about -4.2568 for three.
  functional.m_Data = { { 7, 7, 7, 7, 7, 7 }, { 90, 90, 90, 90, 90, 90 }, { 0, 0, 0, 0, 0, 0 } };
  EXPECT_DOUBLE_EQ( -3 * 1.41893853320467, functional.Evaluate() );
}

TEST( GroupwiseRegistrationRMIFunctional, IncompleteStacksAddNothingAndNoCompleteStackScoresTheLowestValue )
{
  GroupwiseRMIAffine functional;
  GroupwiseSetUpBufferPopulation( functional, 3, 5 );
  // The last stack, (200, 210, 255), must be left out whole: 200 and 210 do not enter the sums,
  // which are 145, 157 and 171.
  functional.m_Data = { { 10, 20, 35, 80, 200 }, { 12, 25, 30, 90, 210 }, { 50, 21, 40, 60, 255 } };
  const double withMissing = functional.Evaluate();
  EXPECT_EQ( 4u, functional.m_TotalNumberOfSamples );
  EXPECT_EQ( ( std::vector<int64_t>{ 10 + 20 + 35 + 80, 12 + 25 + 30 + 90, 50 + 21 + 40 + 60 } ), functional.m_SumsVector );

  // The same four complete stacks without the incomplete one give the same value, bit for bit.
  GroupwiseRMIAffine four;
  GroupwiseSetUpBufferPopulation( four, 3, 4 );
  four.m_Data = { { 10, 20, 35, 80 }, { 12, 25, 30, 90 }, { 50, 21, 40, 60 } };
  EXPECT_EQ( four.Evaluate(), withMissing );

  // The last stack still lacks its third value, so now no stack is complete. Using the same object
  // again shows that the earlier count of 4 is not carried over.
  for ( std::vector<unsigned char>& buffer : functional.m_Data )
    buffer[0] = buffer[1] = buffer[2] = buffer[3] = 255;
  EXPECT_EQ( -3.4028234663852886e+38, functional.Evaluate() );
  EXPECT_EQ( 0u, functional.m_TotalNumberOfSamples );
}

} // namespace
