/*
 * Tests Gaussian kernels on their own and then the volume filters built on them. Kernels are
 * checked for sample values, length and refused arguments; the filters for world-unit widths,
 * single-axis smoothing, constant input and the spread of an impulse. A width given in world units
 * is divided by the axis spacing to get the kernel width in samples, and the expected values
 * follow that path. The Laplace filter is checked on a constant volume, and volumes without data
 * must yield null.
 */
#include <base/filter/DataGridFilter.h>
#include <base/filter/GaussianKernel.h>
#include <base/filter/UniformVolumeGaussianFilter.h>
#include <base/filter/UniformVolumeLaplaceFilter.h>

#include <base/numerics/Units.h>

#include <system/Exception.h>

#include <tests/base/image/ImageTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using plix::DataGridFilter;
using plix::TypedArray;
using plix::UniformVolume;
using plix::UniformVolumeGaussianFilter;
using plix::UniformVolumeLaplaceFilter;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::V;
using Sigma = plix::Units::GaussianSigma;
using GaussKernel = plix::GaussianKernel<double>;

// The error bound handed to the kernels: for narrow kernels, sampling stops once the density falls
// below it. At sigma 1 the density is 0.054 at distance 2 and 0.0044 at distance 3, which leaves
// three samples.
constexpr double MaxError = 0.01;

UniformVolume::SmartPtr
MakeGaussianInput( const UniformVolume::IndexType& dims, const plix::FixedVector<3, double>& deltas,
                   const std::function<double( long long, long long, long long )>& f, const plix::ScalarDataType type = plix::TYPE_DOUBLE )
{
  return MakeFilledVolume( dims, deltas, V( 0, 0, 0 ), type, f );
}

/// The spread of a filtered impulse along x: the second moment about the impulse's position.
double
VarianceAlongX( const TypedArray& data, const long long center )
{
  // The offset n doubles as the x index, which holds only for data with a single voxel in y and z.
  // Dividing by the mass makes the result independent of the kernel's normalisation: weights 1, 2,
  // 1 around the centre give 2 / 4 = 0.5.
  double mass = 0, moment = 0;
  for ( size_t n = 0; n < data.GetDataSize(); ++n )
    {
      // The conversion comes before the subtraction so that offsets left of the centre become
      // negative instead of wrapping around in an unsigned type.
      const double d = static_cast<double>( n ) - center;
      mass += data.ValueAt( n );
      moment += d * d * data.ValueAt( n );
    }
  return moment / mass;
}

// A half kernel holds the centre weight and one side, as plain density values whose full sum is
// not 1; normalisation is left to the filtering.
TEST( GaussianKernel, HalfKernelsAreSamplesOfTheDensityCutAtTheErrorBound )
{
  const std::vector<double> unit = GaussKernel::GetHalfKernel( Sigma( 1 ), MaxError );
  ASSERT_EQ( 3u, unit.size() );
  EXPECT_NEAR( 0.398942, unit[0], 5e-7 );
  EXPECT_NEAR( 0.241971, unit[1], 5e-7 );
  EXPECT_NEAR( 0.053991, unit[2], 5e-7 );

  // At sigma 2 the density is 0.027 at distance 4 and 0.0088 at distance 5, so the samples 0 to 4
  // remain.
  EXPECT_EQ( 5u, GaussKernel::GetHalfKernel( Sigma( 2 ), MaxError ).size() );
  EXPECT_EQ( 11u, GaussKernel::GetHalfKernel( Sigma( 5 ), MaxError ).size() );
  EXPECT_EQ( 0.0, GaussKernel::GetRadius( Sigma( 3 ), MaxError, MaxError ) );

  // A width of 0 does not smooth; the cap on the length holds.
  EXPECT_EQ( std::vector<double>( 1, 1.0 ), GaussKernel::GetHalfKernel( Sigma( 0 ), MaxError ) );
  // Without the cap this kernel has 11 samples, as checked above.
  EXPECT_EQ( 4u, GaussKernel::GetHalfKernel( Sigma( 5 ), MaxError, 4 ).size() );
}

