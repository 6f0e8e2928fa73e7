/*
 * Checks the groupwise functional over spline warps: how warps are built from affine
 * transformations, which control points may move, and how a zero-sum gradient is formed in rotated
 * frames. The set-up order is targets, template grid, then warps, because the control points are
 * laid over that grid. Flags belong to control points and are shared by the warps, while steps are
 * held per parameter, so one flag governs three steps in each warp. Expected values are worked out
 * here independently, by loops or by hand.
 */
#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate.h>

#include <system/DebugOutput.h>
#include <system/Exception.h>

#include <tests/common/StreamCapture.h>
#include <tests/registration/groupwise/GroupwiseTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::GroupwiseRegistrationFunctionalBase;
using plix::SplineWarpXform;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::GroupwiseSplineWarpStub;
using plix::Testing::GroupwiseTestAffine;
using plix::Testing::GroupwiseTestParameters;
using plix::Testing::GroupwiseTestPattern;
using plix::Testing::GroupwiseTestVolume;
using plix::Testing::V;

typedef GroupwiseRegistrationFunctionalBase::ParameterVectorType GroupwiseWarpVector;

/// Targets of the test pattern, kept in memory so that the template can be set again.
void
GroupwiseSetWarpTargets( GroupwiseSplineWarpStub& functional, const size_t count )
{
  functional.SetFreeAndRereadImages( false );
  GroupwiseRegistrationFunctionalBase::ImageVectorType targets;
  for ( size_t n = 0; n < count; ++n )
    targets.push_back( GroupwiseTestVolume( Dims( 23, 22, 21 ), GroupwiseTestPattern ) );
  functional.SetTargetImages( targets );
}

/// Warps of 5 x 5 x 5 control points, 10 mm apart, over a 20 mm template of 1 mm pixels, from identity affines.
void
GroupwiseSetUpFiveCubedWarps( GroupwiseSplineWarpStub& functional, const size_t count )
{
  GroupwiseSetWarpTargets( functional, count );
  // 20 mm at a spacing of 10 mm are 2 intervals, and a cubic spline needs 3 control points more
  // than intervals, hence 5 per axis.
  functional.CreateTemplateGrid( Dims( 21, 21, 21 ), V( 20, 20, 20 ) );
  // The warps all start from one shared affine object, so initialisation must not alter it.
  functional.InitializeXformsFromAffine( 10, std::vector<AffineXform::SmartPtr>( count, AffineXform::SmartPtr( new AffineXform ) ), false );
}

TEST( GroupwiseRegistrationFunctionalSplineWarpTemplateTest, ControlPointsOwnThreeParametersOfEveryWarp )
{
  GroupwiseSplineWarpStub functional;
  GroupwiseSetUpFiveCubedWarps( functional, 2 );
  EXPECT_EQ( 375u, functional.m_ParametersPerXform );
  EXPECT_EQ( 750u, functional.ParamVectorDim() );
  EXPECT_EQ( 125u, functional.m_VolumeOfInfluenceArray.size() );
  functional.UpdateActiveControlPoints();
  EXPECT_EQ( 125u, functional.m_ActiveControlPointFlags.size() );

  // Parameter 400: transformation 1, control point 8, its y offset.
  const double before = functional.GetXformByIndex( 1 )->GetParameter( 25 );
  functional.SetParameter( 400, before + 1.5 );
  EXPECT_EQ( before + 1.5, functional.GetXformByIndex( 1 )->GetParameter( 25 ) );
  EXPECT_EQ( before, functional.GetXformByIndex( 0 )->GetParameter( 25 ) );

  // Each volume of influence is the template box of its control point's support, 10 mm on each side.
  const plix::DataGrid::RegionType& inner = functional.m_VolumeOfInfluenceArray[2 + 5 * 2 + 25 * 2];
  EXPECT_EQ( Dims( 0, 0, 0 ), inner.From() );
  EXPECT_EQ( Dims( 21, 21, 21 ), inner.To() );
  EXPECT_EQ( 21u * 21 * 21, functional.m_MaximumNumberOfPixelsVOI );
  EXPECT_EQ( 21u, functional.m_MaximumNumberOfPixelsPerLineVOI );

  // Halving the spacing to 5 mm gives 4 intervals and so 7 control points per axis. The parameter
  // count and the volumes of influence have to follow.
  functional.RefineTransformationGrids();
  EXPECT_EQ( 3u * 7 * 7 * 7, functional.m_ParametersPerXform );
  EXPECT_EQ( 343u, functional.m_VolumeOfInfluenceArray.size() );
}

