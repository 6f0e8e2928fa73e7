/*
 * Checks the morphological operators on random masks against scipy and on small grids with results
 * written out by hand, then checks the union-find structure by itself. MorphologyGrid turns a flat
 * list into a grid, and MorphologyValues turns a result back into a list, so whole arrays compare
 * with a single equality. The table test keeps each operation as a callable, runs it on a fresh
 * grid and also confirms that the input is unchanged. Component labels from scipy may be numbered
 * differently, so there only the partition is compared.
 */
#include <base/filter/DataGridMorphologicalOperators.h>
#include <base/filter/UnionFind.h>

#include <base/numerics/TemplateArray.h>

#include <tests/base/filter/ScipyOracle.h>
#include <tests/base/image/ImageTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{

using plix::DataGrid;
using plix::DataGridMorphologicalOperators;
using plix::TypedArray;
using plix::Testing::Dims;

/// A grid over the given values (x fastest), of the given element type; with a padding value NaN entries become
/// padding, without one they are stored as values.
DataGrid::SmartPtr
MorphologyGrid( const DataGrid::IndexType& dims, const std::vector<double>& values, const plix::ScalarDataType type = plix::TYPE_BYTE,
                const std::optional<double> padding = std::nullopt )
{
  // The padding value is set before the loop, because SetPaddingAt marks elements with it. Without
  // one, NaN goes through Set like any other number, which the case "NaN is foreground" relies on.
  const TypedArray::SmartPtr data = TypedArray::Create( type, values.size() );
  if ( padding )
    data->SetPaddingValue( *padding );
  for ( size_t n = 0; n < values.size(); ++n )
    {
      if ( padding && std::isnan( values[n] ) )
        data->SetPaddingAt( n );
      else
        data->Set( values[n], n );
    }
  return DataGrid::SmartPtr( new DataGrid( dims, data ) );
}

/// The values of an array, -999 for padding and -888 for NaN (so that arrays compare equal element by element).
std::vector<double>
MorphologyValues( const TypedArray& data )
{
  std::vector<double> values( data.GetDataSize() );
  for ( size_t n = 0; n < values.size(); ++n )
    {
      values[n] = data.ValueAt( n, -999 );
      if ( std::isnan( values[n] ) )
        values[n] = -888;
    }
  return values;
}

/// Binary erosion and dilation with the full 3x3x3 structure, each one and two iterations (the border does not
/// erode: border_value=1), and the 6-connected components.
const char* const ScipyMorphologyScript = R"PY(
import sys
import numpy as np
from scipy import ndimage
d = sys.argv[1]
dims = [int(v) for v in sys.argv[2:5]]
mask = np.fromfile(d + '/in0.f8', '<f8').reshape(dims, order='F') != 0
full = np.ones((3, 3, 3), bool)
outputs = [ndimage.binary_erosion(mask, full, iterations=1, border_value=1),
           ndimage.binary_erosion(mask, full, iterations=2, border_value=1),
           ndimage.binary_dilation(mask, full, iterations=1),
           ndimage.binary_dilation(mask, full, iterations=2),
           ndimage.label(mask)[0]]
for i, out in enumerate(outputs):
    out.astype('<f8').ravel(order='F').tofile(d + '/out%d.f8' % i)
)PY";

} // namespace

