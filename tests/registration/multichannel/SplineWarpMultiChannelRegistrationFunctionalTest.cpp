/*
 * Checks the plain and the intensity-corrected multi-channel spline functionals on small synthetic
 * volumes, mostly against values worked out a second way. The helpers build a functional, move its
 * warp off the initial grid and compare its gradient with differences of complete evaluations.
 * Tests follow one order: add channels, set the fixing options, initialize the warp, then
 * evaluate; the metric record and the reformatted channels hold the result of the last evaluation,
 * so they are read after it. Cases that need a certain thread count or end the process run in a
 * child program.
 */
#include <registration/multichannel/SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional.h>
#include <registration/multichannel/SplineWarpMultiChannelRegistrationFunctional.h>

#include <system/DebugOutput.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TestVectors.h>
#include <tests/common/ThreadCountProbe.h>
#include <tests/registration/multichannel/MultiChannelTestImages.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace
{

typedef plix::Functional::ParameterVectorType SplineTestVector;

/// A B-spline functional (plain or intensity-corrected) with its records in view.
template <class TBase> class SplineTestExposed : public TBase
{
public:
  using TBase::m_MetricData;
  using TBase::m_ReformattedFloatingChannels;
};

template <class TMetric> using SplineTestFunctional = SplineTestExposed<plix::SplineWarpMultiChannelRegistrationFunctional<TMetric>>;
template <class TMetric>
using SplineTestCorrected = SplineTestExposed<plix::SplineWarpMultiChannelIntensityCorrectionRegistrationFunctional<TMetric>>;

/// The floating subject: the reference contrasts moved by a smooth deformation of up to about a millimetre.
plix::Testing::Vec3
SplineTestDeformation( const plix::Testing::Vec3& p )
{
  // Each component depends on a different coordinate, so no single shift or scaling can undo the
  // deformation. If all three terms peaked together, the length would be sqrt(0.64 + 0.49 + 0.36),
  // about 1.22 mm.
  return p + plix::Testing::V( 0.8 * std::sin( p[1] / 5 ), 0.7 * std::cos( p[2] / 6 ), 0.6 * std::sin( p[0] / 4 ) );
}

/// Two reference and two floating channels of size^3 voxels (1 mm) and a warp with the given control-point spacing
/// (exact, so the grid may reach beyond the images); no control point fixed by content.
template <class TFunctional>
void
SplineTestSetUp( TFunctional& functional, const long long size, const double spacing,
                 const std::function<plix::Testing::Vec3( const plix::Testing::Vec3& )>& mapped = SplineTestDeformation )
{
  // Channels must be in place before InitTransformation() below, which ends the program when there
  // is no reference channel.
  for ( int c = 0; c < 2; ++c )
    {
      plix::UniformVolume::SmartPtr reference = plix::Testing::MakeMultiChannelImage( c, size );
      plix::UniformVolume::SmartPtr floating = plix::Testing::MakeMultiChannelImage( c, size, mapped );
      functional.AddReferenceChannel( reference );
      functional.AddFloatingChannel( floating );
    }
  functional.SetAdaptiveFixThreshFactor( 0 );
  // Voxel centres span size - 1 intervals of 1 mm, so 7 voxels give an extent of 6 mm. With a
  // spacing of 3.5 mm that is not a whole number of grid cells, which is why the grid can reach
  // past the images.
  const double extent = static_cast<double>( size - 1 );
  functional.InitTransformation( plix::Testing::V( extent, extent, extent ), spacing, true );
}

/// The warp's parameters, moved off the initial grid by a smooth pattern of up to 0.4 mm.
template <class TFunctional>
SplineTestVector
SplineTestParameters( TFunctional& functional )
{
  SplineTestVector v( functional.ParamVectorDim() );
  functional.GetParamVector( v );
  // The phase advances by 1.3 radians per parameter, so the x, y and z parts of one control point
  // and those of its neighbours move by different amounts. A uniform shift would leave the
  // Jacobian terms untested.
  for ( size_t i = 0; i < v.Dim(); ++i )
    v[i] += 0.4 * std::sin( 1.3 * i );
  return v;
}

/// Compares every fourth gradient component with the rule applied to complete evaluations at v +/- step e_k.
template <class TFunctional>
void
SplineTestCheckGradient( TFunctional& functional, const SplineTestVector& v, const double step, const double relativeTolerance,
                         const char* what )
{
  // The evaluation gets its own copy, so v stays the fixed centre for all trial positions below.
  SplineTestVector at( v ), g( v.Dim() );
  const double value = functional.EvaluateWithGradient( at, g, step );
  // Gradient components are differences of function values, not divided by the step, so their
  // error scales with the size of the value itself.
  const double tolerance = relativeTolerance * std::fabs( value );

  size_t nonZero = 0, checked = 0;
  // A stride of 4 shares no factor with the 3 parameters of a control point, so the checked ones
  // cycle through the directions: k = 0 is x, 4 is y, 8 is z, 12 is x again.
  for ( size_t k = 0; k < v.Dim(); k += 4, ++checked )
    {
      // A fixed parameter has a step of zero; its expected component then stays 0 and no
      // evaluation is spent on it.
      const double delta = step * functional.GetParamStep( k, 1.0 );
      double expected = 0;
      if ( delta > 0 )
        {
          SplineTestVector moved( v );
          moved[k] = v[k] + delta;
          const double upper = functional.EvaluateAt( moved );
          moved[k] = v[k] - delta;
          const double lower = functional.EvaluateAt( moved );
          // The difference counts only if both sides are finite and at least one improves on the
          // centre. With a value of 1.00, sides of 1.02 and 0.97 give 0.05, while sides of 0.99
          // and 0.98 give 0, since neither direction helps.
          if ( std::isfinite( upper ) && std::isfinite( lower ) && ( upper > value || lower > value ) )
            expected = upper - lower;
        }
      EXPECT_NEAR( expected, g[k], tolerance ) << what << " parameter " << k;
      nonZero += ( g[k] != 0 );
    }
  // Guards against a hollow pass: if fixing or failed evaluations made nearly all components zero
  // on both sides, the comparisons above would still agree.
  EXPECT_GT( nonZero, checked / 3 ) << what;
  SplineTestVector again( v );
  // Exact equality is intended. After the gradient and all the trial positions, a complete
  // evaluation at v must give the very same number, so nothing of the earlier warps may linger in
  // the records.
  EXPECT_EQ( value, functional.EvaluateAt( again ) ) << what;
}

} // namespace

