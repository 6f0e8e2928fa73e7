/*
 * Checks that ReformatVolume resamples a floating volume on a reference grid, for whole volumes
 * and for single planes. Most tests fill a volume from a function of the grid index, configure a
 * reformatter, call PlainReformat and compare each voxel with a value computed another way: by
 * shifting indices, evaluating a ramp, or asking an interpolator point by point. A voxel that gets
 * no value is padding, and TypedArray::Get returns false for it, so both the value and its
 * presence are compared. Counters of mapped and padded voxels keep a comparison from passing
 * without having met both kinds. The remaining tests cover refused input, the interpolator
 * factory, warnings, progress and thread counts.
 */
#include <base/filter/ReformatVolume.h>
#include <base/filter/UniformVolumeInterpolator.h>
#include <base/filter/UniformVolumeInterpolatorPartialVolume.h>

#include <base/numerics/TemplateArray.h>

#include <system/Exception.h>
#include <system/Progress.h>

#include <tests/base/filter/ReformatTestHelpers.h>
#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TestVectors.h>
#include <tests/common/ThreadCountProbe.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::ReformatVolume;
using plix::SplineWarpXform;
using plix::TypedArray;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::V;
using plix::Testing::Vec3;
namespace Interpolators = plix::Interpolators;

/// Values that pass through a transformation and an interpolator computed in two ways differ by the rounding of
/// the transformed locations, a few units in the last place, times the data's gradient.
constexpr double PathTolerance = 1e-8;

/// Linear interpolation of a linear function is exact up to the rounding of a few products.
constexpr double RampTolerance = 1e-10;

/// A grid location this close to a grid plane may fall on either side of it, depending on rounding.
constexpr double PlaneMargin = 1e-6;

// The transformation maps reference locations to floating locations, so a voxel at x takes its
// value from x + t. The content therefore appears shifted by -t in the result.
AffineXform::SmartPtr
Translation( const Vec3& t )
{
  AffineXform::SmartPtr xform( new AffineXform );
  xform->SetTranslation( t );
  return xform;
}

/// A mild rotation, anisotropic scale and translation about a centre.
AffineXform::SmartPtr
MildAffine( const Vec3& center, const Vec3& translation )
{
  AffineXform::SmartPtr xform( new AffineXform );
  const double angles[3] = { 5, -4, 7 };
  xform->SetCenter( center );
  xform->SetAngles( angles );
  xform->SetScales( 1.05, 0.95, 1.02 );
  xform->SetTranslation( translation );
  return xform;
}

/// The reformatter set up the usual way: interpolation, reference and floating volume, affine transformation.
void
Configure( ReformatVolume& reformat, const Interpolators::InterpolationEnum interpolation, const UniformVolume::SmartPtr& reference,
           const UniformVolume::SmartPtr& floating, const AffineXform::SmartPtr& affine )
{
  // The volumes and the transformation may be null pointers. The setters accept them, and it is
  // the later reformat call that throws or returns a null result, which the refusal tests rely on.
  reformat.SetInterpolation( interpolation );
  reformat.SetReferenceVolume( reference );
  reformat.SetFloatingVolume( floating );
  reformat.SetAffineXform( affine );
}

/// The fractional grid index of a location in a volume.
Vec3
ScaledIndex( const UniformVolume& volume, const Vec3& location )
{
  // For example, with an offset of -3 and a spacing of 1.5 the location 0 gives (0 + 3) / 1.5 = 2,
  // the third grid plane.
  Vec3 scaled;
  for ( int axis = 0; axis < 3; ++axis )
    scaled[axis] = ( location[axis] - volume.m_Offset[axis] ) / volume.m_Delta[axis];
  return scaled;
}

/// Whether the interpolators give a value at the location: from the first grid plane of each axis up to, not
/// including, the last.
bool
InsideCells( const UniformVolume& volume, const Vec3& location )
{
  // With 14 planes the scaled index must lie in [0, 13). The condition is written as a negated
  // range test, so a NaN index, for which both comparisons are false, counts as outside.
  const Vec3 scaled = ScaledIndex( volume, location );
  for ( int axis = 0; axis < 3; ++axis )
    if ( !( scaled[axis] >= 0 && scaled[axis] < volume.GetDims()[axis] - 1 ) )
      return false;
  return true;
}

