/*
 * Checks how a multi-resolution voxel registration plans and runs its levels, then how the affine
 * version behaves on small synthetic images. The first tests put a stub driver and a recording
 * optimizer in place of the real work, so a call to Register yields just the step range of each
 * level and the progress messages. The affine tests run real optimisations on a phantom pair with
 * a known translation and compare mapped points, stage messages or scales with the expected
 * outcome. In them a common configuration is applied first and each test then overrides single
 * settings, so those overrides must come after it and before Register.
 */
#include <registration/voxel/AffineRegistration.h>

#include <registration/framework/ResolutionLevels.h>

#include <tests/common/StreamCapture.h>
#include <tests/registration/framework/TestFunctional.h>
#include <tests/registration/voxel/VoxelTestHelpers.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::V;

/// Records the step range of every run and moves nothing.
class VoxelRegistrationTestOptimizer : public plix::Optimizer
{
public:
  // Leaves the parameters as they are and reports success, so the driver goes on to its next level
  // and every planned run is recorded.
  plix::CallbackResult Optimize( ParameterVectorType&, const double exploration, const double accuracy ) override
  {
    m_Runs.emplace_back( exploration, accuracy );
    return plix::CALLBACK_CONTINUE;
  }

  // Pairs of exploration and accuracy in the order of the runs, so the position in the vector
  // tells which level a pair belongs to.
  std::vector<std::pair<double, double>> m_Runs;
};

/// The base driver with a given number of stub levels.
class VoxelRegistrationTestDriver : public plix::VoxelRegistration
{
public:
  explicit VoxelRegistrationTestDriver( const int levels ) : m_Levels( levels ) {}

  // Runs the base initialisation first, then supplies what a concrete registration would: a
  // transformation, one functional per level and the optimizer. The base result is passed on, so a
  // failure there still reaches the caller.
  plix::CallbackResult InitRegistration() override
  {
    const plix::CallbackResult result = this->VoxelRegistration::InitRegistration();
    m_Xform = AffineXform::SmartPtr( new AffineXform );
    // The stubs are identical, take 15 parameters like the affine parameter vector and return a
    // constant 0. Levels can therefore be told apart only by their recorded step ranges and
    // messages.
    for ( int level = 0; level < m_Levels; ++level )
      m_FunctionalStack.push( plix::Functional::SmartPtr( new plix::Testing::TestFunctional( 15, []( const auto& ) { return 0.0; } ) ) );
    m_Optimizer = m_RecordingOptimizer;
    return result;
  }

  int m_Levels;
  // Kept under its concrete type so that a test can read the recorded runs after Register. Each
  // driver creates its own, so runs of different drivers do not mix.
  plix::SmartPointer<VoxelRegistrationTestOptimizer> m_RecordingOptimizer
      = plix::SmartPointer<VoxelRegistrationTestOptimizer>( new VoxelRegistrationTestOptimizer );
};

/// The comments that start with a prefix.
std::vector<std::string>
VoxelRegistrationTestComments( const plix::Testing::RecordingCallback& callback, const std::vector<std::string>& prefixes )
{
  std::vector<std::string> comments;
  // The result keeps the order in which the comments arrived. A comment that starts with two of
  // the prefixes would be listed twice, so the prefixes should not overlap.
  for ( const std::string& comment : callback.m_Comments )
    for ( const std::string& prefix : prefixes )
      if ( comment.rfind( prefix, 0 ) == 0 )
        comments.push_back( comment );
  return comments;
}

TEST( VoxelRegistration, DerivesSamplingExplorationAndAccuracyFromTheImages )
{
  VoxelRegistrationTestDriver driver( 1 );
  driver.SetVolume_1( plix::Testing::VoxelTestPhantomVolume( Dims( 4, 4, 4 ), V( 1, 1, 1 ) ) );
  driver.SetVolume_2( plix::Testing::VoxelTestPhantomVolume( Dims( 4, 4, 4 ), V( 1, 1.5, 0.5 ) ) );
  EXPECT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );
  // The largest spacing on any axis of either image is 1.5, and it becomes the sampling. The other
  // values follow from it: 12 is 8 * 1.5, and 0.01171875 is 1.5 / 128. All are exact in binary, so
  // plain equality is enough.
  EXPECT_EQ( 1.5, driver.GetSampling() );
  EXPECT_EQ( 12, driver.GetExploration() );
  EXPECT_EQ( 0.01171875, driver.GetAccuracy() );
}

