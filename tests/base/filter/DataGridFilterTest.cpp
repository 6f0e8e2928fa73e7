/*
 * Compares the results of DataGridFilter with answers obtained without it: boxes collected voxel
 * by voxel, a plain convolution and small rows worked out by hand. The grid builders turn a
 * generator function into a volume, with NaN becoming padding. BoxValues then gathers what one box
 * holds, and a plain function reduces that list to the expected statistic. Tables pair pointers to
 * filter methods with their references, so that one loop runs them all. Random inputs come from
 * fixed seeds, so a failure recurs on the next run. The last tests cover a grid without data and
 * negative radii.
 */
#include <base/filter/DataGridFilter.h>

#include <base/numerics/TemplateArray.h>

#include <system/Exception.h>

#include <tests/base/image/ImageTestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using plix::DataGrid;
using plix::DataGridFilter;
using plix::TypedArray;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::Missing;
using plix::Testing::V;

// Matches the methods that take one radius per axis, x, y and z in that order. The box statistics
// and their fast variants share this signature, which lets one table hold both.
typedef TypedArray::SmartPtr ( DataGridFilter::*RegionFilterMethod )( const long long, const long long, const long long ) const;

/// Box statistics computed in a different order from the filter's: each a whole-vector formula.
constexpr double StatisticTolerance = 1e-12;

/// A grid of double values, NaN giving padding.
UniformVolume::SmartPtr
MakeGrid( const DataGrid::IndexType& dims, const std::function<double( long long, long long, long long )>& f,
          const plix::ScalarDataType type = plix::TYPE_DOUBLE )
{
  // The tests count in voxels and the references ignore spacing, so each grid gets the same
  // geometry. Only size, element type and contents vary.
  return MakeFilledVolume( dims, V( 1, 1, 1 ), V( 0, 0, 0 ), type, f, -1.0 );
}

/// A row of values along x.
UniformVolume::SmartPtr
MakeRow( const std::vector<double>& values )
{
  // The lambda holds the row by reference, which works because the grid is filled before this
  // function returns. With y and z of size 1, the generator's first index is also the offset into
  // the row.
  return MakeGrid( Dims( static_cast<long long>( values.size() ), 1, 1 ), [&]( long long i, long long, long long ) { return values[i]; } );
}

/// Pseudo-random values with about one voxel in six padding.
UniformVolume::SmartPtr
MakeRandomGrid( const DataGrid::IndexType& dims, const unsigned int seed, const plix::ScalarDataType type = plix::TYPE_DOUBLE )
{
  // The generator advances by one draw per voxel, so the contents depend on the seed and on the
  // order in which voxels are filled. A change to either gives a different grid.
  std::mt19937 random( seed );
  std::uniform_real_distribution<double> uniform( 0, 100 );
  return MakeGrid(
      dims,
      [&]( long long, long long, long long ) {
        // Draws below 16 out of 100 become padding, so the voxels that keep a value lie between 16
        // and 100. A zero or negative result from a mean or median would therefore stand out.
        const double value = uniform( random );
        return ( value < 16 ) ? Missing : value;
      },
      type );
}

/// The values of a voxel's box, collected independently of the filter.
std::vector<double>
BoxValues( const DataGrid& grid, const long long x, const long long y, const long long z, const long long r[3] )
{
  // Stays empty when the box holds nothing but padding, which is how callers recognise a voxel
  // that must be padding in the result.
  std::vector<double> values;
  const DataGrid::IndexType& dims = grid.GetDims();
  // The loops run over the full box, even where it leaves the grid, and the test inside drops the
  // outside positions. The bounds have to be tested before GetDataAt, so that no index outside the
  // grid is looked up.
  for ( long long k = z - r[2]; k <= z + r[2]; ++k )
    for ( long long j = y - r[1]; j <= y + r[1]; ++j )
      for ( long long i = x - r[0]; i <= x + r[0]; ++i )
        {
          double value;
          if ( ( i >= 0 ) && ( j >= 0 ) && ( k >= 0 ) && ( i < dims[0] ) && ( j < dims[1] ) && ( k < dims[2] )
               && grid.GetDataAt( value, i, j, k ) )
            values.push_back( value );
        }
  return values;
}

