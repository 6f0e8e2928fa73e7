/*
 * Checks the overlap of label images against counts worked out by hand. Arrays are built from
 * short lists, with NaN for padding, and handed to OverlapMeasures, which is then asked for the
 * groupwise overlap of a range of labels or for the intersection and union of one label in two
 * images. The groupwise results come in three weightings, which agree when a single label is
 * present and differ when labels of unequal size overlap unequally.
 */
#include <base/filter/OverlapMeasures.h>

#include <system/Exception.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace
{

using plix::OverlapMeasures;
using plix::TypedArray;

/// An array of the given values; NaN entries become padding (value -1).
TypedArray::SmartPtr
OverlapLabels( const std::vector<double>& values, const plix::ScalarDataType type = plix::TYPE_SHORT )
{
  const TypedArray::SmartPtr data = TypedArray::Create( type, values.size() );
  data->SetPaddingValue( -1 );
  for ( size_t n = 0; n < values.size(); ++n )
    {
      // NaN cannot be stored in the default short type, so it has to be caught before Set.
      if ( std::isnan( values[n] ) )
        data->SetPaddingAt( n );
      else
        data->Set( values[n], n );
    }
  return data;
}

/// count copies of value appended to a list of values.
void
OverlapAppend( std::vector<double>& values, const double value, const int count )
{
  values.insert( values.end(), count, value );
}

// The overlaps start at -7, a value no overlap can take, so an output that was left untouched can
// be recognised. The number of labels present has no such default and must be assigned.
struct OverlapResults
{
  size_t m_Present;
  double m_Equal = -7, m_Volume = -7, m_Inverse = -7;
};

OverlapResults
Groupwise( const OverlapMeasures& measures, const int first, const int count )
{
  OverlapResults results;
  results.m_Present = measures.ComputeGroupwiseOverlap( first, count, results.m_Equal, results.m_Volume, results.m_Inverse );
  return results;
}

} // namespace

// Both images have 120 voxels. Label 1 has intersection and union 100 and a total volume of 200
// over the two images; label 2 has intersection 0, union 20 and total volume 20.
TEST( OverlapMeasuresTest, GroupwiseOverlapOfTheWeightingExample )
{
  // Label 1 agrees on 100 voxels; label 2 covers 10 voxels in each image, never the same ones.
  std::vector<double> a, b;
  OverlapAppend( a, 1, 100 );
  OverlapAppend( b, 1, 100 );
  OverlapAppend( a, 2, 10 );
  OverlapAppend( b, 0, 10 );
  OverlapAppend( a, 0, 10 );
  OverlapAppend( b, 2, 10 );

  const OverlapMeasures measures( { OverlapLabels( a ), OverlapLabels( b ) } );
  const OverlapResults results = Groupwise( measures, 1, 2 );
  EXPECT_EQ( 2u, results.m_Present );
  EXPECT_DOUBLE_EQ( 100.0 / 120, results.m_Volume );
  // Each label is divided by its total volume: 0.5 / ( 0.5 + 1 ) = 1/3. The small label that never
  // matches now weighs more than by volume, where the result is 100 / 120.
  EXPECT_DOUBLE_EQ( ( 100.0 / 200 ) / ( 100.0 / 200 + 20.0 / 20 ), results.m_Equal );
  // Dividing by the squared volume favours small labels further: 0.0025 / ( 0.0025 + 0.05 ) =
  // 0.0476.
  EXPECT_DOUBLE_EQ( ( 100.0 / 40000 ) / ( 100.0 / 40000 + 20.0 / 400 ), results.m_Inverse );
  EXPECT_NEAR( 0.833, results.m_Volume, 5e-4 );
  EXPECT_NEAR( 0.333, results.m_Equal, 5e-4 );
  EXPECT_NEAR( 0.0476, results.m_Inverse, 5e-5 );

  // A range that reaches far beyond the labels present costs nothing for the absent ones; label 0 now counts too
  // (10 voxels in each image, never the same ones).
  const OverlapResults wide = Groupwise( measures, 0, INT_MAX );
  EXPECT_EQ( 3u, wide.m_Present );
  // Label 0 adds nothing to the intersection and 20 to the union, hence 120 + 20.
  EXPECT_DOUBLE_EQ( 100.0 / 140, wide.m_Volume );
}

