/*
 * Checks the elastic voxel-matching functional by computing its results a second way and
 * comparing. Complete evaluations of a changed spline warp are the yardstick for incremental
 * evaluations, and complete evaluations at raised and lowered parameters are the yardstick for
 * gradient entries. The tests hand a warp to the functional and go on using that shared object, so
 * changing its parameters moves the functional, and parameters the functional deactivates show up
 * in the warp. A Python script recomputes which control points see no label information, and child
 * processes repeat one calculation with several thread counts.
 */
#include <registration/voxel/VoxelMatchingElasticFunctional_Template.h>

#include <system/DebugOutput.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/common/ThreadCountProbe.h>
#include <tests/registration/voxel/VoxelElasticTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace plix::Testing;
using plix::SplineWarpXform;
using plix::UniformVolume;
using plix::VoxelMatchingElasticFunctional;
using plix::VoxelMatchingElasticFunctional_Template;

namespace
{

typedef plix::Functional::ParameterVectorType VoxelElasticParameters;

/// Relative tolerance of metrics that sum doubles, between evaluations that add the same pairs in different orders.
constexpr double VoxelElasticSumTolerance = 1e-9;

// Numbers 0 to 5 except 3 must yield a functional, while -1 and 6 probe both ends of the range; an
// unknown number must give a null pointer and not end the process.
TEST( VoxelMatchingElasticFunctionalTest, CreateKnowsTheMetricsOfTheVoxelStack )
{
  const VoxelElasticTestPair images;
  for ( int metric = -1; metric <= 6; ++metric )
    {
      const std::unique_ptr<VoxelMatchingElasticFunctional> functional(
          plix::CreateElasticFunctional( metric, images.m_Reference, images.m_Floating ) );
      EXPECT_EQ( metric >= 0 && metric <= 5 && metric != 3, static_cast<bool>( functional ) ) << metric;
    }

  // Label floating data: nearest-neighbour instances.
  const UniformVolume::SmartPtr labels = MakeImage(
      8, 8, 8, 2.0, plix::TYPE_BYTE, []( double x, double, double ) { return x > 6 ? 2.0 : 1.0; }, plix::DATACLASS_LABEL );
  const std::unique_ptr<VoxelMatchingElasticFunctional> correlation( plix::CreateElasticFunctional( 2, images.m_Reference, labels ) );
  // The cast gives null both for a wrong template instance and for a functional that was not
  // created, so this one check covers both.
  EXPECT_TRUE( dynamic_cast<VoxelMatchingElasticFunctional_Template<plix::VoxelMatchingCorrRatio<plix::Interpolators::NEAREST_NEIGHBOR>>*>(
      correlation.get() ) );
}

/// Incremental evaluations of random single-parameter changes of a random smooth warp against complete evaluations
/// of the changed warp, with reference voxels outside the floating volume left out (no force value) or counted
/// with a force value; -1 is the value of real samples in part of the floating volume.
template <class TMetric>
void
ExpectIncrementalEqualsComplete( const bool exact, const bool forceOutside, const double forceValue )
{
  const VoxelElasticTestPair images;
  VoxelMatchingElasticFunctional_Template<TMetric> functional( images.m_Reference, images.m_Floating );
  if ( forceOutside )
    functional.SetForceOutside( true, forceValue );
  const SplineWarpXform::SmartPtr warp = MakeRandomWarp( *images.m_Reference, 12.0, 2.0, 5 );
  warp->SetFastMode( false );
  functional.SetWarpXform( warp );
  const double base = functional.Evaluate();
  ASSERT_TRUE( std::isfinite( base ) );

  // Working copy for the incremental evaluations. It is not reset between the rounds, so a result
  // that depended on what the previous round left in it would show up as a mismatch.
  TMetric local( functional.GetMetric() );
  // One entry per voxel of a reference row; the buffer is handed over as a bare pointer, so its
  // length has to follow the x dimension.
  std::vector<SplineWarpXform::SpaceVectorType> rowBuffer( images.m_Reference->GetDims()[0] );
  std::mt19937 random( 11 );
  std::uniform_int_distribution<size_t> anyParameter( 0, warp->ParamVectorDim() - 1 );
  std::uniform_real_distribution<double> change( -4, 4 );
  int changedValues = 0;
  for ( int n = 0; n < 20; ++n )
    {
      const size_t param = anyParameter( random );
      const double value = warp->GetParameter( param ), delta = change( random );

      // The change goes into a clone, because the functional has to stand at the base warp while
      // EvaluateIncremental works out the value of the changed one.
      SplineWarpXform::SmartPtr changed = warp->Clone();
      changed->SetParameter( param, value + delta );
      const double incremental
          = functional.EvaluateIncremental( *changed, local, functional.GetVolumeOfInfluence( param ), rowBuffer.data() );

      // The complete evaluation takes the other route: the shared warp itself is changed,
      // evaluated and put back with the saved value rather than by subtracting delta, which could
      // leave a rounding error.
      warp->SetParameter( param, value + delta );
      const double complete = functional.Evaluate();
      warp->SetParameter( param, value );
      // Evaluating once more proves that the base value is restored to the last bit, and brings
      // the functional back to the base warp before the next incremental round.
      ASSERT_EQ( base, functional.Evaluate() );

      // The mutual information metrics count pairs in integers, so the order of adding and
      // removing them leaves no trace; the others sum doubles and agree only up to rounding.
      if ( exact )
        EXPECT_EQ( complete, incremental ) << param << " " << delta;
      else
        EXPECT_NEAR( complete, incremental, VoxelElasticSumTolerance * std::abs( complete ) ) << param << " " << delta;
      // A round whose change leaves the value at the base compares equal trivially, so only the
      // rounds that really moved the value are counted.
      changedValues += ( complete != base ) ? 1 : 0;
    }
  // The changes must matter: most parameters move voxels of the overlap.
  EXPECT_GT( changedValues, 8 );
}

TEST( VoxelMatchingElasticFunctionalTest, IncrementalEvaluationEqualsCompleteEvaluationOfTheChangedWarp )
{
  using plix::Interpolators::LINEAR;
  // Left out; counted with a value of its own; counted with -1, the padding sample of the 16-bit metrics.
  const struct
  {
    bool m_Force;
    double m_Value;
  } cases[] = { { false, 0 }, { true, 77 }, { true, -1 } };
  for ( const auto& c : cases )
    {
      SCOPED_TRACE( c.m_Force ? "force outside " + std::to_string( c.m_Value ) : "outside left out" );
      ExpectIncrementalEqualsComplete<plix::VoxelMatchingNormMutInf<LINEAR>>( true, c.m_Force, c.m_Value );
      ExpectIncrementalEqualsComplete<plix::VoxelMatchingMutInf<LINEAR>>( true, c.m_Force, c.m_Value );
      ExpectIncrementalEqualsComplete<plix::VoxelMatchingCorrRatio<LINEAR>>( false, c.m_Force, c.m_Value );
      ExpectIncrementalEqualsComplete<plix::VoxelMatchingMeanSquaredDifference>( false, c.m_Force, c.m_Value );
      ExpectIncrementalEqualsComplete<plix::VoxelMatchingCrossCorrelation>( false, c.m_Force, c.m_Value );
    }
}

/// The gradient entry of every sampled parameter against complete evaluations at the parameter raised and lowered
/// by its step: their difference where one of them improves on the value, else 0. The regularisation terms enter as
/// the changes their derivative routines give over the parameter's block of influence.
void
ExpectGradientFromCompleteEvaluations( const int metric, const double tolerance, const double weight, const size_t parameterStride )
{
  const VoxelElasticTestPair images;
  const std::unique_ptr<VoxelMatchingElasticFunctional> owner(
      plix::CreateElasticFunctional( metric, images.m_Reference, images.m_Floating ) );
  auto& functional = dynamic_cast<plix::VoxelMatchingElasticFunctional_WarpTemplate<SplineWarpXform>&>( *owner );
  functional.SetJacobianConstraintWeight( weight );
  functional.SetRigidityConstraintWeight( weight );
  functional.SetGridEnergyWeight( weight );
  functional.SetForceOutside( true, 0 );
  // Only the sampled parameters take part, which keeps the gradient cheap.
  const SplineWarpXform::SmartPtr randomWarp = MakeRandomWarp( *images.m_Reference, 14.0, 1.5, 3 );
  // Strides 5, 11 and 13 share no factor with 3, so the sampled parameters pass through all three
  // coordinates: with 5 the active ones start 0, 5, 10, 15, which belong to x, z, y, x.
  for ( size_t param = 0; param < randomWarp->ParamVectorDim(); ++param )
    if ( param % parameterStride )
      randomWarp->SetParameterInactive( param );
  functional.SetWarpXform( randomWarp );
  SplineWarpXform& warp = *functional.GetWarpXform();

  VoxelElasticParameters v, g( functional.ParamVectorDim() );
  functional.GetParamVector( v );
  const double step = 0.5;
  const double value = functional.EvaluateWithGradient( v, g, step );
  ASSERT_NE( VoxelMatchingElasticFunctional::GetUnusableValue(), value );

  // The metric value at the current point: the neighbours, regularised by the changes of the terms, must beat it.
  functional.SetJacobianConstraintWeight( 0 );
  functional.SetRigidityConstraintWeight( 0 );
  functional.SetGridEnergyWeight( 0 );
  const double bar = functional.EvaluateAt( v );

  int nonZero = 0;
  for ( size_t param = 0; param < functional.VariableParamVectorDim(); param += parameterStride )
    {
      // The step scale turns the common step into the step of this parameter; a scale of 0 marks a
      // parameter that does not move, and its entry has to be exactly 0.
      const double s = step * functional.GetStepScale( param );
      if ( s <= 0 )
        {
          EXPECT_EQ( 0.0, g[param] );
          continue;
        }

      // The derivative routines below work on the warp's current parameters, so it is set to v
      // first; the EvaluateAt calls of the previous round used a vector with one entry changed.
      warp.SetParamVector( v );
      double lowerTerms = 0, upperTerms = 0;
      if ( weight > 0 )
        {
          double lower, upper;
          const int p = static_cast<int>( param );
          // Each routine writes the change of its term for the parameter lowered and raised by s
          // into lower and upper, and the weighted changes of all three terms are added up for
          // each side.
          warp.GetJacobianConstraintDerivative( lower, upper, p, functional.GetVolumeOfInfluence( param ), s );
          lowerTerms += weight * lower;
          upperTerms += weight * upper;
          warp.GetRigidityConstraintDerivative( lower, upper, p, functional.GetVolumeOfInfluence( param ), s );
          lowerTerms += weight * lower;
          upperTerms += weight * upper;
          warp.GetGridEnergyDerivative( lower, upper, p, s );
          lowerTerms += weight * lower;
          upperTerms += weight * upper;
        }

      const double p = v[param];
      v[param] = p + s;
      // The weights are 0 at this point, so EvaluateAt returns the bare metric; subtracting the
      // weighted change brings the regularisation back in as a penalty.
      const double upper = functional.EvaluateAt( v ) - upperTerms;
      v[param] = p - s;
      const double lower = functional.EvaluateAt( v ) - lowerTerms;
      // Assigning the saved value keeps v unchanged to the last bit, which the exact comparison
      // after the loop relies on.
      v[param] = p;

      // With bar 1.0, upper 1.2 and lower 0.9 the entry is 0.3; with upper 0.9 and lower 0.8
      // neither side improves and the entry is 0, even though the two differ.
      const double expected = ( upper > bar || lower > bar ) ? upper - lower : 0.0;
      if ( tolerance == 0 )
        EXPECT_EQ( expected, g[param] ) << param;
      else
        EXPECT_NEAR( expected, g[param], tolerance ) << param;
      nonZero += ( g[param] != 0 ) ? 1 : 0;
    }
  // Scaled up by the stride, the sampled hits estimate the hits among all parameters: stride 5
  // needs at least 5 non-zero entries, strides 11 and 13 need 2.
  EXPECT_GT( nonZero * parameterStride, 20u );

  // The stored value came from an evaluation with the terms switched on, so the weights must be
  // back before EvaluateAt can reproduce it.
  functional.SetJacobianConstraintWeight( weight );
  functional.SetRigidityConstraintWeight( weight );
  functional.SetGridEnergyWeight( weight );
  EXPECT_EQ( value, functional.EvaluateAt( v ) );
}

TEST( VoxelMatchingElasticFunctionalTest, GradientEntriesAreDifferencesOfCompleteEvaluations )
{
  // The arguments are metric, tolerance, weight and stride. Tolerance 0 demands equal values and
  // is used for the integer histograms without regularisation; the last call adds terms computed
  // in doubles and so allows 1e-12.
  ExpectGradientFromCompleteEvaluations( 0, 0, 0, 5 );
  ExpectGradientFromCompleteEvaluations( 1, 0, 0, 11 );
  ExpectGradientFromCompleteEvaluations( 2, 1e-9, 0, 11 );
  ExpectGradientFromCompleteEvaluations( 4, 1e-7, 0, 11 );
  ExpectGradientFromCompleteEvaluations( 0, 1e-12, 0.1, 13 );
}

/// The mean gradient entry of each coordinate's parameters.
plix::FixedVector<3, double>
VoxelElasticMeanGradient( const VoxelElasticParameters& g )
{
  plix::FixedVector<3, double> mean( 0.0 );
  // Parameters are stored x, y, z per control point, so the remainder by 3 is the coordinate and
  // Dim / 3 the number of control points; 12 entries give means over 4 points.
  for ( size_t param = 0; param < g.Dim(); ++param )
    mean[param % 3] += g[param] / ( g.Dim() / 3 );
  return mean;
}

TEST( VoxelMatchingElasticFunctionalTest, GradientPointsTowardsAShiftedFloatingVolume )
{
  // The floating volume shows the reference pattern moved by +2 mm along x and covers the reference with a margin:
  // moving all control points by +x must improve the value.
  const VoxelElasticTestPair images;
  const UniformVolume::SmartPtr floating = VoxelElasticTestCoveringFloating( V( 2, 0, 0 ) );
  for ( const int metric : { 0, 2, 4, 5 } )
    {
      const std::unique_ptr<VoxelMatchingElasticFunctional> functional(
          plix::CreateElasticFunctional( metric, images.m_Reference, floating ) );
      functional->SetWarpXform( SplineWarpXform::SmartPtr( new SplineWarpXform( images.m_Reference->m_Size, 12.0 ) ) );
      VoxelElasticParameters v, g( functional->ParamVectorDim() );
      functional->GetParamVector( v );
      functional->EvaluateWithGradient( v, g, 0.25 );

      const plix::FixedVector<3, double> mean = VoxelElasticMeanGradient( g );
      // The pattern couples x and z, so part of the shift is explained along z too; x must still lead.
      EXPECT_GT( mean[0], 0 ) << metric;
      EXPECT_GT( mean[0], std::max( std::abs( mean[1] ), std::abs( mean[2] ) ) ) << metric;
      size_t positive = 0;
      for ( size_t param = 0; param < g.Dim(); param += 3 )
        positive += ( g[param] > 0 ) ? 1 : 0;
      // Dim / 6 is half the number of x parameters, so more than half of them must point towards
      // +x: for 600 entries that is more than 100 of 200.
      EXPECT_GT( positive, g.Dim() / 6 ) << metric;
    }
}

TEST( VoxelMatchingElasticFunctionalTest, ParametersWithoutStepGetZeroGradient )
{
  const VoxelElasticTestPair images;
  const UniformVolume::SmartPtr floating = VoxelElasticTestCoveringFloating( V( 2, 1, -1 ) );
  const std::unique_ptr<VoxelMatchingElasticFunctional> functional( plix::CreateElasticFunctional( 0, images.m_Reference, floating ) );
  const SplineWarpXform::SmartPtr warp( new SplineWarpXform( images.m_Reference->m_Size, 12.0 ) );
  for ( size_t param = 0; param < warp->ParamVectorDim(); param += 4 )
    warp->SetParameterInactive( param );
  functional->SetWarpXform( warp );

  VoxelElasticParameters v, g( functional->ParamVectorDim() );
  functional->GetParamVector( v );
  // With step 0 no parameter can move, so in the second round even the active ones must get 0.
  for ( const double step : { 0.5, 0.0 } )
    {
      // An arbitrary non-zero value fills g first, so that a zero can only come from
      // EvaluateWithGradient writing it, not from an entry it skipped.
      for ( size_t param = 0; param < g.Dim(); ++param )
        g[param] = 1234;
      functional->EvaluateWithGradient( v, g, step );
      int nonZero = 0;
      for ( size_t param = 0; param < g.Dim(); ++param )
        {
          if ( step == 0 || param % 4 == 0 )
            {
              ASSERT_EQ( 0.0, g[param] ) << param << " " << step;
            }
          nonZero += ( g[param] != 0 ) ? 1 : 0;
        }
      if ( step > 0 )
        {
          EXPECT_GT( nonZero, 50 );
        }
    }
}

TEST( VoxelMatchingElasticFunctionalTest, InfiniteJacobianConstraintGivesTheUnusableValue )
{
  const VoxelElasticTestPair images;
  for ( const bool withInverse : { false, true } )
    {
      std::unique_ptr<VoxelMatchingElasticFunctional> owner( plix::CreateElasticFunctional( 0, images.m_Reference, images.m_Floating ) );
      auto& functional = dynamic_cast<plix::VoxelMatchingElasticFunctional_WarpTemplate<SplineWarpXform>&>( *owner );
      // All control points on one spot: every Jacobian determinant is 0.
      const SplineWarpXform::SmartPtr warp( new SplineWarpXform( images.m_Reference->m_Size, 12.0 ) );
      for ( size_t param = 0; param < warp->ParamVectorDim(); ++param )
        warp->SetParameter( param, 5.0 );
      functional.SetWarpXform( warp );
      functional.SetJacobianConstraintWeight( 1.0 );
      if ( withInverse )
        {
          functional.SetInverseTransformation( SplineWarpXform::SmartPtr( new SplineWarpXform( images.m_Floating->m_Size, 12.0 ) ) );
          functional.SetInverseConsistencyWeight( 0.5 );
        }
      // The value is written out as a literal instead of asking GetUnusableValue, so a changed
      // constant fails here.
      EXPECT_EQ( -3.40282346638528859812e+38, functional.Evaluate() ) << withInverse;
    }

  // A usable total that the inverse-consistency term spoils: an inverse warp with an undefined control point.
  std::unique_ptr<VoxelMatchingElasticFunctional> owner( plix::CreateElasticFunctional( 0, images.m_Reference, images.m_Floating ) );
  auto& functional = dynamic_cast<plix::VoxelMatchingElasticFunctional_WarpTemplate<SplineWarpXform>&>( *owner );
  functional.SetWarpXform( SplineWarpXform::SmartPtr( new SplineWarpXform( images.m_Reference->m_Size, 12.0 ) ) );
  // Shows that the total is usable before the inverse term joins, so the unusable value below can
  // only stem from that term.
  ASSERT_TRUE( std::isfinite( functional.Evaluate() ) );
  const SplineWarpXform::SmartPtr inverse( new SplineWarpXform( images.m_Floating->m_Size, 12.0 ) );
  for ( size_t param = 0; param < inverse->ParamVectorDim(); ++param )
    inverse->SetParameter( param, std::nan( "" ) );
  functional.SetInverseTransformation( inverse );
  functional.SetInverseConsistencyWeight( 0.5 );
  // A NaN compares unequal to everything, so this passes only if the undefined total was replaced
  // by the unusable value.
  EXPECT_EQ( -3.40282346638528859812e+38, functional.Evaluate() );
}

/// Output of the debug stream at level 1 while the body runs.
std::string
VoxelElasticDebugOutputOf( const std::function<void()>& body )
{
  // The level is global to the process, so it is saved here and put back for the tests that
  // follow.
  const int level = plix::DebugOutput::GetGlobalLevel();
  plix::DebugOutput::SetGlobalLevel( 1 );
  std::string text;
  {
    // The inner scope ends the capture before the level is restored; the text has to be fetched
    // while the capture still exists.
    plix::Testing::StreamCapture capture( std::cout );
    body();
    text = capture.GetText();
  }
  plix::DebugOutput::SetGlobalLevel( level );
  return text;
}

/// For every control point of a warp with the given geometry, whether all reference labels of its support are 0
/// and all warped floating labels there 0 or uncounted, by brute force in numpy over the raw label arrays. The
/// identity warp maps voxel (i, j, k) onto the same floating grid point, which has a cell to interpolate in only
/// below the last index on every axis.
const char* const VoxelElasticFixingOracle = R"PY(
import sys
import numpy as np
ref_path, flt_path, nx, ny, nz, delta, cx, cy, cz, spacing = sys.argv[1:11]
nx, ny, nz, cx, cy, cz = (int(a) for a in (nx, ny, nz, cx, cy, cz))
delta, spacing = float(delta), [float(s) for s in spacing.split(',')]
ref = np.fromfile(ref_path, dtype=np.uint8).reshape(nz, ny, nx)
flt = np.fromfile(flt_path, dtype=np.uint8).reshape(nz, ny, nx)
counted = np.zeros_like(flt, dtype=bool)
counted[:nz - 1, :ny - 1, :nx - 1] = True
informative = (ref != 0) | (counted & (flt != 0))
size = (nx * delta - delta, ny * delta - delta, nz * delta - delta)
dims, fixed = (cx, cy, cz), []
for k in range(cz):
    for j in range(cy):
        for i in range(cx):
            lo, hi = [], []
            for axis, c in enumerate((i, j, k)):
                s = spacing[axis]
                a = min(size[axis], max(0.0, s * max(0, c - 3)))
                b = max(0.0, min(size[axis], s * min(dims[axis] - 2, c + 1)))
                n = (nx, ny, nz)[axis]
                lo.append(max(0, int(a / delta)))
                hi.append(1 + min(n - 1, 1 + int(b / delta)))
            fixed.append(0 if informative[lo[2]:hi[2], lo[1]:hi[1], lo[0]:hi[0]].any() else 1)
print(''.join(str(f) for f in fixed))
)PY";

