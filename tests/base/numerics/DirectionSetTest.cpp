/*
 * Checks that normalizing a set of directions rescales each vector by its own norm and keeps its
 * signs, first for the Euclidean norm and then for the largest absolute component.
 */
#include <base/numerics/DirectionSet.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace
{

plix::SmartPointer<plix::Vector<double>>
DirectionSetTestVector( const std::initializer_list<double> values )
{
  plix::SmartPointer<plix::Vector<double>> v( new plix::Vector<double>( values.size() ) );
  size_t i = 0;
  for ( const double value : values )
    ( *v )[i++] = value;
  return v;
}

void
DirectionSetTestExpect( const plix::Vector<double>& actual, const std::vector<double>& expected )
{
  // A size mismatch must leave this helper here, because the loop indexes actual by the length of
  // expected.
  ASSERT_EQ( actual.Dim(), expected.size() );
  for ( size_t i = 0; i < expected.size(); ++i )
    EXPECT_DOUBLE_EQ( actual[i], expected[i] ) << "element " << i;
}

TEST( DirectionSetTest, NormalizesEveryDirectionToTheGivenNorm )
{
  plix::DirectionSet euclid( 2 );
  EXPECT_EQ( euclid.GetDimension(), 2u );
  EXPECT_EQ( euclid.GetNumberOfDirections(), 0u );
  euclid.push_back( DirectionSetTestVector( { 3, 4 } ) );
  euclid.push_back( DirectionSetTestVector( { 0, 2 } ) );
  // The vector (3, 4) has length 5 and becomes (0.6, 0.8).
  euclid.NormalizeEuclidNorm( 1 );
  EXPECT_EQ( euclid.GetNumberOfDirections(), 2u );
  DirectionSetTestExpect( *euclid[0], { 0.6, 0.8 } );
  DirectionSetTestExpect( *euclid[1], { 0, 1 } );

  plix::DirectionSet max( 2 );
  max.push_back( DirectionSetTestVector( { 3, -6 } ) );
  max.push_back( DirectionSetTestVector( { -0.5, 0.25 } ) );
  // The factors differ per vector: 2 / 6 for (3, -6) and 2 / 0.5 = 4 for (-0.5, 0.25).
  max.NormalizeMaxNorm( 2 );
  DirectionSetTestExpect( *max[0], { 1, -2 } );
  DirectionSetTestExpect( *max[1], { -2, 1 } );
}

} // namespace
