/*
 * Checks interpolation in 3D grids, from single kernel weights up to lookups at physical
 * locations. Many tests build a small double volume with MakeInterpolatorInput and run the rows of
 * AllInterpolators over it, creating each interpolator through its factory and using it through
 * the base class. Expected values come from closed forms or from ReferenceInterpolation, a slow
 * sum over the whole grid that shares the weight functions with the interpolators but does its own
 * lookup. Fill functions mark missing voxels with NaN, and the return value of GetDataAt tells
 * whether a value was found. Random draws use fixed seeds, so a failure can be repeated.
 */
#include <base/filter/Interpolators.h>
#include <base/filter/UniformVolumeInterpolator.h>
#include <base/filter/UniformVolumeInterpolatorPartialVolume.h>

#include <system/ExitException.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{

using plix::UniformVolume;
using plix::UniformVolumeInterpolatorBase;
using plix::Testing::Dims;
using plix::Testing::V;
namespace Interpolators = plix::Interpolators;

/// KernelEntry results are sums of a few products: they agree with a closed form to rounding.
constexpr double RoundingTolerance = 1e-12;

/// A double volume with value f(i, j, k), given spacing and offset; where f returns NaN the voxel is padding.
UniformVolume
MakeInterpolatorInput( const UniformVolume::IndexType& dims, const UniformVolume::CoordinateVectorType& deltas,
                       const UniformVolume::CoordinateVectorType& offset, const std::function<double( long long, long long, long long )>& f,
                       const plix::DataClass dataClass = plix::DATACLASS_GREY )
{
  const UniformVolume::SmartPtr volume = plix::Testing::MakeFilledVolume( dims, deltas, offset, plix::TYPE_DOUBLE, f, -999 );
  // The class matters because interpolators that don't suit label data print a warning on it. Grey
  // is the default, so only the test that asks for labels expects that output.
  volume->GetData()->SetDataClass( dataClass );
  return *volume;
}

// One row of the interpolator table. It turns the compile-time properties of a kernel into
// run-time values, so that one loop can cover template instances and the partial volume class
// alike.
struct KernelUnderTest
{
  const char* m_Name;
  // Returns a new object that the caller owns; the tests put it into a unique_ptr at once.
  std::function<UniformVolumeInterpolatorBase*( const UniformVolume& )> m_Create;
  /// Weight of a sample at an offset for a fraction; null for partial volume, which has no kernel.
  std::function<double( int, double )> m_Weight;
  // Samples at offsets from 1 - radius to radius around the cell take part, so radius 2 means
  // offsets -1, 0, 1 and 2.
  int m_Radius;
  // False means that a warning is expected when the interpolator is used on label data.
  bool m_SuitsLabels;
};

// Builds a table row from a kernel type. The kernel must offer a static GetWeight( int, double )
// and the constants Radius and SuitsLabelData; a kernel without one of them does not compile here.
template <class TKernel>
KernelUnderTest
KernelEntry( const char* name )
{
  return { name, []( const UniformVolume& v ) { return new plix::UniformVolumeInterpolator<TKernel>( v ); }, &TKernel::GetWeight,
           TKernel::Radius, TKernel::SuitsLabelData };
}

// A new interpolator added here is picked up by the looping tests. Its weight must be null if it
// has no kernel: the brute force comparison then skips it, and the border test expects a failed
// lookup to set the value to 0 instead of leaving it alone.
std::vector<KernelUnderTest>
AllInterpolators()
{
  return { KernelEntry<Interpolators::NearestNeighbor>( "NearestNeighbor" ),
           KernelEntry<Interpolators::Linear>( "Linear" ),
           KernelEntry<Interpolators::Cubic>( "Cubic" ),
           KernelEntry<Interpolators::CosineSinc<5>>( "CosineSinc5" ),
           { "PartialVolume", []( const UniformVolume& v ) { return new plix::UniformVolumeInterpolatorPartialVolume( v ); }, nullptr, 1,
             true } };
}

