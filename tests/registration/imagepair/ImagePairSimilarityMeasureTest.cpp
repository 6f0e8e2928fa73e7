/*
 * Checks six image-pair similarity measures, and the binning beneath the histogram-based ones,
 * against values worked out by hand or counted separately. Small synthetic images go into a
 * measure's constructor, pairs of voxel values are fed through Increment, and Get turns what has
 * accumulated into one number. Floating samples for a histogram measure have to come from the
 * volume that the measure itself holds, because Increment expects bins there and not grey values.
 * The later tests take the prescaling apart: crop range, padding, label bins, clamping, and the
 * limit on labels, which needs a child process because exceeding it ends the program.
 */
#include <registration/imagepair/ImagePairSimilarityMeasureCR.h>
#include <registration/imagepair/ImagePairSimilarityMeasureMI.h>
#include <registration/imagepair/ImagePairSimilarityMeasureMSD.h>
#include <registration/imagepair/ImagePairSimilarityMeasureNCC.h>
#include <registration/imagepair/ImagePairSimilarityMeasureNMI.h>
#include <registration/imagepair/ImagePairSimilarityMeasureRMS.h>

#include <tests/common/ChildProcess.h>
#include <tests/registration/imagepair/ImagePairTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace plix::Testing;
using plix::UniformVolume;

namespace
{

/// Small integer values 0 .. 7 in an irregular pattern: with 8 histogram bins each value is its own bin.
double
SmallIntegerPattern( const double x, const double y, const double z )
{
  // The remainder by 11 gives 0 .. 10, and the remainder by 8 folds 8, 9 and 10 onto 0, 1 and 2,
  // so these three values occur about twice as often as the others. Voxel (1, 1, 0), for example,
  // gives 8 % 11 % 8 = 0.
  return static_cast<double>( ( static_cast<int>( x ) * 3 + static_cast<int>( y ) * 5 + static_cast<int>( z ) * 7 ) % 11 % 8 );
}

UniformVolume::SmartPtr
MakePatternImage( const std::function<double( double )>& map )
{
  // The 12 x 10 x 8 grid must match the loop bounds in PatternStatistics, which counts the same
  // 960 values without an image.
  return MakeImage( 12, 10, 8, 1.0, plix::TYPE_FLOAT,
                    [&map]( const double x, const double y, const double z ) { return map( SmallIntegerPattern( x, y, z ) ); } );
}

/// Every voxel of both images as a pair, in the units the measure receives (bins for the histogram measures).
template <class TMeasure>
double
MeasureOfAllVoxels( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating )
{
  TMeasure measure( reference, floating );
  measure.Reset();
  const plix::TypedArray& floatingSamples = *measure.GetFloatingVolume()->GetData();
  for ( size_t r = 0; r < reference->GetNumberOfPixels(); ++r )
    {
      double a, b;
      // A false return means there is no sample at this voxel; the pair is then left out, and a or
      // b is not used.
      if ( measure.GetSampleX( a, r ) && floatingSamples.Get( b, r ) )
        measure.Increment( a, b );
    }
  return measure.Get();
}

/// The six measures by name, each evaluated over all voxel pairs of two images.
typedef std::function<double( const UniformVolume::SmartPtr&, const UniformVolume::SmartPtr& )> MeasureFunction;
const std::map<std::string, MeasureFunction>&
AllMeasures()
{
  // The names double as keys into the expected values of each test case, so a measure added here
  // needs an entry in every case as well.
  static const std::map<std::string, MeasureFunction> measures = {
    { "NMI", MeasureOfAllVoxels<plix::ImagePairSimilarityMeasureNMI> }, { "MI", MeasureOfAllVoxels<plix::ImagePairSimilarityMeasureMI> },
    { "CR", MeasureOfAllVoxels<plix::ImagePairSimilarityMeasureCR> },   { "RMS", MeasureOfAllVoxels<plix::ImagePairSimilarityMeasureRMS> },
    { "MSD", MeasureOfAllVoxels<plix::ImagePairSimilarityMeasureMSD> }, { "NCC", MeasureOfAllVoxels<plix::ImagePairSimilarityMeasureNCC> },
  };
  return measures;
}

/// Entropy (natural logarithm) and mean of the pattern's values, and the mean of a function of them, counted
/// independently of any histogram class.
struct PatternStatistics
{
  double m_Entropy = 0;
  double m_MeanOf = 0;

