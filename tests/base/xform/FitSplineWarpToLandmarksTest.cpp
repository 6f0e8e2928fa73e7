/*
 * Checks spline warps fitted to pairs of landmarks, a sparse set of source and target locations. A
 * fit runs a number of levels with several updates each, and an update moves the control points
 * around each source to bring its image closer to the target. The tests first verify the cells and
 * weights this rests on, then exact matching, convergence, the rule that ends a level early, and
 * extreme or empty input. How many updates ran is read from the notes a fit prints at debug level
 * 6, so the wording of those notes matters here.
 */
#include <base/xform/FitSplineWarpToLandmarks.h>

#include <system/DebugOutput.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/StreamCapture.h>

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

using plix::AffineXform;
using plix::FitSplineWarpToLandmarks;
using plix::LandmarkPair;
using plix::LandmarkPairList;
using plix::SplineWarpXform;
using plix::Testing::ControlPointDims;
using plix::Testing::V;
using plix::Testing::Vec3;

// The threshold decides whether a level ends before its iterations are used up. The tests below
// rely on two values: zero ends it only when the residual grows, and minus infinity lets every
// iteration run.
FitSplineWarpToLandmarks::Parameters
LandmarkFitTestParameters( const int levels, const int iterations, const double threshold )
{
  FitSplineWarpToLandmarks::Parameters parameters;
  parameters.m_Levels = levels;
  parameters.m_IterationsPerLevel = iterations;
  parameters.m_ResidualThreshold = threshold;
  return parameters;
}

LandmarkPair
LandmarkFitTestPair( const Vec3& source, const Vec3& target )
{
  // Name and the last two values are the same for all pairs, so that pairs differ only in their
  // locations.
  return LandmarkPair( "", source, target, 1, true );
}

/// The warp a fit over this domain and final grid starts from on a single level.
SplineWarpXform::SmartPtr
LandmarkFitTestStartWarp( const Vec3& domain, const SplineWarpXform::ControlPointIndexType& dims, const AffineXform* initial )
{
  // A null initial transformation means the identity.
  const AffineXform identity;
  return SplineWarpXform::SmartPtr(
      new SplineWarpXform( domain, dims, SplineWarpXform::ParameterVectorType::SmartPtr::Null(), initial ? initial : &identity ) );
}

/// The RMS residuals after the updates, per level, from the level-6 notes of a fit.
std::vector<std::vector<double>>
LandmarkFitTestResidualsAfterUpdates( const std::string& text )
{
  std::vector<std::vector<double>> levels;
  std::istringstream lines( text );
  const std::string before = "  RMS residual before update is ", after = "  RMS residual after update is ";
  for ( std::string line; std::getline( lines, line ); )
    {
      // A "before" note opens a new level and each "after" note adds to the latest one, so an
      // "after" note needs a "before" note ahead of it. The notes before, after 2.5, after 1.5,
      // before, after 0.7 give { { 2.5, 1.5 }, { 0.7 } }. Calling rfind with position 0 tests for
      // a prefix, and other lines are ignored.
      if ( line.rfind( before, 0 ) == 0 )
        levels.emplace_back();
      else if ( line.rfind( after, 0 ) == 0 )
        levels.back().push_back( std::stod( line.substr( after.size() ) ) );
    }
  return levels;
}

std::string
LandmarkFitTestDetail( FitSplineWarpToLandmarks& fit, SplineWarpXform& warp, const FitSplineWarpToLandmarks::Parameters& parameters )
{
  const int saved = plix::DebugOutput::GetGlobalLevel();
  // The notes appear only at this level, so it must be raised before the fit runs. The level is
  // global and is put back afterwards so that later tests print no more than before.
  plix::DebugOutput::SetGlobalLevel( 6 );
  plix::Testing::StreamCapture capture( std::cout );
  fit.FitSpline( warp, parameters );
  plix::DebugOutput::SetGlobalLevel( saved );
  return capture.GetText();
}