// A weight depends on the distance between the fraction and the sample's offset. For Linear at
// fraction 0.25, offset 0 is 0.25 away and weighs 0.75, while offset 1 is 0.75 away and weighs
// 0.25. For CosineSinc5 at offset 5 and fraction 0.5 the distance is 4.5: sin(4.5 pi) is 1, so the
// sinc is 1 / (4.5 pi), which is sincHalf / 9. For CosineSinc2 at distance 1.5 the sine is -1,
// hence the division by -3.
TEST( InterpolationKernels, GiveTheirWeightsAtKnownFractions )
{
  const double sincHalf = 2 / std::numbers::pi; // sin(pi / 2) / (pi / 2)
  const struct
  {
    const char* m_Kernel;
    std::function<double( int, double )> m_Weight;
    int m_Offset;
    double m_Fraction;
    double m_Expected;
  } cases[] = {
    { "Linear", &Interpolators::Linear::GetWeight, 0, 0.25, 0.75 },
    { "Linear", &Interpolators::Linear::GetWeight, 1, 0.25, 0.25 },
    { "Linear", &Interpolators::Linear::GetWeight, 2, 0.25, 0 },
    { "Linear", &Interpolators::Linear::GetWeight, -1, 0.25, 0 },
    { "NearestNeighbor", &Interpolators::NearestNeighbor::GetWeight, 0, 0.5, 1 },
    { "NearestNeighbor", &Interpolators::NearestNeighbor::GetWeight, 1, 0.5, 0 },
    { "NearestNeighbor", &Interpolators::NearestNeighbor::GetWeight, 0, 0.5000001, 0 },
    { "NearestNeighbor", &Interpolators::NearestNeighbor::GetWeight, 1, 0.5000001, 1 },
    { "NearestNeighbor", &Interpolators::NearestNeighbor::GetWeight, 2, 0.9, 0 },
    // Cubic convolution with a = -0.5 at the cell midpoint: (-1, 9, 9, -1) / 16.
    { "Cubic", &Interpolators::Cubic::GetWeight, -1, 0.5, -1.0 / 16 },
    { "Cubic", &Interpolators::Cubic::GetWeight, 0, 0.5, 9.0 / 16 },
    { "Cubic", &Interpolators::Cubic::GetWeight, 1, 0.5, 9.0 / 16 },
    { "Cubic", &Interpolators::Cubic::GetWeight, 2, 0.5, -1.0 / 16 },
    { "Cubic", &Interpolators::Cubic::GetWeight, 0, 0, 1 },
    { "Cubic", &Interpolators::Cubic::GetWeight, 1, 0, 0 },
    { "CosineSinc5", &Interpolators::CosineSinc<5>::GetWeight, 0, 0, 1 },
    { "CosineSinc5", &Interpolators::CosineSinc<5>::GetWeight, 3, 0, 0 },
    { "CosineSinc5", &Interpolators::CosineSinc<5>::GetWeight, -4, 0, 0 },
    { "CosineSinc5", &Interpolators::CosineSinc<5>::GetWeight, 0, 0.5, std::cos( std::numbers::pi / 20 ) * sincHalf },
    { "CosineSinc5", &Interpolators::CosineSinc<5>::GetWeight, 5, 0.5, std::cos( 4.5 * std::numbers::pi / 10 ) * sincHalf / 9 },
    // The window falls to zero at the radius: for radius 2, cos(pi d / 4).
    { "CosineSinc2", &Interpolators::CosineSinc<2>::GetWeight, 0, 0.5, std::cos( std::numbers::pi / 8 ) * sincHalf },
    { "CosineSinc2", &Interpolators::CosineSinc<2>::GetWeight, 2, 0.5, std::cos( 1.5 * std::numbers::pi / 4 ) * sincHalf / -3 },
  };
  for ( const auto& c : cases )
    {
      // A weight of 1 must be exact, so that a sample hit directly comes back unchanged. Zeros get
      // the tolerance like the other values, because the sine of a multiple of pi is not exactly 0
      // in double arithmetic.
      if ( c.m_Expected == 1 )
        EXPECT_EQ( 1.0, c.m_Weight( c.m_Offset, c.m_Fraction ) ) << c.m_Kernel << " offset " << c.m_Offset;
      else
        EXPECT_NEAR( c.m_Expected, c.m_Weight( c.m_Offset, c.m_Fraction ), RoundingTolerance )
            << c.m_Kernel << " offset " << c.m_Offset << " fraction " << c.m_Fraction;
    }
}

