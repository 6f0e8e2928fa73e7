#include <registration/imagepair/ImagePairNonrigidRegistrationFunctionalTemplate.h>

#include <base/filter/UniformVolumeInterpolator.h>

#include <system/DebugOutput.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/ThreadCountProbe.h>
#include <tests/registration/imagepair/ImagePairTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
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

namespace
{

/// The mean gradient entry of each coordinate's parameters.
plix::FixedVector<3, double>
MeanGradientPerCoordinate( const ParameterVector& g )
{
  plix::FixedVector<3, double> mean( 0.0 );
  for ( size_t param = 0; param < g.Dim(); ++param )
    mean[param % 3] += g[param] / ( g.Dim() / 3 );
  return mean;
}

TEST( ImagePairNonrigidRegistrationFunctionalTest, GradientPointsTowardsAShiftedFloatingImage )
{
  // Normalised mutual information both ways along every axis, mean squared difference one way. The crop region
  // keeps the voxels near the border, which small moves take out of the floating image, out of the measure.
  const UniformVolume::SmartPtr reference = MakeImage( 19, 17, 15, 2.0, plix::TYPE_FLOAT, SmoothPattern() );
  UniformVolume::RegionType crop = reference->GetWholeImageRegion();
  for ( int axis = 0; axis < 3; ++axis )
    {
      crop.From()[axis] += 3;
      crop.To()[axis] -= 3;
    }
  reference->CropRegion() = crop;
  for ( const int metric : { 0, 4 } )
    for ( int axis = 0; axis < 3; ++axis )
      for ( const double shift : { 2.0, -2.0 } )
        {
          if ( metric == 4 && shift < 0 )
            continue;
          plix::Testing::Vec3 offset( 0.0 );
          offset[axis] = shift;
          const UniformVolume::SmartPtr floating = MakeImage( 19, 17, 15, 2.0, plix::TYPE_FLOAT, SmoothPattern( offset ) );
          const ImagePairNonrigidRegistrationFunctional::SmartPtr functional
              = ImagePairNonrigidRegistrationFunctional::Create( metric, reference, floating, plix::Interpolators::LINEAR );
          functional->SetWarpXform( SplineWarpXform::SmartPtr( new SplineWarpXform( reference->m_Size, 12.0 ) ) );

          ParameterVector v, g( functional->ParamVectorDim() );
          functional->GetParamVector( v );
          functional->EvaluateWithGradient( v, g, 0.25 );

          // The floating image shows the reference moved by the shift: moving all control points with it must
          // improve the value.
          const plix::FixedVector<3, double> mean = MeanGradientPerCoordinate( g );
          EXPECT_GT( shift * mean[axis], 0 ) << metric << " " << axis << " " << shift;
          EXPECT_GT( std::abs( mean[axis] ), 2 * std::max( std::abs( mean[( axis + 1 ) % 3] ), std::abs( mean[( axis + 2 ) % 3] ) ) )
              << metric << " " << axis << " " << shift;
        }
}

/// Output of the debug stream at level 1 while the body runs.
std::string
DebugOutputOf( const std::function<void()>& body )
{
  const int level = plix::DebugOutput::GetGlobalLevel();
  plix::DebugOutput::SetGlobalLevel( 1 );
  std::string text;
  {
    plix::Testing::StreamCapture capture( std::cout );
    body();
    text = capture.GetText();
  }
  plix::DebugOutput::SetGlobalLevel( level );
  return text;
}

TEST( ImagePairNonrigidRegistrationFunctionalTest, AdaptiveFixingDeactivatesTheControlPointsOverEmptyLabelRegions )
{
  // Label 1 from x = 30 mm on, 0 elsewhere, in both images of 2 mm voxels. The 6 x 6 x 6 control points lie
  // 38 / 3 mm apart; the voxel ranges of those of the first two x layers end at x = 26 mm, so their 72 control points
  // see nothing but 0.
  const UniformVolume::SmartPtr labels = MakeImage(
      20, 20, 20, 2.0, plix::TYPE_BYTE, []( const double x, double, double ) { return x >= 30 ? 1.0 : 0.0; }, plix::DATACLASS_LABEL );
  for ( const int metric : { 0, 4 } )
    {
      const ImagePairNonrigidRegistrationFunctional::SmartPtr functional
          = ImagePairNonrigidRegistrationFunctional::Create( metric, labels, labels, plix::Interpolators::AUTOMATIC );
      functional->SetAdaptiveFixParameters( true );
      const SplineWarpXform::SmartPtr warp( new SplineWarpXform( labels->m_Size, 10.0 ) );
      functional->SetWarpXform( warp );
      ASSERT_EQ( 648u, functional->ParamVectorDim() );

      ParameterVector v, g( functional->ParamVectorDim() );
      functional->GetParamVector( v );
      const std::string output = DebugOutputOf( [&] {
        functional->EvaluateWithGradient( v, g, 1.0 );
        functional->EvaluateWithGradient( v, g, 1.0 );
      } );
      // Once per warp, not once per gradient.
      EXPECT_EQ( "Deactivated 216 out of 648 parameters.\n", output ) << metric;

      for ( size_t param = 0; param < functional->ParamVectorDim(); ++param )
        {
          const bool empty = warp->GetControlPointIndex( param / 3 )[0] < 2;
          EXPECT_EQ( !empty, warp->GetParameterActive( param ) ) << param;
          EXPECT_EQ( !empty, functional->GetStepScale( param ) > 0 ) << param;
          if ( empty )
            {
              EXPECT_EQ( 0.0, g[param] ) << param;
            }
        }
    }
}

TEST( ImagePairNonrigidRegistrationFunctionalTest, AdaptiveFixingOfGreyImagesFollowsTheThresholdFactor )
{
  // Structure only in one corner of the image: the control points elsewhere see little variation.
  const UniformVolume::SmartPtr image = MakeImage( 30, 28, 26, 2.0, plix::TYPE_FLOAT, []( const double x, const double y, const double z ) {
    return ( x < 25 && y < 25 ) ? SmoothPattern()( x, y, z ) : 100.0;
  } );
  for ( const double factor : { 0.0, 1.0 } )
    {
      const ImagePairNonrigidRegistrationFunctional::SmartPtr functional
          = ImagePairNonrigidRegistrationFunctional::Create( 0, image, image, plix::Interpolators::LINEAR );
      functional->SetAdaptiveFixParameters( true );
      functional->SetAdaptiveFixThreshFactor( factor );
      functional->SetWarpXform( SplineWarpXform::SmartPtr( new SplineWarpXform( image->m_Size, 10.0 ) ) );
      ParameterVector v, g( functional->ParamVectorDim() );
      functional->GetParamVector( v );
      functional->EvaluateWithGradient( v, g, 1.0 );

      size_t fixed = 0;
      for ( size_t param = 0; param < functional->ParamVectorDim(); ++param )
        fixed += ( functional->GetStepScale( param ) > 0 ) ? 0 : 1;
      // Nothing lies strictly below both smallest entropies; everything below both largest ones is fixed.
      if ( factor == 0 )
        {
          EXPECT_EQ( 0u, fixed );
        }
      else
        {
          EXPECT_GT( fixed, functional->ParamVectorDim() / 2 );
          EXPECT_LT( fixed, functional->ParamVectorDim() );
        }
    }
}

/// Minus the mean squared difference over the reference voxels of the crop region, each mapped point by point
/// through the warp's Apply and interpolated by an interpolator of its own; with force-outside, voxels mapped
/// outside count against that value.
double
PointwiseMeanSquaredDifference( const UniformVolume& reference, const UniformVolume& floating, const SplineWarpXform& warp,
                                const bool forceOutside, const double outsideValue )
{
  const plix::UniformVolumeInterpolator<plix::Interpolators::Linear> interpolator( floating );
  const UniformVolume::RegionType& crop = reference.CropRegion();
  double sum = 0;
  int count = 0;
  for ( long long k = crop.From()[2]; k < crop.To()[2]; ++k )
    for ( long long j = crop.From()[1]; j < crop.To()[1]; ++j )
      for ( long long i = crop.From()[0]; i < crop.To()[0]; ++i )
        {
          double r;
          if ( !reference.GetDataAt( r, i, j, k ) )
            continue;
          const plix::Testing::Vec3 index = ComponentDivide( warp.Apply( reference.GetGridLocation( i, j, k ) ), floating.Deltas() );
          long long cell[3];
          double fraction[3];
          if ( floating.FindVoxelByIndex( index, cell, fraction ) )
            sum += std::pow( r - interpolator.GetDataDirect( cell, fraction ), 2 );
          else if ( forceOutside )
            sum += std::pow( r - outsideValue, 2 );
          else
            continue;
          ++count;
        }
  return -sum / count;
}

TEST( ImagePairNonrigidRegistrationFunctionalTest, CompleteEvaluationAgreesWithPointwiseMappingOfTheCropRegion )
{
  const ImagePair images;
  const SplineWarpXform::SmartPtr warp = MakeRandomWarp( *images.m_Reference, 12.0, 2.0, 21 );
  for ( const bool cropped : { false, true } )
    for ( const bool forceOutside : { false, true } )
      {
        if ( cropped )
          {
            UniformVolume::RegionType crop = images.m_Reference->GetWholeImageRegion();
            crop.From() = plix::DataGrid::IndexType( 3LL );
            crop.To()[0] = 15;
            crop.To()[1] = 12;
            images.m_Reference->CropRegion() = crop;
          }
        const ImagePairNonrigidRegistrationFunctional::SmartPtr functional
            = ImagePairNonrigidRegistrationFunctional::Create( 4, images.m_Reference, images.m_Floating, plix::Interpolators::LINEAR );
        functional->SetForceOutside( forceOutside, 40 );
        functional->SetWarpXform( warp );
        const double expected = PointwiseMeanSquaredDifference( *images.m_Reference, *images.m_Floating, *warp, forceOutside, 40 );
        EXPECT_NEAR( expected, functional->Evaluate(), SumRoundingTolerance * std::abs( expected ) ) << cropped << forceOutside;

        // In a crop region, a change of a parameter whose support reaches beyond it is evaluated incrementally as
        // completely.
        if ( cropped )
          {
            plix::ImagePairSimilarityMeasureMSD local( static_cast<const plix::ImagePairSimilarityMeasureMSD&>( functional->GetMetric() ) );
            std::vector<plix::FixedVector<3, double>> rowBuffer( images.m_Reference->GetDims()[0] );
            auto& typed = static_cast<ImagePairNonrigidRegistrationFunctionalTemplate<plix::ImagePairSimilarityMeasureMSD>&>( *functional );
            const size_t param = warp->GetOffsetFromIndex( 2, 2, 2 );
            SplineWarpXform::SmartPtr changed = warp->Clone();
            changed->SetParameter( param, changed->GetParameter( param ) + 3 );
            const double incremental
                = typed.EvaluateIncremental( *changed, local, functional->GetVolumeOfInfluence( param ), rowBuffer.data() );
            warp->SetParameter( param, warp->GetParameter( param ) + 3 );
            EXPECT_NEAR( functional->Evaluate(), incremental, SumRoundingTolerance * std::abs( incremental ) );
            warp->SetParameter( param, warp->GetParameter( param ) - 3 );
          }
      }
}

TEST( ImagePairNonrigidRegistrationFunctionalTest, WarpMappingEverythingOutside )
{
  const ImagePair images;
  plix::AffineXform far;
  far.SetXlate( 1000, 0, 0 );
  const SplineWarpXform::SmartPtr warp( new SplineWarpXform( images.m_Reference->m_Size, 12.0, &far ) );

  // No samples: the total cannot be used.
  for ( int metric = 0; metric < 6; ++metric )
    {
      const ImagePairNonrigidRegistrationFunctional::SmartPtr functional
          = ImagePairNonrigidRegistrationFunctional::Create( metric, images.m_Reference, images.m_Floating, plix::Interpolators::LINEAR );
      functional->SetWarpXform( warp );
      const double value = functional->Evaluate();
      const double expected = ( metric == 1 ) ? 0.0 : ( metric == 2 ) ? 2.0 : ImagePairNonrigidRegistrationFunctional::GetUnusableValue();
      EXPECT_EQ( expected, value ) << metric;
    }

  // With force-outside every reference voxel counts against the value.
  const ImagePairNonrigidRegistrationFunctional::SmartPtr msd
      = ImagePairNonrigidRegistrationFunctional::Create( 4, images.m_Reference, images.m_Floating, plix::Interpolators::LINEAR );
  msd->SetForceOutside( true, 70 );
  msd->SetWarpXform( warp );
  EXPECT_NEAR( PointwiseMeanSquaredDifference( *images.m_Reference, *images.m_Floating, *warp, true, 70 ), msd->Evaluate(), 1e-9 );
}

TEST( ImagePairNonrigidRegistrationFunctionalTest, HostileImagesGiveUsableOrUnusableValuesWithoutCrashing )
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto constant = []( double, double, double ) { return 7.0; };
  const auto withNaN = [nan]( const double x, const double y, const double z ) {
    return ( static_cast<int>( x + y + z ) % 5 == 0 ) ? nan : SmoothPattern()( x, y, z );
  };
  struct Case
  {
    const char* name;
    UniformVolume::SmartPtr reference, floating;
  };
  UniformVolume::SmartPtr padding = MakeImage( 12, 11, 10, 2.0, plix::TYPE_FLOAT, [nan]( double, double, double ) { return nan; } );
  // Not-a-number values that no padding flag marks.
  UniformVolume::SmartPtr rawNaN = MakeImage( 12, 11, 10, 2.0, plix::TYPE_FLOAT, SmoothPattern() );
  for ( size_t n = 0; n < rawNaN->GetNumberOfPixels(); n += 7 )
    static_cast<float*>( rawNaN->GetData()->GetDataPtr() )[n] = std::numeric_limits<float>::quiet_NaN();