TEST( GroupwiseRegistrationFunctionalSplineWarpTemplateTest, WarpsFromAffinesMapTheTemplateAsTheAffinesDo )
{
  GroupwiseSplineWarpStub functional;
  GroupwiseSetWarpTargets( functional, 2 );
  // Block averaging moves the coarse grid by half a block: its offset is not 0.
  functional.SetTemplateGrid( UniformVolume::SmartPtr( new UniformVolume( Dims( 21, 19, 13 ), V( 20, 18, 12 ) ) ), 2 );
  const UniformVolume& grid = *functional.GetTemplateGrid();
  // With a zero offset the comparison could not show whether the warps take the grid's own origin
  // into account.
  ASSERT_NE( 0, grid.m_Offset[0] );

  const std::vector<AffineXform::SmartPtr> affines
      = { GroupwiseTestAffine( { 1.3, -0.7, 0.45, 7, -4, 11, 0.05, -0.03, 0.02, 0.04, -0.02, 0.01, 10, 8, 5 } ),
          GroupwiseTestAffine( { -2.1, 3.3, -1.2, -9, 6, 3.5, -0.04, 0.06, 0.01, 0, 0.03, -0.05, 9, 9, 6 } ) };
  functional.InitializeXformsFromAffine( 8, affines, true );
  functional.AllocateStorage();
  functional.InterpolateAllImages();

  const plix::DataGrid::IndexType& dims = grid.GetDims();
  for ( size_t idx = 0; idx < 2; ++idx )
    {
      const SplineWarpXform& warp = *functional.GetXformByIndex( idx );
      const UniformVolume& target = *functional.m_ImageVector[idx];
      const unsigned char* data = static_cast<const unsigned char*>( target.GetData()->GetDataPtr() );
      std::vector<SplineWarpXform::SpaceVectorType> row( dims[0] );
      double largestDistance = 0;
      size_t mismatches = 0, outside = 0, n = 0;
      for ( long long k = 0; k < dims[2]; ++k )
        for ( long long j = 0; j < dims[1]; ++j )
          {
            warp.GetTransformedGridRow( static_cast<int>( dims[0] ), row.data(), 0, static_cast<int>( j ), static_cast<int>( k ) );
            // n counts pixels with x running fastest, which is the order of m_Data.
            for ( long long i = 0; i < dims[0]; ++i, ++n )
              {
                const auto expected = affines[idx]->Apply( grid.GetGridLocation( i, j, k ) );
                largestDistance = std::max( largestDistance, ( expected - row[i] ).MaxAbsValue() );
                unsigned char value;
                // 255 marks a pixel that the warp takes outside the target. A target value of 255
                // would be counted as outside too.
                const unsigned char byte = target.ProbeData( value, data, row[i] ) ? value : 255;
                outside += ( byte == 255 );
                mismatches += ( byte != functional.m_Data[idx][n] );
              }
          }
      EXPECT_LT( largestDistance, 1e-9 ) << "target " << idx;
      EXPECT_EQ( 0u, mismatches ) << "target " << idx;
      // Some pixels must fall outside and more than half inside, or the byte comparison could pass
      // on one kind alone.
      EXPECT_GT( outside, 0u );
      EXPECT_LT( outside, n / 2 );
    }
}

