/*
 * Runs whole elastic registrations on small phantoms to check the order of passes, the functional
 * of each level, the starting warp and the refusals, then one registration of brain data to check
 * accuracy. The driver subclass hooks into the registration: it swaps in an optimiser that leaves
 * the parameters alone, and writes a text record each time a functional is made or a pass is
 * entered, while the base class still does the work. A test first applies the shared phantom
 * settings and then its own, so the later setter wins. Register runs the schedule, and the records
 * are compared as ordered lists. The brain test uses the plain class with its own optimiser.
 */
#include <registration/voxel/ElasticRegistration.h>

#include <registration/voxel/SymmetricElasticFunctional.h>

#include <tests/common/StreamCapture.h>
#include <tests/registration/framework/TestFunctional.h>
#include <tests/registration/voxel/ElasticRealBrainDeformation.h>
#include <tests/registration/voxel/VoxelTestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::SplineWarpXform;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::V;

/// Runs nothing: the schedule tests need the passes, not their optimisation.
class ElasticRegistrationTestOptimizer : public plix::Optimizer
{
public:
  // Returning CALLBACK_CONTINUE lets the schedule go on to the next pass. The parameters stay as
  // they came in, so a warp keeps its shape from pass to pass.
  plix::CallbackResult Optimize( ParameterVectorType&, const double, const double ) override { return plix::CALLBACK_CONTINUE; }
};

/// The driver with a still optimiser, recording every pass as "level:spacing:energy:kind" (the warp's control-point
/// spacing along x, the pass's grid energy weight, and "sym" with the backward warp's spacing for the symmetric
/// functional), and every level's functional as "reference dims/map dims" ("same" when the map is the one set).
class ElasticRegistrationTestDriver : public plix::ElasticRegistration
{
public:
  // One entry for each EnterResolution call, so a level that is refined late or relaxed appears
  // more than once.
  std::vector<std::string> m_Passes;
  // In order of creation, which is the finest level first, whereas m_Passes starts with the
  // coarsest.
  std::vector<std::string> m_Functionals;

protected:
  plix::CallbackResult InitRegistration() override
  {
    // The base class goes first so that the optimiser put in below is the one that stays,
    // whichever one the settings selected. A result other than CALLBACK_CONTINUE is handed on and
    // leaves m_Optimizer alone.
    const plix::CallbackResult result = this->ElasticRegistration::InitRegistration();
    if ( result == plix::CALLBACK_CONTINUE )
      m_Optimizer = plix::Optimizer::SmartPtr( new ElasticRegistrationTestOptimizer );
    return result;
  }

  plix::Functional::SmartPtr MakeFunctional( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating,
                                             const UniformVolume::SmartPtr& rigidityMap ) override
  {
    // The x size is enough to tell the levels apart: 16 voxels of 2 mm become 8 at 4 mm and 4 at 8
    // mm.
    std::string record = std::to_string( reference->GetDims()[0] ) + "/";
    // The null test has to come first: a null map would also equal an unset constraint map and be
    // recorded as "same", and GetDims needs an object.
    if ( !rigidityMap )
      record += "none";
    else if ( rigidityMap == m_RigidityConstraintMap )
      record += "same";
    else
      record += std::to_string( rigidityMap->GetDims()[0] );
    // Recorded before the base call, so the request is listed whatever that call returns.
    m_Functionals.push_back( record );
    return this->ElasticRegistration::MakeFunctional( reference, floating, rigidityMap );
  }

  void EnterResolution( ParameterVectorPtr& v, plix::Functional::SmartPtr& functional, const int level, const int total ) override
  {
    // The weights are read before the base call and the spacing after it. The record thus joins
    // the weights the pass starts with to the grid as the base call leaves it.
    const PassWeights weights = this->GetPassWeights();
    this->ElasticRegistration::EnterResolution( v, functional, level, total );
    char record[128];
    // %g drops trailing zeros and keeps six significant digits, so a spacing of 10.0 reads "10"
    // and a float energy of 0.1f, widened to double, still reads "0.1".
    snprintf( record, sizeof( record ), "%d:%g:%g", level, this->GetTransformation()->m_Spacing[0], weights.m_GridEnergy );
    std::string pass = record;
    // The type of the functional decides the suffix, and the inverse warp is read only when there
    // is a symmetric functional to go with it.
    if ( dynamic_cast<plix::SymmetricElasticFunctional*>( functional.GetPtr() ) )
      {
        snprintf( record, sizeof( record ), ":sym%g", m_InverseWarpXform->m_Spacing[0] );
        pass += record;
      }
    m_Passes.push_back( pass );
  }
};

