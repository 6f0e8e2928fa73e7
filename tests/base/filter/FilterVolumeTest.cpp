/*
 * Runs the neighbourhood mask and the Gaussian, Tervane and Studholme volume filters on small
 * synthetic volumes and compares the results with values known in advance or with one another. The
 * helpers build 9 x 8 x 7 float volumes from a function of the voxel index and read results back
 * with NaN for padding, so that lost or unexpected padding fails like a wrong number. One test
 * compares a table of filter calls with expected values, one reduces the intensity-weighted
 * filters to the Gaussian one, and the last covers refused arguments and a grid without data.
 */
#include <base/filter/FilterMask.h>
#include <base/filter/FilterVolume.h>

#include <base/numerics/TemplateArray.h>

#include <system/Exception.h>

#include <tests/base/image/ImageTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using plix::FilterVolume;
using plix::TypedArray;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::V;
typedef plix::Units::GaussianSigma FilterSigma;

/// Single-precision weights agree with double-precision ones to this relative error.
constexpr double FilterFloatTolerance = 1e-6;

/// A 9 x 8 x 7 float volume of spacing (1, 1.2, 1.5) with the given values; NaN gives padding (stored as -1, so
/// no other value may be -1).
UniformVolume::SmartPtr
FilterVolumeOf( const std::function<double( long long, long long, long long )>& f )
{
  return MakeFilledVolume( Dims( 9, 8, 7 ), V( 1, 1.2, 1.5 ), V( 0, 0, 0 ), plix::TYPE_FLOAT, f, -1.0 );
}

/// Values 0 and 1 in the two halves along x, and 127 (or padding) at one corner: edges for the intensity weights
/// to keep.
UniformVolume::SmartPtr
FilterStep( const double corner = 127 )
{
  return FilterVolumeOf( [corner]( long long i, long long j, long long k ) {
    // The corner is tested first because (8, 7, 6), the last voxel of the grid, also lies in the
    // half of ones. Its 127 stretches the data range to 0..127, on which the bin counts of the
    // Studholme cases rest.
    if ( i == 8 && j == 7 && k == 6 )
      return corner;
    return ( i < 4 ) ? 0.0 : 1.0;
  } );
}

// Uniform noise between 0 and 100, repeatable for a given seed. Draws below missing become
// padding, so missing is roughly the percentage of voxels lost: 10 drops about one in ten. The
// default of 0 drops none, since no draw is negative.
UniformVolume::SmartPtr
FilterNoise( const unsigned int seed, const double missing = 0 )
{
  std::mt19937 random( seed );
  std::uniform_real_distribution<double> uniform( 0, 100 );
  // Captured by reference, the one generator advances with each call, so a voxel's value depends
  // on the order in which the grid is visited.
  return FilterVolumeOf( [&]( long long, long long, long long ) {
    const double v = uniform( random );
    return ( v < missing ) ? std::nan( "" ) : v;
  } );
}

// Padding has to become NaN here: the stored padding value is an ordinary number and would
// otherwise be compared as data.
std::vector<double>
FilterValues( const TypedArray& data )
{
  std::vector<double> values( data.GetDataSize() );
  for ( size_t n = 0; n < values.size(); ++n )
    values[n] = data.PaddingDataAt( n ) ? std::nan( "" ) : data.ValueAt( n );
  return values;
}

// The tolerance is relative for expected values above 1 in magnitude and absolute below, so values
// near 0 do not demand an impossible precision. NaN must meet NaN; a NaN where a number is
// expected fails too, because EXPECT_NEAR is false for it.
void
ExpectValuesNear( const std::vector<double>& expected, const std::vector<double>& actual, const double tolerance )
{
  // The sizes must agree before the loop indexes both vectors. A failure here leaves only this
  // helper, and the calling test goes on.
  ASSERT_EQ( expected.size(), actual.size() );
  for ( size_t n = 0; n < actual.size(); ++n )
    {
      if ( std::isnan( expected[n] ) )
        EXPECT_TRUE( std::isnan( actual[n] ) ) << n;
      else
        EXPECT_NEAR( expected[n], actual[n], tolerance * std::max( 1.0, std::fabs( expected[n] ) ) ) << n;
    }
}

} // namespace