TEST( GroupwiseRegistrationFunctionalSplineWarpTemplateTest, MaskSwitchesOffExactlyTheControlPointsThatReachIt )
{
  GroupwiseSplineWarpStub functional;
  GroupwiseSetUpFiveCubedWarps( functional, 2 );

  // Positive pixels away from the knots at 0, 10 and 20 mm, where the pixel boxes of the supports end.
  const std::vector<plix::DataGrid::IndexType> positives = { Dims( 4, 15, 7 ), Dims( 16, 3, 13 ) };
  const UniformVolume::SmartPtr mask = GroupwiseTestVolume(
      Dims( 21, 21, 21 ),
      [&]( long long i, long long j, long long k ) {
        for ( const auto& p : positives )
          if ( p == Dims( i, j, k ) )
            return 1.0;
        // A negative pixel must not switch anything off. This one lies in the support of control
        // point 0, which neither positive pixel reaches, and it needs a signed data type.
        return ( i + j + k == 0 ) ? -5.0 : 0.0;
      },
      plix::TYPE_SHORT );
  functional.SetDisableControlPointsMask( mask );

  // Set but not applied yet: the steps are the plain ones.
  functional.UpdateParamStepArray();
  for ( size_t k = 0; k < functional.ParamVectorDim(); ++k )
    ASSERT_EQ( functional.GetParamStep( k, 1.0 ), functional.m_ParamStepArray[k] ) << k;

  // The level is global, so it is put back for the tests that follow.
  const int savedLevel = plix::DebugOutput::GetGlobalLevel();
  plix::DebugOutput::SetGlobalLevel( 2 );
  std::string debugText;
  {
    plix::Testing::StreamCapture output( std::cout );
    functional.UpdateActiveControlPoints();
    debugText = output.GetText();
  }
  plix::DebugOutput::SetGlobalLevel( savedLevel );

  size_t expectedDisabled = 0;
  for ( size_t c = 0; c < 125; ++c )
    {
      const int index[3] = { static_cast<int>( c % 5 ), static_cast<int>( ( c / 5 ) % 5 ), static_cast<int>( c / 25 ) };
      bool reached = false;
      for ( const auto& p : positives )
        {
          bool inside = true;
          // Control point i sits at i - 1 spacings, since index 0 lies one spacing before the
          // template, and a cubic spline reaches two spacings to either side: from i - 3 to i + 1.
          for ( int axis = 0; axis < 3; ++axis )
            inside = inside && ( ( index[axis] - 3 ) * 10 <= p[axis] ) && ( p[axis] <= ( index[axis] + 1 ) * 10 );
          reached = reached || inside;
        }
      expectedDisabled += reached;
      EXPECT_EQ( !reached, functional.m_ActiveControlPointFlags[c] ) << "control point " << c;
    }
  EXPECT_EQ( 101u, expectedDisabled );
  EXPECT_EQ( "Disabled 101 control points due to provided mask.\n", debugText );

  // True because the flags changed some steps; the second call below finds nothing new and returns
  // false.
  EXPECT_TRUE( functional.UpdateParamStepArray() );
  for ( size_t k = 0; k < functional.ParamVectorDim(); ++k )
    {
      // The remainder drops the warp, as both share one set of flags, and the division by 3 drops
      // the axis.
      const bool active = functional.m_ActiveControlPointFlags[( k % 375 ) / 3];
      ASSERT_EQ( active ? functional.GetParamStep( k, 1.0 ) : 0.0, functional.m_ParamStepArray[k] ) << k;
    }
  EXPECT_FALSE( functional.UpdateParamStepArray() );
}

