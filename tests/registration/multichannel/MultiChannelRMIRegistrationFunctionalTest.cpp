/*
 * Compares the metric with values worked out independently: numpy's correlation and log
 * determinants turned into Gaussian entropies, or sums computed by hand. The tests first give the
 * functional its channels, then tie a record to it with Init, then feed samples into the record
 * and ask GetMetric for the result. The channel volumes of most tests fix only how many values a
 * sample has, while the values themselves come from RMITestSamples. The last test instead sends
 * real volumes through ContinueMetric, to see which voxels become samples at all.
 */
#include <registration/multichannel/AffineMultiChannelRegistrationFunctional.h>

#include <tests/base/filter/ScipyOracle.h>
#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

typedef plix::AffineMultiChannelRegistrationFunctional<plix::MultiChannelRMILinearMetric> RMITestFunctional;
typedef RMITestFunctional::MetricData RMITestData;

/// A functional with the given numbers of reference and floating channels (their data play no part here).
void
RMITestAddChannels( RMITestFunctional& functional, const size_t numberOfReference, const size_t numberOfFloating )
{
  // Reference channels come first, then floating ones, which is also the order of the values in a
  // sample. The volumes share one 2 x 2 x 2 grid, so no channel can disagree with an earlier one
  // about its size.
  for ( size_t c = 0; c < numberOfReference + numberOfFloating; ++c )
    {
      plix::UniformVolume::SmartPtr channel = plix::Testing::MakeFilledVolume(
          plix::Testing::Dims( 2, 2, 2 ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ), plix::TYPE_FLOAT,
          []( long long i, long long j, long long k ) { return static_cast<double>( i + j + k ); } );
      if ( c < numberOfReference )
        functional.AddReferenceChannel( channel );
      else
        functional.AddFloatingChannel( channel );
    }
}

/// Correlated Gaussian samples of n channels with unlike means and scales.
std::vector<std::vector<double>>
RMITestSamples( const size_t n, const size_t numberOfSamples, const unsigned int seed )
{
  // The fixed seed repeats the samples from run to run. The standard leaves the algorithm of
  // normal_distribution open, so another library may draw other numbers, and no test may rely on
  // particular values.
  std::mt19937 random( seed );
  std::normal_distribution<double> normal( 0, 1 );
  std::vector<std::vector<double>> channels( n, std::vector<double>( numberOfSamples ) );
  for ( size_t i = 0; i < numberOfSamples; ++i )
    {
      // One draw shared by the channels of a sample correlates them. For channels 0 and 1 its
      // weights are 0.9 and 1.0 beside noise of variance 1, so the expected correlation is 0.9 /
      // sqrt( 1.81 * 2 ), about 0.47. The outer scale and the mean cancel out of it.
      const double common = normal( random );
      for ( size_t c = 0; c < n; ++c )
        channels[c][i] = 100.0 * c + ( 1 + 0.5 * c ) * ( ( 0.9 + 0.1 * c ) * common + normal( random ) );
    }
  return channels;
}

// Needs at least one channel, and the others must be no shorter than the first, whose length sets
// the number of samples.
void
RMITestFill( RMITestData& data, const std::vector<std::vector<double>>& channels )
{
  for ( size_t i = 0; i < channels[0].size(); ++i )
    {
      std::vector<double> sample;
      for ( const std::vector<double>& channel : channels )
        sample.push_back( channel[i] );
      data += sample;
    }
}

// Reading stops at the first text that is not a number, and empty output gives an empty vector.
// Callers therefore assert the count before they index the result.
std::vector<double>
RMITestNumbers( const std::string& text )
{
  std::istringstream stream( text );
  std::vector<double> values;
  for ( double value; stream >> value; )
    values.push_back( value );
  return values;
}

} // namespace

