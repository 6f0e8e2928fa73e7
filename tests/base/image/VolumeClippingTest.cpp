/*
 * Checks how plix::VolumeClipping narrows ranges to a box. A clipper holds the box and the deltas
 * that span a grid; ClipX, ClipY and ClipZ then give real-valued ranges for lines, rows and
 * planes, while ClipPlanes, ClipRows and ClipRun give index ranges over tabulated axes.
 * Hand-worked cases check exact ends, and random geometry is compared with sampling. The nested
 * index loops are compared voxel by voxel with a direct inside test that adds positions in the
 * same order, so no tolerance is needed.
 */
#include <base/image/TransformedVolumeAxes.h>
#include <base/image/UniformVolume.h>
#include <base/image/VolumeClipping.h>
#include <base/xform/AffineXform.h>

#include "ImageTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

typedef plix::VolumeClipping::SpaceVectorType ClipTestPoint;
typedef plix::VolumeClipping::RegionType ClipTestRegion;

ClipTestRegion
ClipTestBox( const ClipTestPoint& from, const ClipTestPoint& to )
{
  return ClipTestRegion( from, to );
}

/// The unit cube stretched to [0, 2] along x.
plix::VolumeClipping
ClipTestUnitClipper()
{
  plix::VolumeClipping clipper;
  clipper.SetClippingBoundaries( ClipTestBox( plix::Testing::V( 0, 0, 0 ), plix::Testing::V( 2, 1, 1 ) ) );
  return clipper;
}

// Points on the line are offset + t * deltaX, and from and to receive the part of the initial t
// range inside the box. Here x = -1 + 4t reaches 0 at t = 0.25 and 2 at t = 0.75, values that are
// exact in binary.
TEST( VolumeClippingTest, ClipXNarrowsALineToWhereItCrossesTheBox )
{
  plix::VolumeClipping clipper = ClipTestUnitClipper();
  clipper.SetDeltaX( plix::Testing::V( 4, 0, 0 ) );
  const ClipTestPoint offset = plix::Testing::V( -1, 0.5, 0.5 );

  double from, to;
  EXPECT_TRUE( clipper.ClipX( from, to, offset, 0, 1, false, false ) );
  EXPECT_EQ( from, 0.25 );
  EXPECT_EQ( to, 0.75 );

  // An initial range beyond the crossing: empty, with the ends as computed.
  EXPECT_FALSE( clipper.ClipX( from, to, offset, 2, 3, false, false ) );
  EXPECT_EQ( from, 2 );
  EXPECT_EQ( to, 0.75 );

  // Downward along x the same stretch is crossed the other way round.
  clipper.SetDeltaX( plix::Testing::V( -4, 0, 0 ) );
  // x = 3 - 4t enters through the upper face x = 2 at t = 0.25 and leaves through x = 0 at t =
  // 0.75.
  EXPECT_TRUE( clipper.ClipX( from, to, plix::Testing::V( 3, 0.5, 0.5 ), 0, 1, false, false ) );
  EXPECT_EQ( from, 0.25 );
  EXPECT_EQ( to, 0.75 );
}