// Offsets -1 to 2 are the whole support of the cubic kernel. At fraction 0.5 the sum is (-1 + 9 +
// 9 - 1) / 16 = 1. CosineSinc has no such test, since windowed sinc weights do not add up to 1 in
// general; lookups divide by the total weight instead.
TEST( InterpolationKernels, CubicWeightsSumToOne )
{
  for ( const double f : { 0.0, 0.1, 0.37, 0.5, 0.99 } )
    {
      double sum = 0;
      for ( int offset = -1; offset <= 2; ++offset )
        sum += Interpolators::Cubic::GetWeight( offset, f );
      EXPECT_NEAR( 1.0, sum, RoundingTolerance ) << f;
    }
}

TEST( InterpolationKernels, CubicOffsetOutsideItsSupportEndsTheProgram )
{
  // The capture must start before the call, as the message is written before the exception
  // arrives. The program's exit reaches the test as an ExitException, which lets the exit code be
  // checked in the same process.
  plix::Testing::StreamCapture errors( std::cerr );
  try
    {
      Interpolators::Cubic::GetWeight( 3, 0.5 );
      FAIL() << "no exit";
    }
  catch ( const plix::ExitException& ex )
    {
      EXPECT_EQ( 1, ex.ExitCode() );
    }
  EXPECT_EQ( "weight=3 shouldn't happen!\n", errors.GetText() );
}

/// The interpolated value the way the method describes it: every grid point whose position relative to the
/// cell lies within the kernel's support and whose value is finite, weighted and normalised.
bool
ReferenceInterpolation( const UniformVolume& volume, const std::function<double( int, double )>& weight, const int radius,
                        const UniformVolume::CoordinateVectorType& location, double& value )
{
  long long cell[3];
  double fraction[3];
  for ( int axis = 0; axis < 3; ++axis )
    {
      // Converts a physical location to grid units. With offset -3 and spacing 1.5, location 0.75
      // gives 2.5, which is cell 2 and fraction 0.5. Rounding down, not towards zero, keeps a
      // location just before the grid in cell -1, where it is refused.
      const double scaled = ( location[axis] - volume.m_Offset[axis] ) / volume.m_Delta[axis];
      cell[axis] = static_cast<long long>( std::floor( scaled ) );
      // A cell needs an upper neighbour, so with 9 points the valid cells are 0 to 7. A location
      // exactly on the last plane is refused here although the interpolators accept it; random
      // locations practically never hit that plane, but don't use this reference for locations
      // chosen on it.
      if ( cell[axis] < 0 || cell[axis] >= volume.m_Dims[axis] - 1 )
        return false;
      fraction[axis] = scaled - cell[axis];
    }

  double sum = 0, total = 0;
  // Visits the whole grid instead of the neighbourhood alone, so that no index arithmetic at the
  // border is needed. Voxels beyond the support simply get weight 0.
  for ( long long k = 0; k < volume.m_Dims[2]; ++k )
    for ( long long j = 0; j < volume.m_Dims[1]; ++j )
      for ( long long i = 0; i < volume.m_Dims[0]; ++i )
        {
          const long long index[3] = { i, j, k };
          double w = 1;
          for ( int axis = 0; axis < 3; ++axis )
            {
              const long long offset = index[axis] - cell[axis];
              // The range check has to come before the call: Cubic ends the program when asked for
              // an offset outside its support.
              w *= ( offset > -radius && offset <= radius ) ? weight( static_cast<int>( offset ), fraction[axis] ) : 0;
            }
          double sample;
          // The order of the conditions matters: sample is read only after GetDataAt has reported
          // success. A missing voxel adds to neither sum, so its weight is shared among the others
          // by the division below.
          if ( w != 0 && volume.GetDataAt( sample, i, j, k ) && std::isfinite( sample ) )
            {
              sum += w * sample;
              total += w;
            }
        }
  // No usable voxel carried weight. Returning here avoids 0 / 0 and leaves the caller's value
  // untouched.
  if ( total == 0 )
    return false;
  value = sum / total;
  return true;
}

