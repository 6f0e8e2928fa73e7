/*
 * Compares pixelwise t-tests, correlation, z-scores and a variance-to-mean difference with SciPy
 * on random data, then pins the values chosen where a test can't run and the exceptions for inputs
 * that don't fit. In the random test the same tables feed the library, as one array per subject,
 * and the Python script, as flat files. The script returns all 13 maps in one output, map after
 * map, and the test picks them by row number. The row numbers in the script and in the test must
 * therefore change together.
 */
#include <base/numerics/HypothesisTests.h>

#include <system/Exception.h>

#include <tests/base/filter/ScipyOracle.h>
#include <tests/base/numerics/StatisticsTestHelpers.h>
#include <tests/common/NonFiniteValues.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{

/// The expected maps of every operation, pixel by pixel, with the library's rules for pixels where no test can
/// run (not-a-number: padding). Inputs: the X and Y sets (subject-major, padding as not-a-number) and the mask.
const char* const HypothesisTestsScipyScript = R"(
import sys, numpy as np
from scipy import stats
d, S, N = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
X = np.fromfile(f'{d}/in0.f8', '<f8').reshape(S, N)
Y = np.fromfile(f'{d}/in1.f8', '<f8').reshape(S, N)
M = np.fromfile(f'{d}/in2.f8', '<f8')
out = np.full((13, N), np.nan)
sign = lambda positive: 1.0 if positive else -1.0
for n in range(N):
    if np.isnan(M[n]) or M[n] == 0:
        continue
    x, y = X[~np.isnan(X[:, n]), n], Y[~np.isnan(Y[:, n]), n]
    mx = x.mean() if len(x) else np.nan
    my = y.mean() if len(y) else np.nan
    out[2, n], out[3, n], out[8, n] = mx, my, mx
    if len(x) == 0 or len(y) == 0:
        out[0, n] = out[1, n] = 0
    elif len(x) + len(y) >= 3:
        r = stats.ttest_ind(x, y, equal_var=True)
        out[0, n], out[1, n] = (1 - r.pvalue) * sign(mx > my), r.statistic
    if len(x) != len(y) or len(x) == 0:
        out[4, n] = out[5, n] = 0
    elif len(x) >= 2:
        r = stats.ttest_rel(x, y)
        out[4, n], out[5, n] = (1 - r.pvalue) * sign(mx > my), r.statistic
    if len(x) == 0:
        out[6, n] = out[7, n] = 0
    elif len(x) >= 2:
        r = stats.ttest_1samp(x, 0.0)
        out[6, n], out[7, n] = (1 - r.pvalue) * -sign(mx > 0), r.statistic
    both = ~np.isnan(X[:, n]) & ~np.isnan(Y[:, n])
    if both.sum() == 1:
        out[9, n] = 0
    elif both.sum() >= 2:
        r = stats.pearsonr(X[both, n], Y[both, n])
        out[9, n] = r[0]
        if both.sum() >= 3:
            out[10, n] = r[1]
    if len(x) and len(y):
        out[11, n] = (my - mx) / x.std()
        out[12, n] = x.var() / mx - y.var() / my
out.astype('<f8').tofile(f'{d}/out0.f8')
)";

/// A set of subjects from a table, one row per subject, not-a-number for padding.
plix::HypothesisTests::ImageSet
HypothesisTestsSet( const std::vector<std::vector<double>>& subjects )
{
  // One array is made per subject, and the order of the rows becomes the order of the subjects, on
  // which the pairing of X and Y depends.
  plix::HypothesisTests::ImageSet set;
  for ( const std::vector<double>& values : subjects )
    set.push_back( plix::Testing::MakePaddedFloatArray( values ) );
  return set;
}

// Copies one row out of a row-major table. The row is not checked, so the table must hold at least
// ( row + 1 ) * length values.
std::vector<double>
HypothesisTestsRow( const std::vector<double>& table, const size_t row, const size_t length )
{
  return std::vector<double>( table.begin() + row * length, table.begin() + ( row + 1 ) * length );
}

} // namespace