  const UniformVolume::SmartPtr grey = MakeImage( 12, 11, 10, 2.0, plix::TYPE_FLOAT, SmoothPattern() );
  const Case cases[] = {
    { "constant reference", MakeImage( 12, 11, 10, 2.0, plix::TYPE_SHORT, constant ), grey },
    { "constant floating", grey, MakeImage( 12, 11, 10, 2.0, plix::TYPE_SHORT, constant ) },
    { "padding floating", grey, padding },
    { "padding reference", padding, grey },
    { "padding voxels", MakeImage( 12, 11, 10, 2.0, plix::TYPE_FLOAT, withNaN ), MakeImage( 12, 11, 10, 2.0, plix::TYPE_DOUBLE, withNaN ) },
    { "unmarked not-a-number voxels", rawNaN, rawNaN },
  };
  for ( const Case& c : cases )
    for ( int metric = 0; metric < 6; ++metric )
      {
        const ImagePairNonrigidRegistrationFunctional::SmartPtr functional
            = ImagePairNonrigidRegistrationFunctional::Create( metric, c.reference, c.floating, plix::Interpolators::LINEAR );
        functional->SetAdaptiveFixParameters( true );
        functional->SetWarpXform( MakeRandomWarp( *c.reference, 9.0, 1.0, 4 ) );
        ParameterVector v, g( functional->ParamVectorDim() );
        functional->GetParamVector( v );
        const double value = functional->EvaluateWithGradient( v, g, 1.0 );
        EXPECT_TRUE( std::isfinite( value ) ) << c.name << " " << metric;
        for ( size_t param = 0; param < g.Dim(); ++param )
          ASSERT_TRUE( std::isfinite( g[param] ) ) << c.name << " " << metric << " " << param;
      }
}

