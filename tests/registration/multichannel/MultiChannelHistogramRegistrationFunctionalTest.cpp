/*
 * Checks how a multi-channel sample becomes histogram keys, and how entropies over those keys
 * become mutual information. Each test that builds a functional gives it channels, whose values
 * fix the intensity range of each channel, then initialises a record against it. Samples go into
 * the record either as ready value lists or through ContinueMetric with a reference voxel index
 * and a floating location; GetMetric then reads the record without changing it. Expected values
 * come from hand-worked keys, from an entropy computed in the test or from a numpy script. The
 * limit on the number of channels is tested in a child process, because exceeding it ends the
 * program.
 */
#include <registration/multichannel/AffineMultiChannelRegistrationFunctional.h>

#include <tests/base/filter/ScipyOracle.h>
#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

// The affine functional serves only as a concrete class that carries the histogram metric; no test
// here sets or evaluates a transformation.
typedef plix::AffineMultiChannelRegistrationFunctional<plix::MultiChannelHistogramLinearMetric> HistogramTestFunctional;
typedef HistogramTestFunctional::MetricData HistogramTestData;

/// A channel of voxels along x holding the values, as doubles.
plix::UniformVolume::SmartPtr
HistogramTestChannel( const std::vector<double>& values )
{
  // One voxel per value is enough, since tests using this helper need the channel for its range of
  // values and pass their samples in directly. The range { 0, 50 } gives a two-voxel channel whose
  // levels span 0 to 50.
  return plix::Testing::MakeFilledVolume( plix::Testing::Dims( values.size(), 1, 1 ), plix::Testing::V( 1, 1, 1 ),
                                          plix::Testing::V( 0, 0, 0 ), plix::TYPE_DOUBLE,
                                          [&]( long long i, long long, long long ) { return values[i]; } );
}

/// The keys with a count that is not 0, and their counts.
std::map<uint64_t, int>
HistogramTestCounts( const plix::MultiChannelHistogramLinearMetric::HistogramType& histogram )
{
  // Skipping zero counts lets a key whose count has dropped back to 0 compare equal to a key that
  // was never entered. The ordered map also makes the smallest and largest keys available at its
  // two ends.
  std::map<uint64_t, int> counts;
  histogram.ForEach( [&counts]( const uint64_t key, const int count ) {
    if ( count )
      counts[key] = count;
  } );
  return counts;
}

// Independent computation of both metric values. Scale and offset are rounded to 32-bit floats
// before being applied in double precision, because a value near a level boundary could otherwise
// land one level away and change the counts. Channel i of a group takes bits 6i to 6i+5, and the
// floating key is shifted above all reference bits: with three reference channels, by 18. Every
// channel needs two distinct values, since the scale divides by hi - lo. The output is the plain
// mutual information followed by the normalised value.
const char* const HistogramTestNumpyScript = R"(
import sys
import numpy as np
directory, nref, nflt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
n = nref + nflt
channels = [np.fromfile(directory + '/in%d.f8' % c, '<f8') for c in range(n)]

def levels(values):
    lo, hi = values.min(), values.max()
    scale = np.float32(63.0 / (hi - lo))
    offset = np.float32(-lo * np.float64(scale))
    q = np.float64(scale) * values + np.float64(offset)
    return np.clip(np.trunc(q), 0, 63).astype(np.uint64)

def pack(cs):
    key = np.zeros(len(channels[0]), dtype=np.uint64)
    for i, c in enumerate(cs):
        key |= levels(c) << np.uint64(6 * i)
    return key

ref = pack(channels[:nref])
flt = pack(channels[nref:])
joint = (flt << np.uint64(6 * nref)) + ref

def entropy(keys):
    _, counts = np.unique(keys, return_counts=True)
    p = counts / len(keys)
    return -np.sum(p * np.log(p))

h_ref, h_flt, h_joint = entropy(ref), entropy(flt), entropy(joint)
print(repr(h_ref + h_flt - h_joint), repr((h_ref + h_flt) / h_joint))
)";

} // namespace