TEST( VoxelRegistration, RunsTheLevelsCoarsestFirstWithHalvedExploration )
{
  // The second pass has no callback: the runs must be the same and nothing may depend on a
  // callback being set.
  for ( const bool withCallback : { true, false } )
    {
      SCOPED_TRACE( withCallback );
      VoxelRegistrationTestDriver driver( 3 );
      driver.SetVolume_1( plix::Testing::VoxelTestPhantomVolume( Dims( 4, 4, 4 ), V( 1, 1, 1 ) ) );
      driver.SetVolume_2( driver.GetVolume_1() );
      driver.SetExploration( 8 );
      driver.SetAccuracy( 0.001 );
      const plix::SmartPointer<plix::Testing::RecordingCallback> callback( new plix::Testing::RecordingCallback );
      // Both branches need the same smart pointer type, hence the typed null. The recorder exists
      // in either case and must stay empty when it is not attached.
      driver.SetCallback( withCallback ? callback : plix::SmartPointer<plix::Testing::RecordingCallback>::Null() );
      EXPECT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );

      // Exploration halves from 8 to 4 to 2. The first two runs keep the requested accuracy of
      // 0.001, while the last is expected to stop at 2 / 1024, about 0.00195, which is coarser
      // than requested.
      const std::vector<std::pair<double, double>> expected = { { 8, 0.001 }, { 4, 0.001 }, { 2, 2.0 / 1024 } };
      EXPECT_EQ( expected, driver.m_RecordingOptimizer->m_Runs );
      const std::vector<std::string> comments
          = withCallback ? std::vector<std::string>{ "Entering resolution level 1 out of 3.", "Entering resolution level 2 out of 3.",
                                                     "Entering resolution level 3 out of 3." }
                         : std::vector<std::string>{};
      EXPECT_EQ( comments, callback->m_Comments );
    }
}

TEST( VoxelRegistration, ResampledLevelsFollowTheOneRule )
{
  // Spacings double until the next would pass the limit in the last argument. Here they start at 2
  // * 0.8 = 1.6 and stop at 6.4, since 12.8 exceeds 8; in the next case they start at 3 and stop
  // at 6, since 12 exceeds 8.
  EXPECT_EQ( std::vector<double>( { 1.6, 3.2, 6.4 } ), plix::ResolutionLevels::GetResampledSpacings( 1, 1, 0.8, 8 ) );
  EXPECT_EQ( std::vector<double>( { 3, 6 } ), plix::ResolutionLevels::GetResampledSpacings( 3, 1, 2, 8 ) );
  // A start of 10 is already beyond the limit of 8, so no resampled level is left.
  EXPECT_TRUE( plix::ResolutionLevels::GetResampledSpacings( 10, 1, 1, 8 ).empty() );
  EXPECT_TRUE( plix::ResolutionLevels::GetResampledSpacings( 0, 0, 0, 8 ).empty() ) << "a zero spacing would never reach the limit";
}

/// A 1 mm phantom as reference and a 2 mm phantom whose content is moved by the given translation: the
/// transformation from reference to floating is the translation by -shift.
struct VoxelRegistrationTestPair
{
  explicit VoxelRegistrationTestPair( const plix::Testing::Vec3& shift )
  {
    // Both grids cover the same 40 x 36 x 28 mm: 40 steps of 1 mm along the first axis here, 20
    // steps of 2 mm in the floating image.
    m_Reference = plix::Testing::VoxelTestPhantomVolume( Dims( 41, 37, 29 ), V( 1, 1, 1 ) );
    m_Floating = plix::Testing::MakeFilledVolume(
        Dims( 21, 19, 15 ), V( 2, 2, 2 ), V( 0, 0, 0 ), plix::TYPE_SHORT, [&]( long long i, long long j, long long k ) {
          return std::round( plix::Testing::VoxelTestPhantom( V( 2.0 * i, 2.0 * j, 2.0 * k ) + shift ) );
        } );
  }

  UniformVolume::SmartPtr m_Reference;
  UniformVolume::SmartPtr m_Floating;
};

