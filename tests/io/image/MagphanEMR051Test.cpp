/*
 * Checks the phantom's table of spheres and the images that GetPhantomImage draws from it. The
 * table test comes first because the image tests build on its rules: whole-number centres, spheres
 * that keep apart and stay inside the cube, and distinct grey values that are not zero. The image
 * tests then cover the grid, the size and position of each labelled sphere, the grey values, and
 * the resolutions that must be refused.
 */
#include <io/image/MagphanEMR051.h>

#include <system/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace
{

using plix::MagphanEMR051;
using plix::UniformVolume;

// Euclidean distance between two points given as three coordinates each.
double
MagphanTestDistance( const double* a, const double* b )
{
  return std::sqrt( ( a[0] - b[0] ) * ( a[0] - b[0] ) + ( a[1] - b[1] ) * ( a[1] - b[1] ) + ( a[2] - b[2] ) * ( a[2] - b[2] ) );
}

} // namespace

TEST( MagphanEMR051, TheStandInSphereTableKeepsItsPromises )
{
  // A set drops duplicates, so its final size equals the number of spheres only if no name or grey
  // value occurs twice.
  std::set<std::string> names;
  std::set<int> greyValues;
  for ( size_t i = 0; i < MagphanEMR051::NumberOfSpheres; ++i )
    {
      const MagphanEMR051::SphereEntryType& sphere = MagphanEMR051::SphereTable[i];
      names.insert( sphere.m_Name );
      greyValues.insert( sphere.m_GreyValue );
      // Zero marks the background, so a sphere with this value could not be seen.
      EXPECT_NE( 0, sphere.m_GreyValue ) << sphere.m_Name;
      EXPECT_GE( sphere.m_Diameter, 6 ) << sphere.m_Name;
      EXPECT_EQ( 0, sphere.m_Reserved ) << sphere.m_Name;
      for ( int axis = 0; axis < 3; ++axis )
        {
          const double c = sphere.m_CenterLocation[axis];
          // Whole-number centres fall exactly on voxels of the 1 mm grid, which the grey value
          // test relies on when it turns coordinates into indices.
          EXPECT_EQ( std::round( c ), c ) << sphere.m_Name;
          EXPECT_LE( std::fabs( c ) + sphere.m_Diameter / 2, 100 ) << sphere.m_Name;
        }
      // At least two voxels of 1 mm between any two spheres, so that none merges with another.
      for ( size_t j = 0; j < i; ++j )
        {
          const MagphanEMR051::SphereEntryType& other = MagphanEMR051::SphereTable[j];
          // The centres must be apart by both radii plus 2 mm; for two spheres of diameter 6 that
          // is at least 8 mm.
          EXPECT_GE( MagphanTestDistance( sphere.m_CenterLocation, other.m_CenterLocation ),
                     ( sphere.m_Diameter + other.m_Diameter ) / 2 + 2 )
              << sphere.m_Name << " and " << other.m_Name;
        }
    }
  EXPECT_EQ( MagphanEMR051::NumberOfSpheres, names.size() );
  EXPECT_EQ( MagphanEMR051::NumberOfSpheres, greyValues.size() );
  EXPECT_EQ( "sphere001", std::string( MagphanEMR051::SphereTable[0].m_Name ) );
  EXPECT_EQ( "sphere165", std::string( MagphanEMR051::SphereTable[164].m_Name ) );
}

TEST( MagphanEMR051, TheGridSpansThe200MillimetreCubeAroundThePhantomCentre )
{
  // The dimension is the number of whole steps in 200 mm plus one. At 3 mm, 66 steps fit, giving
  // 67 points, the last at -100 + 66 * 3 = 98. Only a resolution that divides 200 reaches +100.
  const struct
  {
    double m_Resolution;
    long long m_Dims;
  } cases[] = { { 1.0, 201 }, { 3.0, 67 }, { 7.0, 29 } };
  for ( const auto& c : cases )
    {
      const UniformVolume::SmartPtr image = MagphanEMR051::GetPhantomImage( c.m_Resolution, true );
      EXPECT_EQ( UniformVolume::IndexType( c.m_Dims ), image->GetDims() ) << c.m_Resolution;
      EXPECT_EQ( UniformVolume::CoordinateVectorType( c.m_Resolution ), image->m_Delta ) << c.m_Resolution;
      EXPECT_EQ( UniformVolume::CoordinateVectorType( -100.0 ), image->GetGridLocation( 0, 0, 0 ) ) << c.m_Resolution;
      const long long last = c.m_Dims - 1;
      EXPECT_EQ( UniformVolume::CoordinateVectorType( -100.0 + last * c.m_Resolution ), image->GetGridLocation( last, last, last ) )
          << c.m_Resolution;
      EXPECT_EQ( plix::TYPE_SHORT, image->GetData()->GetType() );
      EXPECT_EQ( "RAS", image->GetMetaInfo( "SPACE" ) );
      EXPECT_EQ( "RAS", image->GetMetaInfo( "SPACE_ORIGINAL" ) );

      // Physical coordinates agree with grid locations, so the phantom centre stays at the origin in a file.
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_EQ( -100.0, image->m_IndexToPhysicalMatrix[3][axis] ) << c.m_Resolution;
    }
  EXPECT_EQ( UniformVolume::CoordinateVectorType( 100.0 ), MagphanEMR051::GetPhantomImage( 1.0, true )->GetGridLocation( 200, 200, 200 ) );
}

