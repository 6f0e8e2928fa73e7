/*
 * Compares the distance map with a brute-force model over the 64 combinations of its six flag
 * bits, then pins a few values by hand. The model selects feature voxels, looks up the nearest one
 * in a table of pairwise squared distances, and applies the root and the sign last. The table
 * depends only on the grid, so it is built once per volume and shared by the flag combinations.
 * Further tests cover the result without features, anisotropic spacing, the geometry carried over
 * to the result, and the refusal of a volume without data.
 */
#include <base/filter/UniformDistanceMap.h>

#include <base/numerics/TemplateArray.h>

#include <system/Exception.h>

#include <tests/base/image/ImageTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::Missing;
using plix::Testing::V;

/// Which voxels the flags select, written out from their description.
std::vector<bool>
SelectedVoxels( const UniformVolume& volume, const unsigned char flags, const double value, const double window )
{
  // Entries start out false, so a padding voxel, for which Get returns false below, stays
  // unselected whatever the flags say.
  std::vector<bool> selected( volume.GetNumberOfPixels() );
  for ( size_t n = 0; n < selected.size(); ++n )
    {
      double v;
      if ( !volume.GetData()->Get( v, n ) )
        continue;
      // The order of the tests sets the precedence when several bits are given: 2 (equal) wins
      // over 8 (at least), which wins over 4 (within the window). With flags 14 only equality
      // counts.
      if ( flags & 2 )
        selected[n] = ( v == value );
      else if ( flags & 8 )
        selected[n] = ( v >= value );
      else if ( flags & 4 )
        selected[n] = ( std::fabs( v - value ) <= window );
      else
        selected[n] = ( v != 0 );
    }
  return selected;
}

/// The squared physical distance between every pair of voxels, row n for voxel n.
std::vector<double>
PairwiseSquaredDistances( const UniformVolume& volume )
{
  const size_t size = volume.GetNumberOfPixels();
  // The table grows with the square of the voxel count: 7 x 6 x 5 = 210 voxels already take 44100
  // entries, so the volumes here have to stay small.
  std::vector<double> pairwise( size * size );
  for ( size_t n = 0; n < size; ++n )
    {
      const UniformVolume::IndexType p = volume.GetIndexFromOffset( n );
      for ( size_t f = 0; f < size; ++f )
        {
          const UniformVolume::IndexType q = volume.GetIndexFromOffset( f );
          double d2 = 0;
          for ( int axis = 0; axis < 3; ++axis )
            {
              // The index difference is scaled by the axis spacing before squaring; one step along
              // z at spacing 3 adds 9, one along x at spacing 1 adds 1.
              const double d = ( p[axis] - q[axis] ) * volume.Deltas()[axis];
              d2 += d * d;
            }
          pairwise[n * size + f] = d2;
        }
    }
  return pairwise;
}

/// Squared distances to the nearest feature by trying every feature; the marker where there is none.
std::vector<double>
BruteForceSquaredDistances( const std::vector<double>& pairwise, const std::vector<bool>& isFeature, const double marker )
{
  const size_t size = isFeature.size();
  std::vector<size_t> features;
  for ( size_t f = 0; f < size; ++f )
    if ( isFeature[f] )
      features.push_back( f );

  // Starting from the marker covers the case of no features: the inner loop then does nothing and
  // the marker remains.
  std::vector<double> distances( size, marker );
  for ( size_t n = 0; n < size; ++n )
    for ( const size_t f : features )
      distances[n] = std::min( distances[n], pairwise[n * size + f] );
  return distances;
}

/// The map the flags describe, computed by brute force.
template <class T>
std::vector<double>
BruteForceMap( const UniformVolume& volume, const std::vector<double>& pairwise, const unsigned char flags, const double value,
               const double window )
{
  // The marker is taken in the precision of T, because the float constant is a rounded version of
  // the double one and the expected map has to carry the same value.
  const double marker = static_cast<double>( plix::UniformDistanceMap<T>::EDT_MAX_DISTANCE_SQUARED );
  const std::vector<bool> selected = SelectedVoxels( volume, flags, value, window );
  std::vector<bool> unselected( selected.size() );
  // Padding voxels are not selected, so they land in the complement and act as features whenever
  // the distance to unselected voxels is asked for.
  for ( size_t n = 0; n < selected.size(); ++n )
    unselected[n] = !selected[n];

  const bool inside = flags & 1;
  // Bit 1 swaps the roles: the features become the unselected voxels, so selected voxels get their
  // distance to the outside and the others get 0.
  std::vector<double> map = BruteForceSquaredDistances( pairwise, inside ? unselected : selected, marker );
  if ( !( flags & 32 ) )
    for ( double& d : map )
      d = std::sqrt( d );
  // The signed map subtracts the distance to the opposite set. A voxel belongs to exactly one of
  // the two sets, so one of the terms is 0 and the other gives size and sign. Roots are taken per
  // term, before the subtraction.
  if ( flags & 16 )
    {
      std::vector<double> other = BruteForceSquaredDistances( pairwise, inside ? selected : unselected, marker );
      for ( size_t n = 0; n < map.size(); ++n )
        map[n] -= ( flags & 32 ) ? other[n] : std::sqrt( other[n] );
    }
  return map;
}