TEST( VoxelMatchingElasticFunctionalTest, AdaptiveFixingOfLabelDataMatchesABruteForceScan )
{
  // Labels in two separate blobs; the floating labels differ from the reference ones so that each image alone keeps
  // some control points active.
  const long long n = 16;
  const double delta = 2.0;
  // A ball of radius 6 with its surface left out. Around the centre (8, 9, 10) the grid point (12,
  // 8, 10) gives 16 + 1 + 0 = 17 and lies inside, while (14, 8, 10) gives 36 + 1 + 0 = 37 and lies
  // outside.
  const auto blob = []( const double x, const double y, const double z, const double cx, const double cy, const double cz ) {
    return ( x - cx ) * ( x - cx ) + ( y - cy ) * ( y - cy ) + ( z - cz ) * ( z - cz ) < 36;
  };
  const UniformVolume::SmartPtr reference = MakeImage(
      n, n, n, delta, plix::TYPE_BYTE, [&]( double x, double y, double z ) { return blob( x, y, z, 8, 9, 10 ) ? 3.0 : 0.0; },
      plix::DATACLASS_LABEL );
  const UniformVolume::SmartPtr floating = MakeImage(
      n, n, n, delta, plix::TYPE_BYTE, [&]( double x, double y, double z ) { return blob( x, y, z, 22, 21, 20 ) ? 3.0 : 0.0; },
      plix::DATACLASS_LABEL );

  const TemporaryDirectory directory;
  for ( const auto& [volume, name] : { std::pair( reference, "reference.raw" ), std::pair( floating, "floating.raw" ) } )
    {
      std::ofstream stream( directory / name, std::ios::binary );
      // One byte per voxel with x running fastest, 16 * 16 * 16 = 4096 bytes, which is the (nz,
      // ny, nx) order the script reshapes to. The stream closes at the end of each round, so both
      // files are complete before the script starts.
      stream.write( static_cast<const char*>( volume->GetData()->GetDataPtr() ), n * n * n );
    }

  for ( const int metric : { 0, 2 } )
    {
      const std::unique_ptr<VoxelMatchingElasticFunctional> owner( plix::CreateElasticFunctional( metric, reference, floating ) );
      auto& functional = dynamic_cast<plix::VoxelMatchingElasticFunctional_WarpTemplate<SplineWarpXform>&>( *owner );
      functional.SetAdaptiveFixParameters( true );
      const SplineWarpXform::SmartPtr warp( new SplineWarpXform( reference->m_Size, 9.0 ) );
      functional.SetWarpXform( warp );

      VoxelElasticParameters v, g( functional.ParamVectorDim() );
      functional.GetParamVector( v );
      const std::string output = VoxelElasticDebugOutputOf( [&] {
        functional.EvaluateWithGradient( v, g, 1.0 );
        functional.EvaluateWithGradient( v, g, 1.0 );
      } );

      // Seventeen significant digits carry a double through text without loss. The script divides
      // by the voxel size and cuts to an integer, where a slightly different spacing could shift a
      // support region by one voxel.
      std::ostringstream spacing;
      spacing.precision( 17 );
      spacing << warp->m_Spacing[0] << "," << warp->m_Spacing[1] << "," << warp->m_Spacing[2];
      // The order matches the script's unpacking of sys.argv[1:11]: two paths, three grid
      // dimensions, voxel size, three control point dimensions, spacing. The "2" is delta as text
      // and has to change along with it.
      const plix::Testing::ChildResult oracle = plix::Testing::RunChild(
          { "/usr/bin/python3", "-c", VoxelElasticFixingOracle, directory / "reference.raw", directory / "floating.raw",
            std::to_string( n ), std::to_string( n ), std::to_string( n ), "2", std::to_string( warp->m_Dims[0] ),
            std::to_string( warp->m_Dims[1] ), std::to_string( warp->m_Dims[2] ), spacing.str() } );
      ASSERT_EQ( 0, oracle.m_ExitCode ) << oracle.m_StdErr;
      // The script prints one digit per control point with the x index running fastest, and the
      // position in the string serves as control point index below.
      const std::string expected = oracle.m_StdOut.substr( 0, oracle.m_StdOut.find( '\n' ) );
      ASSERT_EQ( warp->GetNumberOfControlPoints(), expected.size() );

      size_t fixed = 0;
      for ( size_t controlPoint = 0; controlPoint < expected.size(); ++controlPoint )
        {
          const bool isFixed = expected[controlPoint] == '1';
          fixed += isFixed;
          for ( size_t param = 3 * controlPoint; param < 3 * controlPoint + 3; ++param )
            {
              ASSERT_EQ( !isFixed, warp->GetParameterActive( param ) ) << metric << " " << controlPoint;
              ASSERT_EQ( !isFixed, functional.GetStepScale( param ) > 0 ) << metric << " " << controlPoint;
              if ( isFixed )
                {
                  ASSERT_EQ( 0.0, g[param] ) << param;
                }
            }
        }
      // Neither trivial nor total, and reported once per warp.
      EXPECT_GT( fixed, 0u );
      EXPECT_LT( fixed, expected.size() );
      EXPECT_EQ( "Deactivated " + std::to_string( 3 * fixed ) + " out of " + std::to_string( functional.ParamVectorDim() )
                     + " parameters.\n",
                 output );
    }
}