// Needs at least one value, since an empty list would divide 0 by 0 and give NaN. Callers check
// for an empty box first.
double
MeanOf( const std::vector<double>& values )
{
  double sum = 0;
  for ( const double v : values )
    sum += v;
  return sum / values.size();
}

// Sums powers of mean minus value, so an odd power has the opposite sign to the usual value minus
// mean. The caller passes the divisor because the variance divides by the count n and the third
// moment by n squared. For {1, 2, 6} and power 3 the mean is 3 and the sum is 8 + 1 - 27 = -18,
// and division by 9 gives -2.
double
CentralMoment( const std::vector<double>& values, const int power, const double divisor )
{
  const double mean = MeanOf( values );
  double sum = 0;
  for ( const double v : values )
    sum += std::pow( mean - v, power );
  return sum / divisor;
}

// Takes its list by value because it sorts it, and the caller still needs the original. The list
// must not be empty, or the even branch would read outside it. {1, 2, 10, 20} has the middle
// values 10 and 2 and gives 6.
double
MedianOf( std::vector<double> values )
{
  std::sort( values.begin(), values.end() );
  const size_t n = values.size();
  return ( n % 2 ) ? values[n / 2] : 0.5 * ( values[n / 2] + values[n / 2 - 1] );
}

// Ties one filter method to a function that computes the same statistic from a plain list of the
// box's values.
struct RegionStatistic
{
  const char* m_Name;
  RegionFilterMethod m_Method;
  // Called only with a list that holds at least one value.
  std::function<double( const std::vector<double>& )> m_Reference;
};

// A new statistic needs just one more row here to be checked on every box. Smoothness is 1 - 1 /
// (1 + variance): it is 0 for a constant box and approaches 1 as the variance grows. For {1, 2, 6}
// the variance is 14/3 and the smoothness 14/17.
const std::vector<RegionStatistic>&
RegionStatistics()
{
  static const std::vector<RegionStatistic> statistics = {
    { "median", &DataGridFilter::GetDataMedianFiltered, MedianOf },
    { "mean", &DataGridFilter::RegionMeanFilter, MeanOf },
    { "variance", &DataGridFilter::RegionVarianceFilter, []( const std::vector<double>& v ) { return CentralMoment( v, 2, v.size() ); } },
    { "standard deviation", &DataGridFilter::RegionStandardDeviationFilter,
      []( const std::vector<double>& v ) { return std::sqrt( CentralMoment( v, 2, v.size() ) ); } },
    { "smoothness", &DataGridFilter::RegionSmoothnessFilter,
      []( const std::vector<double>& v ) { return 1 - 1 / ( 1 + CentralMoment( v, 2, v.size() ) ); } },
    { "third moment", &DataGridFilter::RegionThirdMomentFilter,
      []( const std::vector<double>& v ) { return CentralMoment( v, 3, double( v.size() ) * v.size() ); } },
  };
  return statistics;
}

/// Each statistic of each voxel, with the box clipped at every face and padding left out, against the values of
/// the box collected and reduced independently.
TEST( DataGridFilter, BoxStatisticsMatchBoxesCollectedIndependently )
{
  // Three different sizes make a mix-up of axes show, as do the radii below that differ from axis
  // to axis.
  const UniformVolume::SmartPtr grid = MakeRandomGrid( Dims( 7, 6, 5 ), 17 );
  const DataGridFilter filter( grid );
  // Radius 0 reduces the box to the voxel itself. A radius of 3 along y spans 7 rows where the
  // grid has 6, so that box is clipped at every voxel, whichever row it is on.
  const long long radii[][3] = { { 0, 0, 0 }, { 1, 1, 1 }, { 2, 0, 1 }, { 1, 3, 2 } };

  size_t boxesWithEvenCounts = 0;
  for ( const RegionStatistic& statistic : RegionStatistics() )
    for ( const auto& r : radii )
      {
        // The parentheses around the member access are required, because a call binds more tightly
        // than the pointer-to-member operator.
        const TypedArray::SmartPtr result = ( filter.*statistic.m_Method )( r[0], r[1], r[2] );
        ASSERT_EQ( grid->GetData()->GetDataSize(), result->GetDataSize() );
        for ( long long z = 0; z < 5; ++z )
          for ( long long y = 0; y < 6; ++y )
            for ( long long x = 0; x < 7; ++x )
              {
                const std::vector<double> values = BoxValues( *grid, x, y, z, r );
                boxesWithEvenCounts += ( values.size() % 2 == 0 );
                double value;
                const bool hasValue = result->Get( value, grid->GetOffsetFromIndex( x, y, z ) );
                // Presence is compared before the value, and a mismatch ends the test. The
                // reference function below therefore never receives an empty list.
                ASSERT_EQ( !values.empty(), hasValue ) << statistic.m_Name << " at " << x << "," << y << "," << z;
                if ( hasValue )
                  {
                    ASSERT_NEAR( statistic.m_Reference( values ), value, StatisticTolerance )
                        << statistic.m_Name << " radii " << r[0] << r[1] << r[2] << " at " << x << "," << y << "," << z;
                  }
              }
      }
  // Both median branches were taken, and radius 0 met padding voxels.
  EXPECT_GT( boxesWithEvenCounts, 100u );
  EXPECT_TRUE( filter.RegionMeanFilter( 0, 0, 0 )->GetPaddingFlag() );
}