TEST( HypothesisTestsTest, EveryMapAgreesWithScipyOnRandomGroupsWithPaddingAndMask )
{
  const size_t subjects = 6, pixels = 80;
  // The seed makes the data repeatable within one standard library. The distributions may draw
  // differently in another, so the counts further down are only bounded from below.
  std::mt19937 random( 37 );
  std::normal_distribution<double> groupX( 1.0, 1.0 ), groupY( 1.6, 1.0 );
  std::bernoulli_distribution padded( 0.12 ), maskedOut( 0.1 );

  // Values rounded to float first, so that the oracle sees what the arrays hold.
  std::vector<double> tableX( subjects * pixels ), tableY( subjects * pixels ), maskValues( pixels );
  // Padding is drawn separately for each value, so X and Y often differ in their number of valid
  // subjects at a pixel, and some of those left are padded in only one of the two sets.
  for ( size_t i = 0; i < tableX.size(); ++i )
    {
      tableX[i] = padded( random ) ? plix::Testing::NaN : static_cast<float>( groupX( random ) );
      tableY[i] = padded( random ) ? plix::Testing::NaN : static_cast<float>( groupY( random ) );
    }
  for ( double& value : maskValues )
    value = maskedOut( random ) ? 0.0 : 1.0;
  maskValues[3] = plix::Testing::NaN; // a padded mask pixel counts as masked out

  // The library wants one array per subject, so the flat tables given to the oracle are cut into
  // rows. Both sides see the same numbers and the same padding.
  std::vector<std::vector<double>> rowsX, rowsY;
  for ( size_t s = 0; s < subjects; ++s )
    {
      rowsX.push_back( HypothesisTestsRow( tableX, s, pixels ) );
      rowsY.push_back( HypothesisTestsRow( tableY, s, pixels ) );
    }
  const plix::HypothesisTests::ImageSet setX = HypothesisTestsSet( rowsX ), setY = HypothesisTestsSet( rowsY );
  const plix::TypedArray::SmartPtr mask = plix::Testing::MakePaddedFloatArray( maskValues );

  // The order of the inputs is fixed by the script, which reads X, Y and the mask from files 0, 1
  // and 2 and needs both sizes to restore the shape.
  const plix::Testing::ScipyOracle oracle( HypothesisTestsScipyScript, { tableX, tableY, maskValues },
                                           { std::to_string( subjects ), std::to_string( pixels ) }, 1 );
  const std::vector<double>& all = oracle.GetOutput( 0 );
  // Stopping here keeps the row copies below from reading past the end if the script returned a
  // short output.
  ASSERT_EQ( 13 * pixels, all.size() );
  const auto expected = [&]( const size_t map ) { return HypothesisTestsRow( all, map, pixels ); };

  // These outputs are reused by the following calls, so each map has to be compared before the
  // next call replaces it.
  plix::TypedArray::SmartPtr t, meanX, meanY;
  const double tolerance = 1e-10;
  // The map holds 1 - p, signed by the comparison of the means: positive where the mean of X is
  // the larger one, otherwise negative.
  const plix::TypedArray::SmartPtr unpaired = plix::HypothesisTests::GetUnpairedTwoTailedTTest( setX, setY, &t, &meanX, &meanY, mask );
  // The bound keeps the comparison from passing on an almost empty map. With a tenth masked out,
  // about 72 of the 80 pixels should remain.
  EXPECT_LT( 60u, plix::Testing::ExpectFloatMapMatches( *unpaired, expected( 0 ), tolerance, "unpaired 1 - p" ) );
  plix::Testing::ExpectFloatMapMatches( *t, expected( 1 ), tolerance, "unpaired t" );
  plix::Testing::ExpectFloatMapMatches( *meanX, expected( 2 ), tolerance, "mean of X" );
  plix::Testing::ExpectFloatMapMatches( *meanY, expected( 3 ), tolerance, "mean of Y" );

  const plix::TypedArray::SmartPtr paired = plix::HypothesisTests::GetPairedTwoTailedTTest( setX, setY, &t, &meanX, &meanY, mask );
  plix::Testing::ExpectFloatMapMatches( *paired, expected( 4 ), tolerance, "paired 1 - p" );
  plix::Testing::ExpectFloatMapMatches( *t, expected( 5 ), tolerance, "paired t" );
  // The means cover all valid values of a set, whether or not the partner is padded, so the map of
  // the unpaired test applies again.
  plix::Testing::ExpectFloatMapMatches( *meanX, expected( 2 ), tolerance, "paired mean of X" );
  // Pixels with unequal counts hold 0, and masked pixels or single pairs hold not-a-number. What
  // is finite and not 0 comes from a test that really ran.
  size_t pairedTestsRun = 0;
  for ( const double q : expected( 4 ) )
    pairedTestsRun += std::isfinite( q ) && ( q != 0 );
  EXPECT_LT( 10u, pairedTestsRun ) << "the fixture must hold pixels with equal numbers of valid X and Y values";

  // The sign runs the other way here: a mean above 0 gives a negative value.
  const plix::TypedArray::SmartPtr oneSample = plix::HypothesisTests::GetOneSampleTTest( setX, &t, &meanX, mask );
  plix::Testing::ExpectFloatMapMatches( *oneSample, expected( 6 ), tolerance, "one-sample 1 - p" );
  plix::Testing::ExpectFloatMapMatches( *t, expected( 7 ), tolerance, "one-sample t" );
  plix::Testing::ExpectFloatMapMatches( *meanX, expected( 8 ), tolerance, "one-sample mean" );

  plix::TypedArray::SmartPtr p;
  // Only subjects valid in both sets count. One pair gives a correlation of 0, and p exists from
  // three pairs on, so p can't cover more pixels than the correlation.
  const plix::TypedArray::SmartPtr correlation = plix::HypothesisTests::GetPairedCorrelation( setX, setY, &p, mask );
  plix::Testing::ExpectFloatMapMatches( *correlation, expected( 9 ), tolerance, "correlation" );
  EXPECT_LT( 50u, plix::Testing::ExpectFloatMapMatches( *p, expected( 10 ), tolerance, "p of the correlation" ) );

  // The difference of the means, Y minus X, is divided by the standard deviation of X. Here and in
  // the next map the variance divides by the number of values, not by one less.
  plix::Testing::ExpectFloatMapMatches( *plix::HypothesisTests::GetZScores( setX, setY, mask ), expected( 11 ), tolerance, "z-score" );
  plix::Testing::ExpectFloatMapMatches( *plix::HypothesisTests::GetGeneticCovariance( setX, setY, mask ), expected( 12 ), tolerance,
                                        "variance-to-mean difference" );
}

