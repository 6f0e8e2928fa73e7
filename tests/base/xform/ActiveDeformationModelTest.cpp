/*
 * Checks the statistical model built from a list of spline warps: which warps become samples, the
 * mean and modes computed from them, the global scaling, and the way between mode weights and
 * parameters. ActiveDeformationModelWarp makes the samples and ActiveDeformationModelBuild
 * constructs the model while std::cerr is captured. The expected statistics are recomputed
 * independently from the control points that ActiveDeformationModelPure extracts, so the
 * includeScale flag given there has to match the one given to the model.
 */
#include <base/xform/ActiveDeformationModel.h>

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <system/Exception.h>
#include <system/Memory.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <list>
#include <string>
#include <vector>

namespace
{

typedef plix::ActiveDeformationModel<plix::SplineWarpXform> ActiveDeformationModelSpline;
typedef std::list<plix::SplineWarpXform::SmartPtr> ActiveDeformationModelWarpList;

// Compared with the whole captured text, so a second warning or a trailing line break would fail
// the test.
const char* const ActiveDeformationModelSkipWarning
    = "WARNING: differing numbers of parameters encountered in ActiveDeformationModel constructor. Skipping this sample.";

/// A perturbed warp of n^3 control points over a 40 mm cube, placed by an affine transformation that scales x by
/// the given factor (its global scaling) and rotates and shifts a little.
plix::SplineWarpXform::SmartPtr
ActiveDeformationModelWarp( const int n, const double scale, const unsigned int seed )
{
  plix::AffineXform affine;
  affine.SetScales( scale, 1.0, 1.0 );
  // The shift in x grows with the seed, 6 mm for seed 4, so the warps differ in placement as well
  // as in their perturbation.
  affine.SetXlate( 1.5 * seed, -2.0, 0.5 );
  plix::SplineWarpXform::SmartPtr warp( new plix::SplineWarpXform( plix::Testing::V( 40, 40, 40 ),
                                                                   plix::Testing::ControlPointDims( n, n, n ),
                                                                   plix::SplineWarpXform::ParameterVectorType::SmartPtr(), &affine ) );
  plix::Testing::Perturb( *warp, seed, 2.0 );
  return warp;
}

std::vector<double>
ActiveDeformationModelPure( const plix::SplineWarpXform& warp, const bool includeScale )
{
  // The returned array belongs to the caller and holds ParamVectorDim values; it is copied and
  // then released with the matching array delete.
  double* points = warp.GetPureDeformation( includeScale );
  const std::vector<double> result( points, points + warp.ParamVectorDim() );
  plix::Memory::ArrayC::Delete( points );
  return result;
}

/// Builds a model, returning what it wrote to the error stream.
std::string
ActiveDeformationModelBuild( std::unique_ptr<ActiveDeformationModelSpline>& model, const ActiveDeformationModelWarpList& warps,
                             const unsigned int modes, const bool includeScale, const bool includeReference )
{
  // The capture has to start before the constructor runs, since that is where the warning is
  // written.
  plix::Testing::StreamCapture capture( std::cerr );
  model = std::make_unique<ActiveDeformationModelSpline>( warps, modes, includeScale, includeReference );
  return capture.GetText();
}

// Expects at least one sample, as the first one gives the length. A failing ASSERT leaves only
// this helper, and the calling test goes on.
void
ActiveDeformationModelExpectMean( const ActiveDeformationModelSpline& model, const std::vector<std::vector<double>>& samples )
{
  ASSERT_EQ( samples[0].size(), model.GetNumberOfPoints() );
  for ( size_t i = 0; i < samples[0].size(); ++i )
    {
      double mean = 0;
      for ( const std::vector<double>& sample : samples )
        mean += sample[i] / samples.size();
      ASSERT_NEAR( mean, ( *model.GetMean() )[i], 1e-9 ) << i;
    }
}

} // namespace

TEST( ActiveDeformationModelTest, WarpsOfAnotherGridAreSkippedWithoutLeavingAGap )
{
  // The odd warp out in the last and in the middle place.
  for ( const bool oddInMiddle : { false, true } )
    {
      // The odd warp has 3 * 216 = 648 parameters against 3 * 125 = 375 of the other two, so it
      // cannot be a sample beside them.
      const plix::SplineWarpXform::SmartPtr first = ActiveDeformationModelWarp( 5, 1.0, 1 ), odd = ActiveDeformationModelWarp( 6, 1.0, 2 ),
                                            other = ActiveDeformationModelWarp( 5, 1.0, 3 );
      const ActiveDeformationModelWarpList warps
          = oddInMiddle ? ActiveDeformationModelWarpList{ first, odd, other } : ActiveDeformationModelWarpList{ first, other, odd };
      std::unique_ptr<ActiveDeformationModelSpline> model;
      EXPECT_EQ( ActiveDeformationModelSkipWarning, ActiveDeformationModelBuild( model, warps, 1, false, false ) ) << oddInMiddle;
      EXPECT_EQ( 3u * 125, model->GetNumberOfPoints() );
      EXPECT_EQ( 3u * 125, model->ParamVectorDim() );

      // Two samples: their mean, and one mode of half their difference.
      const std::vector<double> a = ActiveDeformationModelPure( *first, false ), b = ActiveDeformationModelPure( *other, false );
      ActiveDeformationModelExpectMean( *model, { a, b } );
      const plix::Vector<double>& mode = *( *model->GetModes() )[0];
      // The direction of a mode is determined only up to its sign, so the sign is taken from the
      // first component and applied to all of them.
      const double sign = ( mode[0] * ( a[0] - b[0] ) > 0 ) ? 1 : -1;
      double squaredLength = 0;
      for ( size_t i = 0; i < a.size(); ++i )
        {
          EXPECT_NEAR( sign * ( a[i] - b[i] ) / 2, mode[i], 1e-9 ) << i;
          // The centred samples are plus and minus ( a - b ) / 2, so the mean of their squared
          // lengths is the squared length of ( a - b ) divided by 4.
          squaredLength += ( a[i] - b[i] ) * ( a[i] - b[i] ) / 4;
        }
      EXPECT_NEAR( squaredLength, ( *model->GetModeVariances() )[0], 1e-9 * squaredLength );
    }
}

