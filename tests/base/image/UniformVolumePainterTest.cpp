/*
 * Runs sphere and box paintings through UniformVolumePainter and compares the volume afterwards,
 * voxel by voxel, with an independent rule. The cases form a table: each pairs a closure that
 * paints with a predicate over grid indices telling which voxels must have changed. A single loop
 * builds an 11 x 11 x 11 volume of zeros for each case, paints it and checks it. The table spans
 * index, physical and fraction coordinates, clipping at the border, reversed corners, NaN and huge
 * coordinates, and saturation in a narrow type.
 */
#include <base/image/UniformVolumePainter.h>

#include "ImageTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using plix::UniformVolume;
using plix::UniformVolumePainter;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::V;

namespace
{

/// One painting on a fresh volume of zeros and the voxels it must have set, each to the expected value.
struct PainterTestCase
{
  std::string m_Name;
  UniformVolume::CoordinateVectorType m_Deltas;
  UniformVolume::CoordinateVectorType m_Offset;
  plix::ScalarDataType m_Type;
  std::function<void( const UniformVolume::SmartPtr& )> m_Paint;
  // Takes grid indices whatever coordinate mode the painting used, so it also checks the
  // conversion from that mode to indices.
  std::function<bool( long long, long long, long long )> m_Expected;
  // The stored value, which can differ from the one painted: 300 painted into bytes is expected
  // back as 255. It is not consulted where m_Expected returns false, so the cases that paint
  // nothing give 0.
  double m_ExpectedValue;
};

bool
PainterTestNone( long long, long long, long long )
{
  return false;
}

/// Inclusive index box.
std::function<bool( long long, long long, long long )>
PainterTestBox( const long long x0, const long long y0, const long long z0, const long long x1, const long long y1, const long long z1 )
{
  // Captures by copy, since the returned function is called after the parameters are gone.
  return [=]( const long long x, const long long y, const long long z ) {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1 && z >= z0 && z <= z1;
  };
}

} // namespace

