/*
 * Holds a table of 165 spheres, computed by formula, and paints them into a cubic volume centred
 * on the origin. Each table entry supplies the centre, diameter and grey value of one sphere; the
 * painter then draws it with either that grey value or its running number. The grid is placed
 * before painting, because sphere centres are given in millimetres and not as indices.
 */
#include <io/image/MagphanEMR051.h>

#include <base/image/AnatomicalOrientationBase.h>
#include <base/image/UniformVolumePainter.h>

#include <system/Exception.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace plix
{

namespace
{

/// Half the edge of the cube that the phantom image covers, in mm.
constexpr double MagphanHalfExtent = 100;

// The index runs fastest along x (5 places), then y (3), then z (11), and 5 * 3 * 11 = 165. Index
// 17 gives "sphere018" at (0, -48, -64) with diameter 8 and grey value 270. The smallest distance
// between centres is 16 and the largest diameter 12, so spheres do not overlap, and all stay
// within the 100 mm half extent.
constexpr MagphanEMR051::SphereEntryType
MakeStandInSphere( const int i )
{
  MagphanEMR051::SphereEntryType sphere{};
  const char prefix[] = "sphere";
  // Copies the six letters without their terminator; the three digits follow at positions 6 to 8,
  // padded with zeros.
  for ( size_t c = 0; c + 1 < sizeof( prefix ); ++c )
    sphere.m_Name[c] = prefix[c];
  const int number = i + 1;
  sphere.m_Name[6] = static_cast<char>( '0' + number / 100 );
  sphere.m_Name[7] = static_cast<char>( '0' + ( number / 10 ) % 10 );
  sphere.m_Name[8] = static_cast<char>( '0' + number % 10 );

  sphere.m_Diameter = 6 + 2 * ( i % 4 );
  sphere.m_CenterLocation[0] = -72 + 36 * ( i % 5 );
  sphere.m_CenterLocation[1] = -48 + 48 * ( ( i / 5 ) % 3 );
  sphere.m_CenterLocation[2] = -80 + 16 * ( i / 15 );
  sphere.m_Reserved = 0;
  sphere.m_GreyValue = 100 + 10 * i;
  return sphere;
}

constexpr std::array<MagphanEMR051::SphereEntryType, MagphanEMR051::NumberOfSpheres>
MakeStandInSphereTable()
{
  std::array<MagphanEMR051::SphereEntryType, MagphanEMR051::NumberOfSpheres> table{};
  for ( size_t i = 0; i < table.size(); ++i )
    table[i] = MakeStandInSphere( static_cast<int>( i ) );
  return table;
}

} // namespace

const std::array<MagphanEMR051::SphereEntryType, MagphanEMR051::NumberOfSpheres> MagphanEMR051::SphereTable = MakeStandInSphereTable();

UniformVolume::SmartPtr
MagphanEMR051::GetPhantomImage( const double resolution, const bool labels )
{
  if ( !std::isfinite( resolution ) || !( resolution > 0 ) )
    throw Exception( "phantom image resolution must be a finite positive number of millimetres, not " + std::to_string( resolution ) );

  // Checked as a double first: a very fine resolution would overflow the integer grid size.
  const double perAxis = std::floor( 2 * MagphanHalfExtent / resolution ) + 1;
  // The limit is half the range of size_t, which leaves room for rounding in the double product
  // and keeps the conversion below in range.
  if ( perAxis * perAxis * perAxis * sizeof( int16_t ) > static_cast<double>( std::numeric_limits<size_t>::max() / 2 ) )
    throw Exception( "phantom image resolution " + std::to_string( resolution ) + " mm needs more voxels than memory can hold" );
  // At 1 mm there are 201 samples per axis, from -100 to 100. At 3 mm there are 67, and the last
  // lies at 98, since the extent is not a multiple of the spacing.
  const long long n = static_cast<long long>( perAxis );

  UniformVolume::SmartPtr volume( new UniformVolume( UniformVolume::IndexType( n ), resolution, resolution, resolution ) );
  const UniformVolume::CoordinateVectorType offset( -MagphanHalfExtent );
  volume->SetOffset( offset );
  // The physical frame agrees with the grid frame, so that a written image keeps the phantom centre at the origin.
  for ( int axis = 0; axis < 3; ++axis )
    volume->m_IndexToPhysicalMatrix[3][axis] = offset[axis];
  volume->SetMetaInfo( "SPACE", AnatomicalOrientationBase::ORIENTATION_STANDARD );
  volume->SetMetaInfo( "SPACE_ORIGINAL", AnatomicalOrientationBase::ORIENTATION_STANDARD );
  // The sample type matches the int16_t of the size estimate above. The largest label is 165 and
  // the largest grey value 100 + 10 * 164 = 1740, so both fit.
  volume->CreateDataArray( TYPE_SHORT, true );

  UniformVolumePainter painter( volume, UniformVolumePainter::MODE_PHYSICAL );
  for ( size_t i = 0; i < SphereTable.size(); ++i )
    {
      const SphereEntryType& sphere = SphereTable[i];
      // Labels start at 1 and agree with the number in the sphere's name: "sphere018" is drawn as
      // 18. The painter is given the radius, hence half the diameter.
      painter.DrawSphere( UniformVolume::CoordinateVectorType::FromPointer( sphere.m_CenterLocation ), sphere.m_Diameter / 2,
                          labels ? static_cast<double>( i + 1 ) : sphere.m_GreyValue );
    }
  return volume;
}

} // namespace plix
