/*
 * Checks the similarity measures between typed arrays, and the memory that carries histogram
 * ranges from one call to the next. Larger random fixtures are compared with numpy: the values are
 * stored in arrays, written out as text, passed to a Python child process, and the printed results
 * are parsed back. This needs /usr/bin/python3 with numpy installed. Small fixtures use results
 * derived by hand and cover padding, null pointers, unequal lengths, saturation and singular
 * covariance. The memory tests depend on call order, because each call can change the ranges that
 * the next one sees.
 */
#include <base/numerics/TypedArraySimilarity.h>
#include <base/numerics/TypedArraySimilarityMemory.h>

#include "TypedArrayTestHelpers.h"

#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <utility>

using plix::Testing::MakeArray;
using plix::Testing::Values;
using Similarity = plix::TypedArraySimilarity;

namespace
{

/// Relative agreement with an independently computed value.
constexpr double OracleTolerance = 1e-10;

/// The pair-wise measures computed by numpy from the values, the padding values ("none" for none) and whether X is
/// of a floating type, following the documented binning rules: mutual information, normalised mutual information,
/// correlation ratio, minus mean squared difference, peak signal-to-noise ratio, cross-correlation.
const char* const NumpyMeasures = R"(
import sys
import numpy as np
x = np.array([float(v) for v in sys.argv[1].split(',')])
y = np.array([float(v) for v in sys.argv[2].split(',')])
vx = np.ones(len(x), bool) if sys.argv[3] == 'none' else x != float(sys.argv[3])
vy = np.ones(len(y), bool) if sys.argv[4] == 'none' else y != float(sys.argv[4])
x_is_float = sys.argv[5] == '1'
valid = vx & vy

def value_range(a, v):
    return (a[v].min(), a[v].max()) if v.any() else (0.0, 0.0)

def bin_of(a, lo, hi, nb):
    pos = (a - lo) / ((hi - lo) / (nb - 1))
    return np.clip(np.floor(pos), 0, nb - 1).astype(int)

def entropy(counts):
    p = counts[counts > 0] / counts.sum()
    return -(p * np.log(p)).sum()

bins = max(8, min(128, int(np.sqrt(np.float32(len(x))))))
xlo, xhi = value_range(x, vx)
ylo, yhi = value_range(y, vy)
joint = np.zeros((bins, bins))
np.add.at(joint, (bin_of(x[valid], xlo, xhi, bins), bin_of(y[valid], ylo, yhi, bins)), 1)
hx, hy, hxy = entropy(joint.sum(1)), entropy(joint.sum(0)), entropy(joint.ravel())

cr_bins = bins if x_is_float else min(bins, int(xhi - xlo + 1))
groups = bin_of(x[valid], xlo, xhi, cr_bins)
yv = y[valid]
within = sum((groups == b).sum() / len(yv) * yv[groups == b].var() for b in range(cr_bins) if (groups == b).any())
cr = 1 - within / y[vy].var()

msd = -np.mean((x[valid] - y[valid]) ** 2)
psnr = -10 * np.log10(-msd / (yhi - ylo))
ncc = np.corrcoef(x[valid], y[valid])[0, 1]
print(' '.join(repr(float(v)) for v in (hx + hy - hxy, (hx + hy) / hxy, cr, msd, psnr, ncc)))
)";

/// numpy's multi-channel Gaussian mutual information (population covariance), plain and normalised.
const char* const NumpyGaussianMutualInformation = R"(
import sys
import numpy as np
channels = np.array([[float(v) for v in arg.split(',')] for arg in sys.argv[2:]])
p = int(sys.argv[1])
c = np.cov(channels, bias=True)
k = 0.5 * (1 + np.log(2 * np.pi))
hx = p * k + 0.5 * np.linalg.slogdet(c[:p, :p])[1]
hy = (len(channels) - p) * k + 0.5 * np.linalg.slogdet(c[p:, p:])[1]
hxy = len(channels) * k + 0.5 * np.linalg.slogdet(c)[1]
print(repr(float(hx + hy - hxy)), repr(float((hx + hy) / hxy)))
)";

// Writes the values as one comma-separated argument for the Python scripts. Seventeen significant
// digits bring a double back exactly, which the scripts rely on when they compare elements with
// the padding value for equality.
std::string
Join( const std::vector<double>& values )
{
  std::ostringstream stream;
  stream.precision( 17 );
  for ( size_t i = 0; i < values.size(); ++i )
    stream << ( i ? "," : "" ) << values[i];
  return stream.str();
}