// The record starts empty and gets exactly one sample, so each of its three histograms must hold
// one key with count 1; a stray extra key fails the map comparison as much as a wrong one.
TEST( MultiChannelHistogramRegistrationFunctionalTest, PacksSixBitLevelsOfEveryChannelIntoOneKey )
{
  struct Case
  {
    const char* m_Name;
    // Each inner list is the whole content of one channel, so its two values are the minimum and
    // maximum that map to levels 0 and 63.
    std::vector<std::vector<double>> m_ReferenceRanges, m_FloatingRanges;
    // One value per channel, all reference channels first and then the floating ones, in the order
    // in which they were added.
    std::vector<double> m_Sample;
    uint64_t m_ReferenceKey, m_FloatingKey, m_JointKey;
  };
  // A level is 63 * (value - min) / (max - min), truncated and clamped to 0..63. In the second
  // case 163 gives 63, and 315 on 0..630 gives 31.5, hence 31, so the reference key is 63 + 31 *
  // 64 = 2047. The floating level 5 moves above the 12 reference bits: 5 * 4096 + 2047 = 22527.
  // With one reference channel the shift is only 6, so 10 and 20 give 20 * 64 + 10 = 1290.
  const Case cases[] = {
    { "one and one channel", { { 0, 63 } }, { { 0, 63 } }, { 10, 20 }, 10, 20, 1290 },
    { "two reference channels", { { 100, 163 }, { 0, 630 } }, { { 0, 63 } }, { 163, 315, 5 }, 63 + 31 * 64, 5, ( 5 << 12 ) + 63 + 31 * 64 },
    { "levels clamped, constant channel on 0",
      { { 0, 63 }, { 7, 7 } },
      { { 0, 63 }, { 0, 630 } },
      { -5, 7, 70, 1e9 },
      0,
      63 + 63 * 64,
      ( 63 + 63 * 64 ) << 12 },
  };

  for ( const Case& c : cases )
    {
      HistogramTestFunctional functional;
      for ( const std::vector<double>& range : c.m_ReferenceRanges )
        {
          plix::UniformVolume::SmartPtr channel = HistogramTestChannel( range );
          functional.AddReferenceChannel( channel );
        }
      for ( const std::vector<double>& range : c.m_FloatingRanges )
        {
          plix::UniformVolume::SmartPtr channel = HistogramTestChannel( range );
          functional.AddFloatingChannel( channel );
        }

      HistogramTestData data;
      data.Init( &functional );
      // The whole sample is added in one step, which updates the reference, floating and joint
      // histograms and the sample total together.
      data += c.m_Sample;

      EXPECT_EQ( ( std::map<uint64_t, int>{ { c.m_ReferenceKey, 1 } } ), HistogramTestCounts( data.m_ReferenceHistogram ) ) << c.m_Name;
      EXPECT_EQ( ( std::map<uint64_t, int>{ { c.m_FloatingKey, 1 } } ), HistogramTestCounts( data.m_FloatingHistogram ) ) << c.m_Name;
      EXPECT_EQ( ( std::map<uint64_t, int>{ { c.m_JointKey, 1 } } ), HistogramTestCounts( data.m_JointHistogram ) ) << c.m_Name;
      EXPECT_EQ( 1u, data.m_TotalNumberOfSamples ) << c.m_Name;
    }
}

