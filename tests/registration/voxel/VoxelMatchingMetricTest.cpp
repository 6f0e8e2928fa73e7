/*
 * Checks the sample conversion and the five similarity metrics of voxel matching on small
 * synthetic volumes. ImageData first turns an image into bin indices or 16-bit samples; a metric
 * then takes sample pairs of a reference and a floating image one at a time and computes its value
 * from the pairs gathered since the last Reset. Expected values come from hand calculation or from
 * a Python script that reads the same pairs from a text file. The label limit ends the program, so
 * a probe runs as a child process for it.
 */
#include <registration/voxel/VoxelMatchingCorrRatio.h>
#include <registration/voxel/VoxelMatchingCrossCorrelation.h>
#include <registration/voxel/VoxelMatchingMeanSquaredDifference.h>
#include <registration/voxel/VoxelMatchingMutInf.h>
#include <registration/voxel/VoxelMatchingNormMutInf.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::TypedArray;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;

typedef plix::VoxelMatchingMetric_Type<unsigned char, plix::TYPE_BYTE>::ImageData VoxelMetricTestBinnedData;
typedef plix::VoxelMatchingMetric_Type<short, plix::TYPE_SHORT>::ImageData VoxelMetricTestShortData;

const plix::FixedVector<3, double> VoxelMetricTestUnitDeltas( 1.0 );
const plix::FixedVector<3, double> VoxelMetricTestZeroOffset( 0.0 );

UniformVolume::SmartPtr
VoxelMetricTestVolume( const plix::DataGrid::IndexType& dims, const plix::ScalarDataType type,
                       const std::function<double( long long, long long, long long )>& f,
                       const plix::DataClass dataClass = plix::DATACLASS_GREY )
{
  UniformVolume::SmartPtr volume = MakeFilledVolume( dims, VoxelMetricTestUnitDeltas, VoxelMetricTestZeroOffset, type, f );
  volume->GetData()->SetDataClass( dataClass );
  return volume;
}

const plix::Types::Range<double> VoxelMetricTestUnbounded( -INFINITY, INFINITY );

struct VoxelMetricTestBinCase
{
  const char* m_Name;
  plix::DataGrid::IndexType m_Dims;
  plix::DataClass m_DataClass;
  std::function<double( long long, long long, long long )> m_Values;
  size_t m_ExpectedBins;
  /// Pairs of (value, expected bin index), looked up through a voxel holding that value.
  std::vector<std::pair<double, int>> m_ValueBins;
};