TEST( ImagePairNonrigidRegistrationFunctionalTest, CreateKnowsTheSixMetricNumbers )
{
  const ImagePair images;
  for ( int metric = -1; metric <= 6; ++metric )
    EXPECT_EQ( metric >= 0 && metric <= 5, static_cast<bool>( ImagePairNonrigidRegistrationFunctional::Create(
                                               metric, images.m_Reference, images.m_Floating, plix::Interpolators::LINEAR ) ) )
        << metric;
}

} // namespace

namespace
{

TEST( ImagePairNonrigidRegistrationFunctionalTest, MatchingTheFloatingHistogramToTheReferenceBringsTheIntensitiesTogether )
{
  // The floating image is the reference under a monotone intensity map: matching the histograms undoes most of it.
  const UniformVolume::SmartPtr reference = MakeImage( 20, 17, 14, 2.0, plix::TYPE_FLOAT, SmoothPattern() );
  const UniformVolume::SmartPtr floating
      = MakeImage( 20, 17, 14, 2.0, plix::TYPE_FLOAT, []( const double x, const double y, const double z ) {
          return 0.002 * std::pow( SmoothPattern()( x, y, z ), 2 ) + 30;
        } );
  ImagePairNonrigidRegistrationFunctionalTemplate<plix::ImagePairSimilarityMeasureMSD> functional( reference, floating,
                                                                                                   plix::Interpolators::LINEAR );
  functional.SetWarpXform( SplineWarpXform::SmartPtr( new SplineWarpXform( reference->m_Size, 12.0 ) ) );
  const double before = functional.Evaluate();
  functional.MatchRefFltIntensities();
  const double after = functional.Evaluate();
  EXPECT_LT( before, -100 );
  EXPECT_GT( after, 0.05 * before );

  // The worker copies follow the new floating image: the gradient still agrees with complete evaluations.
  ParameterVector v, g( functional.ParamVectorDim() );
  functional.GetParamVector( v );
  EXPECT_EQ( after, functional.EvaluateWithGradient( v, g, 0.5 ) );
  for ( size_t param = 1; param < v.Dim(); param += 37 )
    {
      const double s = 0.5 * functional.GetStepScale( param ), p = v[param];
      v[param] = p + s;
      const double upper = functional.EvaluateAt( v );
      v[param] = p - s;
      const double lower = functional.EvaluateAt( v );
      v[param] = p;
      EXPECT_NEAR( ( upper > after || lower > after ) ? upper - lower : 0.0, g[param], 1e-9 ) << param;
    }
}

} // namespace