TEST( UniformVolumeInterpolator, KernelLookupsAgreeWithBruteForceReference )
{
  std::mt19937 random( 20240611 );
  std::uniform_real_distribution<double> uniform( -10, 10 );
  // About one voxel in eleven is missing, spread over the grid by the modulus, so that wide
  // kernels nearly always meet gaps while most locations still have data around them.
  const UniformVolume volume
      = MakeInterpolatorInput( Dims( 9, 7, 6 ), V( 1.5, 0.75, 2 ), V( -3, 4, 1 ), [&]( long long i, long long j, long long k ) {
          return ( ( i + 3 * j + 7 * k ) % 11 == 4 ) ? std::numeric_limits<double>::quiet_NaN() : uniform( random );
        } );
  // Offset 4 is voxel (4, 0, 0), where 4 % 11 == 4 makes the fill function return NaN. A change to
  // that pattern needs a matching offset here.
  ASSERT_TRUE( volume.GetData()->IsPaddingAt( 4 ) ) << "the fixture must hold missing voxels";

  // The ranges reach 0.5 beyond the grid on both sides, so that refused locations are tested as
  // well. On x the planes run from -3 to 9 and the draws from -3.5 to 9.5.
  std::uniform_real_distribution<double> x( -3.5, -3 + 1.5 * 8 + 0.5 ), y( 3.5, 4 + 0.75 * 6 + 0.5 ), z( 0.5, 1 + 2 * 5 + 0.5 );
  for ( const KernelUnderTest& kernel : AllInterpolators() )
    {
      // Partial volume picks a winning value and has no weighted mean to compare with; it has
      // tests of its own below.
      if ( !kernel.m_Weight )
        continue;
      const std::unique_ptr<UniformVolumeInterpolatorBase> interpolator( kernel.m_Create( volume ) );
      int interpolated = 0;
      for ( int n = 0; n < 400; ++n )
        {
          const UniformVolume::CoordinateVectorType location = V( x( random ), y( random ), z( random ) );
          // The odd start value shows up if a failed lookup writes to its output.
          double expected = 0, actual = -12345;
          const bool expectedFound = ReferenceInterpolation( volume, kernel.m_Weight, kernel.m_Radius, location, expected );
          ASSERT_EQ( expectedFound, interpolator->GetDataAt( location, actual ) ) << kernel.m_Name << " at " << location;
          if ( !expectedFound )
            {
              EXPECT_EQ( -12345, actual ) << kernel.m_Name << ": a failed lookup leaves the value alone";
              continue;
            }
          ++interpolated;
          // The allowed error grows with the result but never falls below the plain tolerance,
          // which matters for results near 0.
          EXPECT_NEAR( expected, actual, RoundingTolerance * ( 1 + std::abs( expected ) ) ) << kernel.m_Name << " at " << location;

          long long cell[3];
          double fraction[3];
          for ( int axis = 0; axis < 3; ++axis )
            {
              const double scaled = ( location[axis] - volume.m_Offset[axis] ) / volume.m_Delta[axis];
              // The cast truncates, which equals rounding down here: failed lookups have already
              // been skipped, so scaled is not negative.
              cell[axis] = static_cast<long long>( scaled );
              fraction[axis] = scaled - cell[axis];
            }
          // Compared without tolerance: looking up by location must give the same bits as passing
          // cell and fraction directly. The arithmetic above therefore has to match that of the
          // interpolator; an equivalent but reordered formula could differ in the last bit.
          EXPECT_EQ( actual, interpolator->GetDataDirect( cell, fraction ) ) << kernel.m_Name;
        }
      // Around 69 % of the drawn box lies inside the grid (12/13 on x, 4.5/5.5 on y, 10/11 on z),
      // about 275 of 400 draws. Nearest neighbour loses roughly another eleventh to missing
      // voxels, which still leaves a margin above 200.
      EXPECT_GT( interpolated, 200 ) << kernel.m_Name << ": too few locations inside the grid to mean anything";
    }
}

// Linear weights reproduce a function that is linear in each coordinate, so the ramp itself gives
// the expected value at any location. Unequal spacings and a non-zero offset expose a mix-up of
// axes or units.
TEST( UniformVolumeInterpolator, LinearReproducesLinearRampExactly )
{
  const auto ramp = []( const UniformVolume::CoordinateVectorType& p ) { return 2.5 + 0.5 * p[0] - 1.25 * p[1] + 3 * p[2]; };
  const UniformVolume::CoordinateVectorType deltas = V( 1.5, 0.5, 2 ), offset = V( 10, -5, 0.25 );
  const UniformVolume volume = MakeInterpolatorInput( Dims( 6, 5, 4 ), deltas, offset, [&]( long long i, long long j, long long k ) {
    return ramp( offset + V( i * deltas[0], j * deltas[1], k * deltas[2] ) );
  } );
  const plix::UniformVolumeInterpolator<Interpolators::Linear> interpolator( volume );

  std::mt19937 random( 7 );
  std::uniform_real_distribution<double> unit( 0, 1 );
  for ( int n = 0; n < 200; ++n )
    {
      // The factors 5, 4 and 3 are the dimensions less one, which keeps the locations between the
      // first and last planes.
      const UniformVolume::CoordinateVectorType location
          = offset + V( unit( random ) * 5 * deltas[0], unit( random ) * 4 * deltas[1], unit( random ) * 3 * deltas[2] );
      double value;
      ASSERT_TRUE( interpolator.GetDataAt( location, value ) ) << location;
      EXPECT_NEAR( ramp( location ), value, 1e-12 ) << location;
    }
}