// The grid spacing is about half the image extent, as in 24^3 voxels with a 12 mm grid, on fewer voxels: every
// voxel lies in the volume of influence of all 64 control points around it, so that a gradient costs about 400
// samples per voxel.
TEST( SplineWarpMultiChannelRegistrationFunctionalTest, HistogramGradientEqualsDifferencesOfCompleteEvaluations )
{
  SplineTestFunctional<plix::MultiChannelHistogramLinearMetric> functional;
  SplineTestSetUp( functional, 7, 3.5 );
  SplineTestCheckGradient( functional, SplineTestParameters( functional ), 0.25, 1e-9, "histogram" );
}

// Same check with the cubic metric in place of the linear one, at the same tolerance.
TEST( SplineWarpMultiChannelRegistrationFunctionalTest, CubicHistogramGradientEqualsDifferencesOfCompleteEvaluations )
{
  SplineTestFunctional<plix::MultiChannelHistogramCubicMetric> functional;
  SplineTestSetUp( functional, 7, 3.5 );
  SplineTestCheckGradient( functional, SplineTestParameters( functional ), 0.25, 1e-9, "cubic histogram" );
}

// With a weight set, EvaluateAt() includes the constraint term, so the gradient must follow the
// change of that term as well as the change of the metric.
TEST( SplineWarpMultiChannelRegistrationFunctionalTest, HistogramGradientWithJacobianConstraintEqualsDifferencesOfCompleteEvaluations )
{
  SplineTestFunctional<plix::MultiChannelHistogramLinearMetric> functional;
  SplineTestSetUp( functional, 6, 3 );
  functional.SetJacobianConstraintWeight( 0.1f );
  SplineTestCheckGradient( functional, SplineTestParameters( functional ), 0.25, 1e-9, "histogram with Jacobian constraint" );
}

TEST( SplineWarpMultiChannelRegistrationFunctionalTest, CovarianceGradientEqualsDifferencesOfCompleteEvaluations )
{
  SplineTestFunctional<plix::MultiChannelRMILinearMetric> functional;
  SplineTestSetUp( functional, 7, 3.5 );
  // The tolerance is much wider than for the histograms because this metric keeps real-valued
  // sums, and adding and removing samples leaves rounding remainders in them.
  SplineTestCheckGradient( functional, SplineTestParameters( functional ), 0.25, 1e-5, "covariance" );
}