/// A pair of 2 mm phantoms, 16 voxels wide, with levels at 8 mm, 4 mm and the original data.
void
ElasticRegistrationTestConfigure( plix::ElasticRegistration& registration )
{
  registration.SetVolume_1( plix::Testing::VoxelTestPhantomVolume( Dims( 16, 16, 16 ), V( 2, 2, 2 ) ) );
  registration.SetVolume_2( plix::Testing::VoxelTestPhantomVolume( Dims( 16, 16, 16 ), V( 2, 2, 2 ), V( 1, 0, 0 ) ) );
  // With exact spacing the grid keeps 10 mm, and its halvings give the plain 5 and 2.5 that the
  // expected records spell out.
  registration.SetGridSpacing( 10 );
  registration.SetExactGridSpacing( true );
  // Resampled levels start at 4 mm and double up to the coarsest resolution of 8 mm. Together with
  // the original data that makes three levels, numbered from 1 for the coarsest.
  registration.SetSampling( 4 );
  registration.SetCoarsestResolution( 8 );
}

// Three levels offer only two level changes. Refinements beyond those run as further passes on the
// last level, and once the refinements are used up the grid stays as it is.
TEST( ElasticRegistration, RunsThePassScheduleOfRefinementRelaxationAndSymmetry )
{
  struct Case
  {
    const char* m_Name;
    std::function<void( plix::ElasticRegistration& )> m_Configure;
    std::vector<std::string> m_Passes;
    /// A quarter of the largest starting control-point spacing, which is exact.
    double m_Exploration = 2.5;
  };
  const Case cases[] = {
    { "no refinement", []( plix::ElasticRegistration& ) {}, { "1:10:0", "2:10:0", "3:10:0" } },
    { "refine 2", []( plix::ElasticRegistration& r ) { r.SetRefineGrid( 2 ); }, { "1:10:0", "2:5:0", "3:2.5:0" } },
    { "refine 4",
      []( plix::ElasticRegistration& r ) {
        // A coarse start keeps the fourth refinement's grid small.
        r.SetGridSpacing( 40 );
        // Halving 40 mm four times gives 20, 10, 5 and 2.5 mm: the first two fall on the changes
        // to levels 2 and 3, the other two follow on level 3. From 10 mm the fourth halving would
        // end at 0.625 mm.
        r.SetRefineGrid( 4 );
      },
      { "1:40:0", "2:20:0", "3:10:0", "3:5:0", "3:2.5:0" },
      10 },
    { "delayed refine 2",
      []( plix::ElasticRegistration& r ) {
        r.SetRefineGrid( 2 );
        // With the delay a new level first runs on the old grid and is refined afterwards, so
        // level 2 is seen at 10 mm and then at 5 mm. The last refinement still fits in at level 3.
        r.SetDelayRefineGrid( true );
      },
      { "1:10:0", "2:10:0", "2:5:0", "3:5:0", "3:2.5:0" } },
    { "relaxation 0.5 of energy 0.1",
      []( plix::ElasticRegistration& r ) {
        // Relaxation runs each grid twice, first with the energy weight scaled by 0.5 (0.1 * 0.5 =
        // 0.05) and then with the full 0.1. The second pass keeps the grid of the first.
        r.SetRelaxWeight( 0.5 );
        r.SetGridEnergyWeight( 0.1f );
        r.SetRefineGrid( 1 );
      },
      { "1:10:0.05", "1:10:0.1", "2:5:0.05", "2:5:0.1", "3:5:0.05", "3:5:0.1" } },
    { "symmetric",
      []( plix::ElasticRegistration& r ) {
        // A weight above zero selects the symmetric functional. Both warps are refined together
        // from 10 to 5 mm, and level 3 keeps 5 mm because the single refinement was spent on level
        // 2.
        r.SetInverseConsistencyWeight( 0.5 );
        r.SetRefineGrid( 1 );
      },
      { "1:10:0:sym10", "2:5:0:sym5", "3:5:0:sym5" } },
  };
  for ( const Case& schedule : cases )
    {
      SCOPED_TRACE( schedule.m_Name );
      // A fresh driver for each case, since the records only ever grow and settings of one case
      // would reach the next.
      ElasticRegistrationTestDriver driver;
      ElasticRegistrationTestConfigure( driver );
      schedule.m_Configure( driver );
      ASSERT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );
      EXPECT_EQ( schedule.m_Passes, driver.m_Passes );
      // The exploration follows the starting grid and not the refined one: the cases that end at
      // 2.5 mm spacing after starting from 10 mm still report 10 / 4 = 2.5.
      EXPECT_EQ( schedule.m_Exploration, driver.GetExploration() );
    }
}

