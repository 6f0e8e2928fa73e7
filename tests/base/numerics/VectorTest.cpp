/*
 * Pins down how the numeric containers handle memory and ranges: who owns an element block, when
 * it is kept or replaced, and where copies stop at a vector's end. Vectors are built from literal
 * lists through Make and turned back into std::vector through VectorValues, so one comparison
 * covers dimension and elements. The matrix cases check row layout, deep copies and resizing in
 * the same spirit.
 */
#include <base/numerics/Matrix2D.h>
#include <base/numerics/SymmetricMatrix.h>
#include <base/numerics/Vector.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

typedef plix::Vector<double> Vec;

std::vector<double>
VectorValues( const Vec& v )
{
  return std::vector<double>( v.begin(), v.end() );
}

Vec
Make( const std::vector<double>& values )
{
  // The dimension has to be set first, because SetFromArray gets no count here and takes as many
  // values as the vector has elements.
  Vec v( values.size() );
  v.SetFromArray( values.data() );
  return v;
}

} // namespace

TEST( VectorTest, DimensionZeroHasNoElements )
{
  Vec empty;
  EXPECT_EQ( 0u, empty.Dim() );
  EXPECT_EQ( nullptr, empty.GetElements() );
  EXPECT_EQ( 0, empty.MaxNorm() );

  Vec v( 4, 2.5 );
  EXPECT_EQ( std::vector<double>( 4, 2.5 ), VectorValues( v ) );
  // Shrinking to zero must lead back to the null pointer of a default vector.
  v.SetDim( 0 );
  EXPECT_EQ( nullptr, v.GetElements() );
}

TEST( VectorTest, CopyFromOffsetTakesAtMostWhatLiesBehindIt )
{
  const Vec source = Make( { 1, 2, 3, 4, 5 } );
  const struct
  {
    // A length of 0 means everything from the offset on. With 5 elements and offset 2, a length of
    // 10 is cut to the 3 that remain; offset 7 lies past the end and gives an empty vector.
    size_t length, offset;
    std::vector<double> expected;
  } cases[] = {
    { 0, 0, { 1, 2, 3, 4, 5 } }, { 0, 2, { 3, 4, 5 } }, { 10, 2, { 3, 4, 5 } }, { 2, 1, { 2, 3 } }, { 0, 7, {} },
  };
  for ( const auto& c : cases )
    {
      EXPECT_EQ( c.expected, VectorValues( Vec( source, c.length, c.offset ) ) ) << c.length << " from " << c.offset;
      EXPECT_EQ( c.expected, VectorValues( *source.Clone( c.length, c.offset ) ) );
    }
}

TEST( VectorTest, AssignmentReallocatesOnlyForADifferentDimension )
{
  double storage[3] = { 0, 0, 0 };
  // The false leaves ownership with the caller; the block is on the stack and must not be freed by
  // the vector.
  Vec view( 3, storage, false );
  view = Make( { 7, 8, 9 } );
  EXPECT_EQ( storage, view.GetElements() ) << "a view of the same dimension is written through";
  EXPECT_EQ( 8, storage[1] );

  view = Make( { 1, 2 } );
  EXPECT_NE( storage, view.GetElements() );
  EXPECT_EQ( std::vector<double>( { 1, 2 } ), VectorValues( view ) );
  EXPECT_EQ( 8, storage[1] ) << "the view's memory is released, not freed or changed";

  Vec owner = Make( { 1, 2, 3 } );
  owner = owner;
  EXPECT_EQ( std::vector<double>( { 1, 2, 3 } ), VectorValues( owner ) );
}

TEST( VectorTest, HandedOverMemoryIsFreedByTheVector )
{
  // The true hands the block over, so nothing is deleted here.
  Vec owner( 3, new double[3]{ 1, 2, 3 }, true );
  owner.SetDim( 5, true );
  EXPECT_EQ( std::vector<double>( 5, 0.0 ), VectorValues( owner ) );
}

TEST( VectorTest, AdjustDimensionKeepsThePrefixAndZeroesTheTail )
{
  double storage[3] = { 4, 5, 6 };
  Vec v( 3, storage, false );
  // The array has room for three elements only, so growing must move the prefix into a new block.
  v.AdjustDimension( 5 );
  EXPECT_EQ( std::vector<double>( { 4, 5, 6, 0, 0 } ), VectorValues( v ) );
  EXPECT_NE( storage, v.GetElements() );
  v.AdjustDimension( 2 );
  EXPECT_EQ( std::vector<double>( { 4, 5 } ), VectorValues( v ) );
  v.AdjustDimension( 0 );
  EXPECT_EQ( nullptr, v.GetElements() );
}

TEST( VectorTest, ElementWiseOperationsAndNorms )
{
  Vec v = Make( { 3, -4, 0 } );
  // Traced: { 4, -3, 1 } after the addition, { 4, -5, 1 } after the subtraction, { 8, -10, 2 }
  // after scaling. The maximum norm comes from the negative element, and 64 + 100 + 4 gives the
  // 168 below.
  v += Make( { 1, 1, 1 } );
  v -= Make( { 0, 2, 0 } );
  v *= 2;
  EXPECT_EQ( std::vector<double>( { 8, -10, 2 } ), VectorValues( v ) );
  EXPECT_EQ( 10, v.MaxNorm() );
  EXPECT_DOUBLE_EQ( std::sqrt( 168.0 ), v.EuclidNorm() );

  v.SetAll( 1.5 );
  EXPECT_EQ( std::vector<double>( 3, 1.5 ), VectorValues( v ) );
  v.Clear();
  EXPECT_EQ( std::vector<double>( 3, 0.0 ), VectorValues( v ) );
}