// The determinants move with the parameter under trial: a gradient taken with those of the unmoved warp follows
// another function than the one the line search then evaluates.
TEST( SplineWarpMultiChannelRegistrationFunctionalTest, IntensityCorrectedGradientEqualsDifferencesOfCompleteEvaluations )
{
  // Both kinds of metric are run, since each has its own way of taking samples out and putting
  // them back when the corrected intensities change.
  SplineTestCorrected<plix::MultiChannelHistogramLinearMetric> histogram;
  SplineTestSetUp( histogram, 7, 3.5 );
  SplineTestCheckGradient( histogram, SplineTestParameters( histogram ), 0.25, 1e-9, "corrected histogram" );

  SplineTestCorrected<plix::MultiChannelRMILinearMetric> covariance;
  SplineTestSetUp( covariance, 7, 3.5 );
  SplineTestCheckGradient( covariance, SplineTestParameters( covariance ), 0.25, 1e-5, "corrected covariance" );
}

// Each run is a process of its own with the thread count as an argument, so both start from the
// same state and differ in nothing else.
TEST( SplineWarpMultiChannelRegistrationFunctionalTest, GradientDoesNotDependOnTheThreadCount )
{
  const plix::Testing::ChildResult one = plix::Testing::RunChild( { PLIX_MULTICHANNEL_PROBE, "1", "gradient" } );
  const plix::Testing::ChildResult four = plix::Testing::RunChild( { PLIX_MULTICHANNEL_PROBE, "4", "gradient" } );
  ASSERT_EQ( 0, one.m_ExitCode ) << one.m_StdErr;
  ASSERT_EQ( 0, four.m_ExitCode ) << four.m_StdErr;
  // Confirms that the second run really had four threads; otherwise two single-threaded runs could
  // be compared.
  EXPECT_NE( std::string::npos, four.m_StdOut.find( "pool=4" ) );
  // A minimum length keeps two empty or cut-off outputs from counting as equal.
  EXPECT_GT( one.m_StdOut.size(), 2000u );
  // The reported thread counts differ by design and are removed first; the rest must match
  // character for character.
  EXPECT_EQ( plix::Testing::WithoutThreadCounts( one.m_StdOut ), plix::Testing::WithoutThreadCounts( four.m_StdOut ) );
}

TEST( SplineWarpMultiChannelRegistrationFunctionalTest, ChannelsReplacedOnAnotherGridActLikeThoseOfAFreshFunctional )
{
  // The road between resolution stages: the warp stays, and the channels are cleared and added again on a coarser
  // grid of the same extent (7 mm).
  const auto addChannels = []( auto& functional, const long long size, const double spacing ) {
    for ( int c = 0; c < 2; ++c )
      {
        // Turns a grid index into millimetres, so both resolutions sample the same subject: the
        // last voxel lies at 7 * 1.0 = 7 mm on the fine grid and at 5 * 1.4 = 7 mm on the coarse
        // one.
        const auto at = [spacing]( long long i, long long j, long long k ) { return spacing * plix::Testing::V( i, j, k ); };
        plix::UniformVolume::SmartPtr reference
            = plix::Testing::MakeFilledVolume( plix::Testing::Dims( size, size, size ), plix::Testing::V( spacing, spacing, spacing ),
                                               plix::Testing::V( 0, 0, 0 ), plix::TYPE_FLOAT, [&]( long long i, long long j, long long k ) {
                                                 return plix::Testing::MultiChannelContrast( c, at( i, j, k ) );
                                               } );
        plix::UniformVolume::SmartPtr floating
            = plix::Testing::MakeFilledVolume( plix::Testing::Dims( size, size, size ), plix::Testing::V( spacing, spacing, spacing ),
                                               plix::Testing::V( 0, 0, 0 ), plix::TYPE_FLOAT, [&]( long long i, long long j, long long k ) {
                                                 return plix::Testing::MultiChannelContrast( c, SplineTestDeformation( at( i, j, k ) ) );
                                               } );
        functional.AddReferenceChannel( reference );
        functional.AddFloatingChannel( floating );
      }
    functional.SetAdaptiveFixThreshFactor( 0 );
  };

  SplineTestFunctional<plix::MultiChannelHistogramLinearMetric> staged, fresh;
  addChannels( staged, 8, 1.0 );
  // The extent of 7 mm holds exactly two cells of 3.5 mm. The fresh functional below gets the same
  // arguments, so that v fits both warps.
  staged.InitTransformation( plix::Testing::V( 7, 7, 7 ), 3.5, false );
  const SplineTestVector v = SplineTestParameters( staged );
  SplineTestVector at( v );
  // Fills the records at the fine resolution. Without this evaluation there would be no old state
  // that could leak into the coarse stage.
  staged.EvaluateAt( at );
  // 8 * 8 * 8 voxels; the matching check after the exchange expects 6 * 6 * 6 = 216.
  ASSERT_EQ( 512u, staged.m_ReformattedFloatingChannels[0].size() );

  // Only the channels go; InitTransformation() is not called again on this functional, so its warp
  // has to work with the new grid as it stands.
  staged.ClearAllChannels();
  addChannels( staged, 6, 1.4 );
  addChannels( fresh, 6, 1.4 );
  fresh.InitTransformation( plix::Testing::V( 7, 7, 7 ), 3.5, false );

  SplineTestVector vStaged( v ), vFresh( v ), gStaged( v.Dim() ), gFresh( v.Dim() );
  const double value = fresh.EvaluateWithGradient( vFresh, gFresh, 0.25 );
  // Compared exactly, as are the components below: both functionals do the same arithmetic on the
  // same data, so any difference would come from leftovers of the first stage.
  EXPECT_EQ( value, staged.EvaluateWithGradient( vStaged, gStaged, 0.25 ) );
  EXPECT_EQ( 216u, staged.m_ReformattedFloatingChannels[0].size() );
  size_t nonZero = 0;
  for ( size_t k = 0; k < v.Dim(); ++k )
    {
      EXPECT_EQ( gFresh[k], gStaged[k] ) << k;
      nonZero += ( gFresh[k] != 0 );
    }
  EXPECT_GT( nonZero, v.Dim() / 3 );
}