TEST( HypothesisTestsTest, PixelsWithTooFewOrConstantValuesGetTheChosenValues )
{
  // The tables below have a row for each subject, so a pixel is read down a column: pixel 2 has 1
  // and 2 in X and 4, 5 and 6 in Y.
  const double P = plix::Testing::NaN;
  // Pixels: 0 no X value; 1 one X and one Y value; 2 two X and three Y values; 3 and 4 constants with equal and
  // different means; 5 no value at all.
  const plix::HypothesisTests::ImageSet setX = HypothesisTestsSet( { { P, 5, 1, 2, 1, P }, { P, P, 2, 2, 1, P }, { P, P, P, 2, 1, P } } );
  const plix::HypothesisTests::ImageSet setY = HypothesisTestsSet( { { 1, 3, 4, 2, 3, P }, { 2, P, 5, 2, 3, P }, { 3, P, 6, 2, 3, P } } );
  const float pad = -1e30f; // never a result: tells padding apart in the raw maps
  // Padding becomes the marker, while a computed not-a-number or negative infinity passes
  // unchanged, so the checks can tell them apart.
  const auto raw = [pad]( const plix::TypedArray::SmartPtr& map ) {
    std::vector<float> values( map->GetDataSize() );
    for ( size_t n = 0; n < values.size(); ++n )
      values[n] = map->IsPaddingAt( n ) ? pad : static_cast<const float*>( map->GetDataPtr() )[n];
    return values;
  };
  const float inf = HUGE_VALF;

  plix::TypedArray::SmartPtr t, meanX, meanY;
  const plix::TypedArray::SmartPtr unpaired = plix::HypothesisTests::GetUnpairedTwoTailedTTest( setX, setY, &t, &meanX, &meanY );
  const std::vector<float> unpairedQ = raw( unpaired ), unpairedT = raw( t );
  // An empty group is no padding in the test maps: both q and t are 0. Only its mean is padding.
  EXPECT_EQ( 0, unpairedQ[0] );
  EXPECT_EQ( 0, unpairedT[0] );
  // Two values in all leave 2 - 2 = 0 degrees of freedom, so there is no result.
  EXPECT_EQ( pad, unpairedQ[1] );
  EXPECT_EQ( pad, unpairedT[1] );
  // The mean 1.5 of X lies below the mean 5 of Y, hence the negative sign.
  EXPECT_TRUE( std::isfinite( unpairedQ[2] ) && ( unpairedQ[2] < 0 ) );
  // Here t is 0 / 0, yet the map still gets a number.
  EXPECT_EQ( 0, unpairedQ[3] ) << "equal constants: p = 1";
  EXPECT_TRUE( std::isnan( unpairedT[3] ) );
  // Without any spread p is 0, and 1 - p = 1 takes the negative sign because 1 is less than 3.
  EXPECT_EQ( -1, unpairedQ[4] ) << "different constants: p = 0";
  EXPECT_EQ( 0, unpairedQ[5] );
  EXPECT_EQ( ( std::vector<float>{ pad, 5, 1.5, 2, 1, pad } ), raw( meanX ) );
  EXPECT_EQ( ( std::vector<float>{ 2, 3, 5, 2, 3, pad } ), raw( meanY ) );

  // Outputs that aren't wanted may be null.
  const plix::TypedArray::SmartPtr paired = plix::HypothesisTests::GetPairedTwoTailedTTest( setX, setY, &t, nullptr, nullptr );
  const std::vector<float> pairedQ = raw( paired ), pairedT = raw( t );
  EXPECT_EQ( 0, pairedQ[0] ) << "unequal counts";
  EXPECT_EQ( pad, pairedQ[1] ) << "one pair";
  EXPECT_EQ( 0, pairedQ[2] ) << "unequal counts";
  // Unlike the unpaired test, this one lets the undefined t through into the map.
  EXPECT_TRUE( std::isnan( pairedQ[3] ) && std::isnan( pairedT[3] ) ) << "no differences at all: t = 0/0";
  // Every difference is -2 with no spread, so t is -2 / 0 and p is 0.
  EXPECT_EQ( -1, pairedQ[4] );
  EXPECT_EQ( -inf, pairedT[4] );
  // The counts are equal here, but both are zero, and that also gives 0.
  EXPECT_EQ( 0, pairedQ[5] );

  const plix::TypedArray::SmartPtr oneSample = plix::HypothesisTests::GetOneSampleTTest( setX, &t, &meanX );
  const std::vector<float> oneSampleQ = raw( oneSample );
  EXPECT_EQ( 0, oneSampleQ[0] );
  EXPECT_EQ( pad, oneSampleQ[1] );
  // 1 and 2: t = 3 with one degree of freedom, where Student's t is Cauchy's distribution: 1 - p = 2 atan(3) / pi.
  EXPECT_FLOAT_EQ( static_cast<float>( -2 * std::atan( 3.0 ) / std::numbers::pi ), oneSampleQ[2] );
  // Constant 2 against 0 has no spread, so t is infinite and p is 0. The positive mean turns 1
  // into -1.
  EXPECT_EQ( -1, oneSampleQ[3] );
  EXPECT_EQ( -1, oneSampleQ[4] );
  EXPECT_EQ( 0, oneSampleQ[5] );
  const std::vector<float> oneSampleT = raw( t );
  EXPECT_EQ( pad, oneSampleT[1] );
  // The stored number is read directly, because the helper would return the marker for it.
  EXPECT_EQ( inf, static_cast<const float*>( t->GetDataPtr() )[3] ) << "stored as it is, though it reads as padding";

  plix::TypedArray::SmartPtr p;
  const std::vector<float> r = raw( plix::HypothesisTests::GetPairedCorrelation( setX, setY, &p ) );
  // A missing group gives padding here, where the t-tests give 0.
  EXPECT_EQ( pad, r[0] ) << "no pair";
  EXPECT_EQ( 0, r[1] ) << "one pair";
  // The pairs ( 1, 4 ) and ( 2, 5 ) lie on a rising line; the third Y value has no partner and is
  // left out.
  EXPECT_NEAR( 1, r[2], 1e-6 ) << "two pairs";
  EXPECT_EQ( 0, r[3] ) << "constants";
  EXPECT_EQ( ( std::vector<float>{ pad, pad, pad, 1, 1, pad } ), raw( p ) ) << "p below three pairs is padding";
}

