/*
 * Reduces cubic B-spline evaluation on an image grid to table lookups, then computes whole rows of
 * transformed points from those tables. RegisterVolumePoints has to run before either row
 * function, because it fills the cells, offsets and weights that they index and fixes the strides
 * they walk with. For a row, the y and z weights are constant, so they collapse into 16 products;
 * WalkRow contracts control-point columns with these, and a lambda combines four column sums with
 * the x weights of each point. Coefficients arrive with each call and are not cached here.
 */
#include <base/xform/SplineWarpGridTables.h>

#include <base/xform/CubicSpline.h>

#include <system/InternalCheck.h>

#include <algorithm>

namespace plix
{

void
SplineWarpGridTables::RegisterVolumeAxis( const long long n, const double delta, const double origin, const int cpgDims, const int stride,
                                          const double inverseSpacing, std::vector<int>& indexes, std::vector<int>& offsets,
                                          std::vector<double>& spline, std::vector<double>& derivSpline )
{
  indexes.resize( n + 1 );
  offsets.resize( n + 1 );
  spline.resize( 4 * n );
  derivSpline.resize( 4 * n );

  for ( long long i = 0; i < n; ++i )
    {
      double fraction;
      // With origin 0, delta 1, inverse spacing 0.25 and 8 control points, index 9 gives position
      // 2.25, hence cell 2 and fraction 0.25; with stride 3 its offset is 6.
      const int cell = GetCell( inverseSpacing * ( origin + delta * i ), cpgDims, fraction );
      indexes[i] = cell;
      offsets[i] = cell * stride;

      double weights[4], derivWeights[4];
      CubicSpline::ApproxSplineWeights( fraction, weights );
      CubicSpline::DerivApproxSplineWeights( fraction, derivWeights );
      // The four weights of index i lie together at 4 i, so a pointer to that entry can be passed
      // on as a complete weight set.
      std::copy( weights, weights + 4, spline.begin() + 4 * i );
      std::copy( derivWeights, derivWeights + 4, derivSpline.begin() + 4 * i );
    }

  // A grid of at least 4 control points has no negative cell, so -1 differs from each real entry
  // and a loop over equal cells can stop there without testing the length.
  indexes[n] = offsets[n] = -1;
}

void
SplineWarpGridTables::RegisterVolumePoints( const GridDimsType& dims, const SpaceVectorType& delta, const SpaceVectorType& origin,
                                            const FixedVector<3, int>& cpgDims, const StridesType& strides,
                                            const SpaceVectorType& inverseSpacing )
{
  m_Strides = strides;
  // Entry 4 k + l has the same order as the y-z weight products, so ColumnSums can pair offsets
  // and products by one index. With strides 3, 30 and 300, c = 1, k = 2, l = 3 fills entry 27 with
  // 1 + 90 + 600 = 691.
  for ( int c = 0; c < 3; ++c )
    for ( int k = 0; k < 4; ++k )
      for ( int l = 0; l < 4; ++l )
        m_NeighbourOffsets[16 * c + 4 * k + l] = c + l * strides[1] + k * strides[2];

  for ( int axis = 0; axis < 3; ++axis )
    RegisterVolumeAxis( dims[axis], delta[axis], origin[axis], cpgDims[axis], strides[axis], inverseSpacing[axis], m_GridIndexes[axis],
                        m_GridOffsets[axis], m_GridSpline[axis], m_GridDerivSpline[axis] );
  m_VolumeDims = dims;
}

void
SplineWarpGridTables::Clear()
{
  // Emptying the x indexes is what makes IsRegistered return false. The strides and neighbour
  // offsets stay, but the row functions have no tables to read until the next registration.
  for ( int axis = 0; axis < 3; ++axis )
    {
      m_GridIndexes[axis].clear();
      m_GridOffsets[axis].clear();
      m_GridSpline[axis].clear();
      m_GridDerivSpline[axis].clear();
    }
}

namespace
{

/// The y-z weight products of a row: entry 4 k + l for z offset k and y offset l.
void
RowWeightProducts( const double* wy, const double* wz, double ( &products )[1][16] )
{
  for ( int k = 0; k < 4; ++k )
    for ( int l = 0; l < 4; ++l )
      products[0][4 * k + l] = wz[k] * wy[l];
}

/// Coordinate c of a point's image from its x weights and the column sums of its cell, of which the one in slot
/// replacedSlot (none when outside 0..3) is replaced.
inline double
RowPointCoordinate( const double* wx, const SplineWarpGridTables::ColumnWindow<1>& window, const int c, const int replacedSlot = -1,
                    const double replacement = 0 )
{
  double sum = 0;
#pragma GCC unroll 4
  // The default slot -1 matches no s, so all four sums then come from the window. The replaced sum
  // takes its place in the same order of additions, which keeps the rounding identical to a full
  // evaluation.
  for ( int s = 0; s < 4; ++s )
    sum += wx[s] * ( ( s == replacedSlot ) ? replacement : window( 0, s, c ) );
  return sum;
}

} // namespace

void
SplineWarpGridTables::GetTransformedGridRow( const double* coefficients, SpaceVectorType* out, const size_t n, const long long x,
                                             const long long y, const long long z ) const
{
  double products[1][16];
  RowWeightProducts( &m_GridSpline[1][4 * y], &m_GridSpline[2][4 * z], products );
  // The single product set makes this a window with set 0 only; the derivative weights that
  // WalkRow supplies are not needed for positions.
  this->WalkRow( coefficients, products, n, x, y, z,
                 [out]( const size_t i, const double* wx, const double*, const ColumnWindow<1>& window ) {
                   for ( int c = 0; c < 3; ++c )
                     out[i][c] = RowPointCoordinate( wx, window, c );
                 } );
}

void
SplineWarpGridTables::GetTransformedGridRowWithChanges( const double* coefficients, SpaceVectorType* out, const size_t n, const long long x,
                                                        const long long y, const long long z, const size_t* changedCoefficients,
                                                        const double* changedValues, const size_t numberOfChanges, double* changed ) const
{
  double products[1][16];
  RowWeightProducts( &m_GridSpline[1][4 * y], &m_GridSpline[2][4 * z], products );

  // Per change: its coordinate, the control-point column it lies in, and that column's sum with the change, formed
  // as ColumnSums forms it; a coefficient outside the row's y-z support changes nothing (column -1).
  const int cellY = m_GridIndexes[1][y], cellZ = m_GridIndexes[2][z];
  // Start of the row's y-z support in control-point column 0; adding a column's x offset gives the
  // first parameter of that column's support.
  const long long supportBase = static_cast<long long>( cellY ) * m_Strides[1] + static_cast<long long>( cellZ ) * m_Strides[2];
  PLIX_INTERNAL_CHECK( numberOfChanges <= MaximumRowChanges );
  int changeCoordinate[MaximumRowChanges], changeColumn[MaximumRowChanges];
  double changeSum[MaximumRowChanges];
  for ( size_t change = 0; change < numberOfChanges; ++change )
    {
      // Stays -1 when the support test below skips the change, and then each point copies its
      // unchanged coordinate.
      changeColumn[change] = -1;
      const long long coefficient = static_cast<long long>( changedCoefficients[change] );
      // Coordinates are interleaved, three per control point. With strides 3, 30 and 300,
      // coefficient 1246 is coordinate 1 of the control point at 1245, which lies in column 5, row
      // 1, plane 4.
      const int c = changeCoordinate[change] = static_cast<int>( coefficient % 3 );
      const long long controlPoint = coefficient - c;
      const int column = static_cast<int>( ( controlPoint % m_Strides[1] ) / m_Strides[0] );
      const int row = static_cast<int>( ( controlPoint % m_Strides[2] ) / m_Strides[1] );
      const int plane = static_cast<int>( controlPoint / m_Strides[2] );
      // Only y and z can be decided for the whole row; whether the column supports a point depends
      // on that point's x cell and is tested per point below.
      if ( ( row < cellY ) || ( row > cellY + 3 ) || ( plane < cellZ ) || ( plane > cellZ + 3 ) )
        continue;

      changeColumn[change] = column;
      const long long columnBase = static_cast<long long>( column ) * m_Strides[0] + supportBase;
      double sum = 0;
      for ( int e = 0; e < 16; ++e )
        {
          const long long index = columnBase + m_NeighbourOffsets[16 * c + e];
          // The new value is substituted inside the sum. Adding a weighted difference to the
          // finished sum would round differently and break exact agreement with
          // GetTransformedGridRow.
          sum += ( ( index == coefficient ) ? changedValues[change] : coefficients[index] ) * products[0][e];
        }
      changeSum[change] = sum;
    }

  const int* const cells = &m_GridIndexes[0][x];
  this->WalkRow( coefficients, products, n, x, y, z, [&]( const size_t i, const double* wx, const double*, const ColumnWindow<1>& window ) {
    for ( int c = 0; c < 3; ++c )
      out[i][c] = RowPointCoordinate( wx, window, c );
    for ( size_t change = 0; change < numberOfChanges; ++change )
      {
        // Column 5 is slot 3 for a point in cell 2 and slot 0 in cell 5; cells 1 and 6 give 4 and
        // -1, so those points do not depend on it.
        const int slot = changeColumn[change] - cells[i];
        // Each change is evaluated on its own against otherwise unchanged coefficients. The
        // fallback reads out[i], so the loop above must have filled it first.
        changed[change * n + i] = ( changeColumn[change] >= 0 && slot >= 0 && slot < 4 )
                                      ? RowPointCoordinate( wx, window, changeCoordinate[change], slot, changeSum[change] )
                                      : out[i][changeCoordinate[change]];
      }
  } );
}

} // namespace plix