// Settings shared by the affine tests. Sampling 2 with coarsest resolution 4 gives resampled
// levels at 2 and 4 mm, besides the original data if that is used.
void
VoxelRegistrationTestConfigure( plix::AffineRegistration& registration, const VoxelRegistrationTestPair& pair )
{
  registration.SetVolume_1( pair.m_Reference );
  registration.SetVolume_2( pair.m_Floating );
  registration.SetExploration( 4 );
  registration.SetAccuracy( 0.05 );
  registration.SetSampling( 2 );
  registration.SetCoarsestResolution( 4 );
}

TEST( AffineRegistration, ExchangesImagesOfSmallerVoxelsAndReturnsTheInverse )
{
  const VoxelRegistrationTestPair pair( V( 1.5, -1, 2 ) );
  plix::AffineRegistration registration;
  VoxelRegistrationTestConfigure( registration, pair );
  ASSERT_EQ( plix::CALLBACK_CONTINUE, registration.Register() );
  const AffineXform::SmartPtr result = registration.GetTransformation();
  // The result must map from the first image to the second whether or not they were exchanged
  // inside. The points are spread over the volume so that a wrong rotation or scale shows up as
  // well as a wrong shift.
  for ( const plix::Testing::Vec3& point : { V( 10, 10, 8 ), V( 30, 26, 20 ), V( 20, 18, 14 ) } )
    EXPECT_LT( plix::Testing::Distance( point - V( 1.5, -1, 2 ), result->Apply( point ) ), 0.2 ) << point;

  // Without exchange the optimised object is the caller's initial transformation itself.
  plix::AffineRegistration noSwitch;
  VoxelRegistrationTestConfigure( noSwitch, pair );
  noSwitch.SetNoSwitch( true );
  const AffineXform::SmartPtr initial( new AffineXform );
  noSwitch.SetInitialTransformation( initial );
  ASSERT_EQ( plix::CALLBACK_CONTINUE, noSwitch.Register() );
  // Compares the pointers, not the values: the caller's object is updated in place, so it holds
  // the result after Register. The point (20, 18, 14) minus the shift (1.5, -1, 2) is (18.5, 19,
  // 12).
  EXPECT_EQ( initial.GetPtr(), noSwitch.GetTransformation().GetPtr() );
  EXPECT_LT( plix::Testing::Distance( V( 18.5, 19, 12 ), initial->Apply( V( 20, 18, 14 ) ) ), 0.2 );
}

TEST( AffineRegistration, RunsTheStagesOfEveryLevelAndTheFinalStagesLast )
{
  const VoxelRegistrationTestPair pair( V( 0.5, 0, 0 ) );
  plix::AffineRegistration registration;
  VoxelRegistrationTestConfigure( registration, pair );
  // Replaces the finer accuracy of the common settings; this test looks at the order of the
  // stages, not at the precision of the result.
  registration.SetAccuracy( 0.5 );
  const plix::SmartPointer<plix::Testing::RecordingCallback> callback( new plix::Testing::RecordingCallback );
  registration.SetCallback( callback );
  registration.AddNumberDOFs( 6 );
  registration.AddNumberDOFs( 9 );
  // The final stage takes the place of the stages 6 and 9 on the last level, so the original data
  // is optimised with 12 alone.
  registration.AddNumberDOFsFinal( 12 );
  ASSERT_EQ( plix::CALLBACK_CONTINUE, registration.Register() );
  // Levels at 2 mm, 4 mm and the original data.
  const std::vector<std::string> expected = {
    "Setting Number DOFs to 6.",  "Entering resolution level 1 out of 3.",
    "Setting Number DOFs to 9.",  "Entering resolution level 1 out of 3.",
    "Setting Number DOFs to 6.",  "Entering resolution level 2 out of 3.",
    "Setting Number DOFs to 9.",  "Entering resolution level 2 out of 3.",
    "Setting Number DOFs to 12.", "Entering resolution level 3 out of 3.",
  };
  // Other progress comments are filtered out, so the test depends only on the stage and level
  // messages and their order.
  EXPECT_EQ( expected, VoxelRegistrationTestComments( *callback, { "Setting Number", "Entering" } ) );
}

