/*
 * Checks how ControlPointFixing switches warp parameters between active and inactive, with a small
 * hand-filled sampler in place of real images. A test builds a warp, fills the sampler, passes it
 * to one of the fixing methods and compares the returned number of fixed control points with its
 * own count. The fixing object is built on the warp, so its effect is read back from the active
 * flags of that same warp. The sampler also supplies the voxel block of each control point, which
 * ties image values to control points.
 */
#include <registration/framework/ControlPointFixing.h>

#include "tests/base/xform/SplineWarpTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace plix
{
namespace
{

/// Samples on a 4x4x4 reference grid; control point c covers the voxel block of its own 2x2x2 octant.
struct ControlPointFixingTestSampler
{
  // All three vectors are indexed by the voxel offset x + 4 * ( y + 4 * z ), so their 64 entries
  // have to agree with the dimensions reported below.
  std::vector<double> m_Reference = std::vector<double>( 64, 0.0 );
  std::vector<double> m_Warped = std::vector<double>( 64, 0.0 );
  std::vector<char> m_Counted = std::vector<char>( 64, 1 );

  // The three low bits of c choose the lower or upper half along x, y and z, and the upper bound
  // is exclusive. Control point 13 has octant 5, bits 1, 0, 1, and so covers x 2 to 3, y 0 to 1
  // and z 2 to 3.
  Region<3, long long> GetControlPointRange( const size_t c ) const
  {
    const size_t octant = c % 8;
    const long long from[3] = { 2 * static_cast<long long>( octant & 1 ), 2 * static_cast<long long>( ( octant >> 1 ) & 1 ),
                                2 * static_cast<long long>( ( octant >> 2 ) & 1 ) };
    const long long to[3] = { from[0] + 2, from[1] + 2, from[2] + 2 };
    return Region<3, long long>( Region<3, long long>::IndexType::FromPointer( from ), Region<3, long long>::IndexType::FromPointer( to ) );
  }
  long long GetDimsX() const { return 4; }
  long long GetDimsY() const { return 4; }
  double GetReferenceSample( const size_t r ) const { return m_Reference[r]; }
  bool GetWarpedSample( const size_t r, double& value ) const
  {
    // The value is written even for a voxel that is not counted; only the return value tells the
    // caller whether to use it.
    value = m_Warped[r];
    return m_Counted[r];
  }
};

SplineWarpXform
ControlPointFixingTestWarp()
{
  SplineWarpXform::SpaceVectorType domain;
  domain[0] = domain[1] = domain[2] = 10.0;
  return SplineWarpXform( domain, 10.0 ); // 4x4x4 control points
}

TEST( ControlPointFixingTest, LabelFixesExactlyTheEmptyBlocks )
{
  SplineWarpXform warp = ControlPointFixingTestWarp();
  const size_t numberOfControlPoints = warp.ParamVectorDim() / 3;
  ControlPointFixingTestSampler sampler;
  sampler.m_Reference[1 + 4 * ( 0 + 4 * 0 )] = 2; // octant 0: non-zero reference
  sampler.m_Warped[3 + 4 * ( 3 + 4 * 3 )] = 5;    // octant 7: non-zero warped
  sampler.m_Warped[0 + 4 * ( 2 + 4 * 0 )] = 9;    // octant 2: non-zero, but not counted
  sampler.m_Counted[0 + 4 * ( 2 + 4 * 0 )] = 0;

  const ControlPointFixing fixing( warp, nullptr, 3 );
  const size_t fixed = fixing.FixEmptyLabelControlPoints( sampler, numberOfControlPoints );

  size_t expected = 0;
  for ( size_t c = 0; c < numberOfControlPoints; ++c )
    {
      // Brute force over the block.
      const Region<3, long long> range = sampler.GetControlPointRange( c );
      bool empty = true;
      for ( long long z = range.From()[2]; z < range.To()[2]; ++z )
        for ( long long y = range.From()[1]; y < range.To()[1]; ++y )
          for ( long long x = range.From()[0]; x < range.To()[0]; ++x )
            {
              const size_t r = x + 4 * ( y + 4 * z );
              empty = empty && sampler.m_Reference[r] == 0 && ( !sampler.m_Counted[r] || sampler.m_Warped[r] == 0 );
            }
      expected += empty;
      // A control point owns three consecutive parameters, and fixing has to switch all three
      // together.
      for ( size_t p = 3 * c; p < 3 * c + 3; ++p )
        EXPECT_EQ( !empty, warp.GetParameterActive( p ) ) << c;
    }
  EXPECT_EQ( expected, fixed );
  // Octants 0 and 7 hold counted structure, so 64 - 2 * 64 / 8 = 48 control points are fixed. This
  // number guards the brute-force count itself.
  EXPECT_EQ( numberOfControlPoints - 2 * numberOfControlPoints / 8, fixed );
}

TEST( ControlPointFixingTest, GreyFixesLowEntropyBlocksOnly )
{
  SplineWarpXform warp = ControlPointFixingTestWarp();
  const size_t numberOfControlPoints = warp.ParamVectorDim() / 3;
  JointHistogram<long long> pattern( 4, 4 );
  pattern.SetRangeX( Types::Range<double>( 0, 3 ) );
  pattern.SetRangeY( Types::Range<double>( 0, 3 ) );

  ControlPointFixingTestSampler sampler;
  const ControlPointFixing fixing( warp, nullptr, 3 );
  // Equal (zero) entropies everywhere: nothing is strictly below the common threshold.
  for ( const double factor : { 0.0, 0.5, 1.0 } )
    EXPECT_EQ( 0u, fixing.FixUninformativeControlPoints( sampler, numberOfControlPoints, pattern, factor ) ) << factor;

  // Structure in octant 0 only: factor 0 fixes nothing, factor 0.5 every control point of the other octants.
  for ( size_t r = 0; r < 64; ++r )
    if ( ( r % 4 ) < 2 && ( ( r / 4 ) % 4 ) < 2 && ( r / 16 ) < 2 )
      sampler.m_Reference[r] = sampler.m_Warped[r] = static_cast<double>( ( r % 4 + 2 * ( ( r / 4 ) % 2 ) ) % 4 );
  // Each of the values 0 to 3 now occurs twice in the block of octant 0, equal in both images,
  // while the other blocks stay constant at 0.
  EXPECT_EQ( 0u, fixing.FixUninformativeControlPoints( sampler, numberOfControlPoints, pattern, 0.0 ) );
  // Eight of the 64 control points share octant 0, so 56 are fixed.
  EXPECT_EQ( numberOfControlPoints - numberOfControlPoints / 8,
             fixing.FixUninformativeControlPoints( sampler, numberOfControlPoints, pattern, 0.5 ) );
}

TEST( ControlPointFixingTest, ActiveCoordinatesReactivateNamedAxesOnly )
{
  SplineWarpXform warp = ControlPointFixingTestWarp();
  const size_t numberOfControlPoints = warp.ParamVectorDim() / 3;
  // Starting with everything inactive proves that x and y are switched on, not merely left on.
  for ( size_t p = 0; p < warp.ParamVectorDim(); ++p )
    warp.SetParameterInactive( p );

  ControlPointFixingTestSampler sampler;
  std::fill( sampler.m_Reference.begin(), sampler.m_Reference.end(), 1.0 ); // nothing is empty
  const ControlPointFixing fixing( warp, "xy", 3 );
  EXPECT_EQ( 0u, fixing.FixEmptyLabelControlPoints( sampler, numberOfControlPoints ) );
  for ( size_t p = 0; p < warp.ParamVectorDim(); ++p )
    EXPECT_EQ( ( p % 3 ) != 2, warp.GetParameterActive( p ) ) << p;
}

} // namespace
} // namespace plix