TEST( ElasticRegistration, GivesEveryLevelTheRigidityMapResampledToItsSpacing )
{
  ElasticRegistrationTestDriver driver;
  ElasticRegistrationTestConfigure( driver );
  driver.SetRigidityConstraintWeight( 1 );
  // The map has the same 16 voxel grid as the images, so the level of the original data takes the
  // very object set here, while the coarser levels need resampled ones.
  driver.SetRigidityConstraintMap( plix::Testing::VoxelTestPhantomVolume( Dims( 16, 16, 16 ), V( 2, 2, 2 ) ) );
  ASSERT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );
  // Made finest first: the original data, then 4 mm and 8 mm.
  EXPECT_EQ( std::vector<std::string>( { "16/same", "8/8", "4/4" } ), driver.m_Functionals );
}

TEST( ElasticRegistration, StartsFromTheIdentityWithoutAnInitialAffineTransformation )
{
  ElasticRegistrationTestDriver driver;
  ElasticRegistrationTestConfigure( driver );
  // The still optimiser moves no parameter, so the warp after the run is the one the registration
  // started from.
  ASSERT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );
  const SplineWarpXform::SmartPtr warp = driver.GetTransformation();
  ASSERT_TRUE( warp );
  // The second point reaches z = 30 mm, the last voxel plane of the phantoms (15 steps of 2 mm).
  // The tolerance allows for rounding in the spline sums.
  for ( const plix::Testing::Vec3& point : { V( 0, 0, 0 ), V( 10, 20, 30 ) } )
    EXPECT_LT( plix::Testing::Distance( point, warp->Apply( point ) ), 1e-9 ) << point;
}

TEST( ElasticRegistration, RefusesToRunWhatItCannotSetUp )
{
  AffineXform::SmartPtr singular( new AffineXform );
  // A scale of 0 flattens the x axis, so the matrix has no inverse.
  singular->SetScales( 0, 1, 1 );
  const SplineWarpXform::SmartPtr initialWarp( new SplineWarpXform( V( 32, 32, 32 ), 10 ) );
  struct Case
  {
    const char* m_Name;
    std::function<void( plix::ElasticRegistration& )> m_Configure;
    const char* m_Message;
  };
  const Case cases[] = {
    { "optimiser 1", []( plix::ElasticRegistration& r ) { r.SetAlgorithm( 1 ); }, "ERROR: unknown optimiser 1" },
    { "metric 3", []( plix::ElasticRegistration& r ) { r.SetMetric( 3 ); }, "ERROR: no elastic voxel functional for metric 3" },
    { "symmetric with initial warp",
      [&]( plix::ElasticRegistration& r ) {
        r.SetInverseConsistencyWeight( 1 );
        r.SetInitialWarpXform( initialWarp );
      },
      "ERROR: the inverse-consistent (symmetric) registration cannot start from an initial B-spline warp" },
    { "singular initial affine", [&]( plix::ElasticRegistration& r ) { r.SetInitialTransformation( singular ); },
      "ERROR: the initial affine transformation is singular" },
    { "grid spacing 0", []( plix::ElasticRegistration& r ) { r.SetGridSpacing( 0 ); }, "ERROR: the control point grid spacing" },
    { "no level",
      []( plix::ElasticRegistration& r ) {
        // Resampling would start at 10 mm, already above the coarsest resolution of 8 mm, and the
        // original data are switched off, so no level is left.
        r.SetUseOriginalData( false );
        r.SetSampling( 10 );
      },
      "ERROR: the registration has no resolution level" },
    { "no image", []( plix::ElasticRegistration& r ) { r.SetVolume_2( UniformVolume::SmartPtr() ); }, "ERROR: voxel registration needs" },
  };
  for ( const Case& failing : cases )
    {
      SCOPED_TRACE( failing.m_Name );
      ElasticRegistrationTestDriver driver;
      ElasticRegistrationTestConfigure( driver );
      failing.m_Configure( driver );
      // Set up just before Register, so the text starts with what the run itself prints.
      plix::Testing::StreamCapture capture( std::cerr );
      EXPECT_EQ( plix::CALLBACK_FAILED, driver.Register() );
      // A position of 0 means that the output begins with the message, so the table may hold just
      // the opening words of a longer one.
      EXPECT_EQ( 0u, capture.GetText().find( failing.m_Message ) ) << capture.GetText();
      // The refusal has to come before the first pass, not after some of the schedule has run.
      EXPECT_TRUE( driver.m_Passes.empty() );
    }
}