// One row of input with the result expected at each of its voxels. The single radius is used along
// all three axes, but y and z have size 1, so only its effect along x remains.
struct RegionFilterCase
{
  const char* m_Name;
  std::vector<double> m_Row;
  long long m_Radius;
  RegionFilterMethod m_Method;
  /// Per voxel; NaN for padding.
  std::vector<double> m_Expected;
};

TEST( DataGridFilter, BoxStatisticsOfSmallRows )
{
  // The terms are (3 - 1)³, (3 - 2)³ and (3 - 6)³ around the mean 3 of {1, 2, 6}, divided by the
  // squared count 9, which gives -2.
  const double third = ( 8.0 + 1.0 - 27.0 ) / 9;
  // For "median of three" the boxes are {5, 1}, {5, 1, 9} and {1, 9}, giving 3, 5 and 5. In "the
  // fast mean agrees" the padding at voxel 3 has the neighbours 6 and 10 and becomes 8: a padding
  // voxel receives a value as soon as its box holds one. Only a box without any value stays
  // padding.
  const std::vector<RegionFilterCase> cases = {
    { "median of an even count is the mean of the two middle values",
      { 1, 2, 10, 20 },
      3,
      &DataGridFilter::GetDataMedianFiltered,
      { 6, 6, 6, 6 } },
    { "median of three", { 5, 1, 9 }, 1, &DataGridFilter::GetDataMedianFiltered, { 3, 5, 5 } },
    { "third moment divides by the squared count", { 1, 2, 6 }, 2, &DataGridFilter::RegionThirdMomentFilter, { third, third, third } },
    { "variance divides by the count", { 1, 2, 6 }, 2, &DataGridFilter::RegionVarianceFilter, { 14.0 / 3, 14.0 / 3, 14.0 / 3 } },
    { "radius 0 keeps the values in the median", { 4, Missing, 7 }, 0, &DataGridFilter::GetDataMedianFiltered, { 4, Missing, 7 } },
    { "radius 0 gives zero variance", { 4, 8, 7 }, 0, &DataGridFilter::RegionVarianceFilter, { 0, 0, 0 } },
    { "radius 0 gives zero smoothness", { 4, 8, 7 }, 0, &DataGridFilter::RegionSmoothnessFilter, { 0, 0, 0 } },
    { "a box without values is padding in the median",
      { Missing, Missing, 3, 5 },
      1,
      &DataGridFilter::GetDataMedianFiltered,
      { Missing, 3, 4, 4 } },
    { "a box without values is padding in the mean", { Missing, Missing, 3 }, 1, &DataGridFilter::RegionMeanFilter, { Missing, 3, 3 } },
    { "a box without values is padding in the third moment",
      { Missing, Missing, 3 },
      1,
      &DataGridFilter::RegionThirdMomentFilter,
      { Missing, 0, 0 } },
    { "the fast mean agrees", { 1, 2, 6, Missing, 10 }, 1, &DataGridFilter::FastRegionMeanFilter, { 1.5, 3, 4, 8, 10 } },
    { "the fast mean marks a box without values", { Missing, Missing, 3 }, 1, &DataGridFilter::FastRegionMeanFilter, { Missing, 3, 3 } },
    { "the fast variance agrees", { 1, 2, 6 }, 2, &DataGridFilter::FastRegionVarianceFilter, { 14.0 / 3, 14.0 / 3, 14.0 / 3 } },
  };

  for ( const RegionFilterCase& c : cases )
    {
      const UniformVolume::SmartPtr grid = MakeRow( c.m_Row );
      const TypedArray::SmartPtr result = ( DataGridFilter( grid ).*c.m_Method )( c.m_Radius, c.m_Radius, c.m_Radius );
      for ( size_t n = 0; n < c.m_Expected.size(); ++n )
        {
          double value;
          // Get reports padding through its return value, and the number is read only if it
          // returned true.
          const bool hasValue = result->Get( value, n );
          ASSERT_EQ( !std::isnan( c.m_Expected[n] ), hasValue ) << c.m_Name << ", voxel " << n;
          if ( hasValue )
            {
              EXPECT_NEAR( c.m_Expected[n], value, StatisticTolerance ) << c.m_Name << ", voxel " << n;
            }
        }
    }
}