// The corners hold 0 to 7 and each weighs 1/8 at the centre, so the result is 28 / 8 = 3.5.
TEST( UniformVolumeInterpolator, LinearAtCellCentreIsMeanOfCornerNumbers )
{
  const UniformVolume volume = MakeInterpolatorInput( Dims( 2, 2, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ),
                                                      []( long long i, long long j, long long k ) { return i + 2 * j + 4 * k; } );
  double value;
  ASSERT_TRUE( plix::UniformVolumeInterpolator<Interpolators::Linear>( volume ).GetDataAt( V( 0.5, 0.5, 0.5 ), value ) );
  EXPECT_DOUBLE_EQ( 3.5, value );
}

// The planes run from 1 to 7 on x and from 1 to 3 on y and z. Both end planes belong to the grid,
// and an overshoot of the order of rounding (1e-14) is accepted, whereas 1e-6 is not. Huge,
// infinite and NaN coordinates must be refused too; converting such a number to an integer cell is
// undefined in C++.
TEST( UniformVolumeInterpolator, OnlyLocationsFromTheFirstToTheLastGridPlaneAreInterpolated )
{
  const UniformVolume volume = MakeInterpolatorInput( Dims( 4, 3, 5 ), V( 2, 1, 0.5 ), V( 1, 1, 1 ), plix::Testing::IndexCode );
  const double inf = std::numeric_limits<double>::infinity();
  const struct
  {
    const char* m_Where;
    UniformVolume::CoordinateVectorType m_Location;
    bool m_Inside;
  } cases[] = {
    { "first grid point", V( 1, 1, 1 ), true },
    { "just before the last x plane", V( 1 + 6 - 1e-9, 2, 2 ), true },
    { "on the last x plane", V( 1 + 6, 2, 2 ), true },
    { "on the last z plane", V( 2, 2, 1 + 2 ), true },
    { "a rounding error beyond the last x plane", V( 1 + 6 + 1e-14, 2, 2 ), true },
    { "just beyond the last x plane", V( 1 + 6 + 1e-6, 2, 2 ), false },
    { "just before the first y plane", V( 2, 1 - 0.0001, 2 ), false },
    // Where a location computed onto the first plane of a coinciding grid can land.
    { "a rounding error before the first x and z planes", V( 1 - 1e-14, 2, 1 - 1e-14 ), true },
    { "far outside", V( 1e300, 2, 2 ), false },
    { "infinitely far", V( -inf, 2, 2 ), false },
    { "not a number", V( 2, std::numeric_limits<double>::quiet_NaN(), 2 ), false },
  };

  for ( const KernelUnderTest& kernel : AllInterpolators() )
    {
      const std::unique_ptr<UniformVolumeInterpolatorBase> interpolator( kernel.m_Create( volume ) );
      for ( const auto& c : cases )
        {
          double value = 77;
          EXPECT_EQ( c.m_Inside, interpolator->GetDataAt( c.m_Location, value ) ) << kernel.m_Name << ", " << c.m_Where;
          if ( !c.m_Inside )
            {
              // Failed lookups differ here: the kernel interpolators leave the 77 alone, while
              // partial volume sets the value to 0.
              EXPECT_EQ( kernel.m_Weight ? 77 : 0, value ) << kernel.m_Name << ", " << c.m_Where;
            }
        }
      double first;
      ASSERT_TRUE( interpolator->GetDataAt( V( 1, 1, 1 ), first ) );
      EXPECT_NEAR( 0, first, RoundingTolerance ) << kernel.m_Name << ": the first grid point has its own value";
      ASSERT_TRUE( interpolator->GetDataAt( V( 1 - 1e-14, 1 - 1e-14, 1 - 1e-14 ), first ) );
      EXPECT_NEAR( 0, first, RoundingTolerance ) << kernel.m_Name << ": a rounding error below the first grid point";
      // The last grid point lies in the last cell with fraction 1 on every axis: its own value.
      for ( const double beyond : { 0.0, 1e-14 } )
        {
          double last;
          ASSERT_TRUE( interpolator->GetDataAt( V( 1 + 6 + beyond, 1 + 2 + beyond, 1 + 2 + beyond ), last ) ) << kernel.m_Name;
          // The tolerance is scaled by the expected value, since rounding errors grow with the
          // size of the voxel's number.
          EXPECT_NEAR( plix::Testing::IndexCode( 3, 2, 4 ), last, RoundingTolerance * plix::Testing::IndexCode( 3, 2, 4 ) )
              << kernel.m_Name << ": the last grid point has its own value";
        }
    }
}