TEST( MultiChannelHistogramRegistrationFunctionalTest, IdenticalChannelsGiveTheirEntropyAndNormalisedValueTwo )
{
  // Integer values on the range [0, 63]: each value is its own level.
  std::mt19937 random( 29 );
  // The two end values pin the range to 0..63 whatever the random values turn out to be, so the
  // scale is 1 and no two integers share a level. Without them the entropy over values could
  // differ from the entropy over levels.
  std::vector<double> values = { 0, 63 };
  for ( int i = 0; i < 300; ++i )
    values.push_back( std::floor( 64 * std::pow( std::uniform_real_distribution<double>( 0, 1 )( random ), 2 ) ) );

  std::map<double, int> counts;
  for ( const double value : values )
    ++counts[value];
  // Natural logarithm, the same unit as the metric. With identical channels the joint key
  // determines and is determined by either single key, so all three entropies equal H: H + H - H =
  // H, and the normalised form is (H + H) / H = 2.
  double entropy = 0;
  for ( const auto& entry : counts )
    {
      const double p = entry.second / static_cast<double>( values.size() );
      entropy -= p * std::log( p );
    }

  HistogramTestFunctional functional;
  plix::UniformVolume::SmartPtr reference = HistogramTestChannel( values ), floating = HistogramTestChannel( values );
  functional.AddReferenceChannel( reference );
  functional.AddFloatingChannel( floating );

  HistogramTestData data;
  data.Init( &functional );
  for ( const double value : values )
    data += std::vector<double>{ value, value };

  // Guards against a degenerate fixture: with an entropy near 0 the comparison below would show
  // little.
  ASSERT_GT( entropy, 2.0 );
  EXPECT_NEAR( entropy, functional.GetMetric( data ), 1e-12 );
  // The switch changes only how the counts are combined, so the same record can be read again
  // without adding the samples anew.
  functional.SetNormalizedMI( true );
  EXPECT_NEAR( 2.0, functional.GetMetric( data ), 1e-15 );
}

TEST( MultiChannelHistogramRegistrationFunctionalTest, MutualInformationOfFiveChannelsMatchesNumpy )
{
  const size_t numberOfSamples = 400, numberOfReference = 3, numberOfFloating = 2;
  std::mt19937 random( 1729 );
  std::vector<std::vector<double>> channels( numberOfReference + numberOfFloating, std::vector<double>( numberOfSamples ) );
  // One offset and width per channel, differing widely in size and sign, so that the scale and
  // offset of each channel matter. Channel 3, for example, spans about -1000 to 1000, and channel
  // 2 about 0.001 to 1.001.
  const double lower[] = { -3, 100, 0.001, -1000, 7 }, width[] = { 10, 0.5, 1, 2000, 90 };
  for ( size_t i = 0; i < numberOfSamples; ++i )
    {
      // Dependent channels, so that the mutual information is far from 0.
      const double common = std::uniform_real_distribution<double>( 0, 1 )( random );
      for ( size_t c = 0; c < channels.size(); ++c )
        {
          // The shared part makes up 70 percent of each value. Squaring it in channels 1 and 3
          // makes the dependence nonlinear, which mutual information must still pick up.
          const double mixed = 0.7 * common + 0.3 * std::uniform_real_distribution<double>( 0, 1 )( random );
          channels[c][i] = lower[c] + width[c] * ( ( c % 2 ) ? mixed * mixed : mixed );
        }
    }

  HistogramTestFunctional functional;
  for ( size_t c = 0; c < channels.size(); ++c )
    {
      // The channels hold the very values that are later added as samples, so the functional's
      // ranges agree with the minima and maxima the script takes from its input.
      plix::UniformVolume::SmartPtr channel = HistogramTestChannel( channels[c] );
      if ( c < numberOfReference )
        functional.AddReferenceChannel( channel );
      else
        functional.AddFloatingChannel( channel );
    }

  HistogramTestData data;
  data.Init( &functional );
  for ( size_t i = 0; i < numberOfSamples; ++i )
    {
      std::vector<double> sample;
      for ( const std::vector<double>& channel : channels )
        sample.push_back( channel[i] );
      data += sample;
    }

  const plix::Testing::ScipyOracle numpy( HistogramTestNumpyScript, channels,
                                          { std::to_string( numberOfReference ), std::to_string( numberOfFloating ) } );
  std::istringstream expected( numpy.GetStdOut() );
  double mutualInformation = 0, normalised = 0;
  // If two numbers cannot be read, the test stops here and shows what the script printed, instead
  // of comparing against the zeros set above.
  ASSERT_TRUE( expected >> mutualInformation >> normalised ) << numpy.GetStdOut();

  ASSERT_GT( mutualInformation, 0.5 );
  EXPECT_NEAR( mutualInformation, functional.GetMetric( data ), 1e-12 );
  functional.SetNormalizedMI( true );
  EXPECT_NEAR( normalised, functional.GetMetric( data ), 1e-12 );
}