// On a grid of spacing 1 the sizes follow from the distances: radius 1.0 excludes the six face
// neighbours at exactly 1, 1.01 admits them (1 + 6 = 7), and 1.5 adds the twelve edge neighbours
// at 1.414 (19) but not the corners at 1.732. Radius 0 excludes even the centre. On a 2 x 2 x 2
// grid offsets run from -1 to 1 along each axis, which gives 3 * 3 * 3 = 27.
TEST( FilterMaskTest, HoldsTheOffsetsStrictlyInsideTheRadius )
{
  const plix::FixedVector<3, long long> dims = Dims( 10, 10, 10 );
  const plix::FilterMask<3>::Gaussian gaussian( FilterSigma( 1.0 ) );
  for ( const auto& [radius, size] :
        { std::pair( 0.0, 0u ), std::pair( 0.5, 1u ), std::pair( 1.0, 1u ), std::pair( 1.01, 7u ), std::pair( 1.5, 19u ) } )
    {
      const plix::FilterMask<3> mask( dims, V( 1, 1, 1 ), radius, gaussian );
      EXPECT_EQ( size, mask.size() ) << radius;
    }

  // x fastest, then y, then z; the pixel index is the linear offset; the centre weighs 1 / (sqrt(2 pi) sigma).
  const plix::FilterMask<3> mask( dims, V( 1, 1, 1 ), 1.01, gaussian );
  // With 10 voxels per row and 100 per plane, one step back in z is -100, in y -10 and in x -1.
  // Three neighbours precede the centre, which puts it at position 3 of 7.
  EXPECT_EQ( -100, mask[0].m_PixelIndex );
  EXPECT_EQ( -10, mask[1].m_PixelIndex );
  EXPECT_EQ( -1, mask[2].m_PixelIndex );
  EXPECT_EQ( 0, mask[3].m_PixelIndex );
  EXPECT_EQ( 100, mask[6].m_PixelIndex );
  EXPECT_DOUBLE_EQ( 1 / std::sqrt( 2 * M_PI ), mask[3].m_Coefficient );
  // The neighbour lies at distance 1 with sigma 1, so the weight falls by exp( -1 * 1 / 2 ).
  EXPECT_DOUBLE_EQ( std::exp( -0.5 ) / std::sqrt( 2 * M_PI ), mask[0].m_Coefficient );

  // A radius far beyond the grid is bounded by the grid; a radius that is negative or not finite is refused.
  EXPECT_EQ( 27u, plix::FilterMask<3>( Dims( 2, 2, 2 ), V( 1, 1, 1 ), 1e12, gaussian ).size() );
  for ( const double bad : { -1.0, std::nan( "" ), std::numeric_limits<double>::infinity() } )
    EXPECT_THROW( plix::FilterMask<3>( dims, V( 1, 1, 1 ), bad, gaussian ), plix::Exception ) << bad;
}