// Runs a script and returns the numbers it prints. The first argument is the script text, since it
// follows -c; the others become sys.argv[1] onwards. Parsing stops at the first token that does
// not read as a number, so callers check the result's size before they index it.
std::vector<double>
RunNumpy( const std::vector<std::string>& arguments )
{
  std::vector<std::string> argv = { "/usr/bin/python3", "-c" };
  argv.insert( argv.end(), arguments.begin(), arguments.end() );
  const plix::Testing::ChildResult result = plix::Testing::RunChild( argv );
  // An ASSERT macro cannot be used in a function that returns a value, so a failed child is
  // recorded here together with its error output and execution goes on.
  EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;

  std::istringstream stream( result.m_StdOut );
  std::vector<double> values;
  for ( double value; stream >> value; )
    values.push_back( value );
  return values;
}

// The tolerance is relative for magnitudes above 1 and absolute below: an expected -200 allows
// 2e-8, an expected 0.5 allows 1e-10. Without the floor of 1, an expectation near 0 would demand
// almost exact equality.
void
ExpectRelativelyNear( const double expected, const double actual, const char* what )
{
  EXPECT_NEAR( expected, actual, OracleTolerance * std::max( 1.0, std::fabs( expected ) ) ) << what;
}

// One fixture for the numpy comparison. A padding flag makes a value that really occurs in that
// array its padding value, so at least one element, and every other one equal to it, drops out.
struct OracleCase
{
  const char* m_Name;
  plix::ScalarDataType m_TypeX, m_TypeY;
  bool m_PaddingX, m_PaddingY;
};

} // namespace

TEST( TypedArraySimilarityTest, PairwiseMeasuresAgreeWithNumpy )
{
  const OracleCase cases[] = {
    { "bytes against shorts", plix::TYPE_BYTE, plix::TYPE_SHORT, false, false },
    { "padding in both", plix::TYPE_BYTE, plix::TYPE_SHORT, true, true },
    { "floats against doubles with padding in X", plix::TYPE_FLOAT, plix::TYPE_DOUBLE, true, false },
    { "few integer values", plix::TYPE_CHAR, plix::TYPE_FLOAT, false, true },
  };

  // The generator runs on through all cases, so adding, removing or reordering cases changes the
  // data of those that follow.
  std::mt19937 random( 20240611u );
  for ( const OracleCase& c : cases )
    {
      // The script's rule gives int(sqrt(2000)) = 44 bins here, which lies between its limits of 8
      // and 128, so the size-dependent part of the rule is what gets tested.
      const size_t size = 2000;
      // The integer values 0 to 4 limit the correlation ratio to range width + 1 = 5 bins instead
      // of 44. With 0 to 200 that limit has no effect.
      const bool fewValues = ( c.m_TypeX == plix::TYPE_CHAR );
      std::uniform_int_distribution<int> intensity( 0, fewValues ? 4 : 200 );
      std::normal_distribution<double> noise( 0.0, fewValues ? 2.0 : 15.0 );

      std::vector<double> x( size ), y( size );
      for ( size_t i = 0; i < size; ++i )
        {
          x[i] = intensity( random );
          // Makes the values non-integral, yet 0.25 is exact in float, so storing them loses
          // nothing.
          if ( c.m_TypeX == plix::TYPE_FLOAT )
            x[i] += 0.25;
          // A bent but still rising curve, reaching 260 at x = 100 and 440 at x = 200. The noise
          // keeps Y from being a plain function of X, so no measure sits at its optimum.
          y[i] = 3 * x[i] - 0.004 * x[i] * x[i] + noise( random );
          // Rounded here so that the stored short does not depend on how the array converts
          // fractions.
          if ( c.m_TypeY == plix::TYPE_SHORT )
            y[i] = std::floor( y[i] + 0.5 );
        }

      const plix::TypedArray::SmartPtr arrayX = MakeArray( c.m_TypeX, x );
      const plix::TypedArray::SmartPtr arrayY = MakeArray( c.m_TypeY, y );
      // The values as stored (float rounding), so that numpy sees exactly what the arrays hold.
      x = Values( *arrayX );
      y = Values( *arrayY );
      // Must come after the values are read back: the padding value is then one the array really
      // holds, and the script finds the same elements by exact comparison.
      if ( c.m_PaddingX )
        arrayX->SetPaddingValue( x[0] );
      if ( c.m_PaddingY )
        arrayY->SetPaddingValue( y[1] );

      // The results come back in the order the script prints them, and the indices 0 to 5 below
      // follow that order.
      const std::vector<double> expected
          = RunNumpy( { NumpyMeasures, Join( x ), Join( y ), c.m_PaddingX ? Join( { x[0] } ) : "none",
                        c.m_PaddingY ? Join( { y[1] } ) : "none", ( c.m_TypeX == plix::TYPE_FLOAT ) ? "1" : "0" } );
      ASSERT_EQ( 6u, expected.size() ) << c.m_Name;
      // Not a trivial fixture: the images share information without being identical.
      EXPECT_GT( expected[0], 0.1 ) << c.m_Name;
      EXPECT_LT( expected[5], 0.999 ) << c.m_Name;

      SCOPED_TRACE( c.m_Name );
      ExpectRelativelyNear( expected[0], Similarity::GetMutualInformation( arrayX, arrayY ), "mutual information" );
      ExpectRelativelyNear( expected[1], Similarity::GetNormalizedMutualInformation( arrayX, arrayY ), "normalised mutual information" );
      // The order of the arguments matters: X is binned and the variance is taken of Y.
      ExpectRelativelyNear( expected[2], Similarity::GetCorrelationRatio( arrayX, arrayY ), "correlation ratio" );
      ExpectRelativelyNear( expected[3], Similarity::GetMinusMeanSquaredDifference( arrayX, arrayY ), "mean squared difference" );
      // Y is the reference here too, since its value range scales the result.
      ExpectRelativelyNear( expected[4], Similarity::GetPeakSignalToNoiseRatio( arrayX, arrayY ), "peak signal-to-noise ratio" );
      ExpectRelativelyNear( expected[5], Similarity::GetCrossCorrelation( arrayX, arrayY ), "cross-correlation" );
    }
}