  explicit PatternStatistics( const std::function<double( double )>& f )
  {
    std::map<double, int> counts;
    int n = 0;
    for ( int z = 0; z < 8; ++z )
      for ( int y = 0; y < 10; ++y )
        for ( int x = 0; x < 12; ++x, ++n )
          {
            const double v = SmallIntegerPattern( x, y, z );
            ++counts[v];
            m_MeanOf += f( v );
          }
    // Up to here m_MeanOf holds a plain sum; n has reached 960 and serves as divisor for the mean
    // and for the shares below.
    m_MeanOf /= n;
    // A value with share p adds -p ln p. Values that do not occur have no entry in the map, so the
    // logarithm of zero cannot arise.
    for ( const auto& entry : counts )
      m_Entropy -= ( static_cast<double>( entry.second ) / n ) * std::log( static_cast<double>( entry.second ) / n );
  }
};

TEST( ImagePairSimilarityMeasureTest, KnownValuesForIdenticalShiftedAndInvertedImages )
{
  const auto identity = []( const double v ) { return v; };
  const auto shifted = []( const double v ) { return v + 3; };
  const auto inverted = []( const double v ) { return 50 - 3 * v; };
  const double entropy = PatternStatistics( identity ).m_Entropy;
  const double invertedMsd
      = PatternStatistics( [&inverted]( const double v ) { return ( v - inverted( v ) ) * ( v - inverted( v ) ); } ).m_MeanOf;
  // Guards against a degenerate pattern: a constant image would have entropy 0 and make the
  // information checks meaningless. Eight values can reach at most ln 8, about 2.08.
  ASSERT_GT( entropy, 1.5 );

  // Each floating image determines the reference: both information measures and the correlation ratio reach
  // their maxima; the distances and the correlation measure the map.
  struct Case
  {
    const char* name;
    std::function<double( double )> map;
    std::map<std::string, double> expected;
  };
  // The distances are negated, so that larger means more similar: an offset of 3 gives MSD -9 and
  // RMS -3. NCC ignores offset and scale but keeps the sign of the slope, hence 1 for the offset
  // and -1 for 50 - 3 v. In that last case the difference is 4 v - 50, which contributes 2500 at v
  // = 0 and 484 at v = 7.
  const Case cases[] = {
    { "identical", identity, { { "NMI", 2 }, { "MI", entropy }, { "CR", 2 }, { "RMS", 0 }, { "MSD", 0 }, { "NCC", 1 } } },
    { "offset 3", shifted, { { "NMI", 2 }, { "MI", entropy }, { "CR", 2 }, { "RMS", -3 }, { "MSD", -9 }, { "NCC", 1 } } },
    { "50 - 3 v",
      inverted,
      { { "NMI", 2 }, { "MI", entropy }, { "CR", 2 }, { "RMS", -std::sqrt( invertedMsd ) }, { "MSD", -invertedMsd }, { "NCC", -1 } } },
  };

  const UniformVolume::SmartPtr reference = MakePatternImage( identity );
  for ( const Case& c : cases )
    {
      const UniformVolume::SmartPtr floating = MakePatternImage( c.map );
      // The tolerance is relative for large expected values, and the added 1 keeps it at 1e-12
      // where the expected value is 0.
      for ( const auto& [name, measure] : AllMeasures() )
        EXPECT_NEAR( c.expected.at( name ), measure( reference, floating ), 1e-12 * ( 1 + std::abs( c.expected.at( name ) ) ) )
            << c.name << " " << name;
    }
}

// Pins what Get returns before the first Increment. Only four of the measures signal the missing
// samples with not-a-number; MI and CR return ordinary numbers, and for CR it is the same 2 that a
// perfect match gives, so a caller cannot recognize an empty measure by its value alone.
TEST( ImagePairSimilarityMeasureTest, MeasuresWithoutSamples )
{
  const UniformVolume::SmartPtr image = MakePatternImage( []( const double v ) { return v; } );
  plix::ImagePairSimilarityMeasureNMI nmi( image, image );
  plix::ImagePairSimilarityMeasureMI mi( image, image );
  plix::ImagePairSimilarityMeasureCR cr( image, image );
  plix::ImagePairSimilarityMeasureMSD msd( image, image );
  plix::ImagePairSimilarityMeasureRMS rms( image, image );
  plix::ImagePairSimilarityMeasureNCC ncc( image, image );
  EXPECT_TRUE( std::isnan( nmi.Get() ) );
  EXPECT_EQ( 0.0, mi.Get() );
  EXPECT_EQ( 2.0, cr.Get() );
  EXPECT_TRUE( std::isnan( msd.Get() ) );
  EXPECT_TRUE( std::isnan( rms.Get() ) );
  EXPECT_TRUE( std::isnan( ncc.Get() ) );
}

TEST( ImagePairSimilarityMeasureTest, CopiesAccumulateIndependentlyAndAddUp )
{
  const UniformVolume::SmartPtr reference = MakeImage( 10, 9, 8, 1.0, plix::TYPE_FLOAT, SmoothPattern() );
  const UniformVolume::SmartPtr floating = MakeImage( 10, 9, 8, 1.0, plix::TYPE_FLOAT, SmoothPattern( V( 2, 1, 0 ) ) );
  plix::ImagePairSimilarityMeasureNMI whole( reference, floating );
  // The copies are taken while the histogram is still empty, so each half starts from zero and
  // ends up with every second voxel only.
  plix::ImagePairSimilarityMeasureNMI halves[2] = { whole, whole };
  plix::ImagePairSimilarityMeasureMSD wholeMsd( reference, floating );
  plix::ImagePairSimilarityMeasureMSD halvesMsd[2] = { wholeMsd, wholeMsd };

  // The two measures need different floating samples: NMI takes bins from its own volume, MSD
  // takes the original grey values.
  const plix::TypedArray& bins = *whole.GetFloatingVolume()->GetData();
  const plix::TypedArray& values = *floating->GetData();
  for ( size_t r = 0; r < reference->GetNumberOfPixels(); ++r )
    {
      double a, b;
      whole.GetSampleX( a, r );
      bins.Get( b, r );
      whole.Increment( a, b );
      halves[r % 2].Increment( a, b );
      // A pair taken out again leaves no trace.
      halves[r % 2].Increment( a, 0 );
      halves[r % 2].Decrement( a, 0 );

      wholeMsd.GetSampleX( a, r );
      values.Get( b, r );
      wholeMsd.Increment( a, b );
      halvesMsd[r % 2].Increment( a, b );
    }
  halves[0].Add( halves[1] );
  halvesMsd[0].Add( halvesMsd[1] );
  // The histogram holds integer counts, so merging the halves restores it exactly and the results
  // must be equal. The MSD sums are floating-point numbers added in another order, which calls for
  // a tolerance.
  EXPECT_EQ( whole.Get(), halves[0].Get() );
  EXPECT_NEAR( wholeMsd.Get(), halvesMsd[0].Get(), 1e-12 * std::abs( wholeMsd.Get() ) );
  // Independent images would give an NMI of 1; the margin shows that the comparison above ran on
  // images that really share information.
  EXPECT_GT( whole.Get(), 1.05 );
}

TEST( ImagePairSimilarityMeasureTest, PrescalingMapsTheCropRegionRangeOntoTheBins )
{
  // Inside the crop region the values run from 100 to 200; outside it lie darker and brighter voxels.
  const UniformVolume::SmartPtr image = MakeImage( 20, 6, 5, 1.0, plix::TYPE_FLOAT, []( const double x, const double, const double ) {
    return ( x < 2 ) ? 10.0 : ( x > 17 ) ? 900.0 : 100 + 100 * ( x - 2 ) / 15;
  } );
  UniformVolume::RegionType crop = image->GetWholeImageRegion();
  crop.From()[0] = 2;
  // The upper end is exclusive: columns 2 .. 17 make 16 x 6 x 5 = 480 voxels.
  crop.To()[0] = 18;
  image->CropRegion() = crop;

  size_t bins;
  double factor, offset;
  const UniformVolume::SmartPtr binned = plix::ImagePairSimilarityJointHistogram::PrescaleData( *image, bins, factor, offset );
  // CalcNumBins: the square root of the 480 crop voxels, truncated.
  EXPECT_EQ( 21u, bins );
  // The 20 steps between the first and the last of 21 bins are spread over the range of 100, so
  // one bin spans 5 grey values.
  EXPECT_DOUBLE_EQ( 20.0 / 100, factor );
  // Column 0 (value 10) and column 19 (value 900) would fall far outside the bins and are clamped
  // to the first and last one; columns 2 and 17 are the ends of the range itself.
  EXPECT_EQ( 0.0, binned->GetDataAt( 0, 0, 0 ) );
  EXPECT_EQ( 0.0, binned->GetDataAt( 2, 0, 0 ) );
  EXPECT_EQ( 20.0, binned->GetDataAt( 17, 0, 0 ) );
  EXPECT_EQ( 20.0, binned->GetDataAt( 19, 0, 0 ) );
  // Column 8 holds 100 + 100 * 6 / 15 = 140, which lands in bin 8.
  EXPECT_EQ( std::floor( factor * 140 + offset ), binned->GetDataAt( 8, 0, 0 ) );

  // A constant image and one that is all padding put every voxel into bin 0; not-a-number voxels become padding.
  for ( const double value : { 5.0, std::numeric_limits<double>::quiet_NaN() } )
    {
      const UniformVolume::SmartPtr flat = MakeImage( 4, 4, 4, 1.0, plix::TYPE_FLOAT, [value]( double, double, double ) { return value; } );
      const UniformVolume::SmartPtr flatBinned = plix::ImagePairSimilarityJointHistogram::PrescaleData( *flat, bins, factor, offset );
      EXPECT_EQ( 0.0, factor );
      double sample;
      // Get returns false for padding but still writes the stored value, so the sample can be
      // compared with 0 in both rounds.
      EXPECT_EQ( !std::isnan( value ), flatBinned->GetData()->Get( sample, 0 ) );
      EXPECT_EQ( 0.0, sample );
    }
  const UniformVolume::SmartPtr withNaN
      = MakeImage( 4, 4, 4, 1.0, plix::TYPE_DOUBLE, []( const double x, double, double ) { return x < 1 ? 1.0 : 2.0; } );
  // Index 5 is column 1 of the second row. Its neighbour at index 6 started with the same value 2,
  // so only the not-a-number can make the two differ below.
  withNaN->GetData()->Set( std::numeric_limits<double>::quiet_NaN(), 5 );
  const UniformVolume::SmartPtr withNaNBinned = plix::ImagePairSimilarityJointHistogram::PrescaleData( *withNaN, bins, factor, offset );
  EXPECT_TRUE( withNaNBinned->GetData()->PaddingDataAt( 5 ) );
  EXPECT_FALSE( withNaNBinned->GetData()->PaddingDataAt( 6 ) );
}

TEST( ImagePairSimilarityMeasureTest, LabelImagesGetOneBinPerLabelAndSamplesBeyondTheBinsAreClamped )
{
  // Labels 3 .. 9 inside the crop region, 30 outside it.
  const UniformVolume::SmartPtr labels = MakeImage(
      9, 4, 3, 1.0, plix::TYPE_SHORT, []( const double x, double, double ) { return x < 7 ? 3 + x : 30.0; }, plix::DATACLASS_LABEL );
  UniformVolume::RegionType crop = labels->GetWholeImageRegion();
  crop.To()[0] = 7;
  labels->CropRegion() = crop;

  // Under AUTOMATIC, label data select nearest neighbour, since a mean of labels would be a
  // different label: halfway between 3 and 5 lies 4.
  plix::ImagePairSimilarityMeasureNMI nmi( labels, labels, plix::Interpolators::AUTOMATIC );
  EXPECT_EQ( 7u, nmi.GetNumberOfBinsX() );
  EXPECT_EQ( plix::Interpolators::NEAREST_NEIGHBOR, nmi.GetInterpolation() );
  EXPECT_EQ( 1.0, nmi.GetSampleX( 1 ) );
  // Label 30 minus the lowest cropped label 3 gives 27, far beyond the last bin 6. Neither this
  // call nor GetFloatingValueScaled clamps; that is left to Increment.
  EXPECT_EQ( 27.0, nmi.GetSampleX( 8 ) );
  EXPECT_EQ( std::floor( 12 - 3.0 ), nmi.GetFloatingValueScaled( 12 ) );

  // Bins below 0 and beyond the last one, and not a number, are counted in the first and last bins.
  nmi.Increment( 27, -4 );
  nmi.Increment( -2, 1e9 );
  nmi.Increment( 0, std::numeric_limits<double>::quiet_NaN() );
  const plix::JointHistogram<unsigned int>& histogram = nmi.GetJointHistogram();
  EXPECT_EQ( 1u, histogram.GetBin( 6, 0 ) );
  // Two counts, because both 1e9 and not-a-number go to the last floating bin.
  EXPECT_EQ( 2u, histogram.GetBin( 0, 6 ) );
  EXPECT_EQ( 3u, histogram.SampleCount() );

  // Grey floating data are interpolated linearly under the automatic method.
  const UniformVolume::SmartPtr grey = MakeImage( 5, 5, 5, 1.0, plix::TYPE_FLOAT, SmoothPattern() );
  EXPECT_EQ( plix::Interpolators::LINEAR, plix::ImagePairSimilarityMeasureMSD( grey, grey ).GetInterpolation() );
}

TEST( ImagePairSimilarityMeasureTest, LabelImagesOfMoreThan254LabelsEndTheProgram )
{
  // Without the thread-count variables, whose note would go to the error stream as well.
  const plix::Testing::EnvironmentChanges environment = { { "PLIX_NUM_THREADS", std::nullopt }, { "ZEV_NUM_THREADS", std::nullopt } };
  // 254 and 255 sit on either side of the limit. The streams are compared as whole strings, so any
  // additional output of the child fails the test.
  const plix::Testing::ChildResult accepted = plix::Testing::RunChild( { PLIX_IMAGEPAIR_PROBE, "labels", "254" }, environment );
  EXPECT_EQ( 0, accepted.m_ExitCode ) << accepted.m_StdErr;
  EXPECT_EQ( "bins=254\n", accepted.m_StdOut );

  const plix::Testing::ChildResult refused = plix::Testing::RunChild( { PLIX_IMAGEPAIR_PROBE, "labels", "255" }, environment );
  EXPECT_EQ( 1, refused.m_ExitCode );
  EXPECT_EQ( "Fatal error: Cannot handle more than 254 different labels.\n", refused.m_StdErr );
  EXPECT_EQ( "", refused.m_StdOut );
}

} // namespace