TEST( SplineWarpMultiChannelRegistrationFunctionalTest, JacobianWeightLowersTheValueByTheWeightedConstraint )
{
  SplineTestFunctional<plix::MultiChannelHistogramLinearMetric> functional;
  SplineTestSetUp( functional, 12, 6 );
  SplineTestVector v = SplineTestParameters( functional );

  const double plain = functional.EvaluateAt( v );
  // With no constraint weight set, the value is the metric of the current record and nothing else.
  EXPECT_EQ( functional.GetMetric( functional.m_MetricData ), plain );
  // Read straight after EvaluateAt( v ), while the warp still holds v.
  const double constraint = functional.GetTransformation().GetJacobianConstraint();
  // The constraint must be clearly above zero, or the comparison below would hold even if the
  // weight were ignored.
  ASSERT_GT( constraint, 1e-3 );

  // 0.5 has an exact float representation, so the weight adds no rounding error and the tolerance
  // can stay near double precision.
  functional.SetJacobianConstraintWeight( 0.5f );
  EXPECT_NEAR( plain - 0.5 * constraint, functional.EvaluateAt( v ), 1e-15 );
}

TEST( SplineWarpMultiChannelRegistrationFunctionalTest, FactorZeroFixesNoControlPointAndSaysSo )
{
  SplineTestFunctional<plix::MultiChannelHistogramLinearMetric> functional;
  SplineTestSetUp( functional, 6, 3 );
  SplineTestVector v = SplineTestParameters( functional ), g( v.Dim() );

  // The level is global to the process, so it is saved here and put back after the capture to
  // leave other tests unaffected.
  const int level = plix::DebugOutput::GetGlobalLevel();
  plix::DebugOutput::SetGlobalLevel( 1 );
  std::string output;
  {
    const plix::Testing::StreamCapture capture( std::cout );
    functional.EvaluateWithGradient( v, g, 0.5 );
    // The text is copied out while the capture still exists; the block limits the capture to this
    // one evaluation.
    output = capture.GetText();
  }
  plix::DebugOutput::SetGlobalLevel( level );

  const size_t numberOfControlPoints = functional.ParamVectorDim() / 3;
  // The whole output is compared, so the message must appear exactly once per gradient evaluation
  // and not once per parameter.
  EXPECT_EQ( "Deactivated 0 out of " + std::to_string( numberOfControlPoints ) + " control points.\n", output );
  for ( size_t k = 0; k < v.Dim(); ++k )
    EXPECT_GT( functional.GetParamStep( k, 1.0 ), 0 ) << k;
}