TEST( ActiveDeformationModelTest, GlobalScalingIsTheGeometricMeanWithTheReferenceCountingAsOne )
{
  const ActiveDeformationModelWarpList warps
      = { ActiveDeformationModelWarp( 5, 1.0, 4 ), ActiveDeformationModelWarp( 5, 2.0, 5 ), ActiveDeformationModelWarp( 5, 4.0, 6 ) };
  std::vector<std::vector<double>> samples;
  for ( const plix::SplineWarpXform::SmartPtr& warp : warps )
    samples.push_back( ActiveDeformationModelPure( *warp, false ) );

  std::unique_ptr<ActiveDeformationModelSpline> model;
  ActiveDeformationModelBuild( model, warps, 2, false, false );
  // The cube root of 1 * 2 * 4 is 2.
  EXPECT_NEAR( 2.0, model->GetGlobalScaling(), 1e-14 );
  ActiveDeformationModelExpectMean( *model, samples );

  // The reference sample is the undeformed grid of the first warp: control point (i, j, k) at (i - 1, j - 1, k - 1)
  // spacings of 40 / (5 - 3) mm.
  std::vector<double> reference;
  // The x index runs fastest and each control point contributes three coordinates in a row, the
  // order of the parameter vector. Along each axis the positions go from -20 to 60 mm, one spacing
  // beyond the cube on both sides.
  for ( int k = 0; k < 5; ++k )
    for ( int j = 0; j < 5; ++j )
      for ( int i = 0; i < 5; ++i )
        reference.insert( reference.end(), { 20.0 * ( i - 1 ), 20.0 * ( j - 1 ), 20.0 * ( k - 1 ) } );
  samples.insert( samples.begin(), reference );
  ActiveDeformationModelBuild( model, warps, 2, false, true );
  // The reference adds a factor of 1 but raises the number of samples to four, so the root of 8 is
  // now the fourth, about 1.68.
  EXPECT_NEAR( std::pow( 8.0, 0.25 ), model->GetGlobalScaling(), 1e-14 );
  ActiveDeformationModelExpectMean( *model, samples );

  // When the scaling stays in the samples there is none left to report separately, hence exactly
  // 1.
  ActiveDeformationModelBuild( model, warps, 2, true, true );
  EXPECT_EQ( 1.0, model->GetGlobalScaling() );
}

TEST( ActiveDeformationModelTest, ComposeAndDecomposeWorkOnTheModelsOwnParameters )
{
  const ActiveDeformationModelWarpList warps = { ActiveDeformationModelWarp( 5, 1.0, 7 ), ActiveDeformationModelWarp( 5, 1.2, 8 ),
                                                 ActiveDeformationModelWarp( 5, 0.9, 9 ), ActiveDeformationModelWarp( 5, 1.1, 10 ) };
  std::unique_ptr<ActiveDeformationModelSpline> model;
  ActiveDeformationModelBuild( model, warps, 3, true, false );
  const size_t parameters = model->ParamVectorDim();

  // Null weights stand for the mean; the result goes into the model's own parameters.
  model->Compose( nullptr );
  for ( size_t i = 0; i < parameters; ++i )
    ASSERT_EQ( ( *model->GetMean() )[i], model->GetParameter( i ) ) << i;

  // The starting value of 7 reveals a weight that Decompose fails to write.
  std::vector<double> weights( 3, 7.0 );
  model->Decompose( model.get(), weights.data() );
  for ( const double weight : weights )
    EXPECT_NEAR( 0.0, weight, 1e-9 );

  // A weight of 1 adds the mode vector as stored, which already has the length of one standard
  // deviation.
  const double unitOnFirst[3] = { 1, 0, 0 };
  model->Compose( unitOnFirst );
  for ( size_t i = 0; i < parameters; ++i )
    ASSERT_NEAR( ( *model->GetMean() )[i] + ( *( *model->GetModes() )[0] )[i], model->GetParameter( i ), 1e-12 ) << i;

  // Now one standard deviation out along the first mode.
  model->Decompose( model.get(), weights.data() );
  // Decompose measures the distance along the mode, so the weight of 1 given to Compose comes back
  // as the square root of the variance. The two scales must not be mixed.
  EXPECT_NEAR( std::sqrt( ( *model->GetModeVariances() )[0] ), weights[0], 1e-9 );
  EXPECT_NEAR( 0.0, weights[1], 1e-9 );
}

TEST( ActiveDeformationModelTest, EmptyListsAndWarpsOfAnotherGridAreRejected )
{
  EXPECT_THROW( ActiveDeformationModelSpline( {}, 1, false, false ), plix::Exception );

  std::unique_ptr<ActiveDeformationModelSpline> model;
  ActiveDeformationModelBuild( model, { ActiveDeformationModelWarp( 5, 1.0, 1 ), ActiveDeformationModelWarp( 5, 1.0, 2 ) }, 1, false,
                               false );
  EXPECT_THROW( model->Decompose( ActiveDeformationModelWarp( 6, 1.0, 3 ) ), plix::Exception );
}