TEST( OverlapMeasuresTest, CasesOfGroupwiseOverlap )
{
  const double P = std::nan( "" );
  struct Case
  {
    const char* m_Name;
    std::vector<std::vector<double>> m_Images;
    int m_First, m_Count;
    // Labels of the range that occur in the images. They are counted even when a single image
    // leaves no overlap to compute.
    size_t m_Present;
    /// -7 where nothing may be written.
    double m_Expected;
  };
  // One expected value serves all three weightings, because the weight cancels for a single label
  // and for perfect agreement. In the last case 3.7 counts as label 3: the images share it at
  // offset 0, and offsets 1 and 3 have it in one image only, so the overlap is 1 / 3.
  const Case cases[] = {
    { "identical images", { { 0, 3, 3, 4, 4, 4 }, { 0, 3, 3, 4, 4, 4 }, { 0, 3, 3, 4, 4, 4 } }, 3, 2, 2, 1 },
    { "disjoint labels", { { 3, 3, 0, 0 }, { 0, 0, 3, 3 } }, 3, 1, 1, 0 },
    { "one image writes nothing", { { 1, 2, 2, 5 } }, 1, 3, 2, -7 },
    { "no label of the range", { { 1, 2 }, { 2, 1 } }, 5, 3, 0, -7 },
    { "padding and labels outside the range are background", { { 3, P, 9, 3.7 }, { 3, 3, P, 9 } }, 3, 1, 1, 1.0 / 3 },
  };
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      std::vector<TypedArray::SmartPtr> images;
      for ( const std::vector<double>& values : c.m_Images )
        images.push_back( OverlapLabels( values, plix::TYPE_FLOAT ) );
      const OverlapResults results = Groupwise( OverlapMeasures( images ), c.m_First, c.m_Count );
      EXPECT_EQ( c.m_Present, results.m_Present );
      EXPECT_DOUBLE_EQ( c.m_Expected, results.m_Volume );
      EXPECT_DOUBLE_EQ( c.m_Expected, results.m_Equal );
      EXPECT_DOUBLE_EQ( c.m_Expected, results.m_Inverse );
    }
}

TEST( OverlapMeasuresTest, PairwiseIntersectionAndUnion )
{
  // The shorter image bounds the offsets compared.
  const TypedArray::SmartPtr a = OverlapLabels( { 2, 2, 5, std::nan( "" ), 2, 2 } ), b = OverlapLabels( { 2, 5, 2, 2, 0 } );
  const OverlapMeasures measures( { a, b } );
  double intersection = -1, unionCount = -1;
  measures.ComputePairwiseOverlapMinMax( intersection, unionCount, a, b, 2 );
  // Over the five common offsets both images hold 2 only at offset 0, and at each of the other
  // four exactly one does, so the union is 5. The sixth value of a is ignored.
  EXPECT_EQ( 1, intersection );
  EXPECT_EQ( 5, unionCount );
  measures.ComputePairwiseOverlapMinMax( intersection, unionCount, a, b, 7 );
  // An absent label overwrites both outputs with 0, unlike the groupwise call, which leaves its
  // outputs alone.
  EXPECT_EQ( 0, intersection );
  EXPECT_EQ( 0, unionCount );
  // Padding is no label, not even the padding value's.
  measures.ComputePairwiseOverlapMinMax( intersection, unionCount, a, b, -1 );
  EXPECT_EQ( 0, unionCount );

  // One value is fewer than the five offsets the measures were built for, so the array is refused.
  EXPECT_THROW( measures.ComputePairwiseOverlapMinMax( intersection, unionCount, a, OverlapLabels( { 2 } ), 2 ), plix::Exception );
  EXPECT_THROW( OverlapMeasures( std::vector<TypedArray::SmartPtr>() ), plix::Exception );
}