TEST( GaussianKernel, WideKernelsReachAboutThreeSigmas )
{
  // The weight bound alone would leave a single tap at sigma 40 and above; the kernel reaches on instead.
  for ( const double sigma : { 6.0, 20.0, 39.0, 40.0, 50.0, 400.0 } )
    {
      const std::vector<double> kernel = GaussKernel::GetHalfKernel( Sigma( sigma ), MaxError );
      // At sigma 6 the bound alone would stop after 12 samples, yet 18 or 19 are required here.
      // Sigma 5, which the test above pins at 11, still follows the bound, so the switch lies
      // between the two.
      EXPECT_GE( kernel.size(), static_cast<size_t>( 3 * sigma ) ) << sigma;
      EXPECT_LE( kernel.size(), static_cast<size_t>( 3.1 * sigma ) + 1 ) << sigma;
    }
}

TEST( GaussianKernel, InvalidWidthsAndBoundsAreRefused )
{
  EXPECT_THROW( GaussKernel::GetHalfKernel( Sigma( -1 ), MaxError ), plix::Exception );
  // NaN needs its own case because it compares false with any number, so a plain test for a
  // negative width would let it through.
  EXPECT_THROW( GaussKernel::GetHalfKernel( Sigma( std::nan( "" ) ), MaxError ), plix::Exception );
  // The density is positive at any finite distance, so a bound of 0 would give no point at which
  // to cut the kernel.
  EXPECT_THROW( GaussKernel::GetHalfKernel( Sigma( 1 ), 0 ), plix::Exception );
  EXPECT_THROW( GaussKernel::GetHalfKernel( Sigma( 1 ), -0.01 ), plix::Exception );

  const UniformVolume::SmartPtr volume
      = MakeGaussianInput( Dims( 3, 3, 3 ), V( 1, 1, 1 ), []( long long, long long, long long ) { return 1.0; } );
  // The same refusal has to reach callers through the filter's 3D and 1D methods, not only through
  // the kernel.
  EXPECT_THROW( UniformVolumeGaussianFilter( volume ).GetFiltered3D( Sigma( -0.5 ), MaxError ), plix::Exception );
  EXPECT_THROW( UniformVolumeGaussianFilter( volume ).GetFiltered1D( 1, Sigma( -2 ), MaxError ), plix::Exception );
}

TEST( UniformVolumeGaussianFilter, SigmaIsInWorldUnits )
{
  // Spacing 2 mm and sigma 2 mm: one sample; the impulse spreads into the normalised kernel.
  const UniformVolume::SmartPtr impulse
      = MakeGaussianInput( Dims( 9, 1, 1 ), V( 2, 1, 1 ), []( long long i, long long, long long ) { return ( i == 4 ) ? 1.0 : 0.0; } );
  // The sum counts the centre once and the two side weights twice, about 0.9909, so the expected
  // centre is about 0.4026. A sigma taken as 2 samples would give five-sample halves and reach the
  // ends, where 0 is expected.
  const double sum = 0.398942 + 2 * ( 0.241971 + 0.053991 );
  const double expected[9] = { 0, 0, 0.053991 / sum, 0.241971 / sum, 0.398942 / sum, 0.241971 / sum, 0.053991 / sum, 0, 0 };
  // With one voxel in y and z, smoothing along those axes changes nothing, so the 3D and the
  // x-only result must agree.
  for ( const TypedArray::SmartPtr& smoothed : { UniformVolumeGaussianFilter( impulse ).GetFiltered3D( Sigma( 2 ), MaxError ),
                                                 UniformVolumeGaussianFilter( impulse ).GetFiltered1D( 0, Sigma( 2 ), MaxError ) } )
    for ( int n = 0; n < 9; ++n )
      EXPECT_NEAR( expected[n], smoothed->ValueAt( n ), 2e-6 ) << n;
}