/// Whether rounding could move the location across the first or last grid plane of an axis.
bool
NearOuterPlane( const UniformVolume& volume, const Vec3& location )
{
  // Callers skip such voxels because rounding alone decides there between a value and padding.
  // With 14 planes this catches scaled indices within 1e-6 of 0 or 13. Inner planes need no such
  // margin, as the grid continues on both sides of them.
  const Vec3 scaled = ScaledIndex( volume, location );
  for ( int axis = 0; axis < 3; ++axis )
    if ( std::abs( scaled[axis] ) < PlaneMargin || std::abs( scaled[axis] - ( volume.GetDims()[axis] - 1 ) ) < PlaneMargin )
      return true;
  return false;
}

/// Byte values that differ between neighbouring voxels and never reach the padding values used here (0 included).
double
ByteCode( const long long i, const long long j, const long long k )
{
  // The results run from 1 to 200 for the non-negative indices used here, which fits a byte.
  // Direct neighbours differ by 1, 7 or 31 modulo 200, so a lookup that is off by one voxel along
  // an axis shows up as a wrong value.
  return static_cast<double>( 1 + ( i + 7 * j + 31 * k ) % 200 );
}

} // namespace

TEST( ReformatVolumeTest, NearestNeighbourReproducesTheDataThroughIdentityAndWholeVoxelTranslations )
{
  struct Case
  {
    const char* m_Name;
    long long m_Shift[3];
    Interpolators::InterpolationEnum m_Method;
  };
  // Through the identity every kernel reproduces every voxel, the last plane of each axis included: a location on
  // it lies in the last cell with fraction 1.
  const Case cases[] = {
    { "identity", { 0, 0, 0 }, Interpolators::NEAREST_NEIGHBOR },
    { "identity, linear", { 0, 0, 0 }, Interpolators::LINEAR },
    { "identity, cubic", { 0, 0, 0 }, Interpolators::CUBIC },
    { "identity, sinc", { 0, 0, 0 }, Interpolators::COSINE_SINC },
    { "identity, partial volume", { 0, 0, 0 }, Interpolators::PARTIALVOLUME },
    { "forward and back", { 1, 0, -2 }, Interpolators::NEAREST_NEIGHBOR },
    { "other axes", { -2, 3, 1 }, Interpolators::NEAREST_NEIGHBOR },
  };

  // Spacings and offset are binary fractions, so that every mapped location is exact.
  const UniformVolume::IndexType dims = Dims( 7, 6, 5 );
  // A shift of (1, 0, -2) voxels becomes a translation of (1.5, 0, -1) mm. These products and the
  // grid locations are exact in binary, which is what allows EXPECT_EQ on the values below instead
  // of a tolerance.
  const Vec3 deltas = V( 1.5, 2, 0.5 );
  const UniformVolume::SmartPtr volume = MakeFilledVolume( dims, deltas, V( 3, -4, 1 ), plix::TYPE_BYTE, ByteCode );

  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      ReformatVolume reformat;
      // The same volume serves as reference and floating volume, so the translation alone
      // determines which voxel is read.
      Configure( reformat, c.m_Method, volume, volume,
                 Translation( V( c.m_Shift[0] * deltas[0], c.m_Shift[1] * deltas[1], c.m_Shift[2] * deltas[2] ) ) );
      const UniformVolume::SmartPtr result = reformat.PlainReformat();
      ASSERT_TRUE( result );
      ASSERT_TRUE( result->GridMatches( *volume ) );
      const TypedArray& data = *result->GetData();
      EXPECT_EQ( plix::TYPE_BYTE, data.GetType() );

      size_t mapped = 0, padded = 0, n = 0;
      for ( long long k = 0; k < dims[2]; ++k )
        for ( long long j = 0; j < dims[1]; ++j )
          for ( long long i = 0; i < dims[0]; ++i, ++n )
            {
              // The voxel whose value should arrive here. With the shift (1, 0, -2), voxel (0, 0,
              // 2) reads voxel (1, 0, 0), while voxel (0, 0, 1) would need plane -1 and becomes
              // padding.
              const long long from[3] = { i + c.m_Shift[0], j + c.m_Shift[1], k + c.m_Shift[2] };
              bool inside = true;
              for ( int axis = 0; axis < 3; ++axis )
                inside = inside && from[axis] >= 0 && from[axis] < dims[axis];

              double value;
              // This has to be an ASSERT: the value is read below only when inside is true, and
              // the match guarantees that Get delivered one.
              ASSERT_EQ( inside, data.Get( value, n ) ) << i << "," << j << "," << k;
              if ( inside )
                {
                  EXPECT_EQ( ByteCode( from[0], from[1], from[2] ), value ) << i << "," << j << "," << k;
                  ++mapped;
                }
              else
                {
                  ++padded;
                }
            }
      // With the shift (1, 0, -2) there are 6 * 6 * 3 = 108 mapped voxels of 210 and with (-2, 3,
      // 1) there are 5 * 3 * 4 = 60, so both limits are passed with room to spare.
      EXPECT_GT( mapped, 20u );
      if ( c.m_Shift[0] == 0 && c.m_Shift[1] == 0 && c.m_Shift[2] == 0 )
        EXPECT_EQ( 0u, padded );
      else
        EXPECT_GT( padded, 20u );
    }
}