// The line has no y component, so y can only accept or reject the whole range, not shorten it. A
// line exactly on y = 0 or y = 1 is kept while that face is closed; opening the opposite face
// makes no difference.
TEST( VolumeClippingTest, ClipXOpensTheFacesOnlyForLinesLyingOnThem )
{
  struct Case
  {
    double Y;
    bool LowerOpen;
    bool UpperOpen;
    bool Expected;
  };
  const Case cases[] = {
    { 0, false, false, true }, { 0, true, false, false }, { 0, false, true, true },         { 1, false, false, true },
    { 1, false, true, false }, { 1, true, false, true },  { -1e-300, false, false, false }, { 0.5, true, true, true },
  };

  plix::VolumeClipping clipper = ClipTestUnitClipper();
  clipper.SetDeltaX( plix::Testing::V( 1, 0, 0.5 ) );
  for ( const Case& c : cases )
    {
      double from = -1, to = -1;
      EXPECT_EQ( clipper.ClipX( from, to, plix::Testing::V( 0.5, c.Y, 0 ), 0, 1, c.LowerOpen, c.UpperOpen ), c.Expected )
          << "y " << c.Y << ", lower open " << c.LowerOpen << ", upper open " << c.UpperOpen;
      if ( c.Expected )
        {
          EXPECT_EQ( from, 0 );
          EXPECT_EQ( to, 1 );
        }
      else
        {
          // A rejected parallel line gives both ends as 0, whereas the empty crossing in the test
          // before keeps its computed ends.
          EXPECT_EQ( from, 0 );
          EXPECT_EQ( to, 0 );
        }
    }

  // A line crossing the open faces is still clipped to the closed range: the flags concern parallel lines only.
  double from, to;
  EXPECT_TRUE( clipper.ClipX( from, to, plix::Testing::V( 0, 0.5, 0 ), 0, 1, true, true ) );
  EXPECT_EQ( from, 0 );
  EXPECT_EQ( to, 1 );
}

// ClipY tests the row from offset + t * deltaY to one full deltaX further, and ClipZ widens offset
// + t * deltaZ by both deltaX and deltaY. If that extent misses the box on an axis along which t
// does not move it, the range is empty.
TEST( VolumeClippingTest, ClipYAndClipZRejectParallelRowsAndPlanesOutsideTheBox )
{
  plix::VolumeClipping clipper = ClipTestUnitClipper();
  clipper.SetDeltaX( plix::Testing::V( 1, 0, 0 ) );
  clipper.SetDeltaY( plix::Testing::V( 0, 1, 0 ) );
  clipper.SetDeltaZ( plix::Testing::V( 0, 0, 1 ) );

  double from = -1, to = -1;
  // The row stays at z = 1.5, because neither deltaX nor deltaY has a z component.
  EXPECT_FALSE( clipper.ClipY( from, to, plix::Testing::V( 0, 0, 1.5 ), 0, 1 ) );
  EXPECT_EQ( from, 0 );
  EXPECT_EQ( to, 0 );

  from = to = -1;
  EXPECT_FALSE( clipper.ClipZ( from, to, plix::Testing::V( 2.5, 0, 0 ), 0, 1 ) );
  EXPECT_EQ( from, 0 );
  EXPECT_EQ( to, 0 );

  // A row whose far end only just reaches the box along x still counts: rows are tested by their extent.
  EXPECT_TRUE( clipper.ClipY( from, to, plix::Testing::V( -1, 0, 0.5 ), 0, 1 ) );
  EXPECT_EQ( from, 0 );
  EXPECT_EQ( to, 1 );
}

/// Lower and upper bound of an interval o + [min(0, d), max(0, d)] along each axis, for the sampled checks.
void
ClipTestExtend( ClipTestPoint& low, ClipTestPoint& high, const ClipTestPoint& span )
{
  // Only one end moves per axis: a span of -3 lowers low by 3 and leaves high alone. Calls for dx
  // and then dy add up to the bounding box of a plane.
  for ( int axis = 0; axis < 3; ++axis )
    {
      low[axis] += std::min( 0.0, span[axis] );
      high[axis] += std::max( 0.0, span[axis] );
    }
}