TEST( MagphanEMR051, EveryLabelShowsWhereAndHowLargeItsSphereIs )
{
  const UniformVolume::SmartPtr image = MagphanEMR051::GetPhantomImage( 1.0, true );
  ASSERT_EQ( UniformVolume::IndexType( 201 ), image->GetDims() );

  // One more than the number of spheres, since label 0 is the background.
  const size_t labels = MagphanEMR051::NumberOfSpheres + 1;
  std::vector<double> count( labels, 0 ), sum[3];
  for ( auto& s : sum )
    s.assign( labels, 0 );

  const UniformVolume::IndexType dims = image->GetDims();
  const short* const voxels = static_cast<const short*>( image->GetData()->GetDataPtr() );
  // Counts along with the loops, which works because x varies fastest in the voxel data.
  size_t offset = 0;
  for ( long long z = 0; z < dims[2]; ++z )
    for ( long long y = 0; y < dims[1]; ++y )
      for ( long long x = 0; x < dims[0]; ++x, ++offset )
        {
          const short value = voxels[offset];
          if ( !value )
            {
              count[0] += 1;
              continue;
            }
          // Fatal, because the value is about to be used as an index into the counters.
          ASSERT_TRUE( value > 0 && static_cast<size_t>( value ) < labels ) << value;
          const size_t label = static_cast<size_t>( value );
          const UniformVolume::CoordinateVectorType location = image->GetGridLocation( x, y, z );
          count[label] += 1;
          for ( int axis = 0; axis < 3; ++axis )
            sum[axis][label] += location[axis];
        }

  for ( size_t label = 1; label < labels; ++label )
    {
      // Labels start at 1 and the table at 0, so label 1 belongs to the first entry.
      const MagphanEMR051::SphereEntryType& sphere = MagphanEMR051::SphereTable[label - 1];
      ASSERT_GT( count[label], 0 ) << sphere.m_Name;
      const double centroid[3] = { sum[0][label] / count[label], sum[1][label] / count[label], sum[2][label] / count[label] };
      EXPECT_LE( MagphanTestDistance( centroid, sphere.m_CenterLocation ), 0.5 ) << sphere.m_Name;

      const double radius = sphere.m_Diameter / 2;
      const double volume = 4.0 / 3.0 * std::numbers::pi * radius * radius * radius;
      // At 1 mm a voxel has a volume of 1 cubic millimetre, so the voxel count approximates the
      // volume. A sphere of diameter 6 has about 113, and the 15 percent margin of about 17
      // absorbs its stepped surface.
      EXPECT_NEAR( volume, count[label], 0.15 * volume ) << sphere.m_Name;
    }
  EXPECT_GT( count[0], 0.9 * 201 * 201 * 201 );
}

TEST( MagphanEMR051, WithoutLabelsEachSphereHoldsItsGreyValue )
{
  const UniformVolume::SmartPtr image = MagphanEMR051::GetPhantomImage( 1.0, false );
  for ( const MagphanEMR051::SphereEntryType& sphere : MagphanEMR051::SphereTable )
    {
      // The grid starts at -100 in steps of 1 mm, so adding 100 to a coordinate gives its index: a
      // centre at 0 lies at voxel 100.
      const long long x = static_cast<long long>( sphere.m_CenterLocation[0] + 100 );
      const long long y = static_cast<long long>( sphere.m_CenterLocation[1] + 100 );
      const long long z = static_cast<long long>( sphere.m_CenterLocation[2] + 100 );
      EXPECT_EQ( sphere.m_GreyValue, image->GetDataAt( x, y, z ) ) << sphere.m_Name;
    }
  EXPECT_EQ( 0, image->GetDataAt( 0, 0, 0 ) );
}

TEST( MagphanEMR051, RefusesAResolutionThatIsNoFinitePositiveNumberOrTooFine )
{
  // The value 1e-12 is finite and positive, but would need about 2e14 points along each axis.
  for ( const double resolution : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e-12 } )
    EXPECT_THROW( MagphanEMR051::GetPhantomImage( resolution, true ), plix::Exception ) << resolution;
}
