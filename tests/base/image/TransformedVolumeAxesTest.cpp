/*
 * Checks the per-axis tables that replace a full transformation at each grid point: one vector
 * from each of the x, y and z tables, added together, gives the transformed position.
 * AxesTestLargestError forms these sums for a whole small grid and compares them with positions
 * computed point by point. The tests go from no transformation to an affine one and a mirror
 * plane, each also expressed in units of another grid. Splitting by axis works because these
 * mappings are linear apart from a constant shift.
 */
#include <base/image/TransformedVolumeAxes.h>
#include <base/image/UniformVolume.h>
#include <base/numerics/ParametricPlane.h>
#include <base/xform/AffineXform.h>

#include "ImageTestHelpers.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

typedef plix::TransformedVolumeAxes::SpaceVectorType AxesTestPoint;

/// A small grid with unequal spacings and an offset, so that axes, spacings and the origin cannot be confused.
plix::UniformVolume
AxesTestVolume()
{
  // Four, three and five points also keep the axes apart by their number, so a swapped table shows
  // in the dimensions.
  plix::UniformVolume volume( plix::Testing::Dims( 4, 3, 5 ), 1.5, 2, 0.5 );
  volume.m_Offset = plix::Testing::V( 1, -2, 3 );
  return volume;
}

/// Largest distance over all grid points between the tabulated position and the expected one.
double
AxesTestLargestError( const plix::TransformedVolumeAxes& axes, const plix::UniformVolume& volume,
                      const std::function<AxesTestPoint( const AxesTestPoint& )>& expected )
{
  double error = 0;
  for ( int k = 0; k < volume.GetDims()[2]; ++k )
    for ( int j = 0; j < volume.GetDims()[1]; ++j )
      for ( int i = 0; i < volume.GetDims()[0]; ++i )
        {
          // An entry depends on one index only, so 4 + 3 + 5 = 12 vectors stand for 60 grid
          // points.
          const AxesTestPoint position = ( axes[2][k] + axes[1][j] ) + axes[0][i];
          error = std::max( error, ( position - expected( volume.GetGridLocation( i, j, k ) ) ).RootSumOfSquares() );
        }
  return error;
}

plix::AffineXform
AxesTestAffine()
{
  // No parameter is zero, so tables that ignored one of them would miss the expected positions.
  const double parameters[15] = { 4, -3, 7, 20, -35, 50, 1.2, 0.8, 1.1, 0.1, -0.05, 0.2, 2, -1, 3 };
  plix::Vector<double> v( 15 );
  v.SetFromArray( parameters );
  plix::AffineXform xform;
  xform.SetParamVector( v );
  return xform;
}

TEST( TransformedVolumeAxesTest, WithoutTransformationTheTablesSumToGridLocations )
{
  const plix::UniformVolume volume = AxesTestVolume();
  const plix::TransformedVolumeAxes axes( volume );
  EXPECT_EQ( axes.GetDims()[0], 4 );
  EXPECT_EQ( axes.GetDims()[1], 3 );
  EXPECT_EQ( axes.GetDims()[2], 5 );
  EXPECT_EQ( AxesTestLargestError( axes, volume, []( const AxesTestPoint& x ) { return x; } ), 0 );

  // The volume's own spacing and offset turn the sums into grid indices.
  const plix::TransformedVolumeAxes indices( volume, nullptr, volume.m_Delta.begin(), volume.m_Offset.begin() );
  // At i = 3 the x coordinate is 1 + 3 * 1.5 = 5.5, and (5.5 - 1) / 1.5 = 3 gives the index back.
  // The division may round, hence a small tolerance in place of the exact comparison above.
  EXPECT_LT( AxesTestLargestError( indices, volume,
                                   [&]( const AxesTestPoint& x ) { return plix::ComponentDivide( x - volume.m_Offset, volume.m_Delta ); } ),
             1e-14 );
}

TEST( TransformedVolumeAxesTest, AffineTablesGiveTransformedPositionsInTheOtherGrid )
{
  const plix::UniformVolume volume = AxesTestVolume();
  const plix::AffineXform xform = AxesTestAffine();
  const plix::TransformedVolumeAxes world( volume, &xform );
  EXPECT_LT( AxesTestLargestError( world, volume, [&]( const AxesTestPoint& x ) { return xform.Apply( x ); } ), 1e-12 );

  const AxesTestPoint otherDeltas = plix::Testing::V( 0.5, 1.25, 2 );
  const AxesTestPoint otherOrigin = plix::Testing::V( -3, 4, 0.5 );
  // Origin and spacing belong to the target grid and apply after the transformation: first
  // subtract the origin, then divide by the spacing. The other order would give different values
  // for this nonzero origin.
  const plix::TransformedVolumeAxes other( volume, &xform, otherDeltas.begin(), otherOrigin.begin() );
  EXPECT_LT(
      AxesTestLargestError(
          other, volume, [&]( const AxesTestPoint& x ) { return plix::ComponentDivide( xform.Apply( x ) - otherOrigin, otherDeltas ); } ),
      1e-12 );
  // The transformed origin sits in the z table alone.
  for ( int axis = 0; axis < 2; ++axis )
    EXPECT_EQ( other[axis][0].MaxAbsValue(), 0 ) << "axis " << axis;
}

TEST( TransformedVolumeAxesTest, MirrorTablesGiveMirroredPositions )
{
  const plix::UniformVolume volume = AxesTestVolume();
  plix::Vector<double> parameters( 6 );
  const double values[6] = { 1.5, 30, 70, 2, 1, -1 };
  parameters.SetFromArray( values );
  plix::ParametricPlane plane;
  plane.SetParameters( parameters );
  // The point is taken by value because MirrorInPlace overwrites its argument. The plane is
  // captured by reference, so the changes made to it further down also apply to later calls.
  const auto mirror = [&]( AxesTestPoint x ) {
    plane.MirrorInPlace( x );
    return x;
  };

  const plix::TransformedVolumeAxes world( volume, plane );
  EXPECT_LT( AxesTestLargestError( world, volume, mirror ), 1e-12 );
  // No origin is passed here, so the expected positions are only divided by the spacing and not
  // shifted.
  const plix::TransformedVolumeAxes scaled( volume, plane, volume.m_Delta.begin() );
  EXPECT_LT( AxesTestLargestError( scaled, volume,
                                   [&]( const AxesTestPoint& x ) { return plix::ComponentDivide( mirror( x ), volume.m_Delta ); } ),
             1e-12 );

  // A plane through the volume's offset keeps it in place; the last x entry is the mirrored x extent.
  plane.SetOrigin( volume.m_Offset );
  // With a zero distance the plane passes through the point just set as its origin.
  plane.SetRho( 0 );
  const plix::TransformedVolumeAxes through( volume, plane );
  EXPECT_LT( ( through[2][0] - volume.m_Offset ).RootSumOfSquares(), 1e-14 );
  // Subtracting the offset leaves the mirrored direction of a unit step in x, because the offset
  // itself is unchanged by this plane.
  const AxesTestPoint mirroredStep = mirror( volume.m_Offset + plix::Testing::V( 1, 0, 0 ) ) - volume.m_Offset;
  // Index 3 is the last of 4 points, 3 * 1.5 = 4.5 from the first. The entry holds the step alone,
  // since the constant part is in the z table.
  EXPECT_LT( ( through[0][3] - ( 3 * 1.5 ) * mirroredStep ).RootSumOfSquares(), 1e-14 );
}

} // namespace