// For two Gaussian variables the mutual information depends on their correlation alone, so unlike
// means and scales must not change the metric.
TEST( MultiChannelRMIRegistrationFunctionalTest, TwoChannelsGiveTheGaussianMutualInformationOfTheirCorrelation )
{
  const std::vector<std::vector<double>> channels = RMITestSamples( 2, 2000, 11 );
  // The two channels reach the script as the raw double files in0.f8 and in1.f8, in the order of
  // the outer vector.
  const plix::Testing::ScipyOracle numpy( "import sys, numpy as np\n"
                                          "x = np.fromfile(sys.argv[1] + '/in0.f8', '<f8')\n"
                                          "y = np.fromfile(sys.argv[1] + '/in1.f8', '<f8')\n"
                                          "print(repr(np.corrcoef(x, y)[0, 1]))\n",
                                          channels );
  const std::vector<double> rho = RMITestNumbers( numpy.GetStdOut() );
  ASSERT_EQ( 1u, rho.size() ) << numpy.GetStdOut();
  // Without a clear correlation the expected value would be close to 0, and a metric that ignores
  // the joint term could nearly pass.
  ASSERT_GT( std::fabs( rho[0] ), 0.3 );

  RMITestFunctional functional;
  RMITestAddChannels( functional, 1, 1 );
  RMITestData data;
  data.Init( &functional );
  RMITestFill( data, channels );

  // A correlation of 0.5 would give -0.5 * log( 0.75 ), about 0.144.
  const double mutualInformation = -0.5 * std::log( 1 - rho[0] * rho[0] );
  EXPECT_NEAR( mutualInformation, functional.GetMetric( data ), 1e-10 );

  // Normalised: (H(X) + H(Y)) / H(X, Y) from the same covariances, in closed form.
  const double n = 2000;
  double sx = 0, sy = 0, sxx = 0, syy = 0;
  for ( size_t i = 0; i < channels[0].size(); ++i )
    {
      sx += channels[0][i];
      sy += channels[1][i];
      sxx += channels[0][i] * channels[0][i];
      syy += channels[1][i] * channels[1][i];
    }
  // The divisor is n, not n - 1. The correlation does not notice the difference, but the entropies
  // do: each would shift by 0.5 * log( 2000 / 1999 ), about 0.00025, and move the normalised ratio
  // by more than the tolerance.
  const double varX = sxx / n - ( sx / n ) * ( sx / n ), varY = syy / n - ( sy / n ) * ( sy / n );
  const double hX = 1.41893853320467 + 0.5 * std::log( varX ), hY = 1.41893853320467 + 0.5 * std::log( varY );
  functional.SetNormalizedMI( true );
  // The joint entropy is hX + hY less the mutual information, so the ratio needs no joint
  // determinant. The same record is evaluated twice; only the functional's setting changes in
  // between.
  EXPECT_NEAR( ( hX + hY ) / ( hX + hY - mutualInformation ), functional.GetMetric( data ), 1e-10 );
}

TEST( MultiChannelRMIRegistrationFunctionalTest, FiveChannelsMatchTheLogDeterminantsOfNumpy )
{
  const std::vector<std::vector<double>> channels = RMITestSamples( 5, 3000, 12 );
  // bias=True makes numpy divide by the number of samples, as the expected entropies need. slogdet
  // returns a sign and the log of the absolute determinant, and [1] picks the latter. The slices
  // take channels 0 to 2 as reference and 3 to 4 as floating.
  const plix::Testing::ScipyOracle numpy( "import sys, numpy as np\n"
                                          "c = np.array([np.fromfile(sys.argv[1] + '/in%d.f8' % i, '<f8') for i in range(5)])\n"
                                          "cov = np.cov(c, bias=True)\n"
                                          "ld = lambda m: np.linalg.slogdet(m)[1]\n"
                                          "print(repr(ld(cov[:3, :3]) / 2), repr(ld(cov[3:, 3:]) / 2), repr(ld(cov) / 2))\n",
                                          channels );
  const std::vector<double> halfLogDeterminants = RMITestNumbers( numpy.GetStdOut() );
  ASSERT_EQ( 3u, halfLogDeterminants.size() ) << numpy.GetStdOut();
  const double g = 1.41893853320467;
  // The constant counts once per channel. It cancels in the difference, as 3 + 2 - 5 = 0, but not
  // in the normalised ratio, so only the second check below depends on it.
  const double hReference = 3 * g + halfLogDeterminants[0], hFloating = 2 * g + halfLogDeterminants[1],
               hJoint = 5 * g + halfLogDeterminants[2];

  RMITestFunctional functional;
  RMITestAddChannels( functional, 3, 2 );
  RMITestData data;
  data.Init( &functional );
  RMITestFill( data, channels );

  ASSERT_GT( hReference + hFloating - hJoint, 0.1 );
  EXPECT_NEAR( hReference + hFloating - hJoint, functional.GetMetric( data ), 1e-10 );
  functional.SetNormalizedMI( true );
  EXPECT_NEAR( ( hReference + hFloating ) / hJoint, functional.GetMetric( data ), 1e-10 );

  // The reference block is the upper left, the floating block the lower right of the joint matrix.
  EXPECT_EQ( data.m_CovarianceMatrix( 1, 2 ), data.m_CovarianceMatrixRef( 2, 1 ) );
  // Less the offset of 3 reference channels, joint element (4, 3) is floating element (1, 0).
  // Comparing it with (0, 1) tests the symmetry as well as the placement.
  EXPECT_EQ( data.m_CovarianceMatrix( 4, 3 ), data.m_CovarianceMatrixFlt( 0, 1 ) );
}