// Each table row pairs a filter call with the value expected at every voxel index, and one loop
// checks them all.
TEST( FilterVolumeTest, CasesOfTheFilters )
{
  const UniformVolume::SmartPtr noise = FilterNoise( 1, 10 );
  const UniformVolume::SmartPtr step = FilterStep();
  const UniformVolume::SmartPtr constant = FilterVolumeOf( []( long long, long long, long long ) { return 42.0; } );
  // The values run from 86 at (0, 7, 0) to 130 at (8, 0, 6), well away from -1, which would read
  // as padding.
  const UniformVolume::SmartPtr ramp
      = FilterVolumeOf( []( long long i, long long j, long long k ) { return 100 + 3.0 * i - 2.0 * j + k; } );
  const FilterVolume::ArrayListType none;
  const FilterVolume::ArrayListType stepList = { step->GetData() };
  const TypedArray& stepData = *step->GetData();

  struct Case
  {
    const char* m_Name;
    // Deferred so that the filter runs inside the loop, where the trace names the case.
    std::function<TypedArray::SmartPtr()> m_Filter;
    // NaN stands for a voxel that must be padding.
    std::function<double( long long, long long, long long )> m_Expected;
    /// Only voxels at least this many index steps from every face are compared.
    long long m_Margin;
    // Relative above magnitude 1; 0 demands exact equality.
    double m_Tolerance;
  };

  const auto inputOf = [&]( const UniformVolume::SmartPtr& volume ) {
    // The smart pointer is captured by value, so the returned function keeps its volume alive.
    return [volume]( long long i, long long j, long long k ) {
      const size_t n = volume->GetOffsetFromIndex( i, j, k );
      return volume->GetData()->PaddingDataAt( n ) ? std::nan( "" ) : volume->GetData()->ValueAt( n );
    };
  };
  const auto gaussian = [&]( const UniformVolume::SmartPtr& volume, const double radius, const TypedArray* mask = nullptr ) {
    // Everything is copied because the parameters are gone when the filter runs. The mask is
    // copied as a bare pointer, so its array must outlive the table; step holds the one in use.
    return [=]() { return FilterVolume::GaussianFilter( *volume, FilterSigma( 1.0 ), radius, mask ); };
  };
  // The step's halves, kept apart by intensity weights at voxels whose neighbourhood lies in one half.
  const auto halves = []( long long i, long long, long long ) { return ( i < 4 ) ? 0.0 : 1.0; };
  const auto studholme = [&]( const double binWidth ) {
    // binWidth is copied since it ends with this call; the rest refers to locals of the test,
    // which outlive the table.
    return [&, binWidth]() {
      return FilterVolume::StudholmeFilter( *step, stepData, stepData, nullptr, stepList, binWidth, FilterSigma( 2 ), 2.5 );
    };
  };
  // The step smoothed across its edge, for weights that cannot tell 0 from 1: with a single bin every neighbour
  // counts; with fewer than 128 bins the corner's 127 keeps a bin of its own, which no other voxel's
  // neighbourhood holds, so it drops out as padding would.
  const TypedArray::SmartPtr blurred = FilterVolume::GaussianFilter( *step, FilterSigma( 2 ), 2.5 );
  // Padding at the corner takes the 127 out of the average and leaves the other voxels as they
  // were.
  const TypedArray::SmartPtr blurredWithoutCorner = FilterVolume::GaussianFilter( *FilterStep( std::nan( "" ) ), FilterSigma( 2 ), 2.5 );
  const auto valuesOf = [&]( const TypedArray::SmartPtr& data ) {
    return [&, data]( long long i, long long j, long long k ) { return data->ValueAt( step->GetOffsetFromIndex( i, j, k ) ); };
  };
  // Guards the two references. Voxel (3, 3, 3) lies in the half of zeros, so a value other than 0
  // proves that smoothing crosses the edge. Voxel (7, 7, 6) is next to the corner, so the
  // references must differ there, or the cases with 126 bins and with 1 bin could not be told
  // apart.
  EXPECT_NE( 0, blurred->ValueAt( step->GetOffsetFromIndex( 3, 3, 3 ) ) );
  EXPECT_NE( blurred->ValueAt( step->GetOffsetFromIndex( 7, 7, 6 ) ),
             blurredWithoutCorner->ValueAt( step->GetOffsetFromIndex( 7, 7, 6 ) ) );

  // The ramp survives because opposite offsets have equal weights and cancel. Radius 2.2 reaches
  // two voxels in x but one in y and z (spacing 1.2 and 1.5), so a margin of 2 suffices. For the
  // step, 127 / 1.01 is about 125.7, which gives 126 bins, each wider than 1, so 0 and 1 share the
  // first. Width 1 still separates them.
  const Case cases[] = {
    { "radius 0.5 keeps the input, padding included", gaussian( noise, 0.5 ), inputOf( noise ), 0, 0 },
    { "radius 1.0 keeps the input", gaussian( noise, 1.0 ), inputOf( noise ), 0, 0 },
    { "a constant stays constant", gaussian( constant, 3 ), []( long long, long long, long long ) { return 42.0; }, 0, 1e-6 },
    { "a ramp stays a ramp where the sphere fits", gaussian( ramp, 2.2 ), inputOf( ramp ), 2, 1e-5 },
    { "mask value 0 gives padding", gaussian( constant, 3, step->GetData().GetConstPtr() ),
      []( long long i, long long, long long ) { return ( i < 4 ) ? std::nan( "" ) : 42.0; }, 0, 1e-6 },
    { "Studholme with 128 bins keeps the halves apart", studholme( 127.0 / 1000 ), halves, 0, 0 },
    { "Studholme with bin width 1 (128 bins) keeps the halves apart", studholme( 1.0 ), halves, 0, 0 },
    { "Studholme with 126 bins merges the halves", studholme( 1.01 ), valuesOf( blurredWithoutCorner ), 0, 1e-6 },
    { "Studholme with 1 bin merges the halves", studholme( 1000 ), valuesOf( blurred ), 0, 1e-6 },
    { "Tervane with a tiny intensity kernel keeps the halves apart",
      [&]() { return FilterVolume::TervaneFilter( *step, stepData, nullptr, FilterSigma( 1e-5 ), FilterSigma( 2 ), 2.5 ); }, halves, 0, 0 },
  };

  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      const TypedArray::SmartPtr result = c.m_Filter();
      // A filter can return a null pointer, so this must stop the test before the result is
      // dereferenced.
      ASSERT_TRUE( result );
      EXPECT_EQ( plix::TYPE_FLOAT, result->GetType() );
      // The volumes of the table share one grid, so the dimensions and offsets of constant serve
      // them all.
      const UniformVolume::IndexType& dims = constant->GetDims();
      for ( long long k = c.m_Margin; k < dims[2] - c.m_Margin; ++k )
        for ( long long j = c.m_Margin; j < dims[1] - c.m_Margin; ++j )
          for ( long long i = c.m_Margin; i < dims[0] - c.m_Margin; ++i )
            {
              // The corner is left out for every case: halves gives 1 there, whereas the step
              // holds 127.
              if ( i == 8 && j == 7 && k == 6 )
                continue;
              const size_t n = constant->GetOffsetFromIndex( i, j, k );
              const double expected = c.m_Expected( i, j, k );
              if ( std::isnan( expected ) )
                EXPECT_TRUE( result->PaddingDataAt( n ) ) << i << " " << j << " " << k;
              else
                EXPECT_NEAR( expected, result->ValueAt( n, -1e30 ), c.m_Tolerance * std::max( 1.0, std::fabs( expected ) ) )
                    << i << " " << j << " " << k;
            }
    }
}