// Large counts (a background key of a big image) take their terms from a cache per thread: a term must not depend
// on what the cache held, or removing a sample would not restore a record exactly.
TEST( MultiChannelHistogramRegistrationFunctionalTest, EntropyTermOfALargeCountIsThatCountsWhateverWasAskedBefore )
{
  typedef plix::MultiChannelHistogramLinearMetric Metric;
  // Neighbours such as 99999, 100000 and 100001 must not be mistaken for each other, nor must
  // counts that agree in their low bits, such as 100000 and 100256, which would meet in a table
  // indexed by those bits. The largest count is still within the range of a 32-bit int.
  const std::vector<int> counts = { 4095, 4096, 4097, 100000, 100001, 100000 + 256, 99999, 3000000, 3000000 + 1024, 2000000000 };
  std::vector<Metric::EntropySumType> first;
  for ( const int count : counts )
    {
      // The term is n * log(n) scaled by 2^44. Long double keeps the reference value accurate
      // enough for the relative tolerance of 1e-14.
      const long double expected = std::ldexp( static_cast<long double>( count ) * std::log( static_cast<long double>( count ) ), 44 );
      const long double actual = static_cast<long double>( Metric::EntropyTerm( count ) );
      EXPECT_NEAR( 1.0, static_cast<double>( actual / expected ), 1e-14 ) << count;
      first.push_back( Metric::EntropyTerm( count ) );
    }
  // Asking in reverse order gives the terms a different history from the first pass. The
  // comparison is exact, since even a tiny difference would leave a residue in a sum after adding
  // and then removing a count. The decrement inside the condition lets the unsigned index reach 0
  // without wrapping.
  for ( size_t i = counts.size(); i-- > 0; )
    EXPECT_TRUE( first[i] == Metric::EntropyTerm( counts[i] ) ) << counts[i];
}