/// Labels 0 to 5 at random, with 3 stored as the padding value: a selection of value 3 selects nothing.
UniformVolume::SmartPtr
MakeLabelVolume( const UniformVolume::IndexType& dims, const unsigned int seed )
{
  // The seed fixes the generator, but the standard leaves the mapping to labels to the library.
  // The tests therefore derive their expectations from the finished volume, not from fixed labels.
  std::mt19937 random( seed );
  std::uniform_int_distribution<int> label( 0, 5 );
  return MakeFilledVolume(
      dims, V( 1, 2, 3 ), V( 0, 0, 0 ), plix::TYPE_SHORT,
      [&]( long long, long long, long long ) {
        const int l = label( random );
        return ( l == 3 ) ? Missing : double( l );
      },
      3.0 );
}

// The assertions return from this helper only, so after a mismatch the calling test still goes on
// to its next volume.
template <class T>
void
ExpectMapsMatchBruteForce( const UniformVolume& volume, const double value, const double window, const char* what )
{
  // The float map rounds each squared distance once per pass and the square root once.
  const double tolerance = std::is_same_v<T, float> ? 2e-6 : 1e-12;
  const std::vector<double> pairwise = PairwiseSquaredDistances( volume );
  for ( unsigned flags = 0; flags < 64; ++flags )
    {
      const std::vector<double> expected = BruteForceMap<T>( volume, pairwise, static_cast<unsigned char>( flags ), value, window );
      plix::UniformDistanceMap<T> map( volume, static_cast<unsigned char>( flags ), value, window );
      const UniformVolume::SmartPtr result = map.Get();
      ASSERT_EQ( plix::DataTypeTraits<T>::DataTypeID, result->GetData()->GetType() );
      // The result must be free of padding even where the input has some: a padding voxel gets a
      // distance too.
      ASSERT_FALSE( result->GetData()->GetPaddingFlag() );
      // The tolerance is relative above 1 and absolute below. For float, the marker distance of
      // about 46339 may be off by 0.09, while a distance of 0 may be off by only 2e-6.
      for ( size_t n = 0; n < expected.size(); ++n )
        ASSERT_NEAR( expected[n], result->GetDataAt( n ), tolerance * std::max( 1.0, std::fabs( expected[n] ) ) )
            << what << ", flags " << flags << ", value " << value << ", voxel " << n;
    }
}

TEST( UniformDistanceMap, EveryFlagCombinationMatchesBruteForce )
{
  const UniformVolume::SmartPtr labels = MakeLabelVolume( Dims( 7, 6, 5 ), 31 );
  const UniformVolume::SmartPtr sparse
      = MakeFilledVolume( Dims( 9, 4, 6 ), V( 1, 2, 3 ), V( 0, 0, 0 ), plix::TYPE_FLOAT, []( long long i, long long j, long long k ) {
          return ( ( i == 2 && j == 1 && k == 4 ) || ( i == 8 && j == 3 && k == 0 ) ) ? 4.0 : 0.0;
        } );
  // Nothing to select with flags 0, all features with flags 1: the values for "no feature anywhere".
  const UniformVolume::SmartPtr zeros = MakeFilledVolume( Dims( 3, 4, 2 ), V( 1, 2, 3 ), V( 0, 0, 0 ), plix::TYPE_BYTE,
                                                          []( long long, long long, long long ) { return 0.0; } );

  // With value 3 and window 1, equality selects nothing, the window selects labels 2 and 4, and
  // the lower bound selects 4 and 5, since the voxels storing 3 are padding.
  for ( const double value : { 2.0, 3.0 } )
    {
      ExpectMapsMatchBruteForce<float>( *labels, value, 1.0, "labels" );
      ExpectMapsMatchBruteForce<double>( *labels, value, 1.0, "labels" );
    }
  // The two voxels of value 4 are picked by each of the four selection rules, so this volume tests
  // long distances rather than the choice of features.
  ExpectMapsMatchBruteForce<float>( *sparse, 4.0, 0.5, "sparse" );
  ExpectMapsMatchBruteForce<double>( *sparse, 4.0, 0.5, "sparse" );
  ExpectMapsMatchBruteForce<float>( *zeros, 1.0, 0.0, "zeros" );
  ExpectMapsMatchBruteForce<double>( *zeros, 1.0, 0.0, "zeros" );
}