TEST( SplineWarpMultiChannelRegistrationFunctionalTest, FixedCoordinateDirectionGetsNoStepAndNoGradient )
{
  SplineTestFunctional<plix::MultiChannelHistogramLinearMetric> functional;
  SplineTestSetUp( functional, 6, 3 );
  // Dimension 2 is z. Parameters come in x, y, z triples, so it covers every k with k % 3 == 2,
  // such as k = 5 for the second control point.
  functional.AddFixedCoordinateDimension( 2 );
  SplineTestVector v = SplineTestParameters( functional ), g( v.Dim() );
  functional.EvaluateWithGradient( v, g, 0.5 );

  size_t nonZero = 0;
  for ( size_t k = 0; k < v.Dim(); ++k )
    {
      if ( k % 3 == 2 )
        {
          EXPECT_EQ( 0, functional.GetParamStep( k, 1.0 ) ) << k;
          EXPECT_EQ( 0, g[k] ) << k;
        }
      else
        {
          nonZero += ( g[k] != 0 );
        }
    }
  // The free directions must still respond; a gradient of zeros throughout would satisfy the
  // checks on z.
  EXPECT_GT( nonZero, v.Dim() / 3 );
}

TEST( SplineWarpMultiChannelRegistrationFunctionalTest, IntensityRuleFixesExactlyTheControlPointsWithoutBrightVoxels )
{
  // Bright content only in one corner of every channel: the control points whose region misses the corner have
  // nothing above the threshold.
  const auto corner = []( const int channel, const plix::Testing::Vec3& p ) {
    const double bright = ( p[0] < 4 && p[1] < 5 && p[2] < 3 ) ? 100.0 : 0.0;
    // The faint slope reaches at most 0.1 * 15 = 1.5, far below the threshold. It gives the dark
    // part some variation without making any voxel there count as bright.
    return bright + ( channel ? 0.1 * p[0] : 0.1 * p[1] );
  };
  SplineTestFunctional<plix::MultiChannelHistogramLinearMetric> functional;
  for ( int c = 0; c < 2; ++c )
    {
      const auto fill = [&]( long long i, long long j, long long k ) { return corner( c, plix::Testing::V( i, j, k ) ); };
      plix::UniformVolume::SmartPtr reference = plix::Testing::MakeFilledVolume(
          plix::Testing::Dims( 16, 16, 16 ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ), plix::TYPE_FLOAT, fill );
      plix::UniformVolume::SmartPtr floating = plix::Testing::MakeFilledVolume(
          plix::Testing::Dims( 16, 16, 16 ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ), plix::TYPE_FLOAT, fill );
      functional.AddReferenceChannel( reference );
      functional.AddFloatingChannel( floating );
    }
  functional.SetAdaptiveFixThreshFactor( 0.5f );
  functional.InitTransformation( plix::Testing::V( 15, 15, 15 ), 4, true );

  // What a gradient evaluation does first: a full evaluation, then the fixing.
  functional.Evaluate();
  // Must come after Evaluate(), because the rule also looks at the reformatted floating values,
  // which that call fills in.
  functional.UpdateTransformationFixedControlPoints();

  // Every channel's threshold is half its range, about 50; a control point needs one value above it in its region.
  const plix::UniformVolume& reference = *functional.GetReferenceChannel( 0 );
  const plix::UniformVolume::CoordinateRegionType domain( reference.m_Offset, reference.m_Offset + reference.m_Size );
  // Channel 0 runs from 0 to 100 + 0.1 * 4 = 100.4, which gives a threshold of 50.2; channel 1
  // reaches 100.3, which gives 50.15.
  const double thresholds[2] = { 0.5 * functional.GetReferenceChannel( 0 )->GetData()->GetRange().Width(),
                                 0.5 * functional.GetReferenceChannel( 1 )->GetData()->GetRange().Width() };
  size_t fixed = 0, active = 0;
  for ( size_t cp = 0; cp < functional.ParamVectorDim() / 3; ++cp )
    {
      // The three parameters of a control point share one region, so asking for the first, 3 * cp,
      // is enough. The upper end of the region is exclusive, as the loops below use it.
      const plix::UniformVolume::RegionType region
          = reference.GetGridRange( functional.GetTransformation().GetVolumeOfInfluence( 3 * cp, domain ) );
      bool bright = false;
      for ( long long k = region.From()[2]; k < region.To()[2]; ++k )
        for ( long long j = region.From()[1]; j < region.To()[1]; ++j )
          for ( long long i = region.From()[0]; i < region.To()[0]; ++i )
            {
              const size_t offset = reference.GetOffsetFromIndex( i, j, k );
              // One value above its own channel's threshold is enough, in either image. A floating
              // value of NaN compares false and so never makes a region bright.
              for ( int c = 0; c < 2; ++c )
                bright = bright || ( functional.GetReferenceChannel( c )->GetDataAt( offset ) > thresholds[c] )
                         || ( functional.m_ReformattedFloatingChannels[c][offset] > thresholds[c] );
            }
      for ( size_t k = 3 * cp; k < 3 * cp + 3; ++k )
        {
          EXPECT_EQ( bright, functional.GetTransformation().GetParameterActive( k ) ) << cp;
          EXPECT_EQ( bright, functional.GetParamStep( k, 1.0 ) > 0 ) << cp;
        }
      ( bright ? active : fixed ) += 1;
    }
  // Both outcomes must occur often enough, or a rule that fixed everything or nothing could pass.
  EXPECT_GT( fixed, 10u );
  EXPECT_GT( active, 10u );
}