// Where the intensity weights carry no information, the weighted filters must fall back to the
// plain Gaussian result, with the same padding and under the same mask.
TEST( FilterVolumeTest, DegenerateIntensityWeightsGiveTheGaussianFilter )
{
  const UniformVolume::SmartPtr volume = FilterNoise( 2, 8 );
  const UniformVolume::SmartPtr mask = FilterNoise( 3 );
  // Values spread evenly over 0 to 100 and cut at 20 leave about a fifth of the mask at 0.
  mask->GetData()->Binarize( 20 );
  const std::vector<double> gaussian
      = FilterValues( *FilterVolume::GaussianFilter( *volume, FilterSigma( 1.5 ), 2.7, mask->GetData().GetConstPtr() ) );
  // Makes sure the reference contains padding, so that the comparisons below test where it falls
  // as well as the values.
  EXPECT_NE( gaussian.end(), std::find_if( gaussian.begin(), gaussian.end(), []( const double v ) { return std::isnan( v ); } ) );

  // A constant subject puts every neighbour into the centre's bin.
  const TypedArray::SmartPtr constant = TypedArray::Create( plix::TYPE_SHORT, volume->GetNumberOfPixels() );
  constant->Fill( 7 );
  ExpectValuesNear( gaussian,
                    FilterValues( *FilterVolume::TervaneFilter( *volume, *constant, mask->GetData().GetConstPtr(), FilterSigma( 0.01 ),
                                                                FilterSigma( 1.5 ), 2.7 ) ),
                    FilterFloatTolerance );

  // No subject leaves every neighbour its spatial weight; the average has a value wherever the volume has one.
  const UniformVolume::SmartPtr average = FilterNoise( 4 );
  // The second image lacks about 30 percent of its voxels, which must not show in the result as
  // long as there is no subject.
  const FilterVolume::ArrayListType images = { FilterNoise( 5 )->GetData(), FilterNoise( 6, 30 )->GetData() };
  ExpectValuesNear( gaussian,
                    FilterValues( *FilterVolume::StudholmeFilter( *volume, FilterVolume::ArrayListType(), *average->GetData(),
                                                                  mask->GetData().GetConstPtr(), images, 5.0, FilterSigma( 1.5 ), 2.7 ) ),
                    FilterFloatTolerance );

  // One complete subject: both forms weigh by the same conditional probabilities.
  const TypedArray::SmartPtr subject = FilterNoise( 7 )->GetData();
  const std::vector<double> single = FilterValues(
      *FilterVolume::StudholmeFilter( *volume, *subject, *average->GetData(), nullptr, images, 20.0, FilterSigma( 1.5 ), 2.7 ) );
  EXPECT_NE( single, FilterValues( *FilterVolume::GaussianFilter( *volume, FilterSigma( 1.5 ), 2.7 ) ) );
  ExpectValuesNear( single,
                    FilterValues( *FilterVolume::StudholmeFilter( *volume, FilterVolume::ArrayListType{ subject }, *average->GetData(),
                                                                  nullptr, images, 20.0, FilterSigma( 1.5 ), 2.7 ) ),
                    FilterFloatTolerance );
}