TEST( VoxelMatchingMetric, ChoosesBinsAndBinIndicesByTheImageRule )
{
  // In the first case the bin width is about 15.87, so 15.75 falls into bin 0, 16 into bin 1, and
  // 500, at 31.5 widths, into bin 31. Labels get one bin each, counted from the lowest, so 5 in
  // the range 3 to 7 has index 5 - 3 = 2. The constant image has a single value and still gets 8
  // bins.
  const std::vector<VoxelMetricTestBinCase> cases = {
    // sqrt(4096) = 64 bins of width 1000 / 63 over [0, 1000].
    { "grey 4096 voxels",
      Dims( 16, 16, 16 ),
      plix::DATACLASS_GREY,
      []( long long i, long long j, long long k ) { return std::min( 1000.0, ( i + 16 * ( j + 16 * k ) ) * 0.25 ); },
      64,
      { { 0, 0 }, { 1000, 63 }, { 15.75, 0 }, { 16, 1 }, { 500, 31 } } },
    { "labels 3 to 7",
      Dims( 5, 1, 1 ),
      plix::DATACLASS_LABEL,
      []( long long i, long long, long long ) { return 3.0 + i; },
      5,
      { { 3, 0 }, { 5, 2 }, { 7, 4 } } },
    { "254 labels",
      Dims( 254, 1, 1 ),
      plix::DATACLASS_LABEL,
      []( long long i, long long, long long ) { return 1.0 + i; },
      254,
      { { 1, 0 }, { 254, 253 } } },
    { "constant grey", Dims( 4, 4, 4 ), plix::DATACLASS_GREY, []( long long, long long, long long ) { return 42.0; }, 8, { { 42, 0 } } },
  };

  for ( const VoxelMetricTestBinCase& binCase : cases )
    {
      SCOPED_TRACE( binCase.m_Name );
      const UniformVolume::SmartPtr volume
          = VoxelMetricTestVolume( binCase.m_Dims, plix::TYPE_FLOAT, binCase.m_Values, binCase.m_DataClass );
      VoxelMetricTestBinnedData data;
      // Passing 0 leaves the bin count to the image. The count is also the padding value, one past
      // the last valid index.
      EXPECT_EQ( binCase.m_ExpectedBins, data.Init( *volume, 0, VoxelMetricTestUnbounded ) );
      EXPECT_EQ( binCase.m_ExpectedBins, data.padding() );
      EXPECT_EQ( binCase.m_ExpectedBins - 1, data.GetValueRange().m_UpperBound );

      const TypedArray& values = *volume->GetData();
      for ( const auto& [value, expectedBin] : binCase.m_ValueBins )
        {
          bool found = false;
          // The first voxel with the value is enough. Comparing for equality works because a float
          // holds each of the listed values exactly.
          for ( size_t idx = 0; idx < values.GetDataSize() && !found; ++idx )
            if ( values.ValueAt( idx ) == value )
              {
                EXPECT_EQ( expectedBin, data.m_Data[idx] ) << "value " << value;
                EXPECT_EQ( expectedBin, data.ValueToIndex( value ) ) << "value " << value;
                found = true;
              }
          EXPECT_TRUE( found ) << "fixture lacks value " << value;
        }
    }

  // The 64 bins span the range with 63 widths, so that the maximum 1000 falls into the last bin,
  // index 63.
  const double width = 1000.0 / 63;
  VoxelMetricTestBinnedData grey;
  grey.Init( *VoxelMetricTestVolume( Dims( 16, 16, 16 ), plix::TYPE_FLOAT, cases[0].m_Values ), 0, VoxelMetricTestUnbounded );
  EXPECT_DOUBLE_EQ( width, grey.m_BinWidth );
}

TEST( VoxelMatchingMetric, KeepsEveryBinIndexInsideTheHistogram )
{
  // Limits come from the crop region (labels 4 to 6, grey 10 to 20); voxels outside it lie beyond them.
  const auto values = []( long long i, long long, long long ) { return ( i == 0 ) ? 1.0 : ( i == 4 ) ? 30.0 : 3.0 + i; };
  for ( const plix::DataClass dataClass : { plix::DATACLASS_LABEL, plix::DATACLASS_GREY } )
    {
      const UniformVolume::SmartPtr volume = VoxelMetricTestVolume( Dims( 5, 2, 2 ), plix::TYPE_SHORT, values, dataClass );
      // Along x a row holds 1, 4, 5, 6, 30 and the region keeps indices 1 to 3, since its upper
      // corner is exclusive. The limits are therefore 4 and 6 for both data classes.
      volume->CropRegion() = plix::DataGrid::RegionType( Dims( 1, 0, 0 ), Dims( 4, 2, 2 ) );
      VoxelMetricTestBinnedData data;
      const size_t bins = data.Init( *volume, 0, VoxelMetricTestUnbounded );
      // Labels 4 to 6 need 6 - 4 + 1 = 3 bins. The range of the grey image gives no more than that
      // either, but its count is raised to the minimum of 8.
      EXPECT_EQ( ( dataClass == plix::DATACLASS_LABEL ) ? 3u : 8u, bins );
      for ( size_t idx = 0; idx < data.NumberOfSamples; ++idx )
        EXPECT_LT( data.m_Data[idx], bins ) << idx;
      // Voxel 0 holds 1 and voxel 4 holds 30, so values below and above the limits end up in the
      // first and last bin instead of running past the histogram.
      EXPECT_EQ( 0, data.m_Data[0] );
      EXPECT_EQ( bins - 1, data.m_Data[4] );
    }

  // A crop region of padding only, and a range that excludes every value: all voxels in bin 0.
  UniformVolume::SmartPtr padded = MakeFilledVolume(
      Dims( 3, 3, 3 ), VoxelMetricTestUnitDeltas, VoxelMetricTestZeroOffset, plix::TYPE_FLOAT,
      []( long long i, long long, long long ) { return i ? 5.0 * i : NAN; }, -1.0 );
  // The plane x = 0 was filled with NAN, which stands for padding in this volume. The other planes
  // hold 5 and 10, but with no valid voxel in the region there are no limits to bin them by.
  padded->CropRegion() = plix::DataGrid::RegionType( Dims( 0, 0, 0 ), Dims( 1, 3, 3 ) );
  VoxelMetricTestBinnedData paddingOnly;
  const size_t bins = paddingOnly.Init( *padded, 0, VoxelMetricTestUnbounded );
  VoxelMetricTestBinnedData excluded;
  excluded.Init( *padded, 16, plix::Types::Range<double>( 100, 200 ) );
  for ( size_t idx = 0; idx < padded->GetNumberOfPixels(); ++idx )
    {
      EXPECT_EQ( 0, paddingOnly.m_Data[idx] );
      EXPECT_EQ( 0, excluded.m_Data[idx] );
    }
  EXPECT_EQ( 0, paddingOnly.ValueToIndex( 5.0 ) );
  EXPECT_EQ( bins, paddingOnly.padding() );
}