TEST( VoxelMatchingElasticFunctionalTest, AdaptiveFixingReactivatesOnlyTheActiveCoordinates )
{
  const UniformVolume::SmartPtr labels = MakeImage(
      20, 20, 20, 2.0, plix::TYPE_BYTE, []( const double x, double, double ) { return x >= 30 ? 1.0 : 0.0; }, plix::DATACLASS_LABEL );
  const std::unique_ptr<VoxelMatchingElasticFunctional> functional( plix::CreateElasticFunctional( 0, labels, labels ) );
  functional->SetAdaptiveFixParameters( true );
  functional->SetActiveCoordinates( "xy" );
  const SplineWarpXform::SmartPtr warp( new SplineWarpXform( labels->m_Size, 10.0 ) );
  // Everything starts inactive, so a parameter found active afterwards was switched on by the
  // functional.
  for ( size_t param = 0; param < warp->ParamVectorDim(); ++param )
    warp->SetParameterInactive( param );
  functional->SetWarpXform( warp );

  VoxelElasticParameters v, g( functional->ParamVectorDim() );
  functional->GetParamVector( v );
  functional->EvaluateWithGradient( v, g, 1.0 );

  // The first two x layers of control points see only label 0; z stays as it was, inactive.
  size_t active = 0;
  for ( size_t param = 0; param < warp->ParamVectorDim(); ++param )
    {
      // By the support rule of the script above, control point c reaches about c + 1 spacings
      // along x, roughly 20 for index 1, which stays short of the labels that begin at 30; index 2
      // comes close enough to see them.
      const bool empty = warp->GetControlPointIndex( param / 3 )[0] < 2;
      const bool expected = ( param % 3 != 2 ) && !empty;
      EXPECT_EQ( expected, warp->GetParameterActive( param ) ) << param;
      EXPECT_EQ( expected, functional->GetStepScale( param ) > 0 ) << param;
      active += expected;
    }
  EXPECT_GT( active, 0u );
}