TEST( DataGridMorphologicalOperatorsTest, AgreesWithScipyOnRandomMasks )
{
  // The three sizes differ so that swapped axes would show. They are repeated in the mask's length
  // and in the strings passed to the script, and all of these must change together.
  const DataGrid::IndexType dims = Dims( 17, 13, 11 );
  // Created once outside the loop, so each density continues the same sequence and gets a mask of
  // its own.
  std::mt19937 random( 20250101 );
  for ( const double density : { 0.3, 0.6, 0.85 } )
    {
      SCOPED_TRACE( "density " + std::to_string( density ) );
      std::bernoulli_distribution foreground( density );
      std::vector<double> mask( 17 * 13 * 11 );
      for ( double& value : mask )
        value = foreground( random ) ? 1 : 0;

      // The last argument is the number of arrays that the script writes. GetOutput uses the order
      // of the script's list: erosion once and twice, dilation once and twice, then the labels.
      const plix::Testing::ScipyOracle scipy( ScipyMorphologyScript, { mask }, { "17", "13", "11" }, 5 );
      const DataGridMorphologicalOperators morphology( MorphologyGrid( dims, mask ) );

      // The erosions and dilations must neither vanish nor fill the grid, or the comparison shows little.
      const std::vector<double> eroded = MorphologyValues( *morphology.GetEroded( 1 ) );
      const std::vector<double> dilated = MorphologyValues( *morphology.GetDilated( 1 ) );
      EXPECT_NE( eroded, mask );
      EXPECT_NE( dilated, mask );

      EXPECT_EQ( scipy.GetOutput( 0 ), eroded );
      EXPECT_EQ( scipy.GetOutput( 1 ), MorphologyValues( *morphology.GetEroded( 2 ) ) );
      EXPECT_EQ( scipy.GetOutput( 2 ), dilated );
      EXPECT_EQ( scipy.GetOutput( 3 ), MorphologyValues( *morphology.GetDilated( 2 ) ) );

      // The same partition; numbers grow with each component's first voxel and start at 1.
      const TypedArray::SmartPtr components = morphology.GetBinaryConnectedComponents();
      EXPECT_EQ( plix::TYPE_INT, components->GetType() );
      EXPECT_EQ( plix::DATACLASS_LABEL, components->GetDataClass() );
      const std::vector<double> labels = MorphologyValues( *components );
      const std::vector<double>& scipyLabels = scipy.GetOutput( 4 );
      // Two maps are needed to show that the labels correspond one to one. The first catches a
      // component of ours that scipy splits, the second one of scipy's that we split.
      std::map<double, double> toScipy, fromScipy;
      double lastNewLabel = 0;
      for ( size_t n = 0; n < labels.size(); ++n )
        {
          // Background has to match first, since the maps below hold foreground labels only.
          ASSERT_EQ( labels[n] == 0, scipyLabels[n] == 0 ) << n;
          if ( labels[n] == 0 )
            continue;
          // The scan follows storage order, so the first sight of a label is its component's first
          // voxel. Labels must rise from one first sight to the next but may skip numbers.
          if ( !toScipy.count( labels[n] ) )
            {
              EXPECT_GT( labels[n], lastNewLabel ) << n;
              lastNewLabel = labels[n];
            }
          // emplace leaves an existing entry alone and returns it, so a later voxel is compared
          // with the pairing made by the first.
          const auto [it, fresh] = toScipy.emplace( labels[n], scipyLabels[n] );
          EXPECT_EQ( it->second, scipyLabels[n] ) << n;
          const auto [back, freshBack] = fromScipy.emplace( scipyLabels[n], labels[n] );
          EXPECT_EQ( back->second, labels[n] ) << n;
        }
      // The map is sorted by key, so its first entry is the smallest label.
      EXPECT_EQ( 1, toScipy.begin()->first );
      // Sparse masks break into many components, which gives the numbering something to prove.
      // Dense ones may merge into very few, so there one is enough.
      EXPECT_GT( toScipy.size(), ( density < 0.5 ) ? 50u : 0u );
    }
}