// Six elements get the minimum of 8 bins, with 0 in the first and 255 in the last. Both marginal
// entropies and the joint one are log 2, so mutual information is log 2 and the normalised form is
// 2 log 2 / log 2 = 2. Y is constant within each X bin, which makes the correlation ratio 1.
TEST( TypedArraySimilarityTest, IdenticalTwoValuedArraysReachTheOptimum )
{
  const plix::TypedArray::SmartPtr x = MakeArray( plix::TYPE_BYTE, { 0, 255, 0, 255, 0, 255 } );
  const plix::TypedArray::SmartPtr y = MakeArray( plix::TYPE_BYTE, { 0, 255, 0, 255, 0, 255 } );
  EXPECT_DOUBLE_EQ( std::log( 2.0 ), Similarity::GetMutualInformation( x, y ) );
  EXPECT_DOUBLE_EQ( 2.0, Similarity::GetNormalizedMutualInformation( x, y ) );
  EXPECT_DOUBLE_EQ( 1.0, Similarity::GetCrossCorrelation( x, y ) );
  EXPECT_EQ( 0.0, Similarity::GetMinusMeanSquaredDifference( x, y ) );
  EXPECT_DOUBLE_EQ( 1.0, Similarity::GetCorrelationRatio( x, y ) );
}

