/*
 * Interpolates inside one grid cell and computes intensity-weighted centres over the whole grid.
 * Both centre functions pass an accumulating callback to one shared traversal, which leaves out
 * padding and non-finite values. The data array must exist before any of these functions is
 * called.
 */
#include <base/image/DataGrid.h>

#include <base/numerics/TemplateArray.h>

#include <cmath>

namespace plix
{

bool
DataGrid::TrilinearInterpolation( double& value, const long long i, const long long j, const long long k, const SpaceVectorType& location,
                                  const double* cellFrom, const double* cellTo ) const
{
  // The cell also needs the points at i + 1, j + 1 and k + 1, so the highest usable index is dims
  // - 2. An axis with a single point therefore has no cell.
  if ( ( i >= m_Dims[0] - 1 ) || ( j >= m_Dims[1] - 1 ) || ( k >= m_Dims[2] - 1 ) )
    return false;

  const size_t offset = this->GetOffsetFromIndex( i, j, k );
  double corners[8];
  // In the corner number, bit 0 is the step along x, bit 1 along y and bit 2 along z; the weights
  // below rely on this order.
  const long long cornerOffsets[8] = { 0, nextI, nextJ, nextIJ, nextK, nextIK, nextJK, nextIJK };
  for ( int corner = 0; corner < 8; ++corner )
    if ( !m_Data->Get( corners[corner], offset + cornerOffsets[corner] ) )
      return false;

  // Each fraction is the relative position within the cell: 10.5 in a cell from 10 to 12 gives
  // 0.25, which weights the lower corner 0.75 and the upper 0.25.
  const double fx = ( location[0] - cellFrom[0] ) / ( cellTo[0] - cellFrom[0] );
  const double fy = ( location[1] - cellFrom[1] ) / ( cellTo[1] - cellFrom[1] );
  const double fz = ( location[2] - cellFrom[2] ) / ( cellTo[2] - cellFrom[2] );
  value = ( 1 - fz ) * ( ( 1 - fy ) * ( ( 1 - fx ) * corners[0] + fx * corners[1] ) + fy * ( ( 1 - fx ) * corners[2] + fx * corners[3] ) )
          + fz * ( ( 1 - fy ) * ( ( 1 - fx ) * corners[4] + fx * corners[5] ) + fy * ( ( 1 - fx ) * corners[6] + fx * corners[7] ) );
  return true;
}

namespace
{

/// visit(index, value) for every grid point holding a finite value, x fastest.
template <class TVisit>
void
ForEachFiniteValue( const DataGrid& grid, TVisit visit )
{
  const DataGrid::IndexType& dims = grid.GetDims();
  VisitTemplateArray( *grid.GetData(), [&]( const auto& data ) {
    size_t offset = 0;
    for ( long long z = 0; z < dims[2]; ++z )
      for ( long long y = 0; y < dims[1]; ++y )
        for ( long long x = 0; x < dims[0]; ++x, ++offset )
          {
            double value;
            // A single NaN or infinity would spoil the running sums for the whole grid.
            if ( data.Get( value, offset ) && std::isfinite( value ) )
              {
                const long long index[3] = { x, y, z };
                visit( DataGrid::SpaceVectorType::FromPointer( index ), value );
              }
          }
  } );
}

} // namespace

DataGrid::SpaceVectorType
DataGrid::GetCenterOfMassGrid() const
{
  SpaceVectorType sum( 0.0 );
  double mass = 0;
  ForEachFiniteValue( *this, [&]( const SpaceVectorType& index, const double value ) {
    sum += value * index;
    mass += value;
  } );
  // Values 1 at x = 0 and 3 at x = 4 give a sum of 12 and a mass of 4, so the centre is at x = 3.
  return ( 1.0 / mass ) * sum;
}

DataGrid::SpaceVectorType
DataGrid::GetCenterOfMassGrid( SpaceVectorType& firstOrderMoment ) const
{
  // The deviations need the finished centre, hence a second pass over the data. For values 1 at x
  // = 0 and 3 at x = 4 it gives (1 * 3 + 3 * 1) / 4 = 1.5.
  const SpaceVectorType center = this->GetCenterOfMassGrid();

  SpaceVectorType sum( 0.0 );
  double mass = 0;
  ForEachFiniteValue( *this, [&]( const SpaceVectorType& index, const double value ) {
    for ( int axis = 0; axis < 3; ++axis )
      sum[axis] += value * std::abs( index[axis] - center[axis] );
    mass += value;
  } );
  firstOrderMoment = ( 1.0 / mass ) * sum;
  return center;
}

} // namespace plix