TEST( GroupwiseRegistrationFunctionalSplineWarpTemplateTest, StepsFollowTheActiveTransformationsAndPartialGradientWiggle )
{
  GroupwiseSplineWarpStub functional;
  GroupwiseSetUpFiveCubedWarps( functional, 5 );
  // The upper bound is exclusive: warps 2 and 3, parameters 750 to 1499, may move. The step array
  // is read next with no call to refresh it, so it must be current when the setter returns.
  functional.SetActiveXformsFromTo( 2, 4 );
  size_t nonzero = 0;
  for ( size_t k = 0; k < functional.ParamVectorDim(); ++k )
    {
      const size_t xform = k / 375;
      const bool active = ( xform >= 2 ) && ( xform < 4 );
      ASSERT_TRUE( active || functional.m_ParamStepArray[k] == 0 ) << k;
      nonzero += ( functional.m_ParamStepArray[k] > 0 );
    }
  EXPECT_GT( nonzero, 0u );

  functional.SetPartialGradientMode( true, 0.05f );
  // Partial gradients alone change nothing here; deactivating uninformative control points has to
  // be switched on as well.
  EXPECT_FALSE( functional.Wiggle() );
  functional.SetDeactivateUninformativeMode( true );
  functional.UpdateActiveControlPoints();
  // Clears a flag by hand, after the update that would overwrite it. Wiggle has to carry the flag
  // over into the steps and report the change; entry 2 x 375 + 3 x 62 + 1 = 937 is the y step of
  // this point in warp 2.
  functional.m_ActiveControlPointFlags[62] = false;
  EXPECT_TRUE( functional.Wiggle() );
  EXPECT_EQ( 0, functional.m_ParamStepArray[2 * 375 + 3 * 62 + 1] );
}

/// A gradient in which every control point of every warp has the same triple.
GroupwiseWarpVector
GroupwiseUniformWarpGradient( const size_t warps, const size_t parametersPerWarp, const std::vector<double>& triple )
{
  GroupwiseWarpVector g( warps * parametersPerWarp );
  for ( size_t p = 0; p < g.Dim(); ++p )
    g[p] = triple[p % 3];
  return g;
}

TEST( GroupwiseRegistrationFunctionalSplineWarpTemplateTest, ZeroSumWithoutAffineWorksInTheFramesOfTheInitialRotations )
{
  GroupwiseSplineWarpStub functional;
  GroupwiseSetWarpTargets( functional, 2 );
  functional.CreateTemplateGrid( Dims( 21, 21, 21 ), V( 20, 20, 20 ) );
  functional.SetForceZeroSumNoAffine( true );

  // Without rotations the frames are those of the plain zero-sum.
  functional.InitializeXformsFromAffine(
      10, { GroupwiseTestAffine( { 3, 0, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0, 0, 0, 0 } ), AffineXform::SmartPtr( new AffineXform ) }, false );
  GroupwiseWarpVector noAffine( 750 ), plain( 750 );
  // The sine varies the gradient from point to point, and the 0.5 sets the second warp apart from
  // the first. The translation and scale of target 0 must have no effect, as only rotations define
  // the frames.
  for ( size_t p = 0; p < 750; ++p )
    noAffine[p] = plain[p] = std::sin( 0.37 * p ) + ( ( p >= 375 ) ? 0.5 : 0 );
  functional.ForceZeroSumGradient( noAffine );
  functional.SetForceZeroSumNoAffine( false );
  functional.ForceZeroSumGradient( plain );
  for ( size_t p = 0; p < 750; ++p )
    ASSERT_NEAR( plain[p], noAffine[p], 1e-12 ) << p;

  // Target 1 turned by 90 degrees about z, which takes x to -y. Both gradients (1, 0, 0) in their own frames:
  // in target 0's frame the mean is ((1, 0, 0) + (0, 1, 0)) / 2, and target 1 gets its difference turned back.
  functional.SetForceZeroSumNoAffine( true );
  functional.InitializeXformsFromAffine(
      10, { AffineXform::SmartPtr( new AffineXform ), GroupwiseTestAffine( { 0, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0, 0, 0, 0 } ) }, false );
  // Less the mean (0.5, 0.5, 0), target 0 keeps (0.5, -0.5, 0). Target 1 is (0, 1, 0) in that
  // frame, so its difference is (-0.5, 0.5, 0), which its own rotation turns into (0.5, 0.5, 0).
  GroupwiseWarpVector g = GroupwiseUniformWarpGradient( 2, 375, { 1, 0, 0 } );
  functional.ForceZeroSumGradient( g );
  for ( size_t c = 0; c < 125; ++c )
    for ( int axis = 0; axis < 3; ++axis )
      {
        ASSERT_NEAR( std::vector<double>( { 0.5, -0.5, 0 } )[axis], g[3 * c + axis], 1e-12 ) << c;
        ASSERT_NEAR( std::vector<double>( { 0.5, 0.5, 0 } )[axis], g[375 + 3 * c + axis], 1e-12 ) << c;
      }
}