TEST( VoxelMatchingMetric, ConvertsUnbinnedValuesToSixteenBits )
{
  const UniformVolume::SmartPtr volume
      = VoxelMetricTestVolume( Dims( 4, 1, 1 ), plix::TYPE_DOUBLE, []( long long i, long long, long long ) {
          const double values[] = { -2.5, 7.4, 1e6, -1e6 };
          return values[i];
        } );
  VoxelMetricTestShortData data;
  data.Init( *volume );
  EXPECT_EQ( -1, data.padding() ) << "data without padding value";
  // No fraction survives the conversion, and values beyond 16 bits are held at the limits 32767
  // and -32768 instead of wrapping round.
  const short expected[] = { -2, 7, 32767, -32768 };
  for ( int idx = 0; idx < 4; ++idx )
    EXPECT_EQ( expected[idx], data.m_Data[idx] );
  EXPECT_EQ( 7, data.ValueToIndex( 7.4 ) );
  EXPECT_EQ( 32767, data.ValueToIndex( 1e9 ) );

  // The padding value goes through the same conversion as the samples, so 7.4 becomes 7; Init is
  // called again because the first call ran before the padding value was set.
  volume->GetData()->SetPaddingValue( 7.4 );
  data.Init( *volume );
  EXPECT_EQ( 7, data.padding() );
}

TEST( VoxelMatchingMetric, InterpolatesTheFloatingCell )
{
  const auto ramp = []( long long i, long long j, long long k ) { return 10.0 * i + 100.0 * j + 1000.0 * k; };
  const UniformVolume::SmartPtr volume = VoxelMetricTestVolume( Dims( 3, 3, 3 ), plix::TYPE_SHORT, ramp );
  const plix::VoxelMatchingMeanSquaredDifference metric( volume, volume );
  // Index 4 is voxel (1, 1, 0) with value 10 + 100 = 110, the lower corner of the cell; a fraction
  // of 1 along x reaches the next voxel, 120.
  const size_t base = 1 + 3 * ( 1 + 3 * 0 );
  const double zero[3] = { 0, 0, 0 }, unitX[3] = { 1, 0, 0 }, mixed[3] = { 0.25, 0.5, 0.75 };
  EXPECT_EQ( 110, metric.GetSampleY( base, zero ) );
  EXPECT_EQ( 120, metric.GetSampleY( base, unitX ) );
  // 10 + 2.5 + 100 + 50 + 750 = 912.5, truncated.
  EXPECT_EQ( 912, metric.GetSampleY( base, mixed ) );
}