TEST( HypothesisTestsTest, PairedOperationsRejectSetsOfDifferentSizesBeforeAnyOutput )
{
  // Each set repeats one pointer, since only the number of subjects matters here.
  const plix::HypothesisTests::ImageSet five( 5, plix::Testing::MakePaddedFloatArray( { 1, 2 } ) );
  const plix::HypothesisTests::ImageSet six( 6, plix::Testing::MakePaddedFloatArray( { 1, 2 } ) );
  plix::TypedArray::SmartPtr t, meanX, meanY, p;

  try
    {
      plix::HypothesisTests::GetPairedTwoTailedTTest( five, six, &t, &meanX, &meanY );
      // Without this line a call that doesn't throw would pass unnoticed.
      ADD_FAILURE() << "no exception";
    }
  catch ( const plix::Exception& error )
    {
      EXPECT_STREQ( "Cannot perform paired t-test if numbers of X and Y samples isn't equal", error.what() );
      EXPECT_EQ( nullptr, error.GetFromObject() );
    }
  try
    {
      plix::HypothesisTests::GetPairedCorrelation( five, six, &p );
      ADD_FAILURE() << "no exception";
    }
  catch ( const plix::Exception& error )
    {
      EXPECT_STREQ( "Cannot perform paired correlation if numbers of X and Y samples isn't equal", error.what() );
    }
  // Both calls must check the sizes before they create any output, so all four pointers are still
  // null.
  EXPECT_FALSE( t || meanX || meanY || p );
}