TEST( UniformVolumeGaussianFilter, OneDirectionSmoothsAlongThatAxisOnly )
{
  const UniformVolume::SmartPtr volume = MakeGaussianInput(
      Dims( 6, 5, 4 ), V( 1, 1.5, 2 ), []( long long i, long long j, long long k ) { return ( i * 7 + j * 13 + k * 5 ) % 11; } );
  const UniformVolumeGaussianFilter filter( volume );
  // A kernel with the single weight 1 leaves its axis unchanged.
  const std::vector<double> one( 1, 1.0 );
  // One world-unit sigma gives a different width in samples per axis: 1.2, 0.8 and 0.6 at spacings
  // 1, 1.5 and 2.
  const std::vector<std::vector<double>> kernels
      = { GaussKernel::GetHalfKernel( Sigma( 1.2 ), MaxError ), GaussKernel::GetHalfKernel( Sigma( 1.2 / 1.5 ), MaxError ),
          GaussKernel::GetHalfKernel( Sigma( 1.2 / 2 ), MaxError ) };
  // Directions other than 1 and 2 are treated as x, which the last two entries confirm for 5 and
  // -1.
  const int directions[] = { 0, 1, 2, 5, -1 };
  for ( const int direction : directions )
    {
      const int axis = ( direction == 1 || direction == 2 ) ? direction : 0;
      const TypedArray::SmartPtr expected
          = filter.GetDataKernelFiltered( axis == 0 ? kernels[0] : one, axis == 1 ? kernels[1] : one, axis == 2 ? kernels[2] : one, true );
      const TypedArray::SmartPtr actual = filter.GetFiltered1D( direction, Sigma( 1.2 ), MaxError );
      // The comparison is bit for bit, so the 1D method must do the same arithmetic as the general
      // kernel filter, not just come close. The check after it rules out that both merely return
      // the input.
      EXPECT_EQ( 0, memcmp( expected->GetDataPtr(), actual->GetDataPtr(), actual->GetDataSizeBytes() ) ) << direction;
      EXPECT_NE( 0, memcmp( volume->GetData()->GetDataPtr(), actual->GetDataPtr(), actual->GetDataSizeBytes() ) ) << direction;
    }
}

TEST( UniformVolumeGaussianFilter, ConstantVolumeStaysConstantUnderEveryFilter )
{
  const UniformVolume::SmartPtr volume = MakeGaussianInput(
      Dims( 7, 5, 4 ), V( 1, 1.5, 2 ), []( long long, long long, long long ) { return 5.0; }, plix::TYPE_FLOAT );
  const UniformVolumeGaussianFilter filter( volume );

  // An average returns the constant at the border only if the weights that fall inside the volume
  // are rescaled to sum to 1. Sigma 60 puts this to the test: its kernel is far longer than any
  // side of the volume.
  const std::vector<std::pair<std::string, TypedArray::SmartPtr>> constant = {
    { "Gaussian sigma 1", filter.GetFiltered3D( Sigma( 1 ), MaxError ) },
    { "Gaussian sigma 3", filter.GetFiltered3D( Sigma( 3 ), MaxError ) },
    { "Gaussian sigma 60", filter.GetFiltered3D( Sigma( 60 ), MaxError ) },
    { "Gaussian along y", filter.GetFiltered1D( 1, Sigma( 2 ), MaxError ) },
    { "Gaussian along z", filter.GetFiltered1D( 2, Sigma( 2 ), MaxError ) },
    { "median", filter.GetDataMedianFiltered( 2 ) },
    { "mean", filter.RegionMeanFilter( 1, 2, 3 ) },
    { "fast mean", filter.FastRegionMeanFilter( 3, 2, 1 ) },
  };
  // These results measure variation or edges, so constant input must give 0, at the border as
  // well; a neighbour outside the volume counted as 0 would show up here.
  const std::vector<std::pair<std::string, TypedArray::SmartPtr>> zero = {
    { "variance", filter.RegionVarianceFilter( 1, 1, 1 ) },
    { "standard deviation", filter.RegionStandardDeviationFilter( 2, 1, 0 ) },
    { "smoothness", filter.RegionSmoothnessFilter( 1, 1, 1 ) },
    { "third moment", filter.RegionThirdMomentFilter( 1, 0, 1 ) },
    { "fast variance", filter.FastRegionVarianceFilter( 2, 2, 2 ) },
    { "edges", filter.GetDataSobelFiltered() },
  };
  for ( size_t n = 0; n < volume->GetNumberOfPixels(); ++n )
    {
      for ( const auto& result : constant )
        ASSERT_NEAR( 5.0, result.second->ValueAt( n, -1 ), 1e-6 ) << result.first << ", voxel " << n;
      for ( const auto& result : zero )
        ASSERT_NEAR( 0.0, result.second->ValueAt( n, -1 ), 1e-6 ) << result.first << ", voxel " << n;
    }
}