// The 27 voxels of a full box are cut at three faces of the grid to 2 x 2 x 2. Each index then
// averages 0.5, so the expected mean is 5050.5, and swapped axes or a wrong count would change it.
TEST( DataGridFilter, CornerBoxOfRadiusOneHoldsEightVoxels )
{
  const UniformVolume::SmartPtr grid = MakeGrid( Dims( 4, 4, 4 ), plix::Testing::IndexCode );
  const TypedArray::SmartPtr mean = DataGridFilter( grid ).RegionMeanFilter( 1, 1, 1 );
  // The mean of i + 100 j + 10000 k over {0, 1}^3.
  EXPECT_DOUBLE_EQ( 0.5 + 50 + 5000, mean->ValueAt( 0 ) );
}

TEST( DataGridFilter, FastMeanAndVarianceAgreeWithTheBoxStatistics )
{
  // 65 columns: the running sums along y and z go in bundles of 64 lines and of 1.
  for ( const DataGrid::IndexType& dims : { Dims( 9, 8, 7 ), Dims( 65, 4, 3 ) } )
    {
      const UniformVolume::SmartPtr grid = MakeRandomGrid( dims, 5 );
      const DataGridFilter filter( grid );
      // Radii that differ on each axis would expose running sums that use the wrong radius for a
      // direction.
      const TypedArray::SmartPtr mean = filter.RegionMeanFilter( 2, 1, 3 );
      const TypedArray::SmartPtr fastMean = filter.FastRegionMeanFilter( 2, 1, 3 );
      const TypedArray::SmartPtr variance = filter.RegionVarianceFilter( 1, 2, 1 );
      const TypedArray::SmartPtr fastVariance = filter.FastRegionVarianceFilter( 1, 2, 1 );
      for ( size_t n = 0; n < grid->GetNumberOfPixels(); ++n )
        {
          ASSERT_NEAR( mean->ValueAt( n ), fastMean->ValueAt( n ), 1e-11 ) << n;
          // The tolerance is wider than for the mean because squares of values up to 100 reach
          // 10,000, which makes the absolute rounding error larger.
          ASSERT_NEAR( variance->ValueAt( n ), fastVariance->ValueAt( n ), 1e-9 ) << n;
        }
    }
}

/// Squares of byte values do not fit a byte; the variance of a byte image must still be right.
TEST( DataGridFilter, FastVarianceOfByteDataMatchesTheBoxVariance )
{
  std::mt19937 random( 3 );
  std::uniform_int_distribution<int> uniform( 0, 250 );
  const UniformVolume::SmartPtr grid = MakeGrid(
      Dims( 8, 7, 6 ), [&]( long long, long long, long long ) { return double( uniform( random ) ); }, plix::TYPE_BYTE );
  const DataGridFilter filter( grid );
  const TypedArray::SmartPtr variance = filter.RegionVarianceFilter( 1, 1, 1 );
  const TypedArray::SmartPtr fastVariance = filter.FastRegionVarianceFilter( 1, 1, 1 );
  // The result keeps the element type of the input, so both variances are rounded to whole numbers
  // before they are compared.
  ASSERT_EQ( plix::TYPE_BYTE, fastVariance->GetType() );

  size_t large = 0;
  for ( size_t n = 0; n < grid->GetNumberOfPixels(); ++n )
    {
      // Both are exact in double and then rounded, except where rounding in the difference crosses a half.
      ASSERT_NEAR( variance->ValueAt( n ), fastVariance->ValueAt( n ), 1.0 ) << n;
      // Counts voxels whose variance is well above 0. Without this, two results that are near 0
      // everywhere would also pass the comparison.
      large += ( variance->ValueAt( n ) > 100 );
    }
  EXPECT_GT( large, grid->GetNumberOfPixels() / 2 );
}