TEST( FitSplineWarpToLandmarks, CellsAndWeightsReproduceTheWarpInsideAndOutsideTheDomain )
{
  const AffineXform affine = plix::Testing::GeneralAffine();
  SplineWarpXform warp( V( 60, 50, 40 ), 8.0, &affine );
  plix::Testing::Perturb( warp, 5, 2.0 );

  // Inside, a full spacing and more below the domain, and beyond its upper end.
  for ( const Vec3& location : { V( 13.3, 27.1, 39.9 ), V( -8.0, -20.5, 3 ), V( 75, 50, -100 ), V( 0, 50, 40 ) } )
    {
      SplineWarpXform::ControlPointIndexType cell;
      plix::FixedArray<3, plix::FixedVector<4, double>> weights;
      warp.PrecomputeLocationSpline( location, cell, weights );
      for ( int axis = 0; axis < 3; ++axis )
        {
          // Four control points per axis are used, starting at the cell, so the cell may not
          // exceed m_Dims - 4. Locations outside the domain must be assigned to a cell that meets
          // this too, or the sum below would read beyond the grid.
          EXPECT_GE( cell[axis], 0 );
          EXPECT_LE( cell[axis], warp.m_Dims[axis] - 4 );
        }

      // Rebuilds the warp from its 64 surrounding control points. The weights are separable: the
      // first index is the axis, the second the control point along it, with m for x, l for y and
      // k for z.
      Vec3 sum( 0.0 );
      for ( int k = 0; k < 4; ++k )
        for ( int l = 0; l < 4; ++l )
          for ( int m = 0; m < 4; ++m )
            sum += ( weights[0][m] * weights[1][l] * weights[2][k] )
                   * warp.GetShiftedControlPointPosition( cell[0] + m, cell[1] + l, cell[2] + k );
      const Vec3 expected = warp.Apply( location );
      // The tolerance grows with the coordinate, since locations far outside give large weights
      // and larger rounding errors: at 200 it is about 2e-7, near zero it is 1e-9.
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_NEAR( expected[axis], sum[axis], 1e-9 * ( 1 + std::fabs( expected[axis] ) ) );
    }
}

TEST( FitSplineWarpToLandmarks, PairsInDisjointSupportsAreMatchedByOneUpdate )
{
  const AffineXform affine = plix::Testing::GeneralAffine();
  const LandmarkPair near = LandmarkFitTestPair( V( 10, 12, 9 ), V( 13, 8, 11 ) );
  // Cells (0, 0, 0), (7, 7, 7) and (0, 7, 4) of spacing 12.5: four or more cells apart on some axis.
  const LandmarkPair far = LandmarkFitTestPair( V( 90, 91, 93 ), V( 86, 95, 97 ) );
  // The first pair uses control points 0 to 3 in y and this one 7 to 10, so they share none. An
  // update for one pair therefore can't disturb another.
  const LandmarkPair side = LandmarkFitTestPair( V( 5, 92, 55 ), V( 3, 99, 50 ) );

  struct Case
  {
    const char* m_Name;
    std::vector<LandmarkPair> m_Pairs;
    const AffineXform* m_Initial;
  };
  const Case cases[] = {
    { "one pair", { near }, nullptr },
    { "three pairs", { near, far, side }, nullptr },
    { "three pairs on an affine transformation", { near, far, side }, &affine },
  };

  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      LandmarkPairList pairs;
      pairs.insert( pairs.end(), c.m_Pairs.begin(), c.m_Pairs.end() );
      FitSplineWarpToLandmarks fit( pairs );
      // One level with one iteration: a single update has to satisfy all pairs, as no later one
      // could correct it.
      const SplineWarpXform::SmartPtr warp
          = fit.Fit( V( 100, 100, 100 ), ControlPointDims( 11, 11, 11 ), c.m_Initial, LandmarkFitTestParameters( 1, 1, 0 ) );
      ASSERT_EQ( ControlPointDims( 11, 11, 11 ), warp->m_Dims );
      for ( const LandmarkPair& pair : c.m_Pairs )
        EXPECT_LT( plix::Testing::Distance( pair.m_TargetLocation, warp->Apply( pair.m_Location ) ), 1e-9 );
      EXPECT_LT( fit.ComputeResiduals( *warp ), 1e-9 );

      // Guard: the pairs were not satisfied from the start.
      EXPECT_GT( fit.ComputeResiduals( *LandmarkFitTestStartWarp( V( 100, 100, 100 ), ControlPointDims( 11, 11, 11 ), c.m_Initial ) ),
                 1.0 );
    }
}

TEST( FitSplineWarpToLandmarks, SatisfiedPairLeavesTheWarpBitIdenticalAndRunsEveryIteration )
{
  const AffineXform affine = plix::Testing::GeneralAffine();
  const SplineWarpXform::SmartPtr start = LandmarkFitTestStartWarp( V( 60, 50, 40 ), ControlPointDims( 8, 7, 6 ), &affine );
  const Vec3 source = V( 21, 33, 17 );
  LandmarkPairList pairs;
  // The target is computed by the starting warp itself, so the residual is exactly zero and each
  // correction as well. That is why the parameters can be compared without a tolerance.
  pairs.push_back( LandmarkFitTestPair( source, start->Apply( source ) ) );

  FitSplineWarpToLandmarks fit( pairs );
  const SplineWarpXform::SmartPtr warp = start->Clone();
  const std::string detail = LandmarkFitTestDetail( fit, *warp, LandmarkFitTestParameters( 1, 5, 0.5 ) );

  for ( size_t i = 0; i < start->ParamVectorDim(); ++i )
    ASSERT_EQ( start->GetParameter( i ), warp->GetParameter( i ) ) << i;
  const std::vector<std::vector<double>> residuals = LandmarkFitTestResidualsAfterUpdates( detail );
  ASSERT_EQ( 1u, residuals.size() );
  // The residual can't improve on zero, yet even a threshold of 0.5 must not end the level: all
  // five updates have to be reported.
  EXPECT_EQ( 5u, residuals[0].size() );
}