TEST( UniformVolumePainterTest, PaintsExactlyTheVoxelsOfEachShape )
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto unit = V( 1, 1, 1 );
  const auto origin = V( 0, 0, 0 );
  // Both helpers return a closure over copies of their arguments, so nothing is painted until the
  // loop passes in a volume. Each call makes a new painter, so the cases share none.
  const auto sphere = []( UniformVolumePainter::CoordinateModeEnum mode, UniformVolume::CoordinateVectorType c, double r, double value ) {
    return [=]( const UniformVolume::SmartPtr& volume ) { UniformVolumePainter( volume, mode ).DrawSphere( c, r, value ); };
  };
  const auto box = []( UniformVolumePainter::CoordinateModeEnum mode, UniformVolume::CoordinateVectorType from,
                       UniformVolume::CoordinateVectorType to, double value ) {
    return [=]( const UniformVolume::SmartPtr& volume ) { UniformVolumePainter( volume, mode ).DrawBox( from, to, value ); };
  };

  // Box corners are rounded to the nearest index after conversion, and both ends are set. In the
  // index box 4.4 becomes 4 and 6.6 becomes 7; in the physical box x runs from 4 / 2 = 2 to 7 / 2
  // = 3.5, which becomes 4; in the fraction box z ends at 0.06 * 5 / 0.5 = 0.6, which becomes 1.
  const PainterTestCase cases[] = {
    // Face neighbours lie at normalised distance exactly 1 and are set; diagonal ones are not.
    { "index sphere of radius 1", unit, origin, plix::TYPE_FLOAT, sphere( UniformVolumePainter::MODE_INDEX, V( 5, 5, 5 ), 1, 7 ),
      []( long long x, long long y, long long z ) { return std::abs( x - 5 ) + std::abs( y - 5 ) + std::abs( z - 5 ) <= 1; }, 7 },
    { "index sphere of radius 0", unit, origin, plix::TYPE_FLOAT, sphere( UniformVolumePainter::MODE_INDEX, V( 5, 5, 5 ), 0, 7 ),
      PainterTestNone, 0 },
    // On a grid with offset and unequal spacing the index sphere becomes a physical ellipsoid.
    { "index sphere on a shifted anisotropic grid", V( 2, 1, 0.5 ), V( 100, -50, 3 ), plix::TYPE_FLOAT,
      sphere( UniformVolumePainter::MODE_INDEX, V( 4, 5, 6 ), 2, 3 ),
      []( long long x, long long y, long long z ) { return ( x - 4 ) * ( x - 4 ) + ( y - 5 ) * ( y - 5 ) + ( z - 6 ) * ( z - 6 ) <= 4; },
      3 },
    { "physical sphere", V( 2, 1, 0.5 ), V( 100, -50, 3 ), plix::TYPE_FLOAT,
      sphere( UniformVolumePainter::MODE_PHYSICAL, V( 108, -45, 6 ), 2.4, 1 ),
      // No grid point lies on the surface, so rounding cannot decide.
      []( long long x, long long y, long long z ) {
        // A grid point sits at offset plus spacing times index, so the centre (108, -45, 6) is
        // index (4, 5, 6). The squared distances are multiples of 0.25, and the squared radius 2.4
        // * 2.4 = 5.76 is not one.
        const double dx = 100 + 2.0 * x - 108, dy = -50 + 1.0 * y + 45, dz = 3 + 0.5 * z - 6;
        return dx * dx + dy * dy + dz * dz <= 5.76;
      },
      1 },
    // Centre 0.5 and radius 0.5 of the unequal extents (20, 10, 5) give an ellipsoid touching all six faces.
    { "fraction sphere touches every face", V( 2, 1, 0.5 ), origin, plix::TYPE_FLOAT,
      sphere( UniformVolumePainter::MODE_FRACTION, V( 0.5, 0.5, 0.5 ), 0.5, 1 ),
      []( long long x, long long y, long long z ) {
        // The extent is 10 spacings on each axis, so fraction 0.5 is index 5 and radius 0.5 spans
        // 5 indices. Indices 0 and 10 on the centre lines give exactly 1 and count as inside.
        const double nx = ( x - 5 ) / 5.0, ny = ( y - 5 ) / 5.0, nz = ( z - 5 ) / 5.0;
        return nx * nx + ny * ny + nz * nz <= 1;
      },
      1 },
    { "sphere partly outside is clipped", unit, origin, plix::TYPE_FLOAT, sphere( UniformVolumePainter::MODE_INDEX, V( 0, 0, 10 ), 2, 1 ),
      []( long long x, long long y, long long z ) { return x * x + y * y + ( z - 10 ) * ( z - 10 ) <= 4; }, 1 },
    { "sphere entirely outside", unit, origin, plix::TYPE_FLOAT, sphere( UniformVolumePainter::MODE_INDEX, V( -5, 5, 5 ), 2, 1 ),
      PainterTestNone, 0 },
    { "sphere of radius not a number", unit, origin, plix::TYPE_FLOAT, sphere( UniformVolumePainter::MODE_INDEX, V( 5, 5, 5 ), nan, 1 ),
      PainterTestNone, 0 },
    { "sphere with a centre far away", unit, origin, plix::TYPE_FLOAT, sphere( UniformVolumePainter::MODE_INDEX, V( 1e300, 5, 5 ), 3, 1 ),
      PainterTestNone, 0 },
    { "sphere with a centre far below", unit, origin, plix::TYPE_FLOAT,
      sphere( UniformVolumePainter::MODE_PHYSICAL, V( 5, -1e300, 5 ), 3, 1 ), PainterTestNone, 0 },
    { "value saturates in 8 bits", unit, origin, plix::TYPE_BYTE, sphere( UniformVolumePainter::MODE_INDEX, V( 5, 5, 5 ), 1, 300 ),
      []( long long x, long long y, long long z ) { return std::abs( x - 5 ) + std::abs( y - 5 ) + std::abs( z - 5 ) <= 1; }, 255 },
    { "index box", unit, origin, plix::TYPE_SHORT, box( UniformVolumePainter::MODE_INDEX, V( 2, 3, 4 ), V( 4.4, 3, 6.6 ), -2 ),
      PainterTestBox( 2, 3, 4, 4, 3, 7 ), -2 },
    { "index box with reversed corners", unit, origin, plix::TYPE_SHORT,
      box( UniformVolumePainter::MODE_INDEX, V( 4.4, 3, 6.6 ), V( 2, 3, 4 ), -2 ), PainterTestBox( 2, 3, 4, 4, 3, 7 ), -2 },
    // The physical box divides by the spacing only: the offset of (100, 100, 100) plays no part.
    { "physical box ignores the offset", V( 2, 1, 0.5 ), V( 100, 100, 100 ), plix::TYPE_FLOAT,
      box( UniformVolumePainter::MODE_PHYSICAL, V( 4, 2, 1 ), V( 7, 4.4, 2 ), 5 ), PainterTestBox( 2, 2, 2, 4, 4, 4 ), 5 },
    { "fraction box", V( 2, 1, 0.5 ), origin, plix::TYPE_FLOAT,
      box( UniformVolumePainter::MODE_FRACTION, V( 0.1, 0.5, 0 ), V( 0.3, 0.6, 0.06 ), 5 ), PainterTestBox( 1, 5, 0, 3, 6, 1 ), 5 },
    { "box partly outside is clipped", unit, origin, plix::TYPE_FLOAT,
      box( UniformVolumePainter::MODE_INDEX, V( -3, 9, 5 ), V( 1, 20, 5 ), 1 ), PainterTestBox( 0, 9, 5, 1, 10, 5 ), 1 },
    { "box outside on one axis", unit, origin, plix::TYPE_FLOAT, box( UniformVolumePainter::MODE_INDEX, V( 2, 2, 12 ), V( 4, 4, 15 ), 1 ),
      PainterTestNone, 0 },
    { "box with corners not a number", unit, origin, plix::TYPE_FLOAT,
      box( UniformVolumePainter::MODE_INDEX, V( nan, 2, 2 ), V( 4, 4, 4 ), 1 ), PainterTestNone, 0 },
    { "box beyond any integer", unit, origin, plix::TYPE_FLOAT,
      box( UniformVolumePainter::MODE_PHYSICAL, V( -1e300, 2, 2 ), V( 1e300, 4, 4 ), 1 ), PainterTestBox( 0, 2, 2, 10, 4, 4 ), 1 },
  };

  for ( const PainterTestCase& c : cases )
    {
      // The volume must be new for each case, as voxels left from an earlier painting would count
      // as wrong.
      const UniformVolume::SmartPtr volume
          = MakeFilledVolume( Dims( 11, 11, 11 ), c.m_Deltas, c.m_Offset, c.m_Type, []( long long, long long, long long ) { return 0.0; } );
      c.m_Paint( volume );

      size_t painted = 0, wrong = 0;
      for ( long long z = 0; z < 11; ++z )
        for ( long long y = 0; y < 11; ++y )
          for ( long long x = 0; x < 11; ++x )
            {
              const double value = volume->GetDataAt( x, y, z );
              const bool expected = c.m_Expected( x, y, z );
              // Counts the voxels the predicate selects, not those found set in the volume; the
              // comparison below ties the two together.
              painted += expected;
              // Exact comparison works because the expected values are small whole numbers that
              // the types used here hold exactly. Voxels outside the shape must still be 0, so
              // painting too much is caught as well.
              if ( value != ( expected ? c.m_ExpectedValue : 0.0 ) )
                ++wrong;
            }
      // Checking the count once per case reports a failure a single time with its name, not up to
      // 1331 times.
      EXPECT_EQ( 0u, wrong ) << c.m_Name;
      // Holds the predicate itself against a count made by hand: the centre and its 6 face
      // neighbours.
      if ( c.m_Name == "index sphere of radius 1" )
        {
          EXPECT_EQ( 7u, painted );
        }
    }
}