TEST( ReformatVolumeTest, PaddingIsTheStoredValueWhenSwitchedOnElseTheFloatingDataPaddingElseTheTypeDefault )
{
  struct Case
  {
    const char* m_Name;
    plix::ScalarDataType m_Type;
    std::optional<double> m_FloatingPadding;
    std::optional<double> m_StoredPadding;
    bool m_UsePadding;
    double m_ExpectedPadding;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  // The rows go through the order of precedence. A stored value of 0 counts only when the switch
  // is on and then beats the floating padding of 255; with the switch off, 255 stays. Without any
  // floating padding the type decides: -1 for short and infinity for float.
  const Case cases[] = {
    { "floating padding", plix::TYPE_BYTE, 255, std::nullopt, false, 255 },
    { "stored value not switched on", plix::TYPE_BYTE, 255, 0, false, 255 },
    { "stored value switched on", plix::TYPE_BYTE, 255, 0, true, 0 },
    { "short without padding", plix::TYPE_SHORT, std::nullopt, std::nullopt, false, -1 },
    { "short padding -7", plix::TYPE_SHORT, -7, std::nullopt, false, -7 },
    { "float without padding", plix::TYPE_FLOAT, std::nullopt, 3, false, infinity },
    { "float with stored value", plix::TYPE_FLOAT, std::nullopt, 7.5, true, 7.5 },
    { "double padding", plix::TYPE_DOUBLE, -999, 12, false, -999 },
  };

  const UniformVolume::IndexType dims = Dims( 5, 4, 3 );
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      const UniformVolume::SmartPtr volume = MakeFilledVolume( dims, V( 1, 1, 1 ), V( 0, 0, 0 ), c.m_Type, ByteCode, c.m_FloatingPadding );
      ReformatVolume reformat;
      // One voxel along x: exactly the last plane along x maps beyond the grid.
      Configure( reformat, Interpolators::NEAREST_NEIGHBOR, volume, volume, Translation( V( 1, 0, 0 ) ) );
      // The stored value and the switch are separate settings: setting a value does not turn its
      // use on, which the rows with a stored value and a false switch verify.
      if ( c.m_StoredPadding )
        reformat.SetPaddingValue( *c.m_StoredPadding );
      reformat.SetUsePaddingValue( c.m_UsePadding );

      const UniformVolume::SmartPtr result = reformat.PlainReformat();
      const TypedArray& data = *result->GetData();
      EXPECT_EQ( c.m_Type, data.GetType() );
      // The result must carry its padding value and have the flag set even if the floating data
      // had none, since otherwise the voxels beyond the grid could not be recognised as missing.
      ASSERT_TRUE( data.GetPaddingFlag() );
      EXPECT_EQ( c.m_ExpectedPadding, data.GetPaddingValue() );

      size_t n = 0;
      for ( long long k = 0; k < dims[2]; ++k )
        for ( long long j = 0; j < dims[1]; ++j )
          for ( long long i = 0; i < dims[0]; ++i, ++n )
            {
              // With 5 voxels along x, i = 4 would read index 5, which does not exist, while i = 3
              // still reads the last plane, index 4. The data values go no higher than 88, so none
              // of them can be mistaken for the padding value.
              const bool lastPlane = ( i == dims[0] - 1 );
              EXPECT_EQ( lastPlane, data.IsPaddingAt( n ) ) << i << "," << j << "," << k;
              if ( !lastPlane )
                {
                  EXPECT_EQ( ByteCode( i + 1, j, k ), data.ValueAt( n ) );
                }
            }
    }
}