TEST( HypothesisTestsTest, InputsThatDoNotFitThrow )
{
  const plix::HypothesisTests::ImageSet two( 2, plix::Testing::MakePaddedFloatArray( { 1, 2 } ) );
  // The second image has three pixels and the first has two.
  const plix::HypothesisTests::ImageSet mixed
      = { plix::Testing::MakePaddedFloatArray( { 1, 2 } ), plix::Testing::MakePaddedFloatArray( { 1, 2, 3 } ) };
  const plix::HypothesisTests::ImageSet withNull = { plix::Testing::MakePaddedFloatArray( { 1, 2 } ), plix::TypedArray::SmartPtr() };
  const plix::TypedArray::SmartPtr longMask = plix::Testing::MakePaddedFloatArray( { 1, 1, 1 } );

  // Each call breaks one rule: an empty set, images of different lengths, a null image, and a mask
  // longer than the images.
  EXPECT_THROW( plix::HypothesisTests::GetOneSampleTTest( {}, nullptr, nullptr ), plix::Exception );
  EXPECT_THROW( plix::HypothesisTests::GetUnpairedTwoTailedTTest( two, mixed, nullptr, nullptr, nullptr ), plix::Exception );
  EXPECT_THROW( plix::HypothesisTests::GetZScores( withNull, two ), plix::Exception );
  EXPECT_THROW( plix::HypothesisTests::GetGeneticCovariance( two, two, longMask ), plix::Exception );
}
