/*
 * Checks the functional that estimates a displacement field u along the phase-encoding axis pe
 * from a forward and a reverse image. The objective has a data term, a smoothness term and a
 * folding term, and the tests isolate them by the choice of images and weights, comparing the
 * gradient with central differences of the value. Others check the interpolation weights, the
 * centre-of-mass start, the direction convention of the outputs and the refused inputs. The last
 * one runs the whole optimisation on a slab with a known distortion. Arrays of u count from 1,
 * pixel offsets from 0, so offset o belongs to element o + 1.
 */
#include <registration/unwarp/EchoPlanarUnwarpFunctional.h>
#include <registration/unwarp/UnwarpInterpolationWeights.h>

#include <base/filter/InterpolatorCosineSinc.h>

#include <system/Exception.h>
#include <system/ExitException.h>

#include <tests/base/filter/ScipyOracle.h>
#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>

namespace
{

// Gives the value of a test volume at pixel indices i, j, k, not at a position in mm.
typedef std::function<double( long long, long long, long long )> EchoPlanarUnwarpTestPattern;

plix::UniformVolume::SmartConstPtr
EchoPlanarUnwarpTestVolume( const plix::DataGrid::IndexType& dims, const EchoPlanarUnwarpTestPattern& f, const double deltaPe = 1.0,
                            const int pe = 1 )
{
  plix::FixedVector<3, double> deltas( 1.0 );
  // Only the spacing along pe can differ from 1, which lets a test tell displacements in pixels
  // from those in mm.
  deltas[pe] = deltaPe;
  return plix::Testing::MakeFilledVolume( dims, deltas, plix::FixedVector<3, double>( 0.0 ), plix::TYPE_FLOAT, f );
}

/// Value and gradient of the objective at u.
struct EchoPlanarUnwarpTestEvaluation
{
  double m_Value;
  // Has one element for each element of u, in the same order.
  plix::OneBasedArray<double> m_Gradient;
};

EchoPlanarUnwarpTestEvaluation
EchoPlanarUnwarpTestEvaluate( plix::EchoPlanarUnwarpFunctional& functional, const plix::OneBasedArray<double>& u )
{
  EchoPlanarUnwarpTestEvaluation result{ 0, plix::OneBasedArray<double>( u.Size() ) };
  plix::EchoPlanarUnwarpFunctional::FunctionAndGradient( &functional ).Evaluate( u, result.m_Value, result.m_Gradient );
  return result;
}

/// Central difference of the objective by element i of u.
double
EchoPlanarUnwarpTestCentralDifference( plix::EchoPlanarUnwarpFunctional& functional, plix::OneBasedArray<double> u, const size_t i,
                                       const double h )
{
  // u is a copy, so the caller's field keeps its values. The result is (f(x + h) - f(x - h)) /
  // (2h), whose error shrinks with the square of h; for a quadratic term only rounding is left.
  const double x = u( i );
  u( i ) = x + h;
  const double plus = EchoPlanarUnwarpTestEvaluate( functional, u ).m_Value;
  u( i ) = x - h;
  const double minus = EchoPlanarUnwarpTestEvaluate( functional, u ).m_Value;
  return ( plus - minus ) / ( 2 * h );
}

plix::OneBasedArray<double>
EchoPlanarUnwarpTestRandomDisplacement( const size_t n, const double amplitude, const unsigned seed )
{
  // A fixed seed makes the field repeatable from run to run, so a failing element can be looked at
  // again.
  std::mt19937 random( seed );
  std::uniform_real_distribution<double> uniform( -amplitude, amplitude );
  plix::OneBasedArray<double> u( n );
  for ( size_t i = 1; i <= n; ++i )
    u( i ) = uniform( random );
  return u;
}

// Equal images read at the same positions differ by exactly 0, which is why the comparisons use no
// tolerance.
TEST( EchoPlanarUnwarpFunctionalTest, IdenticalImagesAtZeroDisplacementGiveZeroValueAndGradient )
{
  const auto image = EchoPlanarUnwarpTestVolume( plix::Testing::Dims( 6, 9, 3 ), []( long long i, long long j, long long k ) {
    return 10 + std::sin( 0.7 * i ) + std::cos( 0.5 * j ) * ( k + 1 );
  } );
  plix::EchoPlanarUnwarpFunctional functional( image, image, 1, false );
  const EchoPlanarUnwarpTestEvaluation result = EchoPlanarUnwarpTestEvaluate( functional, plix::OneBasedArray<double>( 6 * 9 * 3 ) );
  EXPECT_EQ( result.m_Value, 0 );
  for ( size_t i = 1; i <= result.m_Gradient.Size(); ++i )
    EXPECT_EQ( result.m_Gradient( i ), 0 ) << "element " << i;
}

TEST( EchoPlanarUnwarpFunctionalTest, SmoothnessAndFoldingGradientsAreThoseOfTheirValues )
{
  const plix::DataGrid::IndexType dims = plix::Testing::Dims( 4, 5, 3 );
  const size_t n = 4 * 5 * 3;
  for ( const int pe : { 0, 1, 2 } )
    {
      SCOPED_TRACE( pe );
      // Images of zeros leave no data term, so the value and gradient come from the smoothness and
      // folding terms alone.
      const auto zero = EchoPlanarUnwarpTestVolume( dims, []( long long, long long, long long ) { return 0.0; } );
      plix::EchoPlanarUnwarpFunctional functional( zero, zero, static_cast<unsigned char>( pe ), false );
      functional.SetSmoothnessConstraintWeight( 0.7 );
      functional.SetFoldingConstraintWeight( 0.3 );
      // With an amplitude of 2, neighbouring pixels can differ by up to 4 pixels of displacement.
      // The seed changes with pe, so each direction gets another field.
      const plix::OneBasedArray<double> u = EchoPlanarUnwarpTestRandomDisplacement( n, 2.0, 17 + pe );
      const EchoPlanarUnwarpTestEvaluation result = EchoPlanarUnwarpTestEvaluate( functional, u );
      // If both terms were 0, gradient and differences would agree without having tested anything.
      ASSERT_GT( result.m_Value, 0 );
      for ( size_t i = 1; i <= n; ++i )
        {
          const double expected = EchoPlanarUnwarpTestCentralDifference( functional, u, i, 1e-3 );
          // The tolerance is relative, with a tiny absolute part for elements whose expected
          // derivative is 0.
          EXPECT_NEAR( result.m_Gradient( i ), expected, 1e-6 * std::abs( expected ) + 1e-12 ) << "element " << i;
        }
    }
}

TEST( EchoPlanarUnwarpFunctionalTest, JacobianCouplingGradientIsThatOfTheValueInsideTheImage )
{
  // Images constant along pe: the unwarped images do not change with u, only the Jacobian factors do.
  const plix::DataGrid::IndexType dims = plix::Testing::Dims( 3, 7, 2 );
  // Neither pattern uses j, so reading at a displaced position along pe returns the same value
  // inside the image.
  const auto fwd = EchoPlanarUnwarpTestVolume( dims, []( long long i, long long, long long k ) { return 2.0 + i + 0.5 * k; } );
  const auto rev = EchoPlanarUnwarpTestVolume( dims, []( long long i, long long, long long k ) { return 1.0 + 0.25 * i - k; } );
  plix::EchoPlanarUnwarpFunctional functional( fwd, rev, 1, false );
  const plix::OneBasedArray<double> u = EchoPlanarUnwarpTestRandomDisplacement( 3 * 7 * 2, 0.9, 5 );
  const EchoPlanarUnwarpTestEvaluation result = EchoPlanarUnwarpTestEvaluate( functional, u );
  for ( size_t o = 0; o < u.Size(); ++o )
    {
      // Recovers the index along pe from the offset: with 3 pixels along x and 7 along y, offset
      // 29 gives 29 / 3 = 9 and 9 % 7 = 2. Planes 1 and 5, next to the ends, fall under neither
      // branch below.
      const long long y = ( o / 3 ) % 7;
      if ( y == 0 || y == 6 )
        {
          // The first and last planes get no data-term gradient, although u there enters the Jacobian factor
          // of the plane next to them.
          EXPECT_EQ( result.m_Gradient( o + 1 ), 0 ) << "offset " << o;
        }
      else if ( y >= 2 && y <= 4 )
        {
          const double expected = EchoPlanarUnwarpTestCentralDifference( functional, u, o + 1, 1e-4 );
          EXPECT_NEAR( result.m_Gradient( o + 1 ), expected, 1e-6 * std::abs( expected ) + 1e-12 ) << "offset " << o;
        }
    }
}

TEST( EchoPlanarUnwarpFunctionalTest, DataTermGradientIsCloseToThatOfTheValueOnSmoothImages )
{
  // The data term's gradient takes the derivative of the interpolated images as a difference over +/- 1 pixel,
  // while the value's derivative is that of the interpolation itself. Its four taps at -2 .. +1 lean towards the
  // lower side, so the two differ by a factor that depends on the position in the cell (from about 0.1 to 1.6 for
  // a linear image) even on smooth images: the gradient points the right way, and is close in the median.
  const long long nx = 2, ny = 48;
  const plix::DataGrid::IndexType dims = plix::Testing::Dims( nx, ny, 2 );
  const auto blob = []( const double centre ) {
    // The centre is captured by value because the returned function outlives the parameter of the
    // outer one.
    return [centre]( long long i, long long j, long long k ) {
      return 100 * std::exp( -0.5 * std::pow( ( j - centre - 0.5 * i ) / 8.0, 2 ) ) + 10 * k;
    };
  };
  // The blobs peak at 25 and 22, three pixels apart and eight wide, so they overlap and the
  // difference has a clear slope.
  plix::EchoPlanarUnwarpFunctional functional( EchoPlanarUnwarpTestVolume( dims, blob( 25 ) ),
                                               EchoPlanarUnwarpTestVolume( dims, blob( 22 ) ), 1, false );
  plix::OneBasedArray<double> u( nx * ny * 2 );
  // A slow sine along pe plus a small offset between the two columns keeps the field smooth; its
  // size stays below one pixel.
  for ( size_t o = 0; o < u.Size(); ++o )
    u( o + 1 ) = 0.8 * std::sin( 0.1 * ( ( o / nx ) % ny ) ) + 0.1 * ( o % nx );
  const EchoPlanarUnwarpTestEvaluation result = EchoPlanarUnwarpTestEvaluate( functional, u );

  std::vector<double> relativeErrors;
  size_t sameSign = 0;
  double largest = 0;
  // The largest gradient sets the scale for the filter below. Elements whose expected derivative
  // is under 1 percent of it are left out, since dividing by such small numbers would let them
  // dominate the relative errors.
  for ( size_t i = 1; i <= u.Size(); ++i )
    largest = std::max( largest, std::abs( result.m_Gradient( i ) ) );
  ASSERT_GT( largest, 0 );
  for ( size_t o = 0; o < u.Size(); ++o )
    {
      const long long y = ( o / nx ) % ny;
      const double expected = EchoPlanarUnwarpTestCentralDifference( functional, u, o + 1, 1e-4 );
      // Also drops two planes at each end: of 48 planes, 2 to 45 are used.
      if ( y >= 2 && y <= ny - 3 && std::abs( expected ) > 0.01 * largest )
        {
          relativeErrors.push_back( std::abs( result.m_Gradient( o + 1 ) - expected ) / std::abs( expected ) );
          sameSign += ( result.m_Gradient( o + 1 ) * expected > 0 );
        }
    }
  // Of 192 elements more than 48 must pass the filter, or the median would rest on too few.
  ASSERT_GT( relativeErrors.size(), u.Size() / 4 );
  // The product is positive just when both derivatives have the same sign. Nine in ten must agree,
  // so a descent step goes the right way almost everywhere.
  EXPECT_GE( sameSign, relativeErrors.size() * 9 / 10 );
  // Puts the median in its place without sorting the rest. It reorders the errors, so they no
  // longer match their pixels.
  std::nth_element( relativeErrors.begin(), relativeErrors.begin() + relativeErrors.size() / 2, relativeErrors.end() );
  EXPECT_LT( relativeErrors[relativeErrors.size() / 2], 0.15 );
}

TEST( EchoPlanarUnwarpFunctionalTest, InterpolationWeightsAreThoseOfTheWindowedSinc )
{
  // The values at and next to the ends of the cell matter most: there a sinc argument reaches or
  // nears 0, where sin(x) / x must be taken as its limit.
  for ( const double t : { 0.0, 1e-9, 0.25, 0.5, 0.73, 0.999999 } )
    {
      double weights[4];
      plix::UnwarpInterpolationWeights( t, weights );
      // The four taps run from -2 to 1 relative to the cell, and tap i is stored at index i + 2.
      for ( int i = -2; i <= 1; ++i )
        EXPECT_NEAR( weights[i + 2], plix::Interpolators::CosineSinc<2>::GetWeight( i, t ), 1e-9 ) << "t " << t << " i " << i;
    }
}

TEST( EchoPlanarUnwarpFunctionalTest, CentreOfMassStartGivesOppositeFieldsAndCorrectedImagesByDirection )
{
  // Along every line the forward image's mass lies at 6, the reverse image's at 3: u starts at 1.5 pixels.
  const plix::DataGrid::IndexType dims = plix::Testing::Dims( 2, 10, 3 );
  const auto fwd = EchoPlanarUnwarpTestVolume(
      dims, []( long long i, long long j, long long ) { return ( j == 6 ) ? 1.0 + i : 0.0; }, 2.0 );
  const auto rev = EchoPlanarUnwarpTestVolume(
      dims, []( long long, long long j, long long ) { return ( j == 3 ) ? 3.0 : 0.0; }, 2.0 );
  // The last argument asks for the centre-of-mass start; the other tests pass false and begin
  // without it.
  plix::EchoPlanarUnwarpFunctional functional( fwd, rev, 1, true );

  // The argument picks the direction by sign. Half the gap, (6 - 3) / 2 = 1.5 pixels, times 2 mm
  // spacing gives the 3 mm expected below, with the opposite sign for the reverse image. The
  // lines' different brightness has no influence on it.
  const plix::DeformationField::SmartPtr plus = functional.GetDeformationField( +1 ), minus = functional.GetDeformationField( -1 );
  for ( size_t node = 0; node < 2 * 10 * 3; ++node )
    for ( int axis = 0; axis < 3; ++axis )
      {
        // Displacements are stored as x, y, z for each node, so 3 * node + axis picks one
        // component. Only the one along pe may differ from 0.
        EXPECT_DOUBLE_EQ( plus->GetDisplacements()[3 * node + axis], ( axis == 1 ) ? 3.0 : 0.0 );
        EXPECT_DOUBLE_EQ( minus->GetDisplacements()[3 * node + axis], ( axis == 1 ) ? -3.0 : 0.0 );
      }
  // A constant displacement has no derivative.
  const plix::UniformVolume::SmartPtr jacobian = functional.GetJacobianMap( -1 );
  for ( size_t o = 0; o < jacobian->GetNumberOfPixels(); ++o )
    EXPECT_EQ( jacobian->GetDataAt( o ), 1.0 );

  // A schedule that runs no level only unwarps the unsmoothed images: at u = 1.5 the forward image is read at
  // y + 1.5, the reverse at y - 1.5, both half-way between pixels.
  functional.Optimize( 10, plix::Units::GaussianSigma( 0 ), plix::Units::GaussianSigma( 1 ), plix::Units::GaussianSigma( 1 ) );
  const plix::UniformVolume::SmartPtr correctedFwd = functional.GetCorrectedImage( 1 ), correctedRev = functional.GetCorrectedImage( 0 );
  EXPECT_EQ( correctedFwd->GetData()->GetType(), plix::TYPE_FLOAT );
  EXPECT_TRUE( correctedRev->GridMatches( *fwd ) );
  // Both peaks appear on both sides of 4.5: equal weights at y = 4 and y = 5.
  EXPECT_NEAR( correctedFwd->GetDataAt( 1, 4, 1 ), correctedFwd->GetDataAt( 1, 5, 1 ), 1e-5 );
  EXPECT_NEAR( correctedRev->GetDataAt( 1, 4, 1 ), correctedRev->GetDataAt( 1, 5, 1 ), 1e-5 );
  // At i = 1 the forward peak is 1 + 1 = 2 and the reverse peak 3. Both are read with the same
  // weights and a Jacobian of 1, so their ratio is 2 / 3.
  EXPECT_NEAR( correctedFwd->GetDataAt( 1, 4, 1 ) / correctedRev->GetDataAt( 1, 4, 1 ), 2.0 / 3.0, 1e-5 );
  // Rules out that the equalities above hold between values close to 0.
  EXPECT_GT( correctedRev->GetDataAt( 1, 4, 1 ), 0.5 );
}

TEST( EchoPlanarUnwarpFunctionalTest, ZeroDisplacementCorrectsNothing )
{
  const plix::DataGrid::IndexType dims = plix::Testing::Dims( 3, 6, 2 );
  // Both patterns vary along pe, and differently, so a shifted read or a mix-up of the two images
  // would change the values.
  const EchoPlanarUnwarpTestPattern fwdPattern = []( long long i, long long j, long long k ) { return i + 3.0 * j * j - k; };
  const EchoPlanarUnwarpTestPattern revPattern = []( long long i, long long j, long long k ) { return 7.0 - i * j + k; };
  plix::EchoPlanarUnwarpFunctional functional( EchoPlanarUnwarpTestVolume( dims, fwdPattern ),
                                               EchoPlanarUnwarpTestVolume( dims, revPattern ), 1, false );
  functional.Optimize( 10, plix::Units::GaussianSigma( 0 ), plix::Units::GaussianSigma( 1 ), plix::Units::GaussianSigma( 1 ) );
  // Only the sign of the direction counts: 2 gives the forward image as 1 does, while 0 and -1
  // both give the reverse image.
  const plix::UniformVolume::SmartPtr fwd = functional.GetCorrectedImage( 2 ), rev0 = functional.GetCorrectedImage( 0 ),
                                      revMinus = functional.GetCorrectedImage( -1 );
  // The last plane along pe is never a sample of the interpolation.
  for ( long long k = 0; k < 2; ++k )
    for ( long long j = 0; j < 5; ++j )
      for ( long long i = 0; i < 3; ++i )
        {
          EXPECT_NEAR( fwd->GetDataAt( i, j, k ), fwdPattern( i, j, k ), 1e-4 );
          EXPECT_NEAR( rev0->GetDataAt( i, j, k ), revPattern( i, j, k ), 1e-4 );
          EXPECT_EQ( revMinus->GetDataAt( i, j, k ), rev0->GetDataAt( i, j, k ) );
        }
}

// Two kinds of refusal are told apart: images on different grids end with an error message and an
// ExitException, while an axis or setting that cannot work throws an Exception.
TEST( EchoPlanarUnwarpFunctionalTest, RejectsWhatItCannotWorkOn )
{
  const auto flat = []( long long, long long, long long ) { return 1.0; };
  const auto image = EchoPlanarUnwarpTestVolume( plix::Testing::Dims( 4, 5, 1 ), flat );
  {
    plix::Testing::StreamCapture capture( std::cerr );
    // The same dimensions but another spacing along pe, so comparing pixel counts alone would not
    // notice the difference.
    const auto other = EchoPlanarUnwarpTestVolume( plix::Testing::Dims( 4, 5, 1 ), flat, 1.5 );
    try
      {
        plix::EchoPlanarUnwarpFunctional functional( image, other, 1, false );
        ADD_FAILURE() << "grids that differ were accepted";
      }
    catch ( const plix::ExitException& e )
      {
        EXPECT_EQ( e.ExitCode(), 1 );
      }
    EXPECT_EQ( capture.GetText(), "ERROR: forward and reverse-encoded image must have same grids.\n" );
  }

  EXPECT_THROW( plix::EchoPlanarUnwarpFunctional( image, image, 2, false ), plix::Exception ) << "one plane along pe";
  EXPECT_THROW( plix::EchoPlanarUnwarpFunctional( image, image, 3, false ), plix::Exception ) << "no such axis";
  {
    // Takes in the message about the grids, which differ here in their dimensions, and keeps it
    // out of the test output.
    plix::Testing::StreamCapture capture( std::cerr );
    EXPECT_THROW( plix::EchoPlanarUnwarpFunctional( image, EchoPlanarUnwarpTestVolume( plix::Testing::Dims( 4, 2, 1 ), flat ), 1, false ),
                  plix::ExitException );
  }
  // Both images share this grid, so the grid check passes and the length along pe decides: 2
  // pixels are refused, while the smoothness test works with 3.
  const auto thin = EchoPlanarUnwarpTestVolume( plix::Testing::Dims( 4, 2, 1 ), flat );
  EXPECT_THROW( plix::EchoPlanarUnwarpFunctional( thin, thin, 1, false ), plix::Exception ) << "two pixels along pe";

  // Construction succeeds with a single plane along z. It is the smoothness term that needs
  // neighbours there, so only a weight other than 0 is refused.
  plix::EchoPlanarUnwarpFunctional functional( image, image, 1, false );
  EXPECT_THROW( functional.SetSmoothnessConstraintWeight( 0.1 ), plix::Exception ) << "a single plane along z";
  EXPECT_NO_THROW( functional.SetSmoothnessConstraintWeight( 0 ) );
  // The smoothing would go from 2 down to 0 in steps of 0 and never arrive, so the schedule has to
  // be refused.
  EXPECT_THROW( functional.Optimize( 1, plix::Units::GaussianSigma( 2 ), plix::Units::GaussianSigma( 0 ), plix::Units::GaussianSigma( 0 ) ),
                plix::Exception );
}

/// An axial slab of a brain at 2 mm, its middle 12 columns cropped along y to the brain with a margin, and the same slab distorted along y
/// by a known smooth displacement of up to 2 pixels in both senses, with the Jacobian intensity scaling: out0 forward, out1 reverse, out2
/// the displacement in pixels, out3 the undistorted slab.
const char* const EchoPlanarUnwarpTestSlabScript = R"(
import sys, numpy as np, nibabel as nib
from scipy import ndimage
d = sys.argv[1]
a = np.asarray(nib.load('/usr/share/mricron/templates/ch2bet.nii.gz').dataobj, dtype=float)
z = a.shape[2] // 2
nx, ny = a.shape[0] // 2, a.shape[1] // 2
T = a[:2 * nx, :2 * ny, z:z + 2].reshape(nx, 2, ny, 2, 2).mean(axis=(1, 3, 4))
keep_x = np.nonzero(T.max(axis=1) > 0)[0]
keep_y = np.nonzero(T.max(axis=0) > 0)[0]
T = T[keep_x[0] - 2:keep_x[-1] + 3, keep_y[0] - 6:keep_y[-1] + 7]
T = T[T.shape[0] // 2 - 6:T.shape[0] // 2 + 6]
nx, ny = T.shape
def u(x, y):
    return 2.0 * np.sin(np.pi * y / (ny - 1)) * (0.6 + 0.4 * np.cos(2 * np.pi * x / nx))
def du(x, y):
    return 2.0 * np.pi / (ny - 1) * np.cos(np.pi * y / (ny - 1)) * (0.6 + 0.4 * np.cos(2 * np.pi * x / nx))
fine = np.linspace(-4, ny + 3, 40 * (ny + 8))
F = np.zeros((nx, ny)); R = np.zeros((nx, ny)); U = np.zeros((nx, ny))
p = np.arange(ny, dtype=float)
for x in range(nx):
    line = ndimage.map_coordinates(T[x], [fine], order=3, mode='constant')
    for sense, out in ((1, F), (-1, R)):
        y = np.interp(p, fine + sense * u(x, fine), fine)
        out[x] = np.interp(y, fine, line) / (1 + sense * du(x, y))
    U[x] = u(x, p)
for i, v in enumerate((F, R, U, T)):
    v.reshape(-1, order='F').astype('<f8').tofile(f'{d}/out{i}.f8')
print(nx, ny)
)";

// Compares the recovered field with the one used to make the distortion, in pixels. The bounds are
// on quantiles, so single pixels with little contrast may be far off.
TEST( EchoPlanarUnwarpFunctionalTest, RecoversAKnownDistortionOfABrainSlab )
{
  // The last argument is the number of output arrays: the script writes four and prints the slab's
  // size, which depends on where the brain lies and so has to be read back.
  const plix::Testing::ScipyOracle oracle( EchoPlanarUnwarpTestSlabScript, {}, {}, 4 );
  std::istringstream size( oracle.GetStdOut() );
  long long nx = 0, ny = 0;
  size >> nx >> ny;
  ASSERT_GT( nx * ny, 1000 );
  const plix::DataGrid::IndexType dims = plix::Testing::Dims( nx, ny, 1 );
  // The script writes its arrays with x running fastest, so pixel (i, j) is found at i + nx * j.
  // The spacing of 2 is that of the averaged template.
  const auto fromOracle = [&]( const size_t output ) {
    return plix::Testing::MakeFilledVolume( dims, plix::FixedVector<3, double>( 2.0 ), plix::FixedVector<3, double>( 0.0 ),
                                            plix::TYPE_FLOAT,
                                            [&]( long long i, long long j, long long ) { return oracle.GetOutput( output )[i + nx * j]; } );
  };

  plix::EchoPlanarUnwarpFunctional functional( fromOracle( 0 ), fromOracle( 1 ), 1, false );
  // Smoothing falls from 4 to 0 in steps of 1, so coarse structure is matched before detail. The
  // smoothness weight is not set, because the slab has a single plane along z.
  functional.Optimize( 100, plix::Units::GaussianSigma( 4 ), plix::Units::GaussianSigma( 0 ), plix::Units::GaussianSigma( 1 ) );
  const plix::DeformationField::SmartPtr field = functional.GetDeformationField( +1 );

  std::vector<double> errors;
  // Leaves out four pixels at each end along pe, which lie in the margin around the brain.
  for ( long long j = 4; j < ny - 4; ++j )
    for ( long long i = 0; i < nx; ++i )
      {
        const size_t o = i + nx * j;
        // Outside the brain the slab is 0 and both images are flat, so nothing there tells the
        // displacement.
        if ( oracle.GetOutput( 3 )[o] > 0 )
          errors.push_back( std::abs( field->GetDisplacements()[3 * o + 1] / 2.0 - oracle.GetOutput( 2 )[o] ) );
      }
  // At least a third of the slab must have been compared, or the quantiles would say little about
  // the field.
  ASSERT_GT( errors.size(), static_cast<size_t>( nx * ny / 3 ) );
  // One full sort serves both quantiles. With 1000 errors they are the entries at 500 and 900.
  std::sort( errors.begin(), errors.end() );
  EXPECT_LE( errors[errors.size() / 2], 0.1 ) << "median";
  EXPECT_LE( errors[errors.size() * 9 / 10], 0.25 ) << "90th percentile";
}

} // namespace