TEST( GroupwiseRegistrationFunctionalSplineWarpTemplateTest, CallersAffinesStayUnchangedAndRotationsArePure )
{
  for ( const bool logScaleFactors : { true, false } )
    {
      GroupwiseSplineWarpStub functional;
      GroupwiseSetWarpTargets( functional, 1 );
      functional.CreateTemplateGrid( Dims( 21, 21, 21 ), V( 20, 20, 20 ) );
      // The scale entries are logarithms in one run and plain factors in the other: exp( 0.2 ) is
      // about 1.22, close to 1.2. Removing scale therefore means entries of 0 in the first run but
      // of 1 in the second, where 0 would collapse the image.
      const AffineXform::SmartPtr affine
          = GroupwiseTestAffine( { 1, 2, 3, 15, -25, 40, logScaleFactors ? 0.2 : 1.2, logScaleFactors ? -0.1 : 0.9,
                                   logScaleFactors ? 0.05 : 1.05, 0.1, 0, 0, 10, 10, 10 },
                                 logScaleFactors );
      // Taken before initialisation, which must form the pure rotation in an object of its own:
      // removing scale and shear from the caller's affine would lose them.
      const std::vector<double> parameters = GroupwiseTestParameters( *affine );
      functional.SetInitialAffineXforms( { affine } );
      functional.InitializeXforms( 10, false );

      EXPECT_EQ( parameters, GroupwiseTestParameters( *affine ) );
      EXPECT_EQ( affine, functional.GetInitialAffineXforms()[0] );
      const AffineXform& rotation = *functional.m_InitialRotationsVector[0];
      EXPECT_NE( affine.GetPtr(), &rotation );
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_EQ( affine->RetAngles()[axis], rotation.RetAngles()[axis] );
      // An orthonormal linear part: lengths and right angles are kept.
      const auto x = rotation.RotateScaleShear( V( 1, 0, 0 ) ), y = rotation.RotateScaleShear( V( 0, 1, 0 ) );
      // The products are dot products. Scale left in the rotation would change the lengths, and
      // shear would tilt the axes towards each other.
      EXPECT_NEAR( 1, x * x, 1e-12 );
      EXPECT_NEAR( 1, y * y, 1e-12 );
      EXPECT_NEAR( 0, x * y, 1e-12 );
    }
}

TEST( GroupwiseRegistrationFunctionalSplineWarpTemplateTest, FreesImagesAndRefusesSamplingAndWarpsWithoutTemplate )
{
  GroupwiseSplineWarpStub functional;
  // Only the prepared images stay in memory, unless asked otherwise.
  EXPECT_TRUE( functional.m_FreeAndRereadImages );
  // A density between 0 and 1 asks for sampling, which is refused for warps; 0 and 1 themselves
  // are accepted.
  EXPECT_THROW( functional.SetProbabilisticSampleDensity( 0.5f ), plix::Exception );
  EXPECT_NO_THROW( functional.SetProbabilisticSampleDensity( 1 ) );
  EXPECT_NO_THROW( functional.SetProbabilisticSampleDensity( 0 ) );
  // No template grid has been set, so there is no extent over which control points could be laid.
  EXPECT_THROW( functional.InitializeXforms( 10, false ), plix::Exception );
}

} // namespace
