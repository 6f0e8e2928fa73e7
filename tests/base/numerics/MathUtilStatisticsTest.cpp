/*
 * Checks the t-tests of plix::MathUtil and the helpers beneath them in two ways: against closed
 * forms worked out by hand, and against scipy run on the same samples. The scipy script returns
 * its answers as one array whose order the comparisons rely on. Further tests fix the results for
 * samples without variance, where t becomes infinite or undefined, and the exceptions for samples
 * that leave no degree of freedom.
 */
#include <base/numerics/MathUtil.h>

#include <system/Exception.h>

#include <tests/base/filter/ScipyOracle.h>
#include <tests/common/NonFiniteValues.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

/// scipy's answers for the scalar cases below, in this order: the two-sided p of t = 2 with 16 degrees of
/// freedom; t and p of the one-sample test of 1..5; of the pooled two-sample test of in0 and in1; of the paired
/// test of in0 and in2.
const char* const MathUtilStatisticsScipyScript = R"(
import sys, numpy as np
from scipy import stats
d = sys.argv[1]
x, y, z = (np.fromfile(f'{d}/in{i}.f8', '<f8') for i in range(3))
one = stats.ttest_1samp([1., 2., 3., 4., 5.], 0.0)
two = stats.ttest_ind(x, y, equal_var=True)
paired = stats.ttest_rel(x, z)
np.array([2 * stats.t.sf(2.0, 16), one.statistic, one.pvalue, two.statistic, two.pvalue, paired.statistic, paired.pvalue],
         dtype='<f8').tofile(f'{d}/out0.f8')
)";

// The tolerance is relative, so tiny p values are held to the same number of digits as large ones.
// An expected value of 0 would demand exact equality.
void
MathUtilStatisticsExpectNear( const double expected, const double actual, const char* what )
{
  EXPECT_NEAR( expected, actual, 1e-10 * std::fabs( expected ) ) << what;
}

} // namespace

TEST( MathUtilStatisticsTest, ScalarHelpersGiveTheirClosedForms )
{
  const std::vector<double> quartet = { 1, 2, 3, 4 };
  EXPECT_DOUBLE_EQ( 2.5, plix::MathUtil::Mean( quartet ) );
  EXPECT_DOUBLE_EQ( 1.25, plix::MathUtil::Variance( quartet, 2.5, false ) );
  EXPECT_DOUBLE_EQ( 5.0 / 3, plix::MathUtil::Variance( quartet, 2.5, true ) );
  EXPECT_EQ( 0.0, plix::MathUtil::Variance( std::vector<double>{ 7 }, 7.0, true ) );

  // Constant samples have no variance, and the quotient 0 / 0 is replaced by 0.
  EXPECT_EQ( 0.0, plix::MathUtil::Correlation( std::vector<double>{ 3, 3, 3 }, std::vector<double>{ 1, 1, 1 } ) );
  EXPECT_NEAR( -1.0, plix::MathUtil::Correlation( std::vector<double>{ 1, 2, 3 }, std::vector<double>{ 6, 4, 2, 99 } ), 1e-15 )
      << "only the first min(|x|, |y|) pairs count";

  // The second argument counts degrees of freedom, not samples: 0.5 * sqrt(12 / (1 - 0.25)) = 0.5
  // * 4 = 2.
  EXPECT_DOUBLE_EQ( 2.0, plix::MathUtil::TStatFromCorrelation( 0.5, 12 ) );

  for ( const int d : { 1, 5, 30 } )
    EXPECT_DOUBLE_EQ( 1.0, plix::MathUtil::ProbabilityFromTStat( 0.0, d ) ) << d;
  // An infinite t of either sign leaves no probability in the tails, whereas NaN is passed
  // through.
  EXPECT_EQ( 0.0, plix::MathUtil::ProbabilityFromTStat( plix::Testing::Inf, 4 ) );
  EXPECT_EQ( 0.0, plix::MathUtil::ProbabilityFromTStat( -plix::Testing::Inf, 4 ) );
  EXPECT_TRUE( std::isnan( plix::MathUtil::ProbabilityFromTStat( plix::Testing::NaN, 4 ) ) );
}