TEST( SplineWarpMultiChannelRegistrationFunctionalTest, EntropyRuleFixesControlPointsInFlatRegions )
{
  // Channel 0 is noise for x < 6 and flat from there on; channel 1 is constant (a channel without range).
  std::mt19937 random( 5 );
  std::uniform_real_distribution<double> uniform( 0, 100 );
  SplineTestFunctional<plix::MultiChannelHistogramLinearMetric> functional;
  for ( int c = 0; c < 2; ++c )
    {
      // Random numbers are drawn only for voxels with x < 6, and the fixed seed makes the noise
      // the same in every run.
      const auto fill = [&]( long long i, long long, long long ) { return c ? 7.0 : ( i < 6 ? uniform( random ) : 10.0 ); };
      plix::UniformVolume::SmartPtr reference = plix::Testing::MakeFilledVolume(
          plix::Testing::Dims( 16, 16, 16 ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ), plix::TYPE_FLOAT, fill );
      // A clone, not a second fill: the generator has moved on, so filling again would give the
      // floating image different noise.
      plix::UniformVolume::SmartPtr floating = reference->Clone();
      functional.AddReferenceChannel( reference );
      functional.AddFloatingChannel( floating );
    }
  functional.SetAdaptiveFixEntropyThreshold( true );
  functional.SetAdaptiveFixThreshFactor( 0.5f );
  functional.InitTransformation( plix::Testing::V( 15, 15, 15 ), 4, true );
  // Provides the reformatted floating channels before the fixing is called directly below, outside
  // the capture.
  functional.Evaluate();

  const int level = plix::DebugOutput::GetGlobalLevel();
  plix::DebugOutput::SetGlobalLevel( 1 );
  std::string output;
  {
    const plix::Testing::StreamCapture capture( std::cout );
    functional.UpdateTransformationFixedControlPoints();
    output = capture.GetText();
  }
  plix::DebugOutput::SetGlobalLevel( level );

  // Control points from x index 5 on influence only the flat part, those at x index 0 only the noise.
  const plix::SplineWarpXform& warp = functional.GetTransformation();
  size_t fixed = 0;
  // Control points with x index 1 to 4 get no expectation of their own and only enter the count
  // that the message is checked against.
  for ( size_t cp = 0; cp < warp.GetNumberOfControlPoints(); ++cp )
    {
      const int x = warp.GetControlPointIndex( cp )[0];
      const bool active = warp.GetParameterActive( 3 * cp );
      if ( x >= 5 )
        {
          EXPECT_FALSE( active ) << cp;
        }
      if ( x == 0 )
        {
          EXPECT_TRUE( active ) << cp;
        }
      fixed += !active;
    }
  EXPECT_EQ( "Deactivated " + std::to_string( fixed ) + " out of " + std::to_string( warp.GetNumberOfControlPoints() )
                 + " control points.\n",
             output );
}