// Each row names its input, the operation and the exact result, including the element type: byte
// for erosion and dilation, short for boundaries, int for components and renumbering.
TEST( DataGridMorphologicalOperatorsTest, CasesOfEachOperation )
{
  // Becomes padding in rows that give a padding value, and stays an ordinary NaN in rows that give
  // none.
  const double P = std::nan( "" );
  struct Case
  {
    const char* m_Name;
    DataGrid::IndexType m_Dims;
    std::vector<double> m_Values;
    plix::ScalarDataType m_Type;
    std::optional<double> m_Padding;
    std::function<TypedArray::SmartPtr( const DataGridMorphologicalOperators& )> m_Operation;
    plix::ScalarDataType m_ResultType;
    std::vector<double> m_Expected;
    /// Compare only this offset, when given.
    std::optional<size_t> m_Only;
  };

  // A 3x3x3 block of ones in a 5x5x5 grid of zeros.
  std::vector<double> block( 125, 0 );
  // Coordinates 1 to 3 leave a border of zeros one voxel wide, so one erosion with the 3x3x3
  // structure leaves just the centre at offset 2 + 5 * 2 + 25 * 2 = 62.
  for ( int z = 1; z < 4; ++z )
    for ( int y = 1; y < 4; ++y )
      for ( int x = 1; x < 4; ++x )
        block[x + 5 * y + 25 * z] = 1;
  std::vector<double> centreOnly( 125, 0 );
  centreOnly[62] = 1;
  // The value 5 instead of 1 shows that dilation passes on the value of the neighbour, not a plain
  // foreground mark.
  std::vector<double> blockOfFive( block ), centreFive( centreOnly );
  for ( double& value : blockOfFive )
    value *= 5;
  centreFive[62] = 5;

  // Value 7 below and 9 in front of the centre of a 3x3x3 grid.
  std::vector<double> tie( 27, 0 );
  // These are the offsets 4 and 10, and both touch the centre at offset 13. The row expects 7
  // there, so the neighbour at the lower offset wins.
  tie[1 + 3 * 1 + 9 * 0] = 7;
  tie[1 + 3 * 0 + 9 * 1] = 9;

  // Each factory returns a callable that holds its own copy of the argument, so it remains valid
  // in the table after the factory has returned.
  const auto erode = []( const int n ) { return [n]( const DataGridMorphologicalOperators& m ) { return m.GetEroded( n ); }; };
  const auto dilate = []( const int n ) { return [n]( const DataGridMorphologicalOperators& m ) { return m.GetDilated( n ); }; };
  const auto boundary
      = []( const bool multi ) { return [multi]( const DataGridMorphologicalOperators& m ) { return m.GetBoundaryMap( multi ); }; };
  const auto components = []( const DataGridMorphologicalOperators& m ) { return m.GetBinaryConnectedComponents(); };
  const auto renumber = []( const DataGridMorphologicalOperators& m ) { return m.GetRegionsRenumberedBySize(); };

  // Labels 4 (10 voxels), 2 (10 voxels) and 9 (30 voxels) with zeros and padding.
  std::vector<double> regions, renumbered;
  // Label 9 is the largest region and becomes 1. Labels 4 and 2 tie at 10 voxels, and the smaller
  // label goes first although 4 comes earlier in the grid. Background stays 0.
  for ( const auto& [label, count, target] :
        { std::tuple( 4, 10, 3 ), std::tuple( 0, 3, 0 ), std::tuple( 9, 30, 1 ), std::tuple( 2, 10, 2 ) } )
    for ( int n = 0; n < count; ++n )
      {
        regions.push_back( label );
        renumbered.push_back( target );
      }
  regions.push_back( P );
  renumbered.push_back( 0 );

  // In the U case the arms start at offsets 2 and 4 and meet only in the last row, where the lower
  // number 2 wins. The single voxel at offset 10 still gets 4, so merging leaves a gap at 3. In
  // "padding makes no boundary" the first 5 has only padding beside it and gives 0, while the 5
  // and 6 that touch are both marked.
  const Case cases[] = {
    { "erosion of a block leaves its centre", Dims( 5, 5, 5 ), block, plix::TYPE_BYTE, {}, erode( 1 ), plix::TYPE_BYTE, centreOnly, {} },
    { "erosion keeps a full grid at its border",
      Dims( 3, 2, 2 ),
      std::vector<double>( 12, 1 ),
      plix::TYPE_FLOAT,
      {},
      erode( 3 ),
      plix::TYPE_BYTE,
      std::vector<double>( 12, 1 ),
      {} },
    { "dilation grows a voxel of 5 into a block",
      Dims( 5, 5, 5 ),
      centreFive,
      plix::TYPE_BYTE,
      {},
      dilate( 1 ),
      plix::TYPE_BYTE,
      blockOfFive,
      {} },
    { "dilation stops at the grid's edge",
      Dims( 2, 2, 1 ),
      { 0, 0, 0, 3 },
      plix::TYPE_BYTE,
      {},
      dilate( 1 ),
      plix::TYPE_BYTE,
      { 3, 3, 3, 3 },
      {} },
    { "dilation tie: the lower slice (7) beats the lower row (9)",
      Dims( 3, 3, 3 ),
      tie,
      plix::TYPE_BYTE,
      {},
      dilate( 1 ),
      plix::TYPE_BYTE,
      { 7 },
      13 },
    { "zero iterations convert 300 to 255",
      Dims( 2, 1, 1 ),
      { 300, 4 },
      plix::TYPE_SHORT,
      {},
      erode( 0 ),
      plix::TYPE_BYTE,
      { 255, 4 },
      {} },
    { "boundary of regions 2 and 3, multi-valued",
      Dims( 5, 1, 1 ),
      { 2, 2, 2, 3, 3 },
      plix::TYPE_FLOAT,
      {},
      boundary( true ),
      plix::TYPE_SHORT,
      { 0, 0, 2, 3, 0 },
      {} },
    { "boundary of regions 2 and 3, binary",
      Dims( 5, 1, 1 ),
      { 2, 2, 2, 3, 3 },
      plix::TYPE_FLOAT,
      {},
      boundary( false ),
      plix::TYPE_SHORT,
      { 0, 0, 1, 1, 0 },
      {} },
    { "padding makes no boundary",
      Dims( 4, 1, 1 ),
      { 5, P, 5, 6 },
      plix::TYPE_SHORT,
      -1.0,
      boundary( true ),
      plix::TYPE_SHORT,
      { 0, 0, 5, 6 },
      {} },
    { "diagonal voxels are two components",
      Dims( 2, 2, 2 ),
      { 1, 0, 0, 0, 0, 0, 0, 1 },
      plix::TYPE_BYTE,
      {},
      components,
      plix::TYPE_INT,
      { 1, 0, 0, 0, 0, 0, 0, 2 },
      {} },
    { "a U whose arms meet late is one component, numbered by its first voxel",
      Dims( 5, 3, 1 ),
      { 1, 0, 1, 0, 1, /**/ 0, 0, 1, 0, 1, /**/ 1, 0, 1, 1, 1 },
      plix::TYPE_FLOAT,
      {},
      components,
      plix::TYPE_INT,
      { 1, 0, 2, 0, 2, /**/ 0, 0, 2, 0, 2, /**/ 4, 0, 2, 2, 2 },
      {} },
    { "padding is background", Dims( 4, 1, 1 ), { 1, P, 1, 0 }, plix::TYPE_FLOAT, -1.0, components, plix::TYPE_INT, { 1, 0, 2, 0 }, {} },
    { "NaN is foreground", Dims( 4, 1, 1 ), { 1, 0, P, P }, plix::TYPE_FLOAT, {}, components, plix::TYPE_INT, { 1, 0, 2, 2 }, {} },
    { "renumbering by size: 9 -> 1, 2 -> 2, 4 -> 3",
      Dims( 54, 1, 1 ),
      regions,
      plix::TYPE_SHORT,
      -1.0,
      renumber,
      plix::TYPE_INT,
      renumbered,
      {} },
  };

  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      const DataGrid::SmartPtr grid = MorphologyGrid( c.m_Dims, c.m_Values, c.m_Type, c.m_Padding );
      // Taken before the operation runs, for the check at the end of the loop that the grid's own
      // data was not altered.
      const std::vector<double> before = MorphologyValues( *grid->GetData() );
      const TypedArray::SmartPtr result = c.m_Operation( DataGridMorphologicalOperators( grid ) );
      ASSERT_TRUE( result );
      EXPECT_EQ( c.m_ResultType, result->GetType() );
      EXPECT_EQ( plix::DATACLASS_LABEL, result->GetDataClass() );
      // A row with a single offset lists just one expected value, so the full arrays would differ
      // in length.
      if ( c.m_Only )
        EXPECT_EQ( c.m_Expected[0], result->ValueAt( *c.m_Only ) );
      else
        EXPECT_EQ( c.m_Expected, MorphologyValues( *result ) );
      EXPECT_EQ( before, MorphologyValues( *grid->GetData() ) );
    }
}