TEST( MultiChannelHistogramRegistrationFunctionalTest, RemovingAnAddedSampleRestoresTheCountsAndMergesAddKeyByKey )
{
  std::mt19937 random( 7 );
  std::uniform_real_distribution<double> uniform( 0, 50 );
  std::vector<double> range = { 0, 50 };
  HistogramTestFunctional functional;
  for ( int c = 0; c < 2; ++c )
    {
      plix::UniformVolume::SmartPtr reference = HistogramTestChannel( range ), floating = HistogramTestChannel( range );
      functional.AddReferenceChannel( reference );
      functional.AddFloatingChannel( floating );
    }

  HistogramTestData first, second;
  first.Init( &functional );
  second.Init( &functional );
  // Every third sample, from i = 0 to 198, goes to the second record: 67 there and 133 in the
  // first, which together make the 200 expected after the merge.
  for ( int i = 0; i < 200; ++i )
    {
      const std::vector<double> sample = { uniform( random ), uniform( random ), uniform( random ), uniform( random ) };
      ( ( i % 3 ) ? first : second ) += sample;
    }

  HistogramTestData copy( first );
  // On the range 0..50 these values fall on levels 62, 0, 31 and 41. The reference key is
  // therefore 62, the floating key 31 + 41 * 64 = 2655, and the joint key 2655 * 4096 + 62 =
  // 10874942.
  const std::vector<double> extra = { 49.9, 0.1, 25, 33 };
  copy += extra;
  // Shows that the extra sample really affects the metric; otherwise the restoration checks below
  // could pass without removal doing anything.
  EXPECT_NE( functional.GetMetric( first ), functional.GetMetric( copy ) );
  copy -= extra;
  EXPECT_EQ( HistogramTestCounts( first.m_JointHistogram ), HistogramTestCounts( copy.m_JointHistogram ) );
  EXPECT_EQ( HistogramTestCounts( first.m_ReferenceHistogram ), HistogramTestCounts( copy.m_ReferenceHistogram ) );
  EXPECT_EQ( HistogramTestCounts( first.m_FloatingHistogram ), HistogramTestCounts( copy.m_FloatingHistogram ) );
  EXPECT_EQ( first.m_TotalNumberOfSamples, copy.m_TotalNumberOfSamples );
  EXPECT_NEAR( functional.GetMetric( first ), functional.GetMetric( copy ), 1e-14 );

  HistogramTestData merged( first );
  merged += second;
  EXPECT_EQ( 200u, merged.m_TotalNumberOfSamples );
  // Sums the counts of keys present in both records and takes over keys present in only one. This
  // map is used again at the end to show that evaluating a batch leaves the merged record alone.
  std::map<uint64_t, int> expected = HistogramTestCounts( first.m_JointHistogram );
  for ( const auto& entry : HistogramTestCounts( second.m_JointHistogram ) )
    expected[entry.first] += entry.second;
  EXPECT_EQ( expected, HistogramTestCounts( merged.m_JointHistogram ) );

  // Samples added as a batch give exactly the value of adding them one by one, and leave the record as it was; the
  // batch repeats samples, so that keys gain more than one count.
  std::vector<double> batch;
  for ( int i = 0; i < 60; ++i )
    {
      const std::vector<double> sample = { uniform( random ), uniform( random ), uniform( random ), uniform( random ) };
      // Repeats of 1, 2 and 3 in turn over 60 samples make 120 samples, stored back to back as 480
      // doubles. Each group of four holds two reference values and then two floating ones.
      for ( int repeat = 0; repeat < 1 + i % 3; ++repeat )
        batch.insert( batch.end(), sample.begin(), sample.end() );
    }
  HistogramTestData added( merged );
  for ( size_t i = 0; i < batch.size(); i += 4 )
    added.Add( &batch[i] );
  const double before = functional.GetMetric( merged );
  // The last argument counts samples, not doubles, hence the division by the four channels.
  // Equality is exact: the batch path must reach the same result as the record that really
  // received the samples.
  EXPECT_EQ( functional.GetMetric( added ), merged.GetMetricWithSamples( batch.data(), batch.size() / 4 ) );
  EXPECT_EQ( before, functional.GetMetric( merged ) );
  EXPECT_EQ( expected, HistogramTestCounts( merged.m_JointHistogram ) );
}

TEST( MultiChannelHistogramRegistrationFunctionalTest, RecordWithoutSamplesGivesTheMostNegativeFloat )
{
  HistogramTestFunctional functional;
  HistogramTestData data;
  data.Init( &functional );
  // The literal is the lowest finite float written as a double, so the comparison is exact. A
  // record with a total of 0 has no probabilities to form, and this value ranks it no higher than
  // any finite float result.
  EXPECT_EQ( -3.4028234663852886e38, functional.GetMetric( data ) );
}