// Compares each clipped range with a direct overlap test at sampled t. The direct test works on
// bounding boxes, axis by axis, so a slanted row can count as meeting the box even though its own
// points pass by it.
TEST( VolumeClippingTest, ParameterRangesMatchSampledLinesRowsAndPlanes )
{
  std::mt19937 random( 3109 );
  std::uniform_real_distribution<double> coordinate( -3, 3 );
  const auto randomPoint = [&]() { return plix::Testing::V( coordinate( random ), coordinate( random ), coordinate( random ) ); };

  int inside = 0, outside = 0;
  for ( int trial = 0; trial < 60; ++trial )
    {
      const ClipTestPoint a = randomPoint(), b = randomPoint();
      ClipTestPoint from, to;
      for ( int axis = 0; axis < 3; ++axis )
        {
          from[axis] = std::min( a[axis], b[axis] );
          to[axis] = std::max( a[axis], b[axis] );
        }
      plix::VolumeClipping clipper;
      clipper.SetClippingBoundaries( ClipTestBox( from, to ) );
      const ClipTestPoint dx = randomPoint(), dy = randomPoint(), dz = randomPoint(), offset = randomPoint();
      clipper.SetDeltaX( dx );
      clipper.SetDeltaY( dy );
      clipper.SetDeltaZ( dz );

      // What is clipped at t: 0 a line, 1 a row, 2 a plane; t runs along dx, dy, dz in turn.
      for ( int what = 0; what < 3; ++what )
        {
          double f, g;
          // ClipY and ClipZ take no open flags, so ClipX gets closed faces and one overlap rule
          // serves all three.
          const bool any = ( what == 0 )   ? clipper.ClipX( f, g, offset, -1, 2, false, false )
                           : ( what == 1 ) ? clipper.ClipY( f, g, offset, -1, 2 )
                                           : clipper.ClipZ( f, g, offset, -1, 2 );
          const ClipTestPoint& direction = ( what == 0 ) ? dx : ( what == 1 ) ? dy : dz;
          for ( int step = 0; step <= 300; ++step )
            {
              // Steps 0 to 300 give t from -1 to 2, the initial range passed to the clip calls.
              const double t = -1 + step / 100.0;
              ClipTestPoint low = offset + t * direction, high = low;
              if ( what > 0 )
                ClipTestExtend( low, high, dx );
              if ( what > 1 )
                ClipTestExtend( low, high, dy );

              // Samples within rounding of a face prove nothing either way.
              bool nearFace = false, meets = true;
              for ( int axis = 0; axis < 3; ++axis )
                {
                  nearFace = nearFace || std::abs( high[axis] - from[axis] ) < 1e-9 || std::abs( low[axis] - to[axis] ) < 1e-9;
                  meets = meets && high[axis] >= from[axis] && low[axis] <= to[axis];
                }
              // Samples next to a computed end are skipped too, since rounding in t may put them
              // on either side.
              if ( nearFace || std::abs( t - f ) < 1e-9 || std::abs( t - g ) < 1e-9 )
                continue;
              EXPECT_EQ( any && f <= t && t <= g, meets ) << "trial " << trial << ", kind " << what << ", t " << t;
              ( meets ? inside : outside ) += 1;
            }
        }
    }
  EXPECT_GT( inside, 1000 );
  EXPECT_GT( outside, 1000 );
}

/// The affine functionals' setting: a reference grid mapped into the fractional indices of a floating grid and a
/// crop box there. Both spacings are powers of two, so that lattice-like transformations land exactly on the
/// faces of the box.
struct ClipTestSetting
{
  // Without rotation or shift, row j lands at the floating index (-1 + 0.5 * j + 2) / 0.25 = 4 + 2
  // * j, so j = 6 lies exactly on the upper face 16 of Box.
  plix::UniformVolume Reference = plix::UniformVolume( plix::Testing::Dims( 11, 9, 7 ), 1, 0.5, 2 );
  ClipTestPoint FloatingDeltas = plix::Testing::V( 0.5, 0.25, 1 );
  ClipTestPoint FloatingOrigin = plix::Testing::V( 0, -2, 1 );
  ClipTestRegion Box = ClipTestBox( plix::Testing::V( 2, 2, 2 ), plix::Testing::V( 18, 16, 12 ) );

  ClipTestSetting() { Reference.m_Offset = plix::Testing::V( 0.5, -1, 2 ); }
};