/// Normalised mutual information, (H(A) + H(B)) / H(A, B), of two images on one grid over 32 bins per image,
/// counting the voxels where both hold data.
double
ElasticRegistrationTestNMI( const UniformVolume& a, const UniformVolume& b )
{
  const int bins = 32;
  // The ranges cover all data of each image, including voxels that are skipped below because the
  // other image has none there.
  const plix::Types::Range<double> rangeA = a.GetData()->GetRange(), rangeB = b.GetData()->GetRange();
  std::vector<double> joint( bins * bins, 0.0 );
  double total = 0;
  // One offset addresses both images, which is why they must share a grid.
  for ( size_t offset = 0; offset < a.GetNumberOfPixels(); ++offset )
    {
      double valueA, valueB;
      if ( !a.GetDataAt( valueA, offset ) || !b.GetDataAt( valueB, offset ) )
        continue;
      // The lower bound falls in bin 0 and the upper bound in bin 31. For a range of 0 to 62, a
      // value of 31 gives 31 * 31 / 62 = 15.5, hence bin 15. The clamp catches rounding at the
      // ends.
      const int binA = std::clamp( static_cast<int>( ( bins - 1 ) * ( valueA - rangeA.m_LowerBound ) / rangeA.Width() ), 0, bins - 1 );
      const int binB = std::clamp( static_cast<int>( ( bins - 1 ) * ( valueB - rangeB.m_LowerBound ) / rangeB.Width() ), 0, bins - 1 );
      joint[binA * bins + binB] += 1;
      total += 1;
    }
  std::vector<double> marginalA( bins, 0.0 ), marginalB( bins, 0.0 );
  double hJoint = 0, hA = 0, hB = 0;
  for ( int i = 0; i < bins; ++i )
    for ( int j = 0; j < bins; ++j )
      {
        const double p = joint[i * bins + j] / total;
        marginalA[i] += p;
        marginalB[j] += p;
        // Empty bins are left out: p * log( p ) tends to 0, but computed at p = 0 it would give
        // NaN and spoil the sum.
        if ( p > 0 )
          hJoint -= p * std::log( p );
      }
  for ( int i = 0; i < bins; ++i )
    {
      if ( marginalA[i] > 0 )
        hA -= marginalA[i] * std::log( marginalA[i] );
      if ( marginalB[i] > 0 )
        hB -= marginalB[i] * std::log( marginalB[i] );
    }
  // Independent images give 1. Images whose bins match one to one have three equal entropies and
  // give 2, so larger means better aligned.
  return ( hA + hB ) / hJoint;
}

} // namespace

TEST( ElasticRegistration, RecoversAKnownDeformationOfARealBrain )
{
  const plix::Testing::ElasticRealBrainDeformation brain( 8 );

  // One level, the 8 mm data themselves: the coarsest resolution, which defaults to the exploration of a quarter
  // of the grid spacing (about 5 mm), lies below the finest resampled level of twice the voxel size.
  plix::ElasticRegistration registration;
  brain.Configure( registration );
  // No recording driver here: the optimiser really runs, and the checks below judge the warp it
  // finds.
  ASSERT_EQ( plix::CALLBACK_CONTINUE, registration.Register() );

  const plix::Testing::ElasticRealBrainDeformation::Error error = brain.Measure( *registration.GetTransformation() );
  // The brain fills about a third of its box.
  ASSERT_GT( error.m_BrainVoxels, brain.m_Deformed->GetNumberOfPixels() / 4 );
  std::printf( "mean displacement error over the brain: %.3f mm before, %.3f mm after registration\n", error.m_Before, error.m_After );
  ASSERT_GT( error.m_Before, 1.0 ) << "the deformation is too small to show anything";
  // A relative bound: an error of 2 mm at the start, for example, has to end below 1 mm.
  EXPECT_LT( error.m_After, 0.5 * error.m_Before ) << "mean displacement error before " << error.m_Before;
  // A low mean error could still hide places where the warp turns inside out, so these are counted
  // separately and none is allowed.
  EXPECT_EQ( 0u, error.m_Folded );

  // The floating image is resampled through the warp onto the reference grid, which the voxelwise
  // comparison needs. The undeformed brain serves as the baseline that the registered image has to
  // beat.
  const UniformVolume::SmartPtr registered = registration.GetReformattedFloatingImage( plix::Interpolators::LINEAR );
  EXPECT_GT( ElasticRegistrationTestNMI( *brain.m_Deformed, *registered ),
             ElasticRegistrationTestNMI( *brain.m_Deformed, *brain.m_Brain ) );
}