TEST( SplineWarpMultiChannelRegistrationFunctionalTest, VoxelMappedOutsideIsNaNInEveryFloatingChannelAndSkippedByTheBacktrace )
{
  SplineTestFunctional<plix::MultiChannelRMILinearMetric> functional;
  for ( int c = 0; c < 2; ++c )
    {
      plix::UniformVolume::SmartPtr reference = plix::Testing::MakeMultiChannelImage( c, 12 );
      // From -1 to 12 mm on every axis, so that only the move along x leaves it.
      plix::UniformVolume::SmartPtr floating = plix::Testing::MakeMultiChannelImage( c, 14 );
      // The 14 voxels now cover -1 to 12 mm. The contrast was computed from the unshifted grid,
      // which does no harm here, as only the coverage matters.
      floating->m_Offset = plix::Testing::V( -1, -1, -1 );
      functional.AddReferenceChannel( reference );
      functional.AddFloatingChannel( floating );
    }
  functional.InitTransformation( plix::Testing::V( 11, 11, 11 ), 6, true );

  // Everything moved 4.5 mm along x: voxels from x = 8 on land beyond the floating grid's last plane (12 mm).
  SplineTestVector v( functional.ParamVectorDim() );
  functional.GetParamVector( v );
  // Every third parameter is an x coordinate. Moving all control points by the same amount shifts
  // the whole warp uniformly, because the B-spline weights at any location add up to one.
  for ( size_t k = 0; k < v.Dim(); k += 3 )
    v[k] += 4.5;
  functional.EvaluateAt( v );

  const plix::UniformVolume& reference = *functional.GetReferenceChannel( 0 );
  size_t missing = 0;
  for ( size_t offset = 0; offset < reference.GetNumberOfPixels(); ++offset )
    {
      // Voxel x = 7 lands at 11.5 mm, still inside, and x = 8 at 12.5 mm, outside. The half
      // millimetre keeps both clear of the border at 12 mm.
      const bool outside = reference.GetIndexFromOffset( offset )[0] >= 8;
      for ( int c = 0; c < 2; ++c )
        EXPECT_EQ( outside, std::isnan( functional.m_ReformattedFloatingChannels[c][offset] ) ) << offset;
      missing += outside;
    }
  ASSERT_EQ( 4u * 12 * 12, missing );
  // The 8 remaining planes hold 1152 samples; the 576 voxels without a floating value must not be
  // counted.
  EXPECT_EQ( static_cast<int64_t>( 8 * 12 * 12 ), functional.m_MetricData.m_NumberOfSamples );

  // Taking out every voxel's sample leaves nothing: the voxels without one are passed over.
  auto all = functional.m_MetricData;
  // Works on a copy of the record, so the functional's own stays intact. If the missing voxels
  // were taken out too, the count would end at 1152 - 1728 = -576.
  functional.BacktraceMetric( all, reference.GetWholeImageRegion() );
  EXPECT_EQ( 0, all.m_NumberOfSamples );
  // The count is an integer and must be exactly zero, but the sums may keep small rounding
  // remainders.
  for ( const double sum : all.m_Sums )
    EXPECT_NEAR( 0, sum, 1e-9 );
}

TEST( SplineWarpMultiChannelRegistrationFunctionalTest, SettingUpTheWarpBeforeAnyReferenceChannelEndsTheProgram )
{
  // The call ends the process, so it runs in a child whose exit code and output can be examined.
  // Standard output must hold only the thread count line.
  const plix::Testing::ChildResult result = plix::Testing::RunChild( { PLIX_MULTICHANNEL_PROBE, "1", "init-before-reference" } );
  EXPECT_EQ( 1, result.m_ExitCode );
  EXPECT_EQ( "pool=1\n", result.m_StdOut );
  EXPECT_EQ( "ERROR: call to SplineWarpMultiChannelRegistrationFunctional::InitTransformation() before reference channel image was set.\n",
             result.m_StdErr );
}

TEST( SplineWarpMultiChannelRegistrationFunctionalTest, IntensityCorrectionUnderTheIdentityChangesNothing )
{
  SplineTestFunctional<plix::MultiChannelHistogramLinearMetric> plain;
  SplineTestCorrected<plix::MultiChannelHistogramLinearMetric> corrected;
  SplineTestSetUp( plain, 12, 6 );
  SplineTestSetUp( corrected, 12, 6 );

  // No parameters are applied, so the warp is still the identity and each determinant is 1. The
  // values must then agree exactly.
  EXPECT_EQ( plain.Evaluate(), corrected.Evaluate() );
  ASSERT_EQ( 2u, corrected.m_ReformattedFloatingChannels.size() );
  for ( int c = 0; c < 2; ++c )
    {
      const std::vector<float>& expected = plain.m_ReformattedFloatingChannels[c];
      const std::vector<float>& actual = corrected.m_ReformattedFloatingChannels[c];
      ASSERT_EQ( expected.size(), actual.size() );
      for ( size_t offset = 0; offset < expected.size(); ++offset )
        EXPECT_TRUE( ( std::isnan( expected[offset] ) && std::isnan( actual[offset] ) ) || expected[offset] == actual[offset] ) << offset;
    }
}