/// Target of a smooth displacement of a few millimetres.
Vec3
LandmarkFitTestSmoothTarget( const Vec3& p )
{
  // The components are at most 3, 2 and 2.5, so no target is more than about 4.4 mm from its
  // source.
  return p + V( 3 * std::sin( p[1] / 15 ), 2 * std::cos( p[2] / 20 ) * std::sin( p[0] / 25 ), 2.5 * std::sin( ( p[0] + p[1] ) / 30 ) );
}

TEST( FitSplineWarpToLandmarks, RandomPairsOfASmoothDisplacementEndBelowTheirStartingResidual )
{
  std::mt19937 random( 40 );
  LandmarkPairList pairs;
  for ( int i = 0; i < 40; ++i )
    {
      const Vec3 source = plix::Testing::RandomPointIn( random, V( 0, 0, 0 ), V( 80, 80, 80 ) );
      pairs.push_back( LandmarkFitTestPair( source, LandmarkFitTestSmoothTarget( source ) ) );
    }

  FitSplineWarpToLandmarks fit( pairs );
  // The identity maps the same on any grid, so this is also the residual from which the
  // three-level fits below start.
  const double start = fit.ComputeResiduals( *LandmarkFitTestStartWarp( V( 80, 80, 80 ), ControlPointDims( 5, 5, 5 ), nullptr ) );
  const SplineWarpXform::SmartPtr warp
      = fit.Fit( V( 80, 80, 80 ), ControlPointDims( 11, 11, 11 ), nullptr, LandmarkFitTestParameters( 3, 10, 0.01 ) );
  const double end = fit.ComputeResiduals( *warp );
  EXPECT_GT( start, 1.0 );
  EXPECT_LT( end, 0.1 * start );

  // The same from a spacing: 80 / 10 gives 8 cells on the final grid, 2 on the coarsest.
  const SplineWarpXform::SmartPtr bySpacing = fit.Fit( V( 80, 80, 80 ), 10.0, nullptr, LandmarkFitTestParameters( 3, 10, 0.01 ) );
  EXPECT_EQ( ControlPointDims( 11, 11, 11 ), bySpacing->m_Dims );
  EXPECT_LT( fit.ComputeResiduals( *bySpacing ), 0.1 * start );
}