plix::AffineXform
ClipTestFromParameters( const double ( &parameters )[15] )
{
  plix::Vector<double> v( 15 );
  v.SetFromArray( parameters );
  plix::AffineXform xform;
  xform.SetParamVector( v );
  return xform;
}

/// Transformation number n of the comparison, from five families in turn: general, right angles through the
/// angle parameters (whose cosines are not exactly 0), exact signed axis permutations on the quarter-millimetre
/// lattice, nearly degenerate ones (tiny angles or a collapsed axis) on that lattice, and far shifts.
plix::AffineXform
ClipTestTransformation( std::mt19937& random, const int n )
{
  std::uniform_real_distribution<double> uniform( -1, 1 );
  std::uniform_int_distribution<int> quarter( -24, 24 );
  // Multiples of 0.25 from -6 to 6, which a double holds exactly.
  const auto lattice = [&]() { return 0.25 * quarter( random ); };
  const double center[3] = { 5, 1, 8 };

  switch ( n % 5 )
    {
    case 0:
      case 4: {
        // Families 0 and 4 share this code and differ only in the largest shift, which is 4 or 30
        // along each axis.
        const double shift = ( n % 5 == 0 ) ? 4 : 30;
        const double parameters[15] = { shift * uniform( random ),
                                        shift * uniform( random ),
                                        shift * uniform( random ),
                                        40 * uniform( random ),
                                        40 * uniform( random ),
                                        40 * uniform( random ),
                                        1 + 0.3 * uniform( random ),
                                        1 + 0.3 * uniform( random ),
                                        1 + 0.3 * uniform( random ),
                                        0.2 * uniform( random ),
                                        0.2 * uniform( random ),
                                        0.2 * uniform( random ),
                                        center[0],
                                        center[1],
                                        center[2] };
        return ClipTestFromParameters( parameters );
      }
      case 1: {
        std::uniform_int_distribution<int> quarterTurns( -2, 2 );
        const double parameters[15] = { lattice(),
                                        lattice(),
                                        lattice(),
                                        90.0 * quarterTurns( random ),
                                        90.0 * quarterTurns( random ),
                                        90.0 * quarterTurns( random ),
                                        1,
                                        1,
                                        1,
                                        0,
                                        0,
                                        0,
                                        center[0],
                                        center[1],
                                        center[2] };
        return ClipTestFromParameters( parameters );
      }
      case 2: {
        int permutation[3] = { 0, 1, 2 };
        std::shuffle( permutation, permutation + 3, random );
        // Starting from the identity leaves the last column at 0, 0, 0, 1, as the loop does not
        // write to it.
        plix::AffineXform::MatrixType matrix = plix::AffineXform::MatrixType::Identity();
        for ( int row = 0; row < 3; ++row )
          {
            for ( int column = 0; column < 3; ++column )
              matrix[row][column] = 0;
            // The permutation holds 0, 1 and 2 once each, so each row gets its single 1 or -1 in a
            // different column.
            matrix[row][permutation[row]] = ( uniform( random ) < 0 ) ? -1 : 1;
            matrix[3][row] = lattice();
          }
        return plix::AffineXform( matrix );
      }
      default: {
        // Family 3 alternates: n = 3 uses angles of 1e-13, and n = 8 uses no rotation but a factor
        // of 1e-9 on one axis.
        const bool collapse = ( n / 5 ) % 2 != 0;
        const double angle = collapse ? 0 : 1e-13;
        const double parameters[15] = { lattice(), lattice(), lattice(), angle,     -angle,    angle,    collapse ? 1e-9 : 1, 1, 1,
                                        0,         0,         0,         center[0], center[1], center[2] };
        return ClipTestFromParameters( parameters );
      }
    }
}

