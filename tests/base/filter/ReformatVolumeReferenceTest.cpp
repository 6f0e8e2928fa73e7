/*
 * Checks the work ReformatVolume does from a reference grid and warps, with no floating volume
 * set: building the enclosing grid, combining several warped volumes by averaging or label voting,
 * and averaging the volume changes of warps. The helpers make a small reference from a function of
 * the grid index, a warp that is the identity or a plain shift and stretch, and a reformatter
 * holding both. Because these warps are linear, the expected numbers can be worked out by hand.
 * Further volumes come in a list that needs a list of warps of the same length. Refused input
 * gives a null result and an error on std::cerr.
 */
#include <base/filter/ReformatVolume.h>

#include <base/xform/DeformationField.h>

#include <tests/base/filter/ReformatTestHelpers.h>
#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using plix::ReformatVolume;
using plix::SplineWarpXform;
using plix::TypedArray;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
namespace Interpolators = plix::Interpolators;

/// A 12 x 10 x 8 reference of spacing (2, 2.5, 3) with the given value at each grid point.
UniformVolume::SmartPtr
ReferenceVolume( const std::function<double( long long, long long, long long )>& f, const plix::ScalarDataType type = plix::TYPE_FLOAT,
                 const plix::DataClass dataClass = plix::DATACLASS_GREY )
{
  // The grid extent is one spacing less than the voxel count suggests: 11 * 2 = 22, 9 * 2.5 = 22.5
  // and 7 * 3 = 21. The sizes expected by the enclosing grid test follow from these numbers, so
  // changing the dimensions or spacing here means recomputing them.
  const UniformVolume::SmartPtr volume
      = MakeFilledVolume( Dims( 12, 10, 8 ), plix::Testing::V( 2, 2.5, 3 ), plix::Testing::V( 0, 0, 0 ), type, f );
  // The data class selects how values are combined later: the label tests expect a vote, the grey
  // test an average.
  volume->GetData()->SetDataClass( dataClass );
  return volume;
}

/// The identity as a B-spline warp over the volume, control points every 8 mm.
SplineWarpXform::SmartPtr
ReferenceIdentityWarp( const UniformVolume& volume )
{
  // The warp's domain is the volume's size measured from zero, which covers the whole grid only
  // because the reference volume has a zero offset.
  return SplineWarpXform::SmartPtr( new SplineWarpXform( volume.m_Size, 8.0 ) );
}

/// A warp whose control points move by the offset and whose x coordinates are then scaled by the factor.
SplineWarpXform::SmartPtr
ReferenceLinearWarp( const UniformVolume& volume, const plix::Testing::Vec3& offset, const double scaleX )
{
  // The parameters are control point coordinates stored as x, y, z triples, so n % 3 is the axis.
  // B-splines reproduce linear functions, so treating all control points alike applies the same
  // shift and stretch to every location in the domain.
  const SplineWarpXform::SmartPtr warp = ReferenceIdentityWarp( volume );
  for ( size_t n = 0; n < warp->ParamVectorDim(); ++n )
    {
      const double value = warp->GetParameter( n ) + offset[n % 3];
      // The offset is added before scaling, so x ends up at scaleX * (x + offset). The tests use
      // either a shift or a stretch, never both, so their expected values do not depend on this
      // order.
      warp->SetParameter( n, ( n % 3 == 0 ) ? scaleX * value : value );
    }
  return warp;
}

// Returns a reformatter with no floating volume: the tests here take their values from the
// reference or from volumes passed to the call. The warp may be of any WarpXform kind, which lets
// the error test pass in a deformation field.
ReformatVolume
ReferenceReformatter( const UniformVolume::SmartPtr& reference, const plix::WarpXform::SmartPtr& warp,
                      const Interpolators::InterpolationEnum interpolation = Interpolators::LINEAR )
{
  ReformatVolume reformat;
  reformat.SetInterpolation( interpolation );
  reformat.SetReferenceVolume( reference );
  reformat.SetWarpXform( warp );
  return reformat;
}

// Tells whether a voxel lies at least one plane away from each face of the grid. For 12 voxels
// along x the indices 1 to 10 pass, since 10 + 2 is not above 12. Comparisons limited to these
// voxels do not depend on how the outermost planes are treated.
bool
IsInnerVoxel( const UniformVolume& volume, const size_t offset )
{
  const UniformVolume::IndexType p = volume.GetIndexFromOffset( offset );
  for ( int axis = 0; axis < 3; ++axis )
    if ( p[axis] < 1 || p[axis] + 2 > volume.GetDims()[axis] )
      return false;
  return true;
}

} // namespace