// Recomputes the metrics from a table of pairs and prints them in the order NMI, MI, CR, MSD, NCC.
// For 120 pairs with a wide value range the joint histogram gets int(sqrt(120)) = 10 bins per
// image. Missing floating voxels count in bin 0 of that histogram but are left out of MSD and NCC.
// CR adds the correlation ratios of both directions, and MSD is negated so that larger is better.
const char* const VoxelMetricTestOracle = R"PY(
import sys, numpy as np
d = np.loadtxt(sys.argv[1])
x, xok, y, yok = d[:, 0], d[:, 1] > 0, d[:, 2], d[:, 3] > 0
ypad = float(sys.argv[2])

def bins(v, ok):
    mn, mx = v[ok].min(), v[ok].max()
    b = int(max(8, min(np.floor(mx - mn + 1), 128, int(np.sqrt(np.float32(len(v)))))))
    w = (mx - mn) / (b - 1)
    k = 1.0 / w
    return np.where(ok, np.clip(np.floor(k * (np.clip(v, mn, mx) - mn)), 0, b - 1), 0).astype(int), b

def entropy(c):
    p = c[c > 0] / c.sum()
    return -(p * np.log(p)).sum()

bx, nx = bins(x, xok)
by, ny = bins(y, yok)
j = np.zeros((nx, ny))
np.add.at(j, (bx, by), 1)
hx, hy, hxy = entropy(j.sum(1)), entropy(j.sum(0)), entropy(j.ravel())

# The 16-bit samples: padding of the floating image is its padding value, -1 stands for missing elsewhere.
sx = x
sy = np.where(yok, y, ypad)

def cr(a, aok, b, bok, sa, sb):
    n = min(128, max(8, len(a)))
    lo, hi = a[aok].min(), a[aok].max()
    w = (hi - lo) / (n - 1)
    idx = np.clip(np.trunc((sa - lo) / w), 0, n - 1).astype(int)
    t = sum((idx == i).sum() * np.var(sb[idx == i]) for i in range(n) if (idx == i).any()) / len(sa)
    return 1 - t / np.var(b[bok])

crv = cr(x, xok, y, yok, sx, sy) + cr(y, yok, x, xok, sy, sx)
keep = (sx != -1) & (sy != ypad)
msd = -np.mean((sx[keep] - sy[keep]) ** 2)
ncc = np.corrcoef(sx[keep], sy[keep])[0, 1]
print(" ".join(repr(float(v)) for v in [(hx + hy) / hxy, hx + hy - hxy, crv, msd, ncc]))
)PY";

/// Feeds every voxel pair (same index) into a metric and returns its value.
template <class TMetric>
double
VoxelMetricTestFill( TMetric& metric, const size_t count )
{
  metric.Reset();
  for ( size_t idx = 0; idx < count; ++idx )
    metric.Increment( metric.GetSampleX( idx ), metric.GetSampleY( idx ) );
  return metric.Get();
}