TEST( ReformatVolumeTest, LinearInterpolationReproducesALinearRampThroughAGeneralAffine )
{
  // Trilinear interpolation reproduces a function that is linear in each coordinate, so the ramp
  // evaluated at the mapped location is the exact answer, whatever cell the location falls into.
  const auto ramp = []( const Vec3& p ) { return 3 + 0.5 * p[0] - 1.25 * p[1] + 2 * p[2]; };
  const UniformVolume::IndexType floatingDims = Dims( 14, 12, 10 );
  const Vec3 floatingDeltas = V( 1.5, 2, 2.5 ), floatingOffset = V( -3, 2, 1 );
  const UniformVolume::SmartPtr floating
      = MakeFilledVolume( floatingDims, floatingDeltas, floatingOffset, plix::TYPE_DOUBLE, [&]( long long i, long long j, long long k ) {
          // The ramp is a function of physical location, so the offset has to be included. Voxel
          // (1, 0, 0) lies at (-1.5, 2, 1) and holds 3 - 0.75 - 2.5 + 2 = 1.75.
          return ramp( floatingOffset + V( i * floatingDeltas[0], j * floatingDeltas[1], k * floatingDeltas[2] ) );
        } );
  // The reference supplies only the grid. It holds bytes, while the result is expected to be
  // double like the floating data.
  const UniformVolume::SmartPtr reference
      = MakeFilledVolume( Dims( 11, 13, 9 ), V( 1.7, 1.9, 2.6 ), V( 0, 1, 0 ), plix::TYPE_BYTE, ByteCode );
  const AffineXform::SmartPtr affine = MildAffine( V( 8, 12, 10 ), V( -1, 2, 1.5 ) );

  ReformatVolume reformat;
  Configure( reformat, Interpolators::LINEAR, reference, floating, affine );
  const UniformVolume::SmartPtr result = reformat.PlainReformat();
  ASSERT_TRUE( result->GridMatches( *reference ) );
  const TypedArray& data = *result->GetData();
  EXPECT_EQ( plix::TYPE_DOUBLE, data.GetType() );

  size_t inside = 0, outside = 0;
  for ( size_t n = 0; n < result->GetNumberOfPixels(); ++n )
    {
      // The expected value is computed without the reformatter: the voxel's location in the
      // reference is transformed, then the ramp is evaluated there.
      const Vec3 location = affine->Apply( reference->GetGridLocation( n ) );
      if ( NearOuterPlane( *floating, location ) )
        continue;
      double value;
      const bool hasValue = data.Get( value, n );
      ASSERT_EQ( InsideCells( *floating, location ), hasValue ) << n;
      if ( hasValue )
        {
          EXPECT_NEAR( ramp( location ), value, RampTolerance ) << n;
          ++inside;
        }
      else
        {
          ++outside;
        }
    }
  // These limits make sure that the transformation leaves enough of the 1287 voxels inside the
  // floating volume and also moves some of them out of it.
  EXPECT_GT( inside, result->GetNumberOfPixels() / 3 );
  EXPECT_GT( outside, 50u );
}

TEST( ReformatVolumeTest, SplineWarpReformatMatchesPointwiseWarpAndInterpolatorLookups )
{
  // Random grey data with some padding voxels, so that lookups also meet missing samples.
  std::mt19937 random( 4711 );
  // The generator has a fixed seed, so the data is the same in each run. Values lie between 0 and
  // 100 and those below 3, about three in a hundred, are replaced by NaN to make the missing
  // samples.
  std::uniform_real_distribution<double> uniform( 0, 100 );
  const UniformVolume::SmartPtr floating = MakeFilledVolume(
      Dims( 20, 18, 16 ), V( 2, 2.5, 3 ), V( -5, -5, -5 ), plix::TYPE_DOUBLE,
      [&]( long long, long long, long long ) {
        const double value = uniform( random );
        return ( value < 3 ) ? std::nan( "" ) : value;
      },
      -1 );

  // Reference voxels wider along x than the control-point spacing, so that grid rows skip warp cells.
  const UniformVolume::SmartPtr reference
      = MakeFilledVolume( Dims( 5, 14, 12 ), V( 9, 3, 3.5 ), V( 1, 2, 0.5 ), plix::TYPE_BYTE, ByteCode );
  const AffineXform::SmartPtr initial = MildAffine( V( 18, 20, 20 ), V( -2, -3, 1 ) );
  // The warp's domain reaches from the origin to the reference's offset plus its size, here (37,
  // 41, 39), so it contains all reference voxels. It starts from the affine transformation above,
  // and its control points are then perturbed with a fixed seed.
  const SplineWarpXform::SmartPtr warp = plix::Testing::MakeDeformedWarp( *reference, *initial, 8.0, 77, 1.5 );

  const Interpolators::InterpolationEnum methods[] = { Interpolators::NEAREST_NEIGHBOR, Interpolators::PARTIALVOLUME, Interpolators::LINEAR,
                                                       Interpolators::CUBIC, Interpolators::COSINE_SINC };
  for ( const Interpolators::InterpolationEnum method : methods )
    {
      SCOPED_TRACE( method );
      ReformatVolume reformat;
      // The warp holds its own affine part: a separately set affine transformation must be ignored, and this one
      // would move everything out of the floating volume.
      Configure( reformat, method, reference, floating, Translation( V( 1000, 0, 0 ) ) );
      // The warp takes precedence over the affine transformation set by Configure, which stays in
      // place.
      reformat.SetWarpXform( warp );
      const UniformVolume::SmartPtr result = reformat.PlainReformat();
      const TypedArray& data = *result->GetData();

      // The interpolator comes from the reformatter's own factory, so what is compared is the way
      // over the grid: the locations PlainReformat reaches must agree with those from applying the
      // warp to one point at a time.
      const plix::UniformVolumeInterpolatorBase::SmartPtr interpolator = ReformatVolume::CreateInterpolator( method, floating );
      size_t compared = 0, outside = 0;
      for ( size_t n = 0; n < result->GetNumberOfPixels(); ++n )
        {
          const Vec3 location = warp->Apply( reference->GetGridLocation( n ) );
          if ( NearOuterPlane( *floating, location ) )
            continue;
          double expected, value;
          const bool expectValue = interpolator->GetDataAt( location, expected );
          // Presence of a value is compared before the value itself, so a voxel that is padding on
          // one side only stops the test here.
          ASSERT_EQ( expectValue, data.Get( value, n ) ) << n;
          if ( expectValue )
            {
              EXPECT_NEAR( expected, value, PathTolerance ) << n;
              ++compared;
            }
          else
            {
              // This counts all lookups without a result, be it because the location is beyond the
              // grid or because the interpolator found no usable sample there.
              ++outside;
            }
        }
      EXPECT_GT( compared, result->GetNumberOfPixels() / 2 );
      EXPECT_GT( outside, 10u );
    }
}