// As with an input that has no data array, each operation returns null instead of throwing, here
// with its default arguments.
TEST( DataGridMorphologicalOperatorsTest, GridWithoutDataGivesNullResults )
{
  const DataGridMorphologicalOperators morphology( DataGrid::SmartPtr( new DataGrid( Dims( 2, 2, 2 ) ) ) );
  EXPECT_FALSE( morphology.GetEroded() );
  EXPECT_FALSE( morphology.GetDilated() );
  EXPECT_FALSE( morphology.GetBoundaryMap() );
  EXPECT_FALSE( morphology.GetBinaryConnectedComponents() );
  EXPECT_FALSE( morphology.GetRegionsRenumberedBySize() );
}

TEST( UnionFindTest, SetsAreNamedByTheirSmallestKey )
{
  // Small keys and keys far from the others (negative, large) alike.
  plix::UnionFind<int> sets;
  for ( const int key : { 5, 3, 8, 1, 9, -7, 1000000 } )
    sets.Insert( key );
  // A key that was never inserted gives End, not a new set.
  EXPECT_EQ( sets.End(), sets.Find( 4 ) );

  // The steps build {3, 8} and {5, 9} and then join them. The fourth call joins two members of the
  // same set and must change nothing. Larger and smaller keys appear on either side, so the name
  // cannot depend on argument order.
  sets.Union( sets.Find( 8 ), sets.Find( 3 ) );
  sets.Union( sets.Find( 9 ), sets.Find( 5 ) );
  sets.Union( sets.Find( 5 ), sets.Find( 8 ) );
  sets.Union( sets.Find( 3 ), sets.Find( 9 ) );
  for ( const int key : { 5, 3, 8, 9 } )
    EXPECT_EQ( 3, sets.FindKey( key ) ) << key;
  sets.Union( sets.Find( 1000000 ), sets.Find( -7 ) );
  EXPECT_EQ( -7, sets.FindKey( 1000000 ) );
  // Joining a set named 3 with one named -7 renames all of it, so key 5, which took no part in
  // this call, now answers -7 too.
  sets.Union( sets.Find( 1000000 ), sets.Find( 8 ) );
  EXPECT_EQ( -7, sets.FindKey( 5 ) );
  EXPECT_EQ( 1, sets.FindKey( 1 ) );
  // Find gives the same position for all members of a set, so comparing two results tells whether
  // the keys are joined. Key 1 was never joined and stays apart.
  EXPECT_EQ( sets.Find( 9 ), sets.Find( -7 ) );
  EXPECT_NE( sets.Find( 1 ), sets.Find( 5 ) );
}