TEST( TypedArraySimilarityTest, HandDerivedSmallExamples )
{
  const plix::TypedArray::SmartPtr x = MakeArray( plix::TYPE_SHORT, { 1, 2, 3 } );
  const plix::TypedArray::SmartPtr y = MakeArray( plix::TYPE_SHORT, { 2, 4, 6 } );
  EXPECT_DOUBLE_EQ( 1.0, Similarity::GetCrossCorrelation( x, y ) );
  // This factor takes X to Y, while the scale reported by GetDifferenceArray below multiplies Y to
  // fit X; hence 2 here and 0.5 there.
  EXPECT_DOUBLE_EQ( 2.0, Similarity::GetOptimalScale( x, y ) );

  double scale = 0;
  // The scale is the sum of x * x over the sum of x * y, 14 / 28 = 0.5, and the result is x - 0.5
  // * y, which is 0 for each pair.
  const plix::TypedArray::SmartPtr difference = Similarity::GetDifferenceArray( x, y, scale );
  EXPECT_EQ( 0.5, scale );
  EXPECT_EQ( ( std::vector<double>{ 0, 0, 0 } ), Values( *difference ) );
  EXPECT_EQ( plix::TYPE_SHORT, difference->GetType() );
  EXPECT_FALSE( difference->GetPaddingFlag() );

  const plix::TypedArray::SmartPtr a = MakeArray( plix::TYPE_FLOAT, { 1, 2 } );
  const plix::TypedArray::SmartPtr b = MakeArray( plix::TYPE_FLOAT, { 2, 4 } );
  // The squared differences are 1 and 4, with mean 2.5 and the sign turned so that larger means
  // more similar.
  EXPECT_DOUBLE_EQ( -2.5, Similarity::GetMinusMeanSquaredDifference( a, b ) );
  // Divides by the width of Y's range, 4 - 2 = 2, and not by its square. The rounded literal below
  // checks the same result without repeating the formula.
  EXPECT_DOUBLE_EQ( -10 * std::log10( 2.5 / 2 ), Similarity::GetPeakSignalToNoiseRatio( a, b ) );
  EXPECT_NEAR( -0.97, Similarity::GetPeakSignalToNoiseRatio( a, b ), 0.005 );
}

TEST( TypedArraySimilarityTest, ArraysOfDifferentLengthGiveNotANumber )
{
  const plix::TypedArray::SmartPtr x = plix::TypedArray::Create( plix::TYPE_BYTE, 10 );
  const plix::TypedArray::SmartPtr y = plix::TypedArray::Create( plix::TYPE_BYTE, 11 );
  x->Fill( 1 );
  y->Fill( 2 );
  EXPECT_FALSE( Similarity::CheckArrayDimensions( x, y ) );
  // A null array counts as a mismatch, so the measures can return not-a-number for it instead of
  // reading through it.
  EXPECT_FALSE( Similarity::CheckArrayDimensions( x, nullptr ) );
  EXPECT_TRUE( Similarity::CheckArrayDimensions( x, x ) );
  // Not-a-number compares unequal even to itself, so these results need isnan and not an equality
  // check.
  EXPECT_TRUE( std::isnan( Similarity::GetMutualInformation( x, y ) ) );
  EXPECT_TRUE( std::isnan( Similarity::GetNormalizedMutualInformation( x, y ) ) );
  EXPECT_TRUE( std::isnan( Similarity::GetCorrelationRatio( x, y ) ) );
  EXPECT_TRUE( std::isnan( Similarity::GetMinusMeanSquaredDifference( x, y ) ) );
  EXPECT_TRUE( std::isnan( Similarity::GetPeakSignalToNoiseRatio( x, y ) ) );
  EXPECT_TRUE( std::isnan( Similarity::GetCrossCorrelation( x, y ) ) );
  EXPECT_TRUE( std::isnan( Similarity::GetMutualInformation( nullptr, y ) ) );
}

TEST( TypedArraySimilarityTest, ScaleMeasuresRefuseArraysOfDifferentLengthInsteadOfReadingBeyondOne )
{
  const plix::TypedArray::SmartPtr longer = plix::TypedArray::Create( plix::TYPE_SHORT, 11 );
  const plix::TypedArray::SmartPtr shorter = plix::TypedArray::Create( plix::TYPE_SHORT, 10 );
  longer->Fill( 3 );
  shorter->Fill( 2 );

  // Each order of the lengths and a null on either side. The raw pointers own nothing; the smart
  // pointers above keep the arrays alive through the loop.
  const std::pair<const plix::TypedArray*, const plix::TypedArray*> pairs[]
      = { { longer, shorter }, { shorter, longer }, { nullptr, shorter }, { longer, nullptr } };
  for ( const auto& [x, y] : pairs )
    {
      // Reset before each call, so that the not-a-number found afterwards must have been written
      // by that call.
      double scale = 1;
      EXPECT_FALSE( Similarity::GetDifferenceArray( x, y, scale ) );
      EXPECT_TRUE( std::isnan( scale ) );
      scale = 1;
      EXPECT_TRUE( std::isnan( Similarity::GetDifferenceArrayEntropy( x, y, scale ) ) );
      EXPECT_TRUE( std::isnan( scale ) );
      EXPECT_TRUE( std::isnan( Similarity::GetOptimalScale( x, y ) ) );
    }

  // Arrays of equal length still work.
  double scale = 0;
  EXPECT_TRUE( Similarity::GetDifferenceArray( longer, longer, scale ) );
  EXPECT_EQ( 1.0, scale );
  EXPECT_EQ( 1.0, Similarity::GetOptimalScale( longer, longer ) );
}