// Fractions 0.5, 0.5 and 0.50001 select voxel (0, 1, 2): a tie goes to the lower neighbour on x
// and y, and the slight excess on z moves on to the upper one.
TEST( UniformVolumeInterpolator, NearestNeighborAtMidpointTakesLowerNeighbour )
{
  const UniformVolume volume = MakeInterpolatorInput( Dims( 3, 3, 3 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::Testing::IndexCode );
  const plix::UniformVolumeInterpolator<Interpolators::NearestNeighbor> interpolator( volume );
  double value;
  ASSERT_TRUE( interpolator.GetDataAt( V( 0.5, 1.5, 1.50001 ), value ) );
  EXPECT_EQ( plix::Testing::IndexCode( 0, 1, 2 ), value );
}

// Near the border a wide kernel reaches past the grid; at x = 0.3, for example, offset -1 has no
// voxel. The result stays 5 only if the remaining weights are divided by their own sum.
TEST( UniformVolumeInterpolator, WideKernelsKeepConstantVolumeConstantUpToTheBorder )
{
  const UniformVolume volume
      = MakeInterpolatorInput( Dims( 5, 4, 6 ), V( 1, 2, 0.5 ), V( 0, 0, 0 ), []( long long, long long, long long ) { return 5.0; } );
  for ( const KernelUnderTest& kernel : AllInterpolators() )
    {
      const std::unique_ptr<UniformVolumeInterpolatorBase> interpolator( kernel.m_Create( volume ) );
      int found = 0;
      for ( double x = 0; x <= 4; x += 0.3 )
        for ( double y = 0; y <= 6; y += 0.7 )
          for ( double z = 0; z <= 2.5; z += 0.2 )
            {
              double value;
              if ( interpolator->GetDataAt( V( x, y, z ), value ) )
                {
                  ++found;
                  EXPECT_NEAR( 5, value, RoundingTolerance ) << kernel.m_Name << " at " << x << "," << y << "," << z;
                }
            }
      // The steps give 14 x 9 x 13 = 1638 locations, so the bound fails if a large part of them is
      // refused.
      EXPECT_GT( found, 500 ) << kernel.m_Name;
    }
}

TEST( UniformVolumeInterpolator, MissingCornersAreLeftOutAndRenormalised )
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto cornerValue = []( long long i, long long j, long long k ) { return 10.0 * ( 1 + i + 2 * j + 4 * k ); };
  const UniformVolume oneMissing
      = MakeInterpolatorInput( Dims( 2, 2, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ),
                               [&]( long long i, long long j, long long k ) { return ( i + j + k == 3 ) ? nan : cornerValue( i, j, k ); } );
  const UniformVolume allMissing
      = MakeInterpolatorInput( Dims( 2, 2, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ),
                               []( long long, long long, long long ) { return std::numeric_limits<double>::quiet_NaN(); } );

  const double f[3] = { 0.2, 0.7, 0.4 };
  double sum = 0, total = 0;
  // Stops before corner 7, which is (1, 1, 1), the missing one. Its weight would be 0.2 * 0.7 *
  // 0.4 = 0.056, so total ends at 0.944 and the mean below is taken over that.
  for ( int c = 0; c < 7; ++c )
    {
      const long long i = c & 1, j = ( c >> 1 ) & 1, k = c >> 2;
      const double w = ( i ? f[0] : 1 - f[0] ) * ( j ? f[1] : 1 - f[1] ) * ( k ? f[2] : 1 - f[2] );
      sum += w * cornerValue( i, j, k );
      total += w;
    }

  double value;
  const plix::UniformVolumeInterpolator<Interpolators::Linear> linear( oneMissing );
  ASSERT_TRUE( linear.GetDataAt( V( f[0], f[1], f[2] ), value ) );
  EXPECT_NEAR( sum / total, value, RoundingTolerance );

  const long long cell[3] = { 0, 0, 0 };
  for ( const KernelUnderTest& kernel : AllInterpolators() )
    {
      const std::unique_ptr<UniformVolumeInterpolatorBase> interpolator( kernel.m_Create( allMissing ) );
      EXPECT_FALSE( interpolator->GetDataAt( V( f[0], f[1], f[2] ), value ) ) << kernel.m_Name;
      // GetDataDirect has no way to report failure, so 0 stands for a cell without data. A caller
      // that must tell this from a real 0 needs GetDataAt.
      EXPECT_EQ( 0, interpolator->GetDataDirect( cell, f ) ) << kernel.m_Name;
    }
}