TEST( MultiChannelHistogramRegistrationFunctionalTest, ConstantChannelAndCubicOvershootStayInTheirOwnBits )
{
  typedef plix::AffineMultiChannelRegistrationFunctional<plix::MultiChannelHistogramCubicMetric> CubicFunctional;
  // A sharp step from 0 to 63 along x (levels equal values): the cubic kernel overshoots below 0 and above 63 on
  // either side of it.
  const auto step = []( long long i, long long, long long ) { return ( i < 4 ) ? 0.0 : 63.0; };
  plix::UniformVolume::SmartPtr constant
      = plix::Testing::MakeFilledVolume( plix::Testing::Dims( 8, 4, 4 ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ),
                                         plix::TYPE_FLOAT, []( long long, long long, long long ) { return 5.0; } );
  plix::UniformVolume::SmartPtr stepReference = plix::Testing::MakeFilledVolume(
      plix::Testing::Dims( 8, 4, 4 ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ), plix::TYPE_FLOAT, step );
  plix::UniformVolume::SmartPtr stepFloating = plix::Testing::MakeFilledVolume( plix::Testing::Dims( 8, 4, 4 ), plix::Testing::V( 1, 1, 1 ),
                                                                                plix::Testing::V( 0, 0, 0 ), plix::TYPE_FLOAT, step );

  // The fixture overshoots on both sides.
  const plix::MultiChannelCubicInterpolator interpolator( *stepFloating );
  // A cubic kernel draws on four points along x. At 2.5 these are 1 to 4, where only the last is
  // 63 and has a negative weight; at 4.5 they are 3 to 6, where only the first is 0 and its
  // negative weight lifts the result above 63.
  double below = 0, above = 0;
  ASSERT_TRUE( interpolator.GetDataAt( plix::Testing::V( 2.5, 1, 1 ), below ) );
  ASSERT_TRUE( interpolator.GetDataAt( plix::Testing::V( 4.5, 1, 1 ), above ) );
  ASSERT_LT( below, 0 );
  ASSERT_GT( above, 63 );

  CubicFunctional functional;
  functional.AddReferenceChannel( constant );
  functional.AddReferenceChannel( stepReference );
  functional.AddFloatingChannel( stepFloating );

  CubicFunctional::MetricData data;
  data.Init( &functional );
  // Steps of 0.25 are exact in binary, so x runs from 0 to 6.75 in exactly 28 samples. The
  // reference index is 5 + 8 * 5 = 45, voxel (5, 1, 1), which lies on the high side of the step
  // and stays fixed while the floating location moves.
  for ( double x = 0; x < 7; x += 0.25 )
    functional.ContinueMetric( data, 5 + 8 * ( 1 + 4 * 1 ), plix::Testing::V( x, 1, 1 ) );
  EXPECT_EQ( 28u, data.m_TotalNumberOfSamples );

  // Reference key: constant channel on level 0, step channel (value 63) on 63; floating levels 0 .. 63 only.
  EXPECT_EQ( ( std::map<uint64_t, int>{ { 63 << 6, 28 } } ), HistogramTestCounts( data.m_ReferenceHistogram ) );
  const std::map<uint64_t, int> floatingCounts = HistogramTestCounts( data.m_FloatingHistogram );
  ASSERT_FALSE( floatingCounts.empty() );
  // Both end levels must occur, so the overshoots are clamped and kept as samples rather than
  // dropped.
  EXPECT_EQ( 0u, floatingCounts.begin()->first );
  EXPECT_EQ( 63u, floatingCounts.rbegin()->first );
  for ( const auto& entry : HistogramTestCounts( data.m_JointHistogram ) )
    {
      // The low 12 bits belong to the two reference channels and must read 63 * 64 = 4032 in every
      // key; the rest is the floating level. An unclamped level below 0 or above 63 would spill
      // over into bits outside its own six.
      EXPECT_EQ( uint64_t( 63 << 6 ), entry.first & 4095 );
      EXPECT_LE( entry.first >> 12, 63u );
    }
}