/// The probe's values by metric number, one line each.
std::vector<std::vector<double>>
VoxelElasticProbeValues( const std::string& output )
{
  std::vector<std::vector<double>> values( 6 );
  std::istringstream lines( plix::Testing::WithoutThreadCounts( output ) );
  std::string line;
  while ( std::getline( lines, line ) )
    {
      int metric;
      char text[64];
      // Both conversions must succeed, so lines that do not start with a number are skipped. The
      // width 63 leaves room for the terminating zero in text.
      if ( sscanf( line.c_str(), "%d %63s", &metric, text ) == 2 && metric >= 0 && metric < 6 )
        values[metric].push_back( strtod( text, nullptr ) );
    }
  return values;
}

TEST( VoxelMatchingElasticFunctionalTest, ValuesAndGradientsDoNotDependOnTheThreadCount )
{
  std::vector<std::vector<std::vector<double>>> runs;
  // Each count runs in its own process, so that no pool set up for one count carries over to the
  // next.
  for ( const char* threads : { "1", "3", "8" } )
    {
      const plix::Testing::ChildResult run = plix::Testing::RunChild( { PLIX_VOXEL_ELASTIC_PROBE, "gradient", threads } );
      ASSERT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;
      // Position 0 means that the output opens with this line, which shows that the requested
      // count took effect.
      EXPECT_EQ( 0u, run.m_StdOut.find( std::string( "pool=" ) + threads + "\n" ) );
      runs.push_back( VoxelElasticProbeValues( run.m_StdOut ) );
    }

  for ( const int metric : { 0, 1, 2, 4, 5 } )
    {
      const std::vector<double>& one = runs[0][metric];
      // With an empty list the comparisons below would pass without comparing anything, so a short
      // list stops the test.
      ASSERT_GT( one.size(), 100u ) << metric;
      int nonZero = 0;
      for ( size_t i = 0; i < one.size(); ++i )
        nonZero += ( one[i] != 0 ) ? 1 : 0;
      EXPECT_GT( nonZero, 50 ) << metric;
      for ( size_t run = 1; run < runs.size(); ++run )
        {
          const std::vector<double>& several = runs[run][metric];
          ASSERT_EQ( one.size(), several.size() ) << metric;
          for ( size_t i = 0; i < one.size(); ++i )
            {
              // Integer histograms add up exactly in any order; sums of doubles up to rounding.
              if ( metric < 2 )
                {
                  ASSERT_EQ( one[i], several[i] ) << metric << " " << i;
                }
              else
                {
                  // The tolerance is relative, so an entry that is 0 with one thread must be
                  // exactly 0 with three and eight as well.
                  ASSERT_NEAR( one[i], several[i], 1e-12 * std::abs( one[i] ) ) << metric << " " << i;
                }
            }
        }
    }
}

} // namespace