// Each comparison is negated, so a NaN coordinate counts as outside. The flags act on all three
// axes alike and decide only about coordinates equal to a bound.
bool
ClipTestInside( const ClipTestPoint& p, const ClipTestRegion& box, const bool lowerOpen, const bool upperOpen )
{
  for ( int axis = 0; axis < 3; ++axis )
    {
      if ( lowerOpen ? !( p[axis] > box.From()[axis] ) : !( p[axis] >= box.From()[axis] ) )
        return false;
      if ( upperOpen ? !( p[axis] < box.To()[axis] ) : !( p[axis] <= box.To()[axis] ) )
        return false;
    }
  return true;
}

/// Marks the voxels the clipped loops of an affine functional visit: planes, rows of each plane, run of each row.
std::vector<char>
ClipTestVisited( const plix::VolumeClipping& clipper, const plix::TransformedVolumeAxes& axes, const bool lowerOpen, const bool upperOpen )
{
  const plix::FixedVector<3, int>& dims = axes.GetDims();
  std::vector<char> visited( dims[0] * dims[1] * dims[2], 0 );
  long long startZ, endZ;
  if ( !clipper.ClipPlanes( startZ, endZ, axes ) )
    return visited;
  for ( long long z = startZ; z < endZ; ++z )
    {
      const ClipTestPoint planeStart = axes[2][z];
      long long startY, endY;
      // Planes and rows are clipped without the flags, so they may still include voxels on an open
      // face; ClipRun receives the flags and excludes those.
      if ( !clipper.ClipRows( startY, endY, axes, planeStart ) )
        continue;
      for ( long long y = startY; y < endY; ++y )
        {
          // Plane and row entries are added in the order used by the brute-force loop, so both
          // work from the same row position down to the last bit.
          const ClipTestPoint rowStart = planeStart + axes[1][y];
          long long startX, endX;
          if ( !clipper.ClipRun( startX, endX, axes, rowStart, lowerOpen, upperOpen ) )
            continue;
          // Visits are counted rather than flagged, so a voxel reached twice would hold 2 and fail
          // the comparison with 1.
          for ( long long x = startX; x < endX; ++x )
            visited[x + dims[0] * ( y + dims[1] * z )] += 1;
        }
    }
  return visited;
}

// Each of the 50 transformations runs with all four combinations of open faces. Each of the 11 * 9
// * 7 = 693 voxels must be visited once if ClipTestInside accepts it and not at all otherwise,
// even a rounding error away from a face.
TEST( VolumeClippingTest, IndexRangesVisitExactlyTheVoxelsABruteForceLoopFinds )
{
  const ClipTestSetting setting;
  plix::VolumeClipping clipper;
  clipper.SetClippingBoundaries( setting.Box );

  std::mt19937 random( 3110 );
  long long inside = 0, onFace = 0, nearFace = 0, partial = 0;
  for ( int n = 0; n < 50; ++n )
    {
      const plix::AffineXform xform = ClipTestTransformation( random, n );
      const plix::TransformedVolumeAxes axes( setting.Reference, &xform, setting.FloatingDeltas.begin(), setting.FloatingOrigin.begin() );
      const plix::FixedVector<3, int>& dims = axes.GetDims();

      for ( int flags = 0; flags < 4; ++flags )
        {
          // Bit 0 opens the lower faces and bit 1 the upper ones, so flags = 0 is the closed box.
          const bool lowerOpen = ( flags & 1 ) != 0, upperOpen = ( flags & 2 ) != 0;
          const std::vector<char> visited = ClipTestVisited( clipper, axes, lowerOpen, upperOpen );

          long long count = 0;
          for ( int z = 0; z < dims[2]; ++z )
            for ( int y = 0; y < dims[1]; ++y )
              for ( int x = 0; x < dims[0]; ++x )
                {
                  // The parentheses matter: a sum in another order can differ in the last bit and
                  // fall on the other side of a face.
                  const ClipTestPoint p = ( axes[2][z] + axes[1][y] ) + axes[0][x];
                  const bool expected = ClipTestInside( p, setting.Box, lowerOpen, upperOpen );
                  ASSERT_EQ( visited[x + dims[0] * ( y + dims[1] * z )], expected ? 1 : 0 )
                      << "transformation " << n << ", flags " << flags << ", voxel (" << x << ", " << y << ", " << z << ") at " << p;
                  count += expected;
                  // Face statistics use the closed box, since open faces would drop the voxels
                  // lying exactly on them. They count per axis, so a voxel on an edge of the box
                  // adds 2.
                  if ( expected && flags == 0 )
                    for ( int axis = 0; axis < 3; ++axis )
                      {
                        const double distance
                            = std::min( std::abs( p[axis] - setting.Box.From()[axis] ), std::abs( p[axis] - setting.Box.To()[axis] ) );
                        onFace += ( distance == 0 );
                        nearFace += ( distance > 0 && distance < 1e-9 );
                      }
                }
          inside += count;
          partial += ( flags == 0 && count > 0 && count < dims[0] * dims[1] * dims[2] );
        }
    }
  // Not vacuous: many voxels inside, many exactly on a face or a rounding error away from one, and most
  // transformations cutting the grid.
  EXPECT_GT( inside, 10000 );
  EXPECT_GT( onFace, 150 );
  EXPECT_GT( nearFace, 50 );
  EXPECT_GT( partial, 20 );
}