TEST( ReformatVolumeReferenceTest, EnclosingGridGrowsToHoldTheWarpedCornersAndNeverShrinks )
{
  const UniformVolume::SmartPtr reference = ReferenceVolume( []( long long, long long, long long ) { return 1.0; } );
  struct Case
  {
    const char* m_Name;
    plix::Testing::Vec3 m_Offset;
    double m_Scale;
    bool m_WithVolumeOffset;
    double m_Lower[3], m_Size[3];
  };
  // The enclosing box is the union of the reference box and its warped image. Moving by (5, -3, 0)
  // maps x to 5..27 and y to -3..19.5, so the union spans 0..27 and -3..22.5, giving sizes 27 and
  // 25.5. Halving x gives 0..11, which lies within 0..22, so the size stays at 22; stretching by
  // 1.5 gives 33.
  const Case cases[] = {
    { "identity", plix::Testing::V( 0, 0, 0 ), 1, true, { 0, 0, 0 }, { 22, 22.5, 21 } },
    { "moved, own extent", plix::Testing::V( 5, -3, 0 ), 1, false, { 0, 0, 0 }, { 22, 22.5, 21 } },
    { "moved, enclosing", plix::Testing::V( 5, -3, 0 ), 1, true, { 0, -3, 0 }, { 27, 25.5, 21 } },
    { "shrunk, enclosing", plix::Testing::V( 0, 0, 0 ), 0.5, true, { 0, 0, 0 }, { 22, 22.5, 21 } },
    { "stretched, enclosing", plix::Testing::V( 0, 0, 0 ), 1.5, true, { 0, 0, 0 }, { 33, 22.5, 21 } },
  };
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      const ReformatVolume reformat = ReferenceReformatter( reference, ReferenceLinearWarp( *reference, c.m_Offset, c.m_Scale ) );
      // The volume offset starts at -1, a value that no expected lower corner has, so the checks
      // can tell whether the call wrote to it.
      double origin[3], spacing[3], volumeOffset[3] = { -1, -1, -1 };
      // A null pointer in place of the volume offset asks for the reference's own extent, so the
      // moved warp then leaves the grid unchanged.
      const std::unique_ptr<UniformVolume> grid(
          reformat.CreateTransformedReference( origin, spacing, c.m_WithVolumeOffset ? volumeOffset : nullptr ) );
      ASSERT_TRUE( grid );
      // The result is a bare grid; no voxel data is allocated for it.
      EXPECT_FALSE( grid->GetData() );
      for ( int axis = 0; axis < 3; ++axis )
        {
          EXPECT_NEAR( c.m_Lower[axis], origin[axis], 1e-9 ) << axis;
          EXPECT_EQ( reference->m_Delta[axis], spacing[axis] ) << axis;
          EXPECT_NEAR( c.m_Size[axis], grid->m_Size[axis], 1e-9 ) << axis;
          // The extent need not be a whole number of voxels. For a size of 27 and a spacing of 2
          // the quotient 13.5 is cut to 13, which gives 14 voxels, while the size itself stays at
          // 27.
          EXPECT_EQ( static_cast<long long>( grid->m_Size[axis] / spacing[axis] ) + 1, grid->GetDims()[axis] ) << axis;
          EXPECT_EQ( c.m_WithVolumeOffset ? origin[axis] : -1, volumeOffset[axis] ) << axis;
          // The lower corner is reported through the output arrays alone. A caller that wants the
          // grid in its true place has to apply it, because the grid's own offset remains zero.
          EXPECT_EQ( 0, grid->m_Offset[axis] );
        }
    }
}