TEST( UniformDistanceMap, NoFeatureAnywhereGivesTheMarkerDistance )
{
  const UniformVolume::SmartPtr zeros = MakeFilledVolume( Dims( 3, 2, 2 ), V( 1, 2, 3 ), V( 0, 0, 0 ), plix::TYPE_FLOAT,
                                                          []( long long, long long, long long ) { return 0.0; } );
  EXPECT_FLOAT_EQ( 46339.29f, plix::UniformDistanceMap<float>( *zeros ).Get()->GetDataAt( size_t( 5 ) ) );
  EXPECT_DOUBLE_EQ( std::sqrt( 2147329548.0 ), plix::UniformDistanceMap<double>( *zeros ).Get()->GetDataAt( size_t( 5 ) ) );
  EXPECT_EQ( 2147329548.0, plix::UniformDistanceMap<double>( *zeros, 32 ).Get()->GetDataAt( size_t( 0 ) ) );
  // Floats between 2^30 and 2^31 are 128 apart, so 2147329548 rounds to 2147329536; that is why
  // the two precisions expect different markers.
  EXPECT_EQ( 2147329536.0, plix::UniformDistanceMap<float>( *zeros, 32 ).Get()->GetDataAt( size_t( 0 ) ) );
}

TEST( UniformDistanceMap, DistancesHonourAnisotropicSpacing )
{
  const UniformVolume::SmartPtr single
      = MakeFilledVolume( Dims( 4, 4, 4 ), V( 1, 2, 3 ), V( 0, 0, 0 ), plix::TYPE_FLOAT,
                          []( long long i, long long j, long long k ) { return ( i == 1 && j == 1 && k == 1 ) ? 1.0 : 0.0; } );
  const UniformVolume::SmartPtr map = plix::UniformDistanceMap<double>( *single ).Get();
  // One step along each axis gives 1 + 4 + 9 = 14; two steps along z, further down, give 2 * 3 =
  // 6.
  EXPECT_DOUBLE_EQ( std::sqrt( 14.0 ), map->GetDataAt( 2, 2, 2 ) );
  EXPECT_DOUBLE_EQ( 0.0, map->GetDataAt( 1, 1, 1 ) );
  EXPECT_DOUBLE_EQ( 3.0 * 2, map->GetDataAt( 1, 1, 3 ) );

  // Signed map of a label: negative on the label, at most minus the smallest spacing.
  const UniformVolume::SmartPtr signedMap = plix::UniformDistanceMap<float>( *single, 18, 1.0 ).Get();
  // Flags 18 are 16 + 2, a signed map of the voxels equal to 1. On the label the first term is 0
  // and the nearest other voxel is one x step away, hence 0 - 1.
  EXPECT_FLOAT_EQ( -1.0f, float( signedMap->GetDataAt( 1, 1, 1 ) ) );
  EXPECT_FLOAT_EQ( float( std::sqrt( 14.0 ) ), float( signedMap->GetDataAt( 2, 2, 2 ) ) );
}

TEST( UniformDistanceMap, ResultKeepsTheGeometryAndMetaInformation )
{
  const UniformVolume::SmartPtr volume = MakeLabelVolume( Dims( 5, 4, 3 ), 2 );
  volume->m_Offset = V( 3, -2, 7 );
  volume->m_IndexToPhysicalMatrix[3][1] = 42;
  volume->m_AlternativeIndexToPhysicalMatrices[2] = volume->m_IndexToPhysicalMatrix;
  volume->SetMetaInfo( "SPACE", "LPS" );

  const UniformVolume::SmartPtr map = plix::UniformDistanceMap<float>( *volume, 1 ).Get();
  EXPECT_EQ( volume->GetDims(), map->GetDims() );
  EXPECT_EQ( volume->Deltas(), map->Deltas() );
  EXPECT_EQ( volume->m_Offset, map->m_Offset );
  EXPECT_EQ( volume->m_Size, map->m_Size );
  EXPECT_TRUE( plix::Testing::MatricesEqual( map->m_IndexToPhysicalMatrix, volume->m_IndexToPhysicalMatrix ) );
  // The key is asserted before it is indexed, so a lost matrix stops the test here and not in the
  // comparison.
  ASSERT_EQ( 1u, map->m_AlternativeIndexToPhysicalMatrices.count( 2 ) );
  EXPECT_TRUE( plix::Testing::MatricesEqual( map->m_AlternativeIndexToPhysicalMatrices[2], volume->m_IndexToPhysicalMatrix ) );
  EXPECT_EQ( "LPS", map->GetMetaInfo( "SPACE", "" ) );
}

TEST( UniformDistanceMap, VolumeWithoutDataIsRefused )
{
  const UniformVolume empty( Dims( 2, 2, 2 ), 1, 1, 1 );
  EXPECT_THROW( plix::UniformDistanceMap<float> map( empty ), plix::Exception );
}

} // namespace