/// A box of radius 20 holds 68,921 voxels, more than a 16-bit count can hold.
TEST( DataGridFilter, FastMeanCountsBoxesPastSixteenBits )
{
  // Only the box around voxel (20, 20, 20) covers the whole grid. A count kept in an unsigned
  // 16-bit number would wrap there to 68,921 - 65,536 = 3,385 and make the mean far too large.
  const DataGrid::IndexType dims = Dims( 41, 41, 41 );
  const TypedArray::SmartPtr constant
      = DataGridFilter( MakeGrid(
                            dims, []( long long, long long, long long ) { return 7.0; }, plix::TYPE_SHORT ) )
            .FastRegionMeanFilter( 20, 20, 20 );
  // The second argument is what ValueAt returns for padding, so a voxel wrongly marked as padding
  // reads -1 and fails.
  for ( size_t n = 0; n < constant->GetDataSize(); ++n )
    ASSERT_EQ( 7.0, constant->ValueAt( n, -1 ) ) << n;

  std::mt19937 random( 11 );
  std::uniform_int_distribution<int> uniform( 0, 1000 );
  const UniformVolume::SmartPtr grid = MakeGrid(
      dims, [&]( long long, long long, long long ) { return double( uniform( random ) ); }, plix::TYPE_DOUBLE );
  const TypedArray::SmartPtr mean = DataGridFilter( grid ).FastRegionMeanFilter( 20, 20, 20 );
  const long long r[3] = { 20, 20, 20 };
  // Five probes stand for the whole grid, since BoxValues steps through 68,921 positions for each.
  // The two corners keep 21³ = 9,261 voxels. The box at (21, 19, 20) keeps 40 x 40 x 41 = 65,600,
  // just past the largest 16-bit count of 65,535.
  const long long probes[][3] = { { 20, 20, 20 }, { 0, 0, 0 }, { 40, 40, 40 }, { 21, 19, 20 }, { 5, 30, 17 } };
  for ( const auto& p : probes )
    EXPECT_NEAR( MeanOf( BoxValues( *grid, p[0], p[1], p[2], r ) ), mean->ValueAt( grid->GetOffsetFromIndex( p[0], p[1], p[2] ) ), 1e-9 )
        << p[0] << "," << p[1] << "," << p[2];
}

TEST( DataGridFilter, SobelOfARampAndOfThinGrids )
{
  const UniformVolume::SmartPtr ramp = MakeGrid(
      Dims( 5, 4, 4 ), []( long long i, long long, long long ) { return double( i ); }, plix::TYPE_FLOAT );
  const TypedArray::SmartPtr edges = DataGridFilter( ramp ).GetDataSobelFiltered();
  for ( long long z = 0; z < 4; ++z )
    for ( long long y = 0; y < 4; ++y )
      for ( long long x = 0; x < 5; ++x )
        {
          // Voxels on a face of the grid lack a neighbour on one side, and the filter sets them to
          // 0 instead of estimating an edge there.
          const bool interior = ( x > 0 ) && ( x < 4 ) && ( y > 0 ) && ( y < 3 ) && ( z > 0 ) && ( z < 3 );
          // The two responses along x are -8 each, the other four 0.
          EXPECT_FLOAT_EQ( interior ? 16.0f / 6 : 0.0f, float( edges->ValueAt( ramp->GetOffsetFromIndex( x, y, z ) ) ) );
        }

  // With two rows along y every voxel lies on a face, so the whole result must be 0. The input
  // contains padding, and the fallback of -1 makes sure that the result has a true 0 there as
  // well.
  const UniformVolume::SmartPtr thin = MakeRandomGrid( Dims( 6, 2, 5 ), 1 );
  const TypedArray::SmartPtr thinEdges = DataGridFilter( thin ).GetDataSobelFiltered();
  for ( size_t n = 0; n < thin->GetNumberOfPixels(); ++n )
    EXPECT_EQ( 0.0, thinEdges->ValueAt( n, -1 ) );
}