TEST( ReformatVolumeReferenceTest, LabelVoteTiesGoToTheLowerLabelAndOddLabelsStaySmall )
{
  // A constant label in the reference and another in a second volume reached through the identity: every inner
  // voxel sees two probes of equal weights.
  for ( const auto& [referenceLabel, otherLabel] : { std::pair( 5.0, 3.0 ), std::pair( 3.0, 5.0 ) } )
    {
      const UniformVolume::SmartPtr reference
          = ReferenceVolume( [&]( long long, long long, long long ) { return referenceLabel; }, plix::TYPE_SHORT, plix::DATACLASS_LABEL );
      const UniformVolume::SmartPtr other
          = ReferenceVolume( [&]( long long, long long, long long ) { return otherLabel; }, plix::TYPE_SHORT, plix::DATACLASS_LABEL );
      const ReformatVolume reformat = ReferenceReformatter( reference, ReferenceIdentityWarp( *reference ) );
      const ReformatVolume::SplineWarpXformListType xforms = { ReferenceIdentityWarp( *reference ) };
      const ReformatVolume::UniformVolumeListType volumes = { other };
      // The last argument makes the reference take part in the vote beside the listed volume.
      const std::unique_ptr<UniformVolume> result( reformat.GetTransformedReference( &xforms, &volumes, nullptr, true ) );
      ASSERT_TRUE( result );
      EXPECT_EQ( plix::TYPE_SHORT, result->GetData()->GetType() );
      EXPECT_EQ( plix::DATACLASS_LABEL, result->GetData()->GetDataClass() );
      size_t inner = 0;
      for ( size_t n = 0; n < result->GetNumberOfPixels(); ++n )
        if ( IsInnerVoxel( *result, n ) )
          {
            // The answer is 3 whichever of the two volumes holds it, so a tie is settled by the
            // label value and not by the order in which volumes are visited.
            EXPECT_EQ( 3, result->GetData()->ValueAt( n, -1 ) ) << n;
            ++inner;
          }
      EXPECT_GT( inner, 100u );
    }

  // A label of 1e9 wins where it lies; where only negative labels lie nothing votes and 0 is written. Neither
  // sizes any table.
  const UniformVolume::SmartPtr labels = ReferenceVolume( []( long long i, long long, long long ) { return ( i < 6 ) ? 1e9 : -3.0; },
                                                          plix::TYPE_FLOAT, plix::DATACLASS_LABEL );
  // The labels change between i = 5 and i = 6. The voxels checked below, i = 2 and i = 9, are far
  // enough from that border to have a single label around them. 1e9 is exactly representable as a
  // float, so an exact comparison is possible.
  const ReformatVolume reformat = ReferenceReformatter( labels, ReferenceIdentityWarp( *labels ) );
  const std::unique_ptr<UniformVolume> result( reformat.GetTransformedReference( nullptr, nullptr ) );
  ASSERT_TRUE( result );
  EXPECT_EQ( 1e9, result->GetData()->ValueAt( result->GetOffsetFromIndex( 2, 4, 3 ), -1 ) );
  // Missing data would come back as the default -1, so a 0 here is a value that was really written
  // and not padding.
  EXPECT_EQ( 0, result->GetData()->ValueAt( result->GetOffsetFromIndex( 9, 4, 3 ), -1 ) );
}

TEST( ReformatVolumeReferenceTest, JacobianAverageOfIdentityAndStretchIsTheMeanOfTheirVolumeChanges )
{
  const UniformVolume::SmartPtr reference = ReferenceVolume( []( long long, long long, long long ) { return 1.0; } );
  const ReformatVolume reformat = ReferenceReformatter( reference, ReferenceIdentityWarp( *reference ) );
  const SplineWarpXform::SmartPtr stretch = ReferenceLinearWarp( *reference, plix::Testing::V( 0, 0, 0 ), 1.1 );
  // The stretch sits in the control points alone and the warp's global scaling remains 1, so the
  // expected volume change is the full factor of 1.1.
  EXPECT_EQ( 1.0, stretch->GetGlobalScaling() );

  const ReformatVolume::SplineWarpXformListType stretchOnly = { stretch };
  const ReformatVolume::SplineWarpXformListType both = { ReferenceIdentityWarp( *reference ), stretch };
  // The identity enters once as the reformatter's own warp, through the include flag, and once as
  // a list entry with the flag off. Either way the mean is (1 + 1.1) / 2 = 1.05, at the border
  // voxels too.
  for ( const auto& [list, include] : { std::pair( &stretchOnly, true ), std::pair( &both, false ) } )
    {
      const std::unique_ptr<UniformVolume> average( reformat.GetTransformedReferenceJacobianAvg( list, nullptr, include ) );
      ASSERT_TRUE( average );
      EXPECT_EQ( plix::TYPE_FLOAT, average->GetData()->GetType() );
      for ( size_t n = 0; n < average->GetNumberOfPixels(); ++n )
        EXPECT_NEAR( 1.05, average->GetData()->ValueAt( n, -1 ), 1e-6 ) << n;
    }

  // Nothing to average: padding everywhere.
  const std::unique_ptr<UniformVolume> nothing( reformat.GetTransformedReferenceJacobianAvg( nullptr, nullptr, false ) );
  for ( size_t n = 0; n < nothing->GetNumberOfPixels(); ++n )
    EXPECT_TRUE( nothing->GetData()->PaddingDataAt( n ) ) << n;
}