TEST( AffineRegistration, AppliesSupportedStagesUnchangedAndLimitsOthers )
{
  // The images differ in scale, so a free scale would move.
  const VoxelRegistrationTestPair pair( V( 0, 0, 0 ) );
  // Stretches the floating grid without touching its samples: 20 steps now span 42 mm instead of
  // 40, a scale difference of 5 %. The pair is const, but that protects the pointer and not the
  // volume behind it.
  pair.m_Floating->m_Delta = V( 2.1, 2.1, 2.1 );
  // Each entry holds the requested stage and the one that must be reported: 3303 passes unchanged,
  // 20 is limited to 12.
  for ( const auto& [stage, applied] : { std::pair<short, int>( 3303, 3303 ), std::pair<short, int>( 20, 12 ) } )
    {
      SCOPED_TRACE( stage );
      plix::AffineRegistration registration;
      VoxelRegistrationTestConfigure( registration, pair );
      registration.SetAccuracy( 0.5 );
      registration.SetUseOriginalData( false );
      // Scales of the inverse of a sheared transformation are not 1: keep the optimised one.
      registration.SetNoSwitch( true );
      const plix::SmartPointer<plix::Testing::RecordingCallback> callback( new plix::Testing::RecordingCallback );
      registration.SetCallback( callback );
      registration.AddNumberDOFs( stage );
      ASSERT_EQ( plix::CALLBACK_CONTINUE, registration.Register() );
      EXPECT_EQ( "Setting Number DOFs to " + std::to_string( applied ) + ".",
                 VoxelRegistrationTestComments( *callback, { "Setting Number" } ).at( 0 ) );
      const double* scales = registration.GetTransformation()->RetScales();
      // The exact comparison with 1 is intended: under stage 3303 the scales must not be moved at
      // all, not even by a tiny step.
      if ( stage == 3303 )
        EXPECT_TRUE( scales[0] == 1 && scales[1] == 1 && scales[2] == 1 ) << scales[0] << " " << scales[1] << " " << scales[2];
      else
        EXPECT_FALSE( scales[0] == 1 && scales[1] == 1 && scales[2] == 1 );
    }
}

TEST( AffineRegistration, RefusesToRunWhatItCannotSetUp )
{
  const VoxelRegistrationTestPair pair( V( 0, 0, 0 ) );
  AffineXform::SmartPtr singular( new AffineXform );
  // A scale of 0 on one axis flattens space, so this transformation has no inverse.
  singular->SetScales( 0, 1, 1 );
  struct Case
  {
    const char* m_Name;
    std::function<void( plix::AffineRegistration& )> m_Configure;
    const char* m_Message;
  };
  // Each case changes a working configuration just enough to make the setup fail, and names the
  // start of the message it must print.
  const Case cases[] = {
    { "metric 3", []( plix::AffineRegistration& r ) { r.SetMetric( 3 ); }, "ERROR: no affine voxel functional for metric 3" },
    { "no level",
      []( plix::AffineRegistration& r ) {
        // Without the original data only resampled levels remain, and a sampling of 10 is already
        // beyond the coarsest resolution of 4, so no level is left.
        r.SetUseOriginalData( false );
        r.SetSampling( 10 );
      },
      "ERROR: the registration has no resolution level" },
    { "singular inverse",
      [&]( plix::AffineRegistration& r ) {
        // The initial transformation is declared to be an inverse, so it has to be inverted before
        // use, which a singular one does not allow.
        r.SetInitialTransformation( singular );
        r.SetNoSwitch( true );
        r.SetInitialXformIsInverse( true );
      },
      "ERROR: the initial transformation is singular" },
    { "no image", []( plix::AffineRegistration& r ) { r.SetVolume_2( UniformVolume::SmartPtr() ); }, "ERROR: voxel registration needs" },
  };
  for ( const Case& failing : cases )
    {
      SCOPED_TRACE( failing.m_Name );
      plix::AffineRegistration registration;
      VoxelRegistrationTestConfigure( registration, pair );
      failing.m_Configure( registration );
      // The capture has to be in place before Register, because the message is written to
      // std::cerr during that call.
      plix::Testing::StreamCapture capture( std::cerr );
      EXPECT_EQ( plix::CALLBACK_FAILED, registration.Register() );
      // Position 0 means that the output begins with the message, so nothing may be printed before
      // it; any text after the given part is accepted.
      EXPECT_EQ( 0u, capture.GetText().find( failing.m_Message ) ) << capture.GetText();
    }
}

} // namespace