namespace
{

TEST( ImagePairNonrigidRegistrationFunctionalTest, UnderTheIdentityEveryReferenceVoxelHasItsOwnWarpedSample )
{
  // The floating image is the reference: through identity warps every voxel has a sample, the last plane of each
  // axis and the first ones, which the spline reaches only up to rounding, included.
  const UniformVolume::SmartPtr image = MakeImage( 20, 17, 14, 2.0, plix::TYPE_FLOAT, SmoothPattern() );
  for ( const double spacing : { 12.0, 7.0, 5.5 } )
    {
      ImagePairNonrigidRegistrationFunctionalTemplate<plix::ImagePairSimilarityMeasureMSD> functional( image, image,
                                                                                                       plix::Interpolators::LINEAR );
      functional.SetWarpXform( SplineWarpXform::SmartPtr( new SplineWarpXform( image->m_Size, spacing ) ) );
      EXPECT_NEAR( 0.0, functional.Evaluate(), 1e-12 ) << spacing;
      const std::vector<double>& warped = functional.GetWarpedVolume();
      ASSERT_EQ( image->GetNumberOfPixels(), warped.size() );
      for ( size_t n = 0; n < warped.size(); ++n )
        {
          double value;
          ASSERT_TRUE( image->GetData()->Get( value, n ) );
          ASSERT_NEAR( value, warped[n], 1e-9 * ( 1 + std::abs( value ) ) ) << "spacing " << spacing << " voxel " << n;
        }
    }
}

TEST( ImagePairNonrigidRegistrationFunctionalTest, ReferenceGridRangesStayInsideTheCropRegion )
{
  const ImagePair images;
  UniformVolume::RegionType crop = images.m_Reference->GetWholeImageRegion();
  crop.From() = plix::DataGrid::IndexType( 3LL );
  crop.To()[0] = 15;
  images.m_Reference->CropRegion() = crop;
  const ImagePairNonrigidRegistrationFunctional::SmartPtr functional
      = ImagePairNonrigidRegistrationFunctional::Create( 4, images.m_Reference, images.m_Floating, plix::Interpolators::LINEAR );

  // Physical regions along x (2 mm voxels): inside, beyond the upper and below the lower end of the crop region.
  struct Case
  {
    double from, to;
    long long expectedFrom, expectedTo;
  };
  const Case cases[] = { { 10, 20, 5, 12 }, { 100, 120, 14, 15 }, { -50, -10, 3, 4 }, { 0, 1000, 3, 15 } };
  for ( const Case& c : cases )
    {
      const plix::Region<3, double> region( V( c.from, 0, 0 ), V( c.to, 100, 100 ) );
      const ImagePairNonrigidRegistrationFunctional::IndexRegionType range = functional->GetReferenceGridRange( region );
      EXPECT_EQ( c.expectedFrom, range.From()[0] ) << c.from;
      EXPECT_EQ( c.expectedTo, range.To()[0] ) << c.from;
      EXPECT_EQ( 3, range.From()[1] );
      EXPECT_EQ( crop.To()[1], range.To()[1] );
    }
}

} // namespace