TEST( VoxelMatchingMetric, AllFiveMetricsMatchAnIndependentComputation )
{
  std::mt19937 random( 24 );
  // The range includes -1, which the 16-bit metrics treat as padding, while the histogram metrics
  // count it as an ordinary reference value.
  std::uniform_int_distribution<int> value( -1, 999 );
  // Real floating values do not exceed 499.5 + 14 + 300 = 813.5, so none can be mistaken for
  // padding.
  const double floatingPadding = 5000;
  for ( int trial = 0; trial < 3; ++trial )
    {
      SCOPED_TRACE( trial );
      const plix::DataGrid::IndexType dims = Dims( 6, 5, 4 );
      std::vector<double> x( 120 ), y( 120 );
      std::vector<bool> yValid( 120 );
      for ( size_t idx = 0; idx < 120; ++idx )
        {
          x[idx] = value( random );
          // The last term lifts y by 300 wherever x exceeds 500, which ties the images together
          // and gives the metrics a dependence to measure.
          y[idx] = value( random ) * 0.5 + 7 * ( idx % 3 ) + 300 * ( x[idx] > 500 );
          yValid[idx] = ( idx % 11 ) != 3;
        }
      const auto at = [&dims]( long long i, long long j, long long k ) { return i + dims[0] * ( j + dims[1] * k ); };
      const UniformVolume::SmartPtr reference
          = VoxelMetricTestVolume( dims, plix::TYPE_SHORT, [&]( long long i, long long j, long long k ) { return x[at( i, j, k )]; } );
      // Integer floating values, so that the 16-bit conversion is exact and the oracle can read them.
      const UniformVolume::SmartPtr floating = MakeFilledVolume(
          dims, VoxelMetricTestUnitDeltas, VoxelMetricTestZeroOffset, plix::TYPE_FLOAT,
          [&]( long long i, long long j, long long k ) { return yValid[at( i, j, k )] ? std::floor( y[at( i, j, k )] ) : NAN; },
          floatingPadding );

      plix::Testing::TemporaryDirectory directory;
      std::ostringstream table;
      table.precision( 17 );
      // A missing floating voxel is written as 0 with flag 0; the script ignores that 0 and puts
      // the padding value from its second argument in its place.
      for ( size_t idx = 0; idx < 120; ++idx )
        table << x[idx] << " 1 " << ( yValid[idx] ? std::floor( y[idx] ) : 0.0 ) << " " << ( yValid[idx] ? 1 : 0 ) << "\n";
      plix::Testing::WriteFile( directory / "pairs.txt", table.str() );
      const plix::Testing::ChildResult oracle = plix::Testing::RunChild(
          { "/usr/bin/python3", "-c", VoxelMetricTestOracle, directory / "pairs.txt", std::to_string( floatingPadding ) } );
      ASSERT_EQ( 0, oracle.m_ExitCode ) << oracle.m_StdErr;
      std::istringstream expectedStream( oracle.m_StdOut );
      double expected[5];
      for ( double& e : expected )
        expectedStream >> e;
      ASSERT_TRUE( expectedStream ) << oracle.m_StdOut;

      plix::VoxelMatchingNormMutInf<> nmi( reference, floating );
      plix::VoxelMatchingMutInf<> mi( reference, floating );
      plix::VoxelMatchingCorrRatio<> cr( reference, floating );
      plix::VoxelMatchingMeanSquaredDifference msd( reference, floating );
      plix::VoxelMatchingCrossCorrelation ncc( reference, floating );
      const double actual[5] = { VoxelMetricTestFill( nmi, 120 ), VoxelMetricTestFill( mi, 120 ), VoxelMetricTestFill( cr, 120 ),
                                 VoxelMetricTestFill( msd, 120 ), VoxelMetricTestFill( ncc, 120 ) };
      const char* names[5] = { "NMI", "MI", "CR", "MSD", "NCC" };
      // The tolerance is relative for values above 1 in size and absolute below; an MSD of -50000
      // may be off by 5e-8.
      for ( int m = 0; m < 5; ++m )
        EXPECT_NEAR( expected[m], actual[m], 1e-12 * std::max( 1.0, std::fabs( expected[m] ) ) ) << names[m];
    }
}

TEST( VoxelMatchingMetric, CopiesAddAndRemoveToTheSameValue )
{
  const auto ramp = []( long long i, long long j, long long k ) { return ( 7 * i + 13 * j + 29 * k ) % 50; };
  const auto other = []( long long i, long long j, long long k ) { return ( 11 * i + 3 * j + 17 * k ) % 40; };
  const UniformVolume::SmartPtr reference = VoxelMetricTestVolume( Dims( 8, 8, 4 ), plix::TYPE_SHORT, ramp );
  const UniformVolume::SmartPtr floating = VoxelMetricTestVolume( Dims( 8, 8, 4 ), plix::TYPE_SHORT, other );

  // The metric is taken by value, so it can be refilled and emptied freely. The two copies are
  // made from a filled metric and need a Reset before they take their shares.
  const auto check = [&]<class TMetric>( TMetric master ) {
    const double whole = VoxelMetricTestFill( master, 256 );
    TMetric first( master ), second( master );
    first.Reset();
    second.Reset();
    // Pairs 0 to 99 go to first and the other 156 to second; adding both shares must give the
    // value of all 256, and removing the second must leave the first.
    for ( size_t idx = 0; idx < 256; ++idx )
      ( idx < 100 ? first : second ).Increment( master.GetSampleX( idx ), master.GetSampleY( idx ) );
    master.Reset();
    master.AddMetric( first );
    master.AddMetric( second );
    EXPECT_NEAR( whole, master.Get(), 1e-12 );
    master.RemoveMetric( second );
    EXPECT_NEAR( first.Get(), master.Get(), 1e-12 );
  };
  check( plix::VoxelMatchingNormMutInf<>( reference, floating ) );
  check( plix::VoxelMatchingMutInf<plix::Interpolators::NEAREST_NEIGHBOR>( reference, floating ) );
  check( plix::VoxelMatchingCorrRatio<>( reference, floating ) );
  check( plix::VoxelMatchingMeanSquaredDifference( reference, floating ) );
  check( plix::VoxelMatchingCrossCorrelation( reference, floating ) );
}