TEST( ReformatVolumeTest, PlaneReformatEqualsThePlaneOfTheWholeVolumeWithoutTheFloatingPadding )
{
  const UniformVolume::IndexType dims = Dims( 6, 5, 4 );
  const UniformVolume::SmartPtr volume = MakeFilledVolume( dims, V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_SHORT, ByteCode, -7 );
  ReformatVolume reformat;
  // The shift of half a voxel along z limits the choice of planes: plane 3 would be read at 3.5,
  // beyond the last plane, and be padding throughout. Within planes 0 and 2, the column i = 5 and
  // the row j = 0 fall outside, which makes 5 + 6 - 1 = 10 padding voxels of 30.
  Configure( reformat, Interpolators::LINEAR, volume, volume, Translation( V( 0.5, -0.25, 0.5 ) ) );
  const UniformVolume::SmartPtr whole = reformat.PlainReformat();
  ASSERT_EQ( -7, whole->GetData()->GetPaddingValue() );

  const size_t planeSize = dims[0] * dims[1];
  for ( const int plane : { 0, 2 } )
    {
      SCOPED_TRACE( plane );
      // Without a target the call creates an array of exactly one plane, in the floating data's
      // type.
      const TypedArray::SmartPtr slice = reformat.PlainReformat( plane );
      ASSERT_EQ( planeSize, slice->GetDataSize() );
      EXPECT_EQ( plix::TYPE_SHORT, slice->GetType() );

      // The plane array did not take the floating data's padding value but its type's default.
      ASSERT_TRUE( slice->GetPaddingFlag() );
      EXPECT_EQ( -1, slice->GetPaddingValue() );

      size_t padded = 0;
      for ( size_t n = 0; n < planeSize; ++n )
        {
          double expected, value;
          // Planes follow each other in the volume's data, so voxel n of this plane is found at
          // plane * planeSize + n. Presence is compared instead of raw padding values, since those
          // differ: -7 in the volume and -1 in the slice.
          const bool expectValue = whole->GetData()->Get( expected, plane * planeSize + n );
          ASSERT_EQ( expectValue, slice->Get( value, n ) ) << n;
          EXPECT_EQ( expected, value ) << n;
          padded += expectValue ? 0 : 1;
        }
      EXPECT_GT( padded, 0u );
      EXPECT_LT( padded, planeSize );
    }
}

