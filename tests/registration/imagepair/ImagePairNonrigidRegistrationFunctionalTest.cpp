#include <registration/imagepair/ImagePairNonrigidRegistrationFunctionalTemplate.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/ThreadCountProbe.h>
#include <tests/registration/imagepair/ImagePairTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace plix::Testing;
using plix::ImagePairNonrigidRegistrationFunctional;
using plix::ImagePairNonrigidRegistrationFunctionalTemplate;
using plix::SplineWarpXform;
using plix::UniformVolume;

namespace
{

typedef plix::Functional::ParameterVectorType ParameterVector;

/// A reference image and a floating image of another grid that overlap only in part, so that some reference
/// voxels map outside the floating image.
struct ImagePair
{
  UniformVolume::SmartPtr m_Reference = MakeImage( 20, 17, 14, 2.0, plix::TYPE_FLOAT, SmoothPattern() );
  UniformVolume::SmartPtr m_Floating = MakeImage( 19, 18, 15, 2.1, plix::TYPE_SHORT, SmoothPattern( V( 1.5, -1, 0.5 ) ) );
};

/// Relative tolerance of measures that sum doubles, between evaluations that add the same samples in different orders.
constexpr double SumRoundingTolerance = 1e-9;

/// Incremental evaluations of random single-parameter changes of a random smooth warp against complete
/// evaluations of the changed warp.
template <class TMeasure>
void
ExpectIncrementalEqualsComplete( const bool exact, const bool forceOutside )
{
  const ImagePair images;
  ImagePairNonrigidRegistrationFunctionalTemplate<TMeasure> functional( images.m_Reference, images.m_Floating,
                                                                        plix::Interpolators::LINEAR );
  if ( forceOutside )
    functional.SetForceOutside( true, 77 );
  const SplineWarpXform::SmartPtr warp = MakeRandomWarp( *images.m_Reference, 12.0, 2.0, 5 );
  functional.SetWarpXform( warp );
  const double base = functional.Evaluate();
  ASSERT_TRUE( std::isfinite( base ) );

  TMeasure local( functional.GetTypedMetric() );
  std::vector<plix::FixedVector<3, double>> rowBuffer( images.m_Reference->GetDims()[0] );
  std::mt19937 random( 11 );
  std::uniform_int_distribution<size_t> anyParameter( 0, warp->ParamVectorDim() - 1 );
  std::uniform_real_distribution<double> change( -4, 4 );
  int changedValues = 0;
  for ( int n = 0; n < 25; ++n )
    {
      const size_t param = anyParameter( random );
      const double value = warp->GetParameter( param ), delta = change( random );

      SplineWarpXform::SmartPtr changed = warp->Clone();
      changed->SetParameter( param, value + delta );
      const double incremental
          = functional.EvaluateIncremental( *changed, local, functional.GetVolumeOfInfluence( param ), rowBuffer.data() );

      warp->SetParameter( param, value + delta );
      const double complete = functional.Evaluate();
      warp->SetParameter( param, value );
      ASSERT_EQ( base, functional.Evaluate() );

      if ( exact )
        EXPECT_EQ( complete, incremental ) << param << " " << delta;
      else
        EXPECT_NEAR( complete, incremental, SumRoundingTolerance * std::abs( complete ) ) << param << " " << delta;
      changedValues += ( complete != base ) ? 1 : 0;
    }
  // The changes must matter: most parameters move voxels of the overlap.
  EXPECT_GT( changedValues, 15 );
}

TEST( ImagePairNonrigidRegistrationFunctionalTest, IncrementalEvaluationEqualsCompleteEvaluationOfTheChangedWarp )
{
  for ( const bool forceOutside : { false, true } )
    {
      SCOPED_TRACE( forceOutside ? "force outside" : "outside left out" );
      ExpectIncrementalEqualsComplete<plix::ImagePairSimilarityMeasureNMI>( true, forceOutside );
      ExpectIncrementalEqualsComplete<plix::ImagePairSimilarityMeasureMI>( true, forceOutside );
      ExpectIncrementalEqualsComplete<plix::ImagePairSimilarityMeasureCR>( false, forceOutside );
      ExpectIncrementalEqualsComplete<plix::ImagePairSimilarityMeasureRMS>( false, forceOutside );
      ExpectIncrementalEqualsComplete<plix::ImagePairSimilarityMeasureMSD>( false, forceOutside );
      ExpectIncrementalEqualsComplete<plix::ImagePairSimilarityMeasureNCC>( false, forceOutside );
    }
}

/// The gradient entry of every parameter against complete evaluations at the parameter raised and lowered by its
/// step: their difference where one of them improves on the value, else 0. The regularisation terms enter the
/// gradient as the changes their derivative routines give over the parameter's range of influence.
void
ExpectGradientFromCompleteEvaluations( const int metric, const double tolerance, const double jacobianWeight, const double energyWeight,
                                       const size_t parameterStride )
{
  const ImagePair images;
  const ImagePairNonrigidRegistrationFunctional::SmartPtr functional
      = ImagePairNonrigidRegistrationFunctional::Create( metric, images.m_Reference, images.m_Floating, plix::Interpolators::LINEAR );
  functional->SetJacobianConstraintWeight( jacobianWeight );
  functional->SetGridEnergyWeight( energyWeight );
  functional->SetForceOutside( true, 0 );
  functional->SetWarpXform( MakeRandomWarp( *images.m_Reference, 14.0, 1.5, 3 ) );
  SplineWarpXform& warp = *functional->GetWarpXform();

  ParameterVector v, g( functional->ParamVectorDim() );
  functional->GetParamVector( v );
  const double step = 0.5;
  const double value = functional->EvaluateWithGradient( v, g, step );

  // The measure value at the current point: the neighbours, regularised by the changes of the terms, must beat it.
  const double bar = functional->GetMetric().Get();
  functional->SetJacobianConstraintWeight( 0 );
  functional->SetGridEnergyWeight( 0 );

  int nonZero = 0;
  for ( size_t param = 0; param < functional->VariableParamVectorDim(); param += parameterStride )
    {
      const double s = step * functional->GetStepScale( param );
      if ( s <= 0 )
        {
          EXPECT_EQ( 0.0, g[param] );
          continue;
        }

      warp.SetParamVector( v );
      double regularisationLower = 0, regularisationUpper = 0, termLower, termUpper;
      if ( jacobianWeight > 0 )
        {
          warp.GetJacobianConstraintDerivative( termLower, termUpper, static_cast<int>( param ), functional->GetVolumeOfInfluence( param ),
                                                s );
          regularisationLower += jacobianWeight * termLower;
          regularisationUpper += jacobianWeight * termUpper;
        }
      if ( energyWeight > 0 )
        {
          warp.GetGridEnergyDerivative( termLower, termUpper, static_cast<int>( param ), s );
          regularisationLower += energyWeight * termLower;
          regularisationUpper += energyWeight * termUpper;
        }

      const double p = v[param];
      v[param] = p + s;
      const double upper = functional->EvaluateAt( v ) - regularisationUpper;
      v[param] = p - s;
      const double lower = functional->EvaluateAt( v ) - regularisationLower;
      v[param] = p;

      const double expected = ( upper > bar || lower > bar ) ? upper - lower : 0.0;
      if ( tolerance == 0 )
        EXPECT_EQ( expected, g[param] ) << param;
      else
        EXPECT_NEAR( expected, g[param], tolerance ) << param;
      nonZero += ( g[param] != 0 ) ? 1 : 0;
    }
  EXPECT_GT( nonZero * parameterStride, 20u );

  functional->SetJacobianConstraintWeight( jacobianWeight );
  functional->SetGridEnergyWeight( energyWeight );
  EXPECT_EQ( value, functional->EvaluateAt( v ) );
}

TEST( ImagePairNonrigidRegistrationFunctionalTest, GradientEntriesAreDifferencesOfCompleteEvaluations )
{
  // Every other parameter with normalised mutual information (each coordinate of every control point appears), a
  // sparser sample for the other cases.
  ExpectGradientFromCompleteEvaluations( 0, 0, 0, 0, 2 );
  ExpectGradientFromCompleteEvaluations( 1, 0, 0, 0, 7 );
  ExpectGradientFromCompleteEvaluations( 4, 1e-7, 0, 0, 7 );
  ExpectGradientFromCompleteEvaluations( 0, 1e-12, 0.1, 0.5, 7 );
}

} // namespace