// Partial volume adds up the weights of corners with equal values and returns the value with the
// largest sum. In the tie, values 1 and 2 each collect four corners of 1/8, and 1 wins because
// corner 0 holds it.
TEST( UniformVolumeInterpolatorPartialVolume, LargestTotalWeightWinsAndTiesGoToFirstCorner )
{
  const double tieValues[8] = { 1, 1, 2, 2, 2, 2, 1, 1 };
  const UniformVolume ties = MakeInterpolatorInput( Dims( 2, 2, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ),
                                                    [&]( long long i, long long j, long long k ) { return tieValues[i + 2 * j + 4 * k]; } );
  double value;
  ASSERT_TRUE( plix::UniformVolumeInterpolatorPartialVolume( ties ).GetDataAt( V( 0.5, 0.5, 0.5 ), value ) );
  EXPECT_EQ( 1, value );

  // Three corners of value 3 near the lower corner outweigh the nearest single corner, value 7 at (1, 1, 1)...
  const double votes[8] = { 3, 3, 3, 4, 5, 6, 8, 7 };
  const UniformVolume voting = MakeInterpolatorInput( Dims( 2, 2, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ),
                                                      [&]( long long i, long long j, long long k ) { return votes[i + 2 * j + 4 * k]; } );
  const plix::UniformVolumeInterpolatorPartialVolume interpolator( voting );
  ASSERT_TRUE( interpolator.GetDataAt( V( 0.45, 0.45, 0.45 ), value ) );
  // Value 3 collects 0.55^3 + 2 * 0.45 * 0.55^2, about 0.439, against 0.45^3, about 0.091, for
  // value 7.
  EXPECT_EQ( 3, value );
  // ... but not when the location is close enough to it.
  ASSERT_TRUE( interpolator.GetDataAt( V( 0.9, 0.9, 0.9 ), value ) );
  // Corner (1, 1, 1) now weighs 0.9^3 = 0.729, and the three corners of value 3 only 0.019
  // together.
  EXPECT_EQ( 7, value );
}

TEST( UniformVolumeInterpolatorPartialVolume, NeverReturnsTheMissingMarker )
{
  const UniformVolume volume
      = MakeInterpolatorInput( Dims( 2, 2, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ), []( long long i, long long j, long long k ) {
          return ( i + j + k == 0 ) ? std::numeric_limits<double>::quiet_NaN() : 1.0 + i + j + k;
        } );
  const plix::UniformVolumeInterpolatorPartialVolume interpolator( volume );
  // At 0.1 the missing corner has the largest weight of all, 0.729. The answer must still come
  // from the others: the three corners of value 2 lead with 0.081 each.
  for ( const double f : { 0.1, 0.5, 0.9 } )
    {
      double value;
      ASSERT_TRUE( interpolator.GetDataAt( V( f, f, f ), value ) ) << f;
      EXPECT_TRUE( std::isfinite( value ) ) << f;
    }
}