TEST( TypedArraySimilarityTest, PaddedPairsAreLeftOutButTheWholeReferenceCountsForItsVariance )
{
  const plix::TypedArray::SmartPtr x = MakeArray( plix::TYPE_BYTE, { 0, 1, 1, 2, 2 } );
  const plix::TypedArray::SmartPtr y = MakeArray( plix::TYPE_BYTE, { 100, 10, 10, 20, 20 } );
  // Drops the first pair, (0, 100). In the remaining four pairs Y is exactly 10 times X.
  x->SetPaddingValue( 0 );

  // The differences are 9, 9, 18 and 18, so the mean square is 810 / 4 = 202.5.
  EXPECT_DOUBLE_EQ( -( 81 + 81 + 324 + 324 ) / 4.0, Similarity::GetMinusMeanSquaredDifference( x, y ) );
  EXPECT_DOUBLE_EQ( 1.0, Similarity::GetCrossCorrelation( x, y ) );
  // Within the X bins Y is constant, so the correlation ratio is 1 although the variance of Y includes 100.
  EXPECT_DOUBLE_EQ( 1.0, Similarity::GetCorrelationRatio( x, y ) );

  const plix::TypedArray::SmartPtr noisy = MakeArray( plix::TYPE_BYTE, { 100, 10, 12, 20, 22 } );
  double mean, variance;
  // Taken over all five elements, including the 100 whose partner is padding: the mean is 32.8 and
  // the population variance 1149.76, which puts the expected ratio at about 0.99913.
  noisy->GetStatistics( mean, variance );
  // X holds 1 and 2 only, so 2 bins (range width + 1); within each the variance is 1.
  EXPECT_DOUBLE_EQ( 1.0 - 1.0 / variance, Similarity::GetCorrelationRatio( x, noisy ) );

  // No valid pair at all.
  const plix::TypedArray::SmartPtr allPadding = MakeArray( plix::TYPE_BYTE, { 0, 0, 0, 0, 0 } );
  allPadding->SetPaddingValue( 0 );
  EXPECT_TRUE( std::isnan( Similarity::GetMinusMeanSquaredDifference( allPadding, y ) ) );
  EXPECT_TRUE( std::isnan( Similarity::GetCrossCorrelation( allPadding, y ) ) );
  // An empty joint histogram has no entropy, so the result is 0, unlike the averages above, which
  // have no pair to divide by.
  EXPECT_EQ( 0.0, Similarity::GetMutualInformation( allPadding, y ) );
  // With no occupied X bin nothing is subtracted from 1. The other way round, the reference has no
  // values and therefore no variance to divide by.
  EXPECT_EQ( 1.0, Similarity::GetCorrelationRatio( allPadding, y ) );
  EXPECT_TRUE( std::isnan( Similarity::GetCorrelationRatio( y, allPadding ) ) );
}

TEST( TypedArraySimilarityTest, DifferenceArraySaturatesInTheSignedTypeAndZeroesInvalidPairs )
{
  const plix::TypedArray::SmartPtr x = MakeArray( plix::TYPE_BYTE, { 200, 10, 7, 100 } );
  const plix::TypedArray::SmartPtr y = MakeArray( plix::TYPE_BYTE, { 0, 10, 5, 100 } );
  y->SetPaddingValue( 5 );

  double scale = 0;
  const plix::TypedArray::SmartPtr difference = Similarity::GetDifferenceArray( x, y, scale );
  // Padding reads as 0 in the sums: scale = (200^2 + 10^2 + 7^2 + 100^2) / (10 * 10 + 100 * 100).
  const double expectedScale = ( 40000.0 + 100 + 49 + 10000 ) / ( 100.0 + 10000 );
  EXPECT_DOUBLE_EQ( expectedScale, scale );
  EXPECT_EQ( plix::TYPE_CHAR, difference->GetType() );
  // With a scale of about 4.965, the first pair gives 200 and is cut to 127, the second 10 -
  // 49.65, which rounds to -40, and the last about -396.5, cut to -128. The third pair contains
  // padding and is set to 0.
  EXPECT_EQ( ( std::vector<double>{ 127, std::floor( 10 - expectedScale * 10 + 0.5 ), 0, -128 } ), Values( *difference ) );

  double otherScale = 0;
  const plix::TypedArray::SmartPtr x16 = MakeArray( plix::TYPE_USHORT, { 1, 2, 3, 4 } );
  // Unsigned input gives the signed type of the same width, so negative differences can be stored.
  EXPECT_EQ( plix::TYPE_SHORT, Similarity::GetDifferenceArray( x16, y, otherScale )->GetType() );

  double entropyScale = 0;
  // The entropy has to describe the same scaled difference, so both the scale and the entropy are
  // compared with those of the array built above.
  const double entropy = Similarity::GetDifferenceArrayEntropy( x, y, entropyScale );
  EXPECT_EQ( scale, entropyScale );
  EXPECT_DOUBLE_EQ( difference->GetEntropy( false, 128 ), entropy );
}