TEST( MultiChannelHistogramRegistrationFunctionalTest, DropsSamplesWithAnyValueMissing )
{
  // Padding (voxel 1) and NaN (voxel 2) in the reference channel. The floating data are NaN from x = 2 on, so
  // that the cell from x = 2 to 3 has no value while the one from x = 1 to 2 still has.
  plix::UniformVolume::SmartPtr reference = plix::Testing::MakeFilledVolume(
      plix::Testing::Dims( 4, 2, 2 ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ), plix::TYPE_FLOAT,
      []( long long i, long long, long long ) { return ( i == 1 ) ? std::nan( "" ) : 10.0 * i; }, -1.0 );
  reference->GetData()->Set( std::nan( "" ), 2 );
  plix::UniformVolume::SmartPtr floating
      = plix::Testing::MakeFilledVolume( plix::Testing::Dims( 4, 2, 2 ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ),
                                         plix::TYPE_FLOAT, []( long long i, long long, long long ) { return 5.0 * i; } );
  // With four voxels per row, offset % 4 is the x index, so this sets x = 2 and x = 3 in every row
  // and plane.
  for ( size_t offset = 0; offset < 16; ++offset )
    if ( offset % 4 >= 2 )
      floating->GetData()->Set( std::nan( "" ), offset );

  HistogramTestFunctional functional;
  functional.AddReferenceChannel( reference );
  functional.AddFloatingChannel( floating );

  struct Case
  {
    size_t m_ReferenceIndex;
    plix::Testing::Vec3 m_Location;
    uint64_t m_Samples;
  };
  // Reference voxel 3 holds a valid 30, so in the cases that use it only the floating location
  // decides whether the sample counts.
  const Case cases[] = {
    { 0, plix::Testing::V( 0.5, 0.5, 0.5 ), 1 },   // all present
    { 1, plix::Testing::V( 0.5, 0.5, 0.5 ), 0 },   // reference padding
    { 2, plix::Testing::V( 0.5, 0.5, 0.5 ), 0 },   // reference NaN
    { 3, plix::Testing::V( -0.1, 0.5, 0.5 ), 0 },  // outside the floating grid
    { 3, plix::Testing::V( 0.5, 1.0, 0.5 ), 1 },   // on the floating grid's last plane: the last cell's upper face
    { 3, plix::Testing::V( 0.5, 1.001, 0.5 ), 0 }, // beyond the floating grid's last plane
    { 3, plix::Testing::V( 2.5, 0.5, 0.5 ), 0 },   // floating cell without a value
    { 3, plix::Testing::V( 1.5, 0.5, 0.5 ), 1 },   // floating cell with a value on one side
  };
  for ( const Case& c : cases )
    {
      HistogramTestData data;
      data.Init( &functional );
      functional.ContinueMetric( data, c.m_ReferenceIndex, c.m_Location );
      EXPECT_EQ( c.m_Samples, data.m_TotalNumberOfSamples ) << c.m_ReferenceIndex;
      // The number of joint keys is checked as well as the total: a dropped sample must not leave
      // a key behind, and a single accepted one creates exactly one.
      EXPECT_EQ( c.m_Samples, data.m_JointHistogram.size() ) << c.m_ReferenceIndex;
    }
}

TEST( MultiChannelHistogramRegistrationFunctionalTest, TenChannelsFitIntoTheKeyAndAnEleventhEndsTheProgram )
{
  // Ten channels at 6 bits need 60 of the key's 64 bits; an eleventh would need 66. The first
  // argument sets the thread count, which the probe echoes as its pool size.
  const plix::Testing::ChildResult ten = plix::Testing::RunChild( { PLIX_MULTICHANNEL_PROBE, "1", "channels", "10" } );
  EXPECT_EQ( 0, ten.m_ExitCode ) << ten.m_StdErr;
  EXPECT_EQ( "pool=1\nchannels=10\n", ten.m_StdOut );
  EXPECT_EQ( "", ten.m_StdErr );

  const plix::Testing::ChildResult eleven = plix::Testing::RunChild( { PLIX_MULTICHANNEL_PROBE, "1", "channels", "11" } );
  EXPECT_EQ( 1, eleven.m_ExitCode );
  // The pool line still appears but the channel line does not, so the program ends after start-up
  // and before it reports success.
  EXPECT_EQ( "pool=1\n", eleven.m_StdOut );
  EXPECT_EQ( "ERROR in MultiChannelHistogramRegistrationFunctional:\n"
             "  Cannot represent total of 11 channels with 6 bits per channel using hash key type with 64bits.\n",
             eleven.m_StdErr );
}