TEST( ReformatVolumeReferenceTest, GreyAverageOfShiftedCopiesAndItsPadding )
{
  // f(x) = x in mm; the other volume holds f shifted by 5 mm and is reached through a warp that moves by 5 mm, so
  // both give the same value; without the reference, voxels whose image leaves the other volume are padding.
  const UniformVolume::SmartPtr reference = ReferenceVolume( []( long long i, long long, long long ) { return 2.0 * i; } );
  const UniformVolume::SmartPtr other = ReferenceVolume( []( long long i, long long, long long ) { return 2.0 * i - 5; } );
  const ReformatVolume reformat = ReferenceReformatter( reference, ReferenceIdentityWarp( *reference ) );
  const ReformatVolume::SplineWarpXformListType xforms = { ReferenceLinearWarp( *reference, plix::Testing::V( 5, 0, 0 ), 1 ) };
  const ReformatVolume::UniformVolumeListType volumes = { other };

  // With the reference included, a voxel that the other volume cannot reach still gets the
  // reference's value, so the average runs over the volumes that have data there.
  for ( const bool include : { true, false } )
    {
      SCOPED_TRACE( include );
      const std::unique_ptr<UniformVolume> average( reformat.GetTransformedReference( &xforms, &volumes, nullptr, include ) );
      ASSERT_TRUE( average );
      const TypedArray& data = *average->GetData();
      for ( size_t n = 0; n < average->GetNumberOfPixels(); ++n )
        {
          const UniformVolume::IndexType p = average->GetIndexFromOffset( n );
          if ( !IsInnerVoxel( *average, n ) )
            continue;
          // A voxel at x = 2 * i is looked up at 2 * i + 5, and the other volume ends at 22. For i
          // = 8 that is 21, still inside; for i = 9 it is 23, outside. With 12 voxels the
          // condition i + 3 >= 12 starts at exactly 9.
          if ( !include && p[0] + 3 >= average->GetDims()[0] )
            EXPECT_TRUE( data.PaddingDataAt( n ) ) << n;
          else
            EXPECT_NEAR( 2.0 * p[0], data.ValueAt( n, -1 ), 0.25 ) << n;
        }
    }
}

TEST( ReformatVolumeReferenceTest, BadWarpsAndListsGiveAnErrorAndNoResult )
{
  const UniformVolume::SmartPtr reference = ReferenceVolume( []( long long, long long, long long ) { return 1.0; } );
  const plix::DeformationField::SmartPtr field( new plix::DeformationField( *reference ) );
  // A deformation field is accepted as the warp by the setter; the refusal comes only when a
  // method that needs a spline warp is called.
  const ReformatVolume withField = ReferenceReformatter( reference, field );
  {
    plix::Testing::StreamCapture capture( std::cerr );
    EXPECT_EQ( nullptr, withField.GetTransformedReference( nullptr, nullptr ) );
    EXPECT_EQ( "ERROR: ReformatVolume::GetTransformedReference supports spline warp only.\n", capture.GetText() );
  }
  {
    plix::Testing::StreamCapture capture( std::cerr );
    EXPECT_EQ( nullptr, withField.GetTransformedReferenceJacobianAvg( nullptr ) );
    EXPECT_EQ( "ERROR: ReformatVolume::GetTransformedReferenceJacobian supports spline warp only.\n", capture.GetText() );
  }

  const ReformatVolume reformat = ReferenceReformatter( reference, ReferenceIdentityWarp( *reference ) );
  const ReformatVolume::SplineWarpXformListType oneXform = { ReferenceIdentityWarp( *reference ) },
                                                nullXform = { SplineWarpXform::SmartPtr() };
  const ReformatVolume::UniformVolumeListType noVolumes, twoVolumes = { reference, reference };
  // This volume has a grid but no data array.
  const ReformatVolume::UniformVolumeListType emptyVolume = { UniformVolume::SmartPtr( new UniformVolume( Dims( 2, 2, 2 ), 1, 1, 1 ) ) };
  struct Case
  {
    const ReformatVolume::SplineWarpXformListType* m_Xforms;
    const ReformatVolume::UniformVolumeListType* m_Volumes;
  };
  // In order: warps without volumes, one warp against no volumes, one against two, volumes without
  // warps, a null warp, and a volume without data.
  for ( const Case& c : { Case{ &oneXform, nullptr }, Case{ &oneXform, &noVolumes }, Case{ &oneXform, &twoVolumes },
                          Case{ nullptr, &twoVolumes }, Case{ &nullXform, &emptyVolume }, Case{ &oneXform, &emptyVolume } } )
    {
      plix::Testing::StreamCapture capture( std::cerr );
      EXPECT_EQ( nullptr, reformat.GetTransformedReference( c.m_Xforms, c.m_Volumes ) );
      // A find result of 0 means the output starts with this text; the wording after it is left
      // open.
      EXPECT_EQ( 0u, capture.GetText().find( "ERROR: ReformatVolume::GetTransformedReference " ) ) << capture.GetText();
    }
}