TEST( TypedArraySimilarityTest, GaussianMutualInformationOfChannelsAgreesWithNumpy )
{
  // Uncorrelated channels: no shared information.
  const plix::TypedArray::SmartPtr x = MakeArray( plix::TYPE_FLOAT, { 0, 0, 1, 1 } );
  const plix::TypedArray::SmartPtr y = MakeArray( plix::TYPE_FLOAT, { 0, 1, 0, 1 } );
  // The covariance of the two channels is 0, so the joint entropy is the sum of the single ones:
  // their difference is 0 and their ratio 1.
  EXPECT_NEAR( 0.0, Similarity::GetMutualInformation( { x }, { y }, false ), 1e-14 );
  EXPECT_NEAR( 1.0, Similarity::GetMutualInformation( { x }, { y }, true ), 1e-14 );

  // A singular covariance: the limit of a vanishing determinant.
  EXPECT_TRUE( std::isinf( Similarity::GetMutualInformation( { x }, { x }, false ) ) );

  std::mt19937 random( 99u );
  std::normal_distribution<double> normal( 0.0, 1.0 );
  std::vector<std::vector<double>> channels( 5, std::vector<double>( 300 ) );
  for ( size_t n = 0; n < 300; ++n )
    {
      // Drawn once per sample and added to each channel with weight 1 to 5, which correlates the
      // channels, while the separate noise terms keep the covariance from becoming singular. For
      // these weights the theoretical mutual information between the first two and last three
      // channels is 0.5 * ln(6 * 51 / 56), about 0.85.
      const double shared = normal( random );
      for ( size_t c = 0; c < 5; ++c )
        channels[c][n] = ( c + 1 ) * shared + normal( random );
    }

  std::vector<plix::TypedArray::SmartPtr> arrays;
  // The "2" tells the script how many leading channels belong to X. It must match the split into
  // setX and setY below.
  std::vector<std::string> arguments = { NumpyGaussianMutualInformation, "2" };
  for ( const std::vector<double>& channel : channels )
    {
      // Stored as doubles, the values equal those passed to the script, so they need not be read
      // back first.
      arrays.push_back( MakeArray( plix::TYPE_DOUBLE, channel ) );
      arguments.push_back( Join( channel ) );
    }

  const std::vector<double> expected = RunNumpy( arguments );
  ASSERT_EQ( 2u, expected.size() );
  EXPECT_GT( expected[0], 0.5 );
  const std::vector<const plix::TypedArray*> setX = { arrays[0], arrays[1] };
  const std::vector<const plix::TypedArray*> setY = { arrays[2], arrays[3], arrays[4] };
  ExpectRelativelyNear( expected[0], Similarity::GetMutualInformation( setX, setY, false ), "plain" );
  ExpectRelativelyNear( expected[1], Similarity::GetMutualInformation( setX, setY, true ), "normalised" );
}