/// The separable convolution written out naively, sample by sample along each line.
TypedArray::SmartPtr
ConvolveNaively( const DataGrid& grid, const std::vector<double>* const kernels[3], const bool normalize )
{
  // The three passes work on one copy of the data, x first, then y, then z, each reading what the
  // previous one wrote. The copy has the input's element type, so values are rounded to that type
  // between passes, and the exact comparison depends on this.
  TypedArray::SmartPtr result = grid.GetData()->Clone();
  const DataGrid::IndexType& dims = grid.GetDims();
  for ( int axis = 0; axis < 3; ++axis )
    {
      const std::vector<double>& w = *kernels[axis];
      // A kernel with fewer than two weights leaves its axis alone, even if its one weight is not
      // 1.
      if ( w.size() < 2 )
        continue;
      // Distance in the array between neighbours along the axis.
      const long long step = ( axis == 0 ) ? 1 : ( axis == 1 ) ? dims[0] : dims[0] * dims[1];
      const long long length = dims[axis];
      for ( size_t start = 0; start < grid.GetNumberOfPixels(); ++start )
        {
          // Keeps only the offsets whose index along the axis is 0, so that each line is handled
          // once. In a 7 x 5 x 6 grid along y the step is 7: offset 6 starts a line, offset 7 has
          // index 1 and is skipped, and offset 35 starts a line in the next slice.
          if ( ( static_cast<long long>( start ) / step ) % length != 0 )
            continue;
          std::vector<double> in( length );
          // The line is copied first because its results overwrite it in place. Padding enters as
          // 0 but its weight still counts in the sum below, so it pulls a normalized result
          // towards 0.
          for ( long long i = 0; i < length; ++i )
            in[i] = result->ValueAt( start + i * step, 0 );
          for ( long long i = 0; i < length; ++i )
            {
              // The kernel holds one half only: w[0] is the centre and w[t] applies to the samples
              // t steps away on either side. The lower neighbour is added before the upper one,
              // and another order could change the last bits of the sum.
              double out = w[0] * in[i], sum = w[0];
              for ( long long t = 1; t < static_cast<long long>( w.size() ); ++t )
                {
                  if ( i - t >= 0 )
                    {
                      out += w[t] * in[i - t];
                      sum += w[t];
                    }
                  if ( i + t < length )
                    {
                      out += w[t] * in[i + t];
                      sum += w[t];
                    }
                }
              // Only weights that fell inside the grid are in the sum, which corrects for the cut
              // at the ends of a line. The sum can be 0: {2, -1} gives 2 - 1 - 1 = 0 inside a
              // line, and such a sample stays undivided.
              if ( normalize && ( sum != 0 ) )
                out /= sum;
              result->Set( out, start + i * step );
            }
        }
    }
  return result;
}

TEST( DataGridFilter, KernelFilteringMatchesNaiveConvolutionExactly )
{
  const std::vector<double> one = { 1.0 };
  const std::vector<double> smooth = { 0.4, 0.25, 0.05 };
  // Nine weights reach 8 samples to each side, further than lines of up to 7 samples extend, so
  // the outer weights find no sample there.
  const std::vector<double> longerThanLines = { 0.3, 0.2, 0.15, 0.1, 0.08, 0.05, 0.03, 0.02, 0.01 };
  const std::vector<double> difference = { 2.0, -1.0 };
  const std::vector<double>* kernelSets[][3] = {
    { &smooth, &smooth, &smooth },
    { &longerThanLines, &difference, &smooth },
    { &one, &longerThanLines, &one },
    { &difference, &one, &longerThanLines },
  };

  // 65 columns: the lines along y and z go in bundles of 64 and of 1.
  const DataGrid::IndexType sizes[] = { Dims( 7, 5, 6 ), Dims( 65, 3, 4 ), Dims( 1, 4, 5 ) };
  for ( const plix::ScalarDataType type : { plix::TYPE_DOUBLE, plix::TYPE_FLOAT, plix::TYPE_SHORT } )
    for ( const DataGrid::IndexType& dims : sizes )
      {
        const UniformVolume::SmartPtr grid = MakeRandomGrid( dims, 23, type );
        const DataGridFilter filter( grid );
        for ( const auto& kernels : kernelSets )
          for ( const bool normalize : { true, false } )
            {
              const TypedArray::SmartPtr expected = ConvolveNaively( *grid, kernels, normalize );
              const TypedArray::SmartPtr actual = filter.GetDataKernelFiltered( *kernels[0], *kernels[1], *kernels[2], normalize );
              // Checked before the bytes, because the comparison below uses the size of the
              // expected array for both.
              ASSERT_EQ( type, actual->GetType() );
              // Compares raw bytes, so even a difference in the last bit fails.
              ASSERT_EQ( 0, memcmp( expected->GetDataPtr(), actual->GetDataPtr(), expected->GetDataSizeBytes() ) )
                  << "type " << type << ", normalize " << normalize;
            }
      }
}