TEST( FitSplineWarpToLandmarks, ThresholdZeroEndsALevelOnlyWhenTheResidualGrows )
{
  // Two pairs that pull one source in opposite directions: their requests cancel, and the residual stays exactly
  // the same update after update.
  const Vec3 source = V( 21.7, 33.1, 40.2 );
  LandmarkPairList conflicting;
  // Each target is sqrt( 5.25 ), about 2.29, away from the source, in opposite directions. Neither
  // pair can gain without the other losing.
  conflicting.push_back( LandmarkFitTestPair( source, source + V( 1, -2, 0.5 ) ) );
  conflicting.push_back( LandmarkFitTestPair( source, source - V( 1, -2, 0.5 ) ) );

  // Two pairs the warp can match: the residual shrinks to rounding noise, where it eventually grows.
  std::mt19937 random( 180 );
  LandmarkPairList converging;
  for ( int i = 0; i < 2; ++i )
    {
      const Vec3 p = plix::Testing::RandomPointIn( random, V( 10, 10, 10 ), V( 50, 50, 50 ) );
      converging.push_back( LandmarkFitTestPair( p, p + plix::Testing::RandomPointIn( random, V( -4, -4, -4 ), V( 4, 4, 4 ) ) ) );
    }

  const int iterations = 15;
  const double never = -std::numeric_limits<double>::infinity();
  for ( const LandmarkPairList* pairs : { &conflicting, &converging } )
    {
      SCOPED_TRACE( pairs == &conflicting ? "conflicting" : "converging" );
      FitSplineWarpToLandmarks fit( *pairs );
      const SplineWarpXform::SmartPtr start = LandmarkFitTestStartWarp( V( 60, 60, 60 ), ControlPointDims( 7, 7, 7 ), nullptr );

      // The residual after k updates, from runs that never end early: the level must stop after the first update
      // that makes it grow, and only then.
      std::vector<SplineWarpXform::SmartPtr> updated( 1, start );
      // Entry k of both vectors belongs to the warp after k updates, and entry 0 to the start.
      // That warp is shared and not copied, so the fits below work on clones.
      std::vector<double> rms( 1, fit.ComputeResiduals( *start ) );
      // The value of iterations also stands for "no growth found yet".
      int expectedUpdates = iterations, unchanged = 0;
      // Each run starts over from the same warp with one more update, so run k passes through the
      // states of the shorter runs before it.
      for ( int k = 1; k <= iterations; ++k )
        {
          updated.push_back( start->Clone() );
          fit.FitSpline( *updated.back(), LandmarkFitTestParameters( 1, k, never ) );
          rms.push_back( fit.ComputeResiduals( *updated.back() ) );
          // Only the first growth counts, and the comparison is strict: an unchanged residual does
          // not end a level.
          if ( rms[k] > rms[k - 1] && expectedUpdates == iterations )
            expectedUpdates = k;
          if ( rms[k] == rms[k - 1] && k <= expectedUpdates )
            ++unchanged;
        }
      // For the conflicting pairs all 15 updates must leave the residual exactly equal, otherwise
      // the case would not test that standing still is tolerated.
      if ( pairs == &conflicting )
        EXPECT_EQ( iterations, unchanged );
      else
        ASSERT_LT( expectedUpdates, iterations ) << "the fixture never makes the residual grow";

      const SplineWarpXform::SmartPtr warp = start->Clone();
      const std::string detail = LandmarkFitTestDetail( fit, *warp, LandmarkFitTestParameters( 1, iterations, 0 ) );
      const std::vector<std::vector<double>> after = LandmarkFitTestResidualsAfterUpdates( detail );
      ASSERT_EQ( 1u, after.size() );
      // The update that makes the residual grow is still reported and kept. If update 9 is the
      // first to do so, there are 9 notes and the warp equals entry 9, not the better entry 8.
      EXPECT_EQ( static_cast<size_t>( expectedUpdates ), after[0].size() );
      for ( size_t i = 0; i < warp->ParamVectorDim(); ++i )
        ASSERT_EQ( updated[expectedUpdates]->GetParameter( i ), warp->GetParameter( i ) ) << i;
    }
}

TEST( FitSplineWarpToLandmarks, LandmarksFarOutsideTheDomainStayInsideTheGrid )
{
  LandmarkPairList pairs;
  // The domain ends at 0 and 60 on each axis, so this source lies ten final spacings of 15 below
  // it. Weights get large out there, and the test asks for finite results, not for a close match.
  pairs.push_back( LandmarkFitTestPair( V( -150, 30, 30 ), V( -148, 31, 30 ) ) );
  pairs.push_back( LandmarkFitTestPair( V( 30, -75, 260 ), V( 31, -75, 258 ) ) );
  pairs.push_back( LandmarkFitTestPair( V( 30, 30, 30 ), V( 32, 30, 29 ) ) );

  FitSplineWarpToLandmarks fit( pairs );
  const SplineWarpXform::SmartPtr warp
      = fit.Fit( V( 60, 60, 60 ), ControlPointDims( 7, 7, 7 ), nullptr, LandmarkFitTestParameters( 2, 3, 0 ) );
  for ( size_t i = 0; i < warp->ParamVectorDim(); ++i )
    ASSERT_TRUE( std::isfinite( warp->GetParameter( i ) ) ) << i;
  EXPECT_TRUE( std::isfinite( fit.ComputeResiduals( *warp ) ) );
}

TEST( FitSplineWarpToLandmarks, NoPairsGiveAnUndefinedResidualAndMoveNothing )
{
  // The extra parentheses are needed: without them the line would declare a function named fit
  // instead of an object.
  FitSplineWarpToLandmarks fit( ( LandmarkPairList() ) );
  const SplineWarpXform::SmartPtr start = LandmarkFitTestStartWarp( V( 60, 60, 60 ), ControlPointDims( 5, 5, 5 ), nullptr );
  EXPECT_TRUE( std::isnan( fit.ComputeResiduals( *start ) ) );

  // An undefined residual must not upset the loop over the updates. A single level involves no
  // refinement, so the result can be compared with the start bit by bit.
  const SplineWarpXform::SmartPtr warp
      = fit.Fit( V( 60, 60, 60 ), ControlPointDims( 5, 5, 5 ), nullptr, LandmarkFitTestParameters( 1, 3, 0.1 ) );
  for ( size_t i = 0; i < start->ParamVectorDim(); ++i )
    ASSERT_EQ( start->GetParameter( i ), warp->GetParameter( i ) ) << i;
}

} // namespace