// Voxel i along x has the index (-1.5 + 0.5 * i + 1.5) / 0.5 = i, so the box from 0 to 5, 4 and 3
// passes exactly through the outermost voxels.
TEST( VolumeClippingTest, IdentityOnItsOwnGridKeepsEveryBoundaryVoxelUnlessItsFaceIsOpen )
{
  // Binary spacings and offset keep the tabulated indices exact, so the faces hold whole planes of voxels.
  plix::UniformVolume volume( plix::Testing::Dims( 6, 5, 4 ), 0.5, 0.25, 2 );
  volume.m_Offset = plix::Testing::V( -1.5, 2, 0.75 );
  const plix::TransformedVolumeAxes axes( volume, nullptr, volume.m_Delta.begin(), volume.m_Offset.begin() );
  plix::VolumeClipping clipper;
  clipper.SetClippingBoundaries( ClipTestBox( plix::Testing::V( 0, 0, 0 ), plix::Testing::V( 5, 4, 3 ) ) );

  struct Case
  {
    bool LowerOpen;
    bool UpperOpen;
    // Opening one side removes one layer per axis, leaving 5 * 4 * 3 = 60 of 120 voxels; opening
    // both sides leaves 4 * 3 * 2 = 24.
    long long Expected;
  };
  for ( const Case& c :
        { Case{ false, false, 6 * 5 * 4 }, Case{ false, true, 5 * 4 * 3 }, Case{ true, false, 5 * 4 * 3 }, Case{ true, true, 4 * 3 * 2 } } )
    {
      const std::vector<char> visited = ClipTestVisited( clipper, axes, c.LowerOpen, c.UpperOpen );
      EXPECT_EQ( std::count( visited.begin(), visited.end(), 1 ), c.Expected )
          << "lower open " << c.LowerOpen << ", upper open " << c.UpperOpen;
    }

  // A grid with no planes along an axis has nothing to visit.
  const plix::UniformVolume empty( plix::Testing::Dims( 6, 0, 4 ), 1, 1, 1 );
  const plix::TransformedVolumeAxes emptyAxes( empty );
  long long start = -1, end = -1;
  // Only the y dimension is zero while z has 4 planes, so ClipPlanes has to look beyond z. Both
  // ends become 0, replacing the -1.
  EXPECT_FALSE( clipper.ClipPlanes( start, end, emptyAxes ) );
  EXPECT_EQ( start, 0 );
  EXPECT_EQ( end, 0 );
}

} // namespace