TEST( MultiChannelRMIRegistrationFunctionalTest, RecordsAddRemoveAndMergeTheirSums )
{
  const std::vector<std::vector<double>> channels = RMITestSamples( 3, 50, 13 );
  RMITestFunctional functional;
  RMITestAddChannels( functional, 2, 1 );

  RMITestData whole, firstHalf, secondHalf;
  whole.Init( &functional );
  firstHalf.Init( &functional );
  secondHalf.Init( &functional );
  // Samples 0 to 24 go to one half and 25 to 49 to the other, so the two together hold just what
  // the whole record holds.
  for ( size_t i = 0; i < 50; ++i )
    {
      const std::vector<double> sample = { channels[0][i], channels[1][i], channels[2][i] };
      whole += sample;
      ( ( i < 25 ) ? firstHalf : secondHalf ) += sample;
    }
  ASSERT_EQ( 3u, whole.m_Sums.size() );
  // Only one triangle of the symmetric product matrix is kept: 3 channels give 3 * 4 / 2 = 6
  // entries.
  ASSERT_EQ( 6u, whole.m_Products.size() );

  // Products row by row: (0,0), (0,1), (1,1), (0,2), (1,2), (2,2).
  double product12 = 0;
  // Adds the products in the same sample order as the record did, so the rounding agrees and the
  // check can ask for exact equality.
  for ( size_t i = 0; i < 50; ++i )
    product12 += channels[1][i] * channels[2][i];
  EXPECT_EQ( product12, whole.m_Products[4] );

  // Merging adds two subtotals instead of 50 single terms, which rounds differently; hence the
  // relative tolerance for the products. The count is an integer and must match exactly.
  RMITestData merged( firstHalf );
  merged += secondHalf;
  EXPECT_EQ( 50, merged.m_NumberOfSamples );
  for ( size_t i = 0; i < 6; ++i )
    EXPECT_NEAR( whole.m_Products[i], merged.m_Products[i], 1e-13 * std::fabs( whole.m_Products[i] ) ) << i;

  const std::vector<double> extra = { 3.5, -2, 17 };
  RMITestData changed( whole );
  // Adding and then removing a sample restores the count exactly but the sums only up to rounding,
  // so the metrics are compared with a tolerance.
  changed += extra;
  changed -= extra;
  EXPECT_EQ( 50, changed.m_NumberOfSamples );
  EXPECT_NEAR( functional.GetMetric( whole ), functional.GetMetric( changed ), 1e-12 );
}

TEST( MultiChannelRMIRegistrationFunctionalTest, RecordWithoutSamplesGivesTheMostNegativeFloatQuietly )
{
  RMITestFunctional functional;
  RMITestAddChannels( functional, 2, 2 );
  RMITestData data;
  data.Init( &functional );

  // Must exist before GetMetric runs, or a message written to the error stream would go unnoticed.
  const plix::Testing::StreamCapture errors( std::cerr );
  EXPECT_EQ( -std::numeric_limits<float>::max(), functional.GetMetric( data ) );
  EXPECT_EQ( "", errors.GetText() );
}

TEST( MultiChannelRMIRegistrationFunctionalTest, NonFiniteChannelValuesDropTheWholeSample )
{
  // Reference NaN at voxel 1; floating data NaN from x = 2 on, so that the cell from x = 2 to 3 has no value.
  plix::UniformVolume::SmartPtr reference
      = plix::Testing::MakeFilledVolume( plix::Testing::Dims( 4, 2, 2 ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ),
                                         plix::TYPE_FLOAT, []( long long i, long long, long long ) { return 10.0 * i; } );
  // Offset 1 is the voxel at x = 1, y = z = 0, which is the reference index of the second case.
  reference->GetData()->Set( std::nan( "" ), 1 );
  plix::UniformVolume::SmartPtr floating = plix::Testing::MakeFilledVolume(
      plix::Testing::Dims( 4, 2, 2 ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ), plix::TYPE_FLOAT,
      []( long long i, long long, long long ) { return ( i >= 2 ) ? std::nan( "" ) : 5.0 * i; } );

  RMITestFunctional functional;
  functional.AddReferenceChannel( reference );
  functional.AddFloatingChannel( floating );

  struct Case
  {
    size_t m_ReferenceIndex;
    plix::Testing::Vec3 m_Location;
    int64_t m_Samples;
  };
  // In the first case the location lies midway between floating values 0 and 5, which gives 2.5.
  // In the third the reference value is 20, so the floating side alone causes the drop.
  const Case cases[] = {
    { 0, plix::Testing::V( 0.5, 0.5, 0.5 ), 1 }, // all present
    { 1, plix::Testing::V( 0.5, 0.5, 0.5 ), 0 }, // reference NaN
    { 2, plix::Testing::V( 2.5, 0.5, 0.5 ), 0 }, // floating cell without a value
  };
  for ( const Case& c : cases )
    {
      // Each case needs its own record, because a NaN that once entered a sum would stay there and
      // spoil the later cases.
      RMITestData data;
      data.Init( &functional );
      functional.ContinueMetric( data, c.m_ReferenceIndex, c.m_Location );
      EXPECT_EQ( c.m_Samples, data.m_NumberOfSamples ) << c.m_ReferenceIndex;
      // The one sample taken is (0, 2.5); nothing of a dropped one, not even a NaN, reaches the sums.
      EXPECT_EQ( c.m_Samples ? std::vector<double>( { 0.0, 2.5 } ) : std::vector<double>( 2, 0.0 ), data.m_Sums ) << c.m_ReferenceIndex;
      // The products of the sample (0, 2.5) are 0 * 0, 0 * 2.5 and 2.5 * 2.5 = 6.25.
      EXPECT_EQ( c.m_Samples ? std::vector<double>( { 0.0, 0.0, 6.25 } ) : std::vector<double>( 3, 0.0 ), data.m_Products )
          << c.m_ReferenceIndex;
    }
}