TEST( VectorTest, SetFromArrayAndCopyToOffsetStayInsideTheVector )
{
  const double values[] = { 1, 2, 3, 4, 5, 6 };
  Vec v( 4, 0.0 );
  // The count of 10 exceeds both the source and the vector; only four values may be read.
  v.SetFromArray( values, 10 );
  EXPECT_EQ( std::vector<double>( { 1, 2, 3, 4 } ), VectorValues( v ) );
  v.SetFromArray( values + 4, 2 );
  EXPECT_EQ( std::vector<double>( { 5, 6, 3, 4 } ), VectorValues( v ) );

  Vec target( 5, 0.0 );
  // Two places remain from offset 3, so the 9 is dropped.
  target.CopyToOffset( Make( { 7, 8, 9 } ), 3 );
  EXPECT_EQ( std::vector<double>( { 0, 0, 0, 7, 8 } ), VectorValues( target ) );
  target.CopyToOffset( Make( { 1, 2, 3 } ), 0, 2 );
  EXPECT_EQ( std::vector<double>( { 1, 2, 0, 7, 8 } ), VectorValues( target ) );
}

TEST( VectorTest, SortOrdersARangeAndPutsNotANumberLast )
{
  Vec v = Make( { 9, 5, 1, 3, 2 } );
  v.Sort( 1 );
  EXPECT_EQ( std::vector<double>( { 9, 1, 2, 3, 5 } ), VectorValues( v ) );
  v.Sort( 0, 2 );
  EXPECT_EQ( std::vector<double>( { 1, 9, 2, 3, 5 } ), VectorValues( v ) );

  const double nan = std::numeric_limits<double>::quiet_NaN();
  Vec withNaN = Make( { 3, nan, 1, nan, 2 } );
  withNaN.Sort();
  // Elements are compared one by one because NaN is unequal to itself, which would fail a
  // comparison of whole vectors.
  EXPECT_EQ( 1, withNaN[0] );
  EXPECT_EQ( 2, withNaN[1] );
  EXPECT_EQ( 3, withNaN[2] );
  EXPECT_TRUE( std::isnan( withNaN[3] ) && std::isnan( withNaN[4] ) );
}

TEST( VectorTest, AddingVectorsOfDifferentDimensionEndsTheProcess )
{
  Vec a( 3, 1.0 );
  EXPECT_DEATH( a += Vec( 2, 1.0 ), "Dim == delta.Dim" );
}

TEST( Matrix2DTest, RowsPointIntoOneBlockAndCopiesAreDeep )
{
  const double values[] = { 1, 2, 3, 4, 5, 6 };
  plix::Matrix2D<double> m( 2, 3, values );
  EXPECT_EQ( 2u, m.NumberOfRows() );
  EXPECT_EQ( 3u, m.NumberOfColumns() );
  EXPECT_EQ( m[0] + 3, m[1] );
  EXPECT_EQ( 6, m[1][2] );

  plix::Matrix2D<double> copy( m );
  copy[0][0] = -1;
  EXPECT_EQ( 1, m[0][0] );
  plix::Matrix2D<double> assigned;
  assigned = m;
  EXPECT_EQ( 4, assigned[1][0] );

  double* const block = m[0];
  m.Resize( 2, 3 );
  EXPECT_EQ( block, m[0] ) << "an unchanged shape keeps the block";
  m.Resize( 3, 1 );
  m.SetAllToZero();
  EXPECT_EQ( 3u, m.NumberOfRows() );
  EXPECT_EQ( 0, m[2][0] );
  m.SetAll( 2 );
  EXPECT_EQ( 2, m[1][0] );

  const plix::Matrix2D<double> empty;
  EXPECT_EQ( 0u, empty.NumberOfRows() );
  // Without rows there is still one row pointer, so reading empty[0] is valid and gives null.
  EXPECT_EQ( 1u, empty.size() );
  EXPECT_EQ( nullptr, empty[0] );
}

TEST( SymmetricMatrixTest, MirroredElementsShareOneCell )
{
  plix::SymmetricMatrix<double> m( 3 );
  EXPECT_EQ( 6u, plix::SymmetricMatrix<double>::NumberOfElements( 3 ) );
  EXPECT_EQ( 0, m( 2, 1 ) );
  m( 0, 2 ) = 4;
  m( 1, 1 ) = 2;
  EXPECT_EQ( 4, m( 2, 0 ) );

  plix::SymmetricMatrix<double> copy( m );
  // A cell's position must not depend on the dimension: growing from 6 to 10 cells leaves the old
  // ones in place and adds zeros.
  copy.Resize( 4 );
  EXPECT_EQ( 4u, copy.Dim() );
  EXPECT_EQ( 4, copy( 2, 0 ) ) << "cells keep their storage position";
  EXPECT_EQ( 2, copy( 1, 1 ) );
  EXPECT_EQ( 0, copy( 3, 2 ) );
}