TEST( UniformVolumeInterpolatorPartialVolume, GivesNoValueWhereOnlyCornersOfZeroWeightHoldData )
{
  // Plane x = 1 is padding; on that plane the corners with data (x = 2) have weight 0, as they have for every
  // kernel: no interpolator may make up a value there, nor at the missing corner (0, 0, 0) itself.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const UniformVolume volume
      = MakeInterpolatorInput( Dims( 3, 2, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ),
                               [&]( long long i, long long j, long long k ) { return ( i == 1 || i + j + k == 0 ) ? nan : 5.0; } );
  for ( const KernelUnderTest& kernel : AllInterpolators() )
    {
      const std::unique_ptr<UniformVolumeInterpolatorBase> interpolator( kernel.m_Create( volume ) );
      double value = -1;
      // Not vacuous: next to the plane the data are reached.
      ASSERT_TRUE( interpolator->GetDataAt( V( 1.9, 0.5, 0.5 ), value ) ) << kernel.m_Name;
      // Wider kernels are left out of the exact checks. A kernel built on a sine can give a tiny
      // weight instead of 0 at whole distances, and dividing by a total made of such weights may
      // still yield a value.
      if ( kernel.m_Radius == 1 )
        {
          EXPECT_FALSE( interpolator->GetDataAt( V( 1, 0.5, 0.5 ), value ) ) << kernel.m_Name;
          EXPECT_FALSE( interpolator->GetDataAt( V( 0, 0, 0 ), value ) ) << kernel.m_Name;
          // The same place as location (1, 0.5, 0.5), given as cell and fraction.
          const long long cell[3] = { 1, 0, 0 };
          const double fraction[3] = { 0, 0.5, 0.5 };
          EXPECT_EQ( 0, interpolator->GetDataDirect( cell, fraction ) ) << kernel.m_Name;
        }
    }
}

TEST( UniformVolumeInterpolator, WarnsOncePerUnsuitableInterpolatorOnLabelData )
{
  const UniformVolume labels
      = MakeInterpolatorInput( Dims( 3, 3, 3 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::Testing::IndexCode, plix::DATACLASS_LABEL );
  for ( const KernelUnderTest& kernel : AllInterpolators() )
    {
      // A fresh capture for each interpolator, opened before construction, so it holds the warning
      // whether the constructor or the lookup prints it. Comparing the whole text also catches a
      // second warning.
      plix::Testing::StreamCapture errors( std::cerr );
      const std::unique_ptr<UniformVolumeInterpolatorBase> interpolator( kernel.m_Create( labels ) );
      double value;
      // A grid point is used because there even an unsuitable kernel gives the voxel's own value,
      // apart from rounding.
      EXPECT_TRUE( interpolator->GetDataAt( V( 1, 1, 1 ), value ) ) << kernel.m_Name;
      EXPECT_NEAR( plix::Testing::IndexCode( 1, 1, 1 ), value, 1e-9 ) << kernel.m_Name;
      EXPECT_EQ( kernel.m_SuitsLabels ? "" : "WARNING: using an unsuitable interpolator on label data\n", errors.GetText() )
          << kernel.m_Name;
    }
}

TEST( UniformVolumeInterpolator, KeepsItsOwnCopyUntilSetVolume )
{
  auto volume = std::make_unique<UniformVolume>(
      MakeInterpolatorInput( Dims( 2, 2, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ), []( long long, long long, long long ) { return 4.0; } ) );
  plix::UniformVolumeInterpolator<Interpolators::Linear> interpolator( *volume );
  // Changes the source after construction; the lookup below must still see 4, not 9.
  volume->GetData()->Fill( 9 );
  double value;
  ASSERT_TRUE( interpolator.GetDataAt( V( 0.5, 0.5, 0.5 ), value ) );
  EXPECT_EQ( 4, value );

  interpolator.SetVolume( *volume );
  // The source is destroyed before the next lookup, so SetVolume must have taken over the new data
  // and not merely a reference to the caller's volume.
  volume.reset();
  ASSERT_TRUE( interpolator.GetDataAt( V( 0.5, 0.5, 0.5 ), value ) );
  EXPECT_EQ( 9, value );
}

// The volume has a grid but no data array. Creating an interpolator on it must work, and the
// lookup at a valid location returns false.
TEST( UniformVolumeInterpolator, VolumeWithoutDataHasNothingToInterpolate )
{
  const UniformVolume empty( Dims( 3, 3, 3 ), 1, 1, 1 );
  for ( const KernelUnderTest& kernel : AllInterpolators() )
    {
      double value;
      EXPECT_FALSE( std::unique_ptr<UniformVolumeInterpolatorBase>( kernel.m_Create( empty ) )->GetDataAt( V( 1, 1, 1 ), value ) )
          << kernel.m_Name;
    }
}

} // namespace