TEST( SplineWarpMultiChannelRegistrationFunctionalTest, IntensityCorrectionDoublesValuesWhereTheWarpDoublesVolume )
{
  // The initial affine transformation stretches x by 2: every local volume doubles.
  plix::AffineXform stretch;
  plix::Functional::ParameterVectorType parameters( 15 );
  // Reading the current parameters first keeps all others at their defaults, so that only the
  // stretch changes.
  stretch.GetParamVector( parameters );
  parameters[6] = 2;
  stretch.SetParamVector( parameters );

  const auto setUp = [&]( auto& functional ) {
    for ( int c = 0; c < 2; ++c )
      {
        plix::UniformVolume::SmartPtr reference = plix::Testing::MakeMultiChannelImage( c, 10 );
        // The floating image spans 0 to 19 mm, which leaves room for the stretched x axis: the
        // reference's last voxel, at 9 mm, maps to 18 mm.
        plix::UniformVolume::SmartPtr floating = plix::Testing::MakeMultiChannelImage( c, 20 );
        functional.AddReferenceChannel( reference );
        functional.AddFloatingChannel( floating );
      }
    // Set before InitTransformation(), so that the warp starts out from the stretch.
    functional.SetInitialAffineTransformation( stretch );
    functional.InitTransformation( plix::Testing::V( 9, 9, 9 ), 3, true );
    functional.Evaluate();
  };
  SplineTestFunctional<plix::MultiChannelRMILinearMetric> plain;
  SplineTestCorrected<plix::MultiChannelRMILinearMetric> corrected;
  setUp( plain );
  setUp( corrected );

  size_t sampled = 0;
  for ( int c = 0; c < 2; ++c )
    for ( size_t offset = 0; offset < plain.m_ReformattedFloatingChannels[c].size(); ++offset )
      {
        const float value = plain.m_ReformattedFloatingChannels[c][offset];
        if ( std::isnan( value ) )
          {
            EXPECT_TRUE( std::isnan( corrected.m_ReformattedFloatingChannels[c][offset] ) ) << offset;
            continue;
          }
        // Assumes no other scaling: the stretch by 2 along x with y and z unchanged gives a
        // determinant of 2 * 1 * 1 at each voxel.
        EXPECT_FLOAT_EQ( 2 * value, corrected.m_ReformattedFloatingChannels[c][offset] ) << offset;
        ++sampled;
      }
  // Two channels of 10 * 10 * 10 voxels offer 2000 samples; more than half must have been
  // compared, so that NaN cannot empty the test.
  EXPECT_GT( sampled, 1000u );
}

TEST( SplineWarpMultiChannelRegistrationFunctionalTest, IntensityCorrectionMultipliesEachVoxelByTheJacobianDeterminantThere )
{
  SplineTestFunctional<plix::MultiChannelRMILinearMetric> plain;
  SplineTestCorrected<plix::MultiChannelRMILinearMetric> corrected;
  SplineTestSetUp( plain, 8, 4 );
  SplineTestSetUp( corrected, 8, 4 );
  SplineTestVector v = SplineTestParameters( plain );
  plain.EvaluateAt( v );
  // Both functionals have the same grid and get the same parameters, so their sampled values
  // differ only by the correction.
  corrected.EvaluateAt( v );

  // The determinant of each voxel asked for on its own, not row by row as the functional does.
  double lowest = 1e300, highest = -1e300;
  size_t sampled = 0;
  const plix::UniformVolume& reference = *corrected.GetReferenceChannel( 0 );
  for ( size_t offset = 0; offset < reference.GetNumberOfPixels(); ++offset )
    {
      const plix::UniformVolume::IndexType index = reference.GetIndexFromOffset( offset );
      const double jacobian = corrected.GetTransformation().GetJacobianDeterminant(
          static_cast<int>( index[0] ), static_cast<int>( index[1] ), static_cast<int>( index[2] ) );
      for ( int c = 0; c < 2; ++c )
        {
          const float value = plain.m_ReformattedFloatingChannels[c][offset];
          if ( std::isnan( value ) )
            {
              EXPECT_TRUE( std::isnan( corrected.m_ReformattedFloatingChannels[c][offset] ) ) << offset;
              continue;
            }
          // The tolerance is relative, about the precision of the float values in which the
          // product is stored.
          EXPECT_NEAR( jacobian * value, corrected.m_ReformattedFloatingChannels[c][offset], 1e-5 * std::fabs( jacobian * value ) )
              << offset;
          ++sampled;
        }
      lowest = std::min( lowest, jacobian );
      highest = std::max( highest, jacobian );
    }
  EXPECT_GT( sampled, 600u );
  // The determinant must vary across the image; otherwise one constant factor, or the determinant
  // of the wrong voxel, would pass too.
  EXPECT_GT( highest - lowest, 0.05 );
}