// The volume holds 9 * 8 * 7 = 504 values, so the array of 10 is too short as mask, subject or
// image. Each call that must throw has a single bad argument, so one check cannot stand in for
// another.
TEST( FilterVolumeTest, RejectsBadArguments )
{
  const UniformVolume::SmartPtr volume = FilterNoise( 8 );
  const TypedArray& data = *volume->GetData();
  const TypedArray::SmartPtr shortArray = TypedArray::Create( plix::TYPE_FLOAT, 10 );
  shortArray->Fill( 1 );
  const FilterVolume::ArrayListType none, shortList = { shortArray };

  EXPECT_THROW( FilterVolume::GaussianFilter( *volume, FilterSigma( 1 ), -1 ), plix::Exception );
  EXPECT_THROW( FilterVolume::GaussianFilter( *volume, FilterSigma( 1 ), 2, shortArray.GetConstPtr() ), plix::Exception );
  EXPECT_THROW( FilterVolume::TervaneFilter( *volume, *shortArray, nullptr, FilterSigma( 0.1 ), FilterSigma( 1 ), 2 ), plix::Exception );
  EXPECT_THROW( FilterVolume::StudholmeFilter( *volume, data, data, nullptr, none, 0, FilterSigma( 1 ), 2 ), plix::Exception );
  EXPECT_THROW( FilterVolume::StudholmeFilter( *volume, data, data, nullptr, shortList, 1, FilterSigma( 1 ), 2 ), plix::Exception );
  EXPECT_THROW( FilterVolume::StudholmeFilter( *volume, shortList, data, nullptr, none, 1, FilterSigma( 1 ), 2 ), plix::Exception );

  // A grid that was given no data yields a null pointer instead of an exception. This holds even
  // though the array passed along has 504 values and the grid only 27 voxels.
  const UniformVolume empty( Dims( 3, 3, 3 ), 1, 1, 1 );
  EXPECT_FALSE( FilterVolume::GaussianFilter( empty, FilterSigma( 1 ), 2 ) );
  EXPECT_FALSE( FilterVolume::TervaneFilter( empty, data, nullptr, FilterSigma( 0.1 ), FilterSigma( 1 ), 2 ) );
  EXPECT_FALSE( FilterVolume::StudholmeFilter( empty, data, data, nullptr, none, 1, FilterSigma( 1 ), 2 ) );
  EXPECT_FALSE( FilterVolume::StudholmeFilter( empty, none, data, nullptr, none, 1, FilterSigma( 1 ), 2 ) );
}