TEST( MathUtilStatisticsTest, TestsAgreeWithScipy )
{
  const std::vector<double> x = { 2.1, 3.4, 1.9, 5.0, 4.2, 3.3 };
  const std::vector<double> y = { 1.0, 2.2, 0.4, 1.7, 2.9 };
  const std::vector<double> z = { 1.7, 3.9, 1.1, 4.1, 4.0, 2.2 };
  // The order x, y, z matters, because the script reads them as in0, in1 and in2.
  const plix::Testing::ScipyOracle oracle( MathUtilStatisticsScipyScript, { x, y, z }, {}, 1 );
  const std::vector<double>& expected = oracle.GetOutput( 0 );
  // Must stop the test here, as the indices up to 6 below would otherwise read past the end.
  ASSERT_EQ( 7u, expected.size() );

  MathUtilStatisticsExpectNear( expected[0], plix::MathUtil::ProbabilityFromTStat( 2.0, 16 ), "p of t = 2, d = 16" );

  // Output arguments reused by the calls below, so t and the means have to be checked before the
  // next call overwrites them.
  double t, meanX, meanY;
  const double pOne = plix::MathUtil::TTest( std::vector<double>{ 1, 2, 3, 4, 5 }, t, meanX );
  EXPECT_DOUBLE_EQ( 3.0, meanX );
  // Mean 3, unbiased variance 2.5 and n = 5 give t = 3 * sqrt(2), about 4.243.
  EXPECT_NEAR( 3 * std::sqrt( 5.0 ) / std::sqrt( 2.5 ), t, 1e-14 );
  MathUtilStatisticsExpectNear( expected[1], t, "one-sample t" );
  MathUtilStatisticsExpectNear( expected[2], pOne, "one-sample p" );

  // The samples have different sizes, 6 and 5, which the pooled test allows; it has 6 + 5 - 2 = 9
  // degrees of freedom.
  const double pTwo = plix::MathUtil::TTest( x, y, t, meanX, meanY );
  EXPECT_DOUBLE_EQ( plix::MathUtil::Mean( x ), meanX );
  EXPECT_DOUBLE_EQ( plix::MathUtil::Mean( y ), meanY );
  MathUtilStatisticsExpectNear( expected[3], t, "two-sample t" );
  MathUtilStatisticsExpectNear( expected[4], pTwo, "two-sample p" );

  const double pPaired = plix::MathUtil::PairedTTest( x, z, t, meanX, meanY );
  MathUtilStatisticsExpectNear( expected[5], t, "paired t" );
  MathUtilStatisticsExpectNear( expected[6], pPaired, "paired p" );
}

TEST( MathUtilStatisticsTest, ValuesWithoutVarianceGiveTheLimitsOfTheTests )
{
  double t, meanX, meanY;
  EXPECT_EQ( 0.0, plix::MathUtil::TTest( std::vector<double>{ 2, 2, 2 }, t, meanX ) );
  // A non-zero mean over a zero standard error gives an infinite t and hence p = 0. With zeros
  // throughout, the mean vanishes too and 0 / 0 leaves p as NaN.
  EXPECT_EQ( plix::Testing::Inf, t );
  EXPECT_TRUE( std::isnan( plix::MathUtil::TTest( std::vector<double>{ 0, 0 }, t, meanX ) ) );

  // The pooled test reports certainty for different means and none for equal ones.
  EXPECT_EQ( 0.0, plix::MathUtil::TTest( std::vector<double>{ 1, 1 }, std::vector<double>{ 3 }, t, meanX, meanY ) );
  // The sign follows the first mean minus the second, here 1 - 3.
  EXPECT_EQ( -plix::Testing::Inf, t );
  EXPECT_EQ( 1.0, plix::MathUtil::TTest( std::vector<double>{ 1, 1 }, std::vector<double>{ 1 }, t, meanX, meanY ) );

  // Differences that are all equal: an infinite paired t.
  EXPECT_EQ( 0.0, plix::MathUtil::PairedTTest( std::vector<double>{ 3, 4, 5 }, std::vector<double>{ 1, 2, 3 }, t, meanX, meanY ) );
  EXPECT_EQ( plix::Testing::Inf, t );
}

// The degrees of freedom are n - 1 for the one-sample and paired tests and the total size minus 2
// for the pooled one. An empty sample beside one of two values therefore also leaves 0. The paired
// test of two values with one is refused for its unequal lengths.
TEST( MathUtilStatisticsTest, TooFewValuesForOneDegreeOfFreedomThrow )
{
  double t, meanX, meanY;
  const std::vector<double> one = { 1 }, two = { 1, 2 }, none;
  EXPECT_THROW( plix::MathUtil::TTest( one, t, meanX ), plix::Exception );
  EXPECT_THROW( plix::MathUtil::TTest( one, one, t, meanX, meanY ), plix::Exception );
  EXPECT_THROW( plix::MathUtil::TTest( none, two, t, meanX, meanY ), plix::Exception );
  EXPECT_THROW( plix::MathUtil::PairedTTest( one, one, t, meanX, meanY ), plix::Exception );
  EXPECT_THROW( plix::MathUtil::PairedTTest( two, one, t, meanX, meanY ), plix::Exception );
  EXPECT_THROW( plix::MathUtil::ProbabilityFromTStat( 1.0, 0 ), plix::Exception );
}