TEST( ReformatVolumeTest, PlaneReformatWritesIntoAGivenArrayOfAnotherTypeAtItsOffsetOnly )
{
  const UniformVolume::IndexType dims = Dims( 6, 5, 4 );
  const UniformVolume::SmartPtr volume = MakeFilledVolume( dims, V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_DOUBLE, ByteCode );
  ReformatVolume reformat;
  Configure( reformat, Interpolators::CUBIC, volume, volume, MildAffine( V( 2.5, 2, 1.5 ), V( 0.3, 0.2, -0.1 ) ) );
  // The reformatter pads with -5, the target array with -3, and the target is filled with 42. With
  // three different numbers, the checks show which setting reached which voxel.
  reformat.SetPaddingValue( -5 );
  reformat.SetUsePaddingValue( true );
  const UniformVolume::SmartPtr whole = reformat.PlainReformat();

  const size_t planeSize = dims[0] * dims[1];
  // The target has room for three planes, and only the middle one is to be written, so there are
  // guard areas on both sides.
  const TypedArray::SmartPtr target = TypedArray::Create( plix::TYPE_FLOAT, 3 * planeSize );
  target->Fill( 42 );
  target->SetPaddingValue( -3 );
  // A given target is written in place and handed back, so the returned pointer must be the same
  // one.
  EXPECT_EQ( target.GetConstPtr(), reformat.PlainReformat( 1, target, planeSize ).GetConstPtr() );

  size_t padded = 0;
  for ( size_t n = 0; n < 3 * planeSize; ++n )
    {
      double value;
      const bool hasValue = target->Get( value, n );
      // Elements in front of the offset and after the written plane must still hold the fill
      // value.
      if ( n < planeSize || n >= 2 * planeSize )
        {
          EXPECT_EQ( 42, value ) << n;
          continue;
        }
      double expected;
      // Plane 1 of the whole volume lies at the same offset as the plane written into the target.
      const bool expectValue = whole->GetData()->Get( expected, n );
      ASSERT_EQ( expectValue, hasValue ) << n;
      // The whole volume holds doubles and the target floats, so the expected value has to be
      // narrowed in the same way before an exact comparison.
      EXPECT_EQ( static_cast<float>( expected ), value ) << n;
      padded += hasValue ? 0 : 1;
    }
  // The given array keeps its own padding value.
  EXPECT_GT( padded, 0u );
  EXPECT_EQ( -3, target->GetPaddingValue() );
}

TEST( ReformatVolumeTest, RefusesMissingInputsAndPlanesThatDoNotFit )
{
  const UniformVolume::IndexType dims = Dims( 4, 3, 2 );
  const UniformVolume::SmartPtr volume = MakeFilledVolume( dims, V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_BYTE, ByteCode );
  const UniformVolume::SmartPtr noData( new UniformVolume( dims, 1, 1, 1 ) );
  const AffineXform::SmartPtr identity( new AffineXform );
  // A plane of this grid has 4 * 3 = 12 voxels, so in this array of 20 the largest offset that
  // still fits is 8.
  const TypedArray::SmartPtr small = TypedArray::Create( plix::TYPE_BYTE, 20 );

  struct Case
  {
    const char* m_Name;
    UniformVolume::SmartPtr m_Floating;
    AffineXform::SmartPtr m_Affine;
    std::function<void( const ReformatVolume& )> m_Call;
  };
  const auto whole = []( const ReformatVolume& r ) { r.PlainReformat(); };
  // The returned function captures by copy, because the parameters of this factory are gone by the
  // time the call is made. The copied smart pointer also keeps the target array alive.
  const auto plane = []( const int z, const TypedArray::SmartPtr& target, const size_t offset ) {
    return [=]( const ReformatVolume& r ) { r.PlainReformat( z, target, offset ); };
  };
  // Offset 9 needs 9 + 12 = 21 elements and is one too many. Offset 21 lies past the end, where
  // subtracting it from the size would wrap around. For the maximum minus 3, adding 12 wraps to 8,
  // which would look as if it fitted, so a bounds check on the plain sum is not enough.
  const std::vector<Case> cases = {
    { "no floating volume", UniformVolume::SmartPtr(), identity, whole },
    { "floating volume without data", noData, identity, whole },
    { "no transformation", volume, AffineXform::SmartPtr(), whole },
    { "plane of a volume without data", noData, identity, plane( 0, TypedArray::SmartPtr(), 0 ) },
    { "negative plane", volume, identity, plane( -1, TypedArray::SmartPtr(), 0 ) },
    { "plane beyond the grid", volume, identity, plane( 2, TypedArray::SmartPtr(), 0 ) },
    { "plane beyond the target", volume, identity, plane( 0, small, 9 ) },
    { "offset beyond the target", volume, identity, plane( 0, small, 21 ) },
    { "offset that wraps around", volume, identity, plane( 0, small, std::numeric_limits<size_t>::max() - 3 ) },
  };
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      ReformatVolume reformat;
      Configure( reformat, Interpolators::LINEAR, volume, c.m_Floating, c.m_Affine );
      // Configure stands outside this check, so the exception has to come from the reformat call
      // and not from a setter.
      EXPECT_THROW( c.m_Call( reformat ), plix::Exception );
    }

  // Without a reference grid there is nothing to fill.
  ReformatVolume reformat;
  Configure( reformat, Interpolators::LINEAR, UniformVolume::SmartPtr(), volume, identity );
  // A missing reference is an empty result for the whole volume but an error for a single plane,
  // so callers of the first form have to check the returned pointer.
  EXPECT_FALSE( reformat.PlainReformat() );
  EXPECT_FALSE( reformat.MakeTargetVolume() );
  EXPECT_THROW( reformat.PlainReformat( 0 ), plix::Exception );
}