namespace
{

/// The probe's lines of values by metric number.
std::vector<std::vector<double>>
ProbeValuesByMetric( const std::string& output )
{
  std::vector<std::vector<double>> values( 6 );
  std::istringstream lines( plix::Testing::WithoutThreadCounts( output ) );
  std::string line;
  while ( std::getline( lines, line ) )
    {
      int metric;
      char text[64];
      if ( sscanf( line.c_str(), "%d %63s", &metric, text ) == 2 && metric >= 0 && metric < 6 )
        values[metric].push_back( strtod( text, nullptr ) );
    }
  return values;
}

TEST( ImagePairNonrigidRegistrationFunctionalTest, ValuesAndGradientsDoNotDependOnTheThreadCount )
{
  std::vector<std::vector<std::vector<double>>> runs;
  for ( const char* threads : { "1", "3", "8" } )
    {
      const plix::Testing::ChildResult run = plix::Testing::RunChild( { PLIX_IMAGEPAIR_PROBE, "evaluate", threads } );
      ASSERT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;
      EXPECT_EQ( 0u, run.m_StdOut.find( std::string( "pool=" ) + threads + "\n" ) );
      runs.push_back( ProbeValuesByMetric( run.m_StdOut ) );
    }

  for ( int metric = 0; metric < 6; ++metric )
    {
      const std::vector<double>& one = runs[0][metric];
      // Two evaluations, and for the mutual information measures the gradient of every parameter.
      ASSERT_GE( one.size(), 2u ) << metric;
      EXPECT_EQ( one[0], one[1] ) << "repeated evaluation, metric " << metric;
      EXPECT_TRUE( std::isfinite( one[0] ) ) << metric;
      for ( size_t run = 1; run < runs.size(); ++run )
        {
          const std::vector<double>& several = runs[run][metric];
          ASSERT_EQ( one.size(), several.size() ) << metric;
          EXPECT_EQ( several[0], several[1] ) << "repeated evaluation, metric " << metric;
          for ( size_t i = 0; i < one.size(); ++i )
            {
              // Integer histograms add up exactly in any order; sums of doubles up to rounding.
              if ( metric < 2 )
                ASSERT_EQ( one[i], several[i] ) << metric << " " << i;
              else
                ASSERT_NEAR( one[i], several[i], 1e-12 * std::abs( one[i] ) ) << metric << " " << i;
            }
        }
    }
  // The gradients must not be trivially zero.
  int nonZero = 0;
  for ( size_t i = 2; i < runs[0][0].size(); ++i )
    nonZero += ( runs[0][0][i] != 0 ) ? 1 : 0;
  EXPECT_GT( nonZero, 50 );
}

} // namespace