TEST( DataGridFilter, KernelFilteringCases )
{
  const UniformVolume::SmartPtr row = MakeRow( { 0, 3, 6 } );
  const DataGridFilter filter( row );
  // Weights {1, 1} average each value with its direct neighbours: (0 + 3) / 2 = 1.5, (0 + 3 + 6) /
  // 3 = 3 and (3 + 6) / 2 = 4.5.
  const TypedArray::SmartPtr pair = filter.GetDataKernelFiltered( { 1, 1 }, { 1 }, { 1 }, true );
  EXPECT_EQ( 1.5, pair->ValueAt( 0 ) );
  EXPECT_EQ( 3.0, pair->ValueAt( 1 ) );
  EXPECT_EQ( 4.5, pair->ValueAt( 2 ) );

  // Single weights leave an unchanged copy, padding included.
  const UniformVolume::SmartPtr grid = MakeRandomGrid( Dims( 4, 3, 2 ), 9 );
  // Neither the weight 3 nor 0.5 scales anything, and an empty kernel is accepted like a single
  // weight.
  const TypedArray::SmartPtr copy = DataGridFilter( grid ).GetDataKernelFiltered( { 3 }, {}, { 0.5 }, true );
  // The result must be an array of its own even when nothing was filtered, so that changing it
  // leaves the grid's data alone.
  ASSERT_NE( grid->GetData().GetConstPtr(), copy.GetConstPtr() );
  EXPECT_TRUE( copy->GetPaddingFlag() );
  EXPECT_EQ( 0, memcmp( grid->GetData()->GetDataPtr(), copy->GetDataPtr(), copy->GetDataSizeBytes() ) );
}

// A volume may exist without a data array. The filters answer that with a null pointer, not an
// exception, so callers have to test the result.
TEST( DataGridFilter, GridWithoutDataGivesNullResults )
{
  const UniformVolume::SmartPtr empty( new UniformVolume( Dims( 3, 3, 3 ), 1, 1, 1 ) );
  const DataGridFilter filter( empty );
  EXPECT_FALSE( filter.GetDataMedianFiltered( 1 ) );
  EXPECT_FALSE( filter.RegionThirdMomentFilter( 1, 1, 1 ) );
  EXPECT_FALSE( filter.FastRegionMeanFilter( 1, 1, 1 ) );
  EXPECT_FALSE( filter.FastRegionVarianceFilter( 1, 1, 1 ) );
  EXPECT_FALSE( filter.GetDataSobelFiltered() );
  EXPECT_FALSE( filter.GetDataKernelFiltered( { 1, 1 }, { 1, 1 }, { 1, 1 } ) );
}

// Each axis gets a negative radius in turn, in the box filters and in the fast ones.
TEST( DataGridFilter, NegativeRadiiAreRefused )
{
  const DataGridFilter filter( MakeRow( { 1, 2, 3 } ) );
  EXPECT_THROW( filter.GetDataMedianFiltered( -1 ), plix::Exception );
  EXPECT_THROW( filter.RegionMeanFilter( 0, -2, 0 ), plix::Exception );
  EXPECT_THROW( filter.FastRegionMeanFilter( 0, 0, -1 ), plix::Exception );
  EXPECT_THROW( filter.FastRegionVarianceFilter( -3, 0, 0 ), plix::Exception );
  try
    {
      // The message must name the offending radius. If nothing is thrown, FAIL on the next line
      // reports it.
      filter.RegionVarianceFilter( 1, -4, 1 );
      FAIL();
    }
  catch ( const plix::Exception& e )
    {
      EXPECT_NE( std::string::npos, std::string( e.what() ).find( "-4" ) ) << e.what();
    }
}

} // namespace