/// Sigma 40 samples and more once smoothed nothing at all: each weight of such a kernel lies below the bound.
TEST( UniformVolumeGaussianFilter, WideGaussianOnAnImpulseGivesTheExpectedVariance )
{
  // The centre leaves 400 samples on either side, while the widest kernel, at sigma 50, reaches
  // about 155. The impulse response therefore fits whole and the border does not distort the
  // variance.
  const long long length = 801, center = 400;
  const UniformVolume::SmartPtr impulse = MakeGaussianInput(
      Dims( length, 1, 1 ), V( 0.5, 1, 1 ), [&]( long long i, long long, long long ) { return ( i == center ) ? 1.0 : 0.0; } );
  // The widths lie on both sides of 40, where even the centre weight, 0.3989 / 40 = 0.00997, drops
  // below the bound of 0.01.
  for ( const double sigma : { 20.0, 39.0, 40.0, 50.0 } )
    {
      // World units: half a millimetre per sample.
      const TypedArray::SmartPtr smoothed = UniformVolumeGaussianFilter( impulse ).GetFiltered3D( Sigma( sigma / 2 ), MaxError );
      // Cut at about three sigmas, the kernel keeps 97.6 % of the variance.
      EXPECT_NEAR( sigma * sigma, VarianceAlongX( *smoothed, center ), 0.03 * sigma * sigma ) << sigma;
      // This tighter check pins the cut itself. At sigma 50 it expects 2440 within 12.5, so an
      // uncut Gaussian with variance 2500 would pass the check above but fail here.
      EXPECT_NEAR( 0.976 * sigma * sigma, VarianceAlongX( *smoothed, center ), 0.005 * sigma * sigma ) << sigma;
    }
}

TEST( UniformVolumeLaplaceFilter, ConstantVolumeGivesOneAtTheCornersOnly )
{
  const UniformVolume::SmartPtr volume = MakeGaussianInput(
      Dims( 4, 5, 3 ), V( 1, 2, 3 ), []( long long, long long, long long ) { return 1.0; }, plix::TYPE_FLOAT );
  const TypedArray::SmartPtr filtered = UniformVolumeLaplaceFilter( volume ).Get();
  ASSERT_EQ( plix::TYPE_FLOAT, filtered->GetType() );
  for ( long long k = 0; k < 3; ++k )
    for ( long long j = 0; j < 5; ++j )
      for ( long long i = 0; i < 4; ++i )
        {
          // Each pass leaves 1 at the two ends of its axis and 0 between them.
          const bool corner = ( i == 0 || i == 3 ) && ( j == 0 || j == 4 ) && ( k == 0 || k == 2 );
          // A voxel must lie at an end of all three axes to keep its 1. At (0, 0, 1) the x and y
          // passes leave 1 and the z pass clears it. The spacing of 1, 2 and 3 has no effect on
          // these values.
          EXPECT_EQ( corner ? 1.0 : 0.0, filtered->ValueAt( volume->GetOffsetFromIndex( i, j, k ) ) ) << i << "," << j << "," << k;
        }
}

// Absent data is reported by a null result here, not by an exception, so callers have to test the
// pointer. The width passed is valid, which keeps this case apart from the refused widths.
TEST( UniformVolumeGaussianFilter, VolumeWithoutDataGivesNull )
{
  const UniformVolume::SmartPtr empty( new UniformVolume( Dims( 3, 3, 3 ), 1, 1, 1 ) );
  EXPECT_FALSE( UniformVolumeGaussianFilter( empty ).GetFiltered3D( Sigma( 1 ), MaxError ) );
  EXPECT_FALSE( UniformVolumeGaussianFilter( empty ).GetFiltered1D( 2, Sigma( 1 ), MaxError ) );
  EXPECT_FALSE( UniformVolumeLaplaceFilter( empty ).Get() );
}

} // namespace