TEST( TypedArraySimilarityTest, MemoryWidensRangesByWholeBins )
{
  plix::TypedArraySimilarityMemory memory( true );
  const plix::TypedArray::SmartPtr first = MakeArray( plix::TYPE_DOUBLE, { 0, 10 } );
  const plix::TypedArray::SmartPtr wider = MakeArray( plix::TYPE_DOUBLE, { -2.5, 10 } );

  // The first call fixes the bin width: 11 bins over 0 to 10 give (10 - 0) / (11 - 1) = 1.
  EXPECT_EQ( 0.0, memory.GetRangeX( first, 11 ).m_LowerBound );
  const plix::Types::Range<double> widened = memory.GetRangeX( wider, 99 );
  // The new minimum lies 2.5 widths below 0, so 3 whole bins are added. The bin count 99 passed
  // with this call has no effect, as the width is already fixed.
  EXPECT_EQ( -3.0, widened.m_LowerBound );
  EXPECT_EQ( 10.0, widened.m_UpperBound );

  // The histogram uses the remembered 14 X bins of width 1; Y is fixed by this first call.
  const plix::JointHistogram<unsigned int>::SmartPtr histogram = memory.CreateHistogram( wider, first );
  EXPECT_EQ( 14u, histogram->GetNumBinsX() );
  EXPECT_EQ( -3.0, histogram->GetRangeX().m_LowerBound );
  EXPECT_EQ( 10.0, histogram->GetRangeX().m_UpperBound );
  // Two elements would give a single bin by the square-root rule, so the minimum of 8 applies.
  EXPECT_EQ( 8u, histogram->GetNumBinsY() );

  // Upward by whole bins too: 12.5 is 2.5 widths above 10, so 3 bins are added.
  const plix::Types::Range<double> up = memory.GetRangeX( MakeArray( plix::TYPE_DOUBLE, { 0, 12.5 } ), 0 );
  EXPECT_EQ( 13.0, up.m_UpperBound );
  // The 14 bins have grown by 3 to 17, and a narrower array does not shrink them again.
  EXPECT_EQ( 17u, memory.CreateHistogram( first, first )->GetNumBinsX() );

  // Constructed with false, the memory keeps its first range: the lower bound stays 0 although the
  // second array goes down to -2.5.
  plix::TypedArraySimilarityMemory fixed( false );
  fixed.GetRangeY( first, 11 );
  EXPECT_EQ( 0.0, fixed.GetRangeY( wider, 11 ).m_LowerBound );
}

TEST( TypedArraySimilarityTest, MemoryStartedOnAConstantArrayWidensToTheUnion )
{
  plix::TypedArraySimilarityMemory memory( true );
  // A constant first array leaves a range of width 0, so there is no bin width to widen by, and
  // the next array has to extend the range directly to the union of both.
  memory.GetRangeX( MakeArray( plix::TYPE_DOUBLE, { 5, 5 } ), 8 );
  const plix::Types::Range<double> range = memory.GetRangeX( MakeArray( plix::TYPE_DOUBLE, { 0, 10 } ), 8 );
  EXPECT_EQ( 0.0, range.m_LowerBound );
  EXPECT_EQ( 10.0, range.m_UpperBound );
}

TEST( TypedArraySimilarityTest, MemoryGivesTheSameMutualInformationAsFreshRanges )
{
  std::vector<double> x( 400 ), y( 400 );
  for ( size_t i = 0; i < 400; ++i )
    {
      // As 101 is prime, stepping by 37 runs through all the values 0 to 100 in every 101
      // elements.
      x[i] = static_cast<double>( ( i * 37 ) % 101 );
      // The integer division maps three neighbouring X values to one Y level, and i % 5 adds
      // scatter, so the two arrays are related without being equal.
      y[i] = static_cast<double>( ( i * 37 ) % 101 / 3 + i % 5 );
    }
  const plix::TypedArray::SmartPtr arrayX = MakeArray( plix::TYPE_SHORT, x );
  const plix::TypedArray::SmartPtr arrayY = MakeArray( plix::TYPE_SHORT, y );

  // The limits 8 and 128 match those of the usual bin rule, so the 400 elements get 20 bins with
  // the memory as without it.
  plix::TypedArraySimilarityMemory memory( true, 8, 128 );
  const double withMemory = Similarity::GetMutualInformation( arrayX, arrayY, &memory );
  EXPECT_GT( withMemory, 0.5 );
  // Exact equality is right here: an unused memory takes over the arrays' own ranges, so the
  // histograms are the same.
  EXPECT_EQ( Similarity::GetMutualInformation( arrayX, arrayY ), withMemory );
  // The memory is now in its second use, but the same arrays do not widen its ranges, so the bins
  // stay as they were.
  EXPECT_EQ( Similarity::GetNormalizedMutualInformation( arrayX, arrayY ),
             Similarity::GetNormalizedMutualInformation( arrayX, arrayY, &memory ) );
}