TEST( ReformatVolumeTest, PlaneReformatWithoutTransformationLeavesAGivenArrayAndPadsANewOne )
{
  const UniformVolume::SmartPtr volume = MakeFilledVolume( Dims( 4, 3, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_BYTE, ByteCode );
  ReformatVolume reformat;
  Configure( reformat, Interpolators::LINEAR, volume, volume, AffineXform::SmartPtr() );

  const TypedArray::SmartPtr target = TypedArray::Create( plix::TYPE_BYTE, 12 );
  target->Fill( 9 );
  // A missing transformation makes the whole-volume call throw, but not the plane call: a given
  // target simply keeps its contents.
  reformat.PlainReformat( 1, target );
  for ( size_t n = 0; n < 12; ++n )
    EXPECT_EQ( 9, target->ValueAt( n ) );

  // A newly created array has no earlier contents to keep, so it comes back filled with padding.
  const TypedArray::SmartPtr created = reformat.PlainReformat( 1 );
  ASSERT_EQ( 12u, created->GetDataSize() );
  for ( size_t n = 0; n < 12; ++n )
    EXPECT_TRUE( created->IsPaddingAt( n ) );
}

TEST( ReformatVolumeTest, InterpolatorFactoryMapsMethodNumbersAndFallsBackToLinear )
{
  using plix::UniformVolumeInterpolator;
  // The method is kept as a plain int, so that numbers the factory has no interpolator for can be
  // listed too. Holding references to type_info is fine, as these objects exist until the program
  // ends.
  struct Case
  {
    int m_Method;
    const std::type_info& m_Type;
  };
  const Case cases[] = {
    { 0, typeid( UniformVolumeInterpolator<Interpolators::NearestNeighbor> ) },
    { 1, typeid( plix::UniformVolumeInterpolatorPartialVolume ) },
    { 2, typeid( UniformVolumeInterpolator<Interpolators::Linear> ) },
    { 3, typeid( UniformVolumeInterpolator<Interpolators::Cubic> ) },
    { 4, typeid( UniformVolumeInterpolator<Interpolators::CosineSinc<5>> ) },
    { 5, typeid( UniformVolumeInterpolator<Interpolators::Linear> ) },
    { 6, typeid( UniformVolumeInterpolator<Interpolators::Linear> ) },
    { -1, typeid( UniformVolumeInterpolator<Interpolators::Linear> ) },
  };
  const UniformVolume::SmartPtr volume = MakeFilledVolume( Dims( 4, 3, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_BYTE, ByteCode );
  for ( const Case& c : cases )
    {
      const plix::UniformVolumeInterpolatorBase::SmartPtr interpolator
          = ReformatVolume::CreateInterpolator( static_cast<Interpolators::InterpolationEnum>( c.m_Method ), volume );
      // Applied to the dereferenced base pointer, typeid gives the type of the object that was
      // actually created.
      EXPECT_EQ( c.m_Type, typeid( *interpolator ) ) << c.m_Method;
    }
  // A null volume is refused even with a known method.
  EXPECT_THROW( ReformatVolume::CreateInterpolator( Interpolators::LINEAR, UniformVolume::SmartPtr() ), plix::Exception );
}

TEST( ReformatVolumeTest, AutomaticInterpolationOfLabelDataIsLinearWithTheLabelWarning )
{
  const UniformVolume::SmartPtr volume = MakeFilledVolume( Dims( 5, 4, 3 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_BYTE, ByteCode );
  volume->GetData()->SetDataClass( plix::DATACLASS_LABEL );
  const AffineXform::SmartPtr shift = Translation( V( 0.5, 0.25, 0 ) );

  // Each call builds a new reformatter, so the two runs share nothing but the volume and the
  // transformation.
  const auto reformatWith = [&]( const Interpolators::InterpolationEnum method ) {
    ReformatVolume reformat;
    Configure( reformat, method, volume, volume, shift );
    return reformat.PlainReformat();
  };
  std::string warnings;
  UniformVolume::SmartPtr automatic, linear;
  {
    // The block limits the capture to the two runs. The text is copied out before the capture
    // object goes away.
    const plix::Testing::StreamCapture capture( std::cerr );
    automatic = reformatWith( Interpolators::AUTOMATIC );
    linear = reformatWith( Interpolators::LINEAR );
    warnings = capture.GetText();
  }
  const std::string warning = "WARNING: using an unsuitable interpolator on label data\n";
  // The warning is expected exactly once for each run, not for each plane or voxel. Its appearance
  // in the automatic run shows that this setting does not switch to another interpolator for label
  // data.
  EXPECT_EQ( warning + warning, warnings );

  // Padding voxels are replaced by -1000, which no interpolated byte value can equal, so a voxel
  // that is padding in one result only is noticed as well.
  for ( size_t n = 0; n < volume->GetNumberOfPixels(); ++n )
    EXPECT_EQ( linear->GetData()->ValueAt( n, -1000 ), automatic->GetData()->ValueAt( n, -1000 ) ) << n;
}

namespace
{

/// Remembers the ranges opened and the last progress value.
class RecordingProgress : public plix::Progress
{
public:
  std::vector<std::string> m_TaskNames;
  std::vector<double> m_Ends;
  double m_LastProgress = -1;

protected:
  ResultCode UpdateProgress() override { return 0; }

  void BeginVirtual( const double start, const double end, const double increment, const std::string& taskName ) override
  {
    // The range is noted first and then passed on to the base class, whose own record of open
    // ranges is what GetCurrentTaskName is asked about at the end of the test.
    m_TaskNames.push_back( taskName );
    m_Ends.push_back( end );
    plix::Progress::BeginVirtual( start, end, increment, taskName );
  }
};

} // namespace

TEST( ReformatVolumeTest, ReportsProgressOverThePlanesAndClosesItsRange )
{
  const UniformVolume::SmartPtr volume = MakeFilledVolume( Dims( 4, 3, 6 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_BYTE, ByteCode );
  ReformatVolume reformat;
  Configure( reformat, Interpolators::LINEAR, volume, volume, AffineXform::SmartPtr( new AffineXform ) );

  // The object is not handed to the reformatter: constructing it is enough to receive its reports,
  // so it must exist before the call.
  RecordingProgress progress;
  reformat.PlainReformat();
  ASSERT_EQ( 1u, progress.m_TaskNames.size() );
  EXPECT_EQ( "Volume reformatting", progress.m_TaskNames[0] );
  // The range ends at the number of planes along z, which is 6 for this volume.
  EXPECT_EQ( 6, progress.m_Ends[0] );
  // An empty task name means that the range opened by the reformatter has been closed again.
  EXPECT_TRUE( progress.GetCurrentTaskName().empty() );
}

TEST( ReformatVolumeTest, ResultDoesNotDependOnTheThreadCount )
{
  // Each thread count gets a process of its own, with the count passed as the argument, so neither
  // run can be affected by a thread pool that already exists in this one.
  const plix::Testing::ChildResult one = plix::Testing::RunChild( { PLIX_REFORMAT_PROBE, "1" } );
  const plix::Testing::ChildResult several = plix::Testing::RunChild( { PLIX_REFORMAT_PROBE, "3" } );
  ASSERT_EQ( 0, one.m_ExitCode ) << one.m_StdErr;
  ASSERT_EQ( 0, several.m_ExitCode ) << several.m_StdErr;

  // The runs differ in pool and task counts, and the output holds real values as well as padding.
  EXPECT_EQ( 0u, one.m_StdOut.find( "pool=1\ntasks=1\n" ) ) << one.m_StdOut.substr( 0, 80 );
  // A find result of 0 requires the counts at the very start of the output. They confirm that the
  // second run really was split into several tasks; otherwise equal results would prove nothing.
  EXPECT_EQ( 0u, several.m_StdOut.find( "pool=3\ntasks=9\n" ) ) << several.m_StdOut.substr( 0, 80 );
  EXPECT_NE( std::string::npos, one.m_StdOut.find( "\npadding\n" ) );
  EXPECT_GT( one.m_StdOut.size(), 20000u );

  // The lines with the counts differ by design, so they are taken out before the rest is compared
  // as text.
  EXPECT_EQ( plix::Testing::WithoutThreadCounts( one.m_StdOut ), plix::Testing::WithoutThreadCounts( several.m_StdOut ) );
}