TEST( VoxelMatchingMetric, EmptyMetricsGiveTheDocumentedValues )
{
  const UniformVolume::SmartPtr volume
      = VoxelMetricTestVolume( Dims( 4, 4, 4 ), plix::TYPE_SHORT, []( long long i, long long, long long ) { return i; } );
  plix::VoxelMatchingNormMutInf<> nmi( volume, volume );
  plix::VoxelMatchingMutInf<> mi( volume, volume );
  nmi.Reset();
  mi.Reset();
  // Without pairs, the normalised value is a quotient of zero entropies and undefined, while the
  // plain combination of entropies is 0.
  EXPECT_TRUE( std::isnan( nmi.Get() ) );
  EXPECT_EQ( 0, mi.Get() );

  // Automatic CR bins: 100 voxels give 100 bins, so the values 0 and 1 keep separate bins; 5 voxels give 8
  // bins of width 2 over [0, 14], so the values 0 and 2 do too. Every bin then holds one pair and both
  // within-bin variances are exactly 0.
  const UniformVolume::SmartPtr hundred
      = VoxelMetricTestVolume( Dims( 100, 1, 1 ), plix::TYPE_SHORT, []( long long i, long long, long long ) { return i; } );
  const UniformVolume::SmartPtr five = VoxelMetricTestVolume( Dims( 5, 1, 1 ), plix::TYPE_SHORT, []( long long i, long long, long long ) {
    const double values[] = { 0, 2, 5, 9, 14 };
    return values[i];
  } );
  const auto fill = []( plix::VoxelMatchingCorrRatio<>& cr ) {
    cr.Reset();
    cr.Increment( 0, 0 );
    cr.Increment( 1, 14 );
    cr.Increment( 20, 2 );
    return cr.Get();
  };
  plix::VoxelMatchingCorrRatio<> automatic( hundred, five );
  // Each direction contributes 1 minus its share of within-bin variance, so with both variances 0
  // the sum reaches its maximum of 1 + 1 = 2.
  EXPECT_EQ( 2.0, fill( automatic ) );
  plix::VoxelMatchingCorrRatio<> fewer( hundred, five, 5 );
  // Only five bins over 0 to 99 put the reference values 0 and 1 together although their partners
  // 0 and 14 differ, which leaves some within-bin variance.
  EXPECT_LT( fill( fewer ), 2.0 );
}

TEST( VoxelMatchingMetric, MoreThan254LabelsEndTheProgram )
{
  // The error ends the process that raises it, so the probe runs as a child and its exit code and
  // error text are examined.
  const plix::Testing::ChildResult result = plix::Testing::RunChild( { PLIX_VOXEL_REGISTRATION_PROBE, "labels", "255" } );
  EXPECT_EQ( 1, result.m_ExitCode );
  EXPECT_EQ( "Fatal error: Cannot handle more than 254 different labels.\n", result.m_StdErr );

  const plix::Testing::ChildResult accepted = plix::Testing::RunChild( { PLIX_VOXEL_REGISTRATION_PROBE, "labels", "254" } );
  EXPECT_EQ( 0, accepted.m_ExitCode ) << accepted.m_StdErr;
  EXPECT_EQ( "bins=254\n", accepted.m_StdOut );
}

} // namespace
