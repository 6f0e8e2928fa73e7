#include <base/xform/SplineWarpXform.h>

#include <base/image/DataGrid.h>
#include <base/numerics/MathUtil.h>

#include <system/InternalCheck.h>

#include <algorithm>
#include <vector>

namespace plix
{

namespace
{

/// Sum of weight( x, y, z ) times the shear measure over the grid points of a region of the registered volume,
/// a row of Jacobians at a time; the buffer holds one row.
template <class TWeight>
double
RigiditySum( const SplineWarpXform& warp, const WarpXform::VolumeRegionType& voi, std::vector<Matrix3x3<double>>& buffer, TWeight&& weight )
{
  const long long rowLength = voi.To()[0] - voi.From()[0];
  if ( rowLength <= 0 )
    return 0.0;
  buffer.resize( rowLength );

  double sum = 0;
  for ( long long z = voi.From()[2]; z < voi.To()[2]; ++z )
    for ( long long y = voi.From()[1]; y < voi.To()[1]; ++y )
      {
        warp.GetJacobianRow( buffer.data(), static_cast<int>( voi.From()[0] ), static_cast<int>( y ), static_cast<int>( z ), rowLength );
        for ( long long i = 0; i < rowLength; ++i )
          sum += weight( voi.From()[0] + i, y, z ) * warp.GetRigidityConstraint( buffer[i] );
      }
  return sum;
}

/// The weight of every grid point when no map is given.
double
UnitWeight( const long long, const long long, const long long )
{
  return 1.0;
}

/// A map's value at a grid point, 0 where it holds padding.
auto
MapWeight( const DataGrid& weightMap )
{
  return [&weightMap]( const long long x, const long long y, const long long z ) { return weightMap.GetDataAt( x, y, z, 0.0 ); };
}

/// The region holding every grid point of the registered volume.
WarpXform::VolumeRegionType
WholeRegisteredGrid( const SplineWarpXform& warp )
{
  return WarpXform::VolumeRegionType( SplineWarpGridTables::GridDimsType( 0LL ), warp.GetGridTables().GetVolumeDims() );
}

} // namespace

double
SplineWarpXform::GetRigidityConstraint( const Matrix3x3<double>& jacobian ) const
{
  // The ratios of R's entries from the Gram-Schmidt steps on J's columns, in closed form: a Householder
  // factorisation per grid point cost hundreds of times more, and the ratios do not depend on the signs that
  // distinguish the two factorisations.
  const auto column = [&jacobian]( const int j ) {
    FixedVector<3, double> c;
    for ( int i = 0; i < 3; ++i )
      c[i] = jacobian[i][j];
    return c;
  };
  const FixedVector<3, double> c0 = column( 0 ), c1 = column( 1 ), c2 = column( 2 );
  const double norm0 = c0 * c0;
  const double r01 = c0 * c1 / norm0;
  const double r02 = c0 * c2 / norm0;

  // The second column without its part along the first, and the third likewise (modified Gram-Schmidt).
  const FixedVector<3, double> u1 = c1 - r01 * c0;
  const FixedVector<3, double> u2 = c2 - r02 * c0;
  const double r12 = ( u1 * u2 ) / ( u1 * u1 );

  return MathUtil::Square( r01 ) + MathUtil::Square( r02 ) + MathUtil::Square( r12 );
}

double
SplineWarpXform::GetRigidityConstraint() const
{
  PLIX_INTERNAL_CHECK( m_GridTables.IsRegistered() );
  std::vector<Matrix3x3<double>> buffer;
  return RigiditySum( *this, WholeRegisteredGrid( *this ), buffer, UnitWeight ) / m_GridTables.GetVolumeDims().Product();
}

double
SplineWarpXform::GetRigidityConstraint( const DataGrid& weightMap ) const
{
  PLIX_INTERNAL_CHECK( m_GridTables.IsRegistered() && weightMap.GetDims() == m_GridTables.GetVolumeDims() );
  std::vector<Matrix3x3<double>> buffer;
  return RigiditySum( *this, WholeRegisteredGrid( *this ), buffer, MapWeight( weightMap ) ) / m_GridTables.GetVolumeDims().Product();
}

template <class TWeight>
void
SplineWarpXform::GetRigidityConstraintDerivativeInRegion( double& lower, double& upper, const int param, const VolumeRegionType& voi,
                                                          const double step, TWeight&& weight ) const
{
  PLIX_INTERNAL_CHECK( m_GridTables.IsRegistered() );
  const long long numberOfPoints = voi.Size();
  if ( numberOfPoints == 0 )
    {
      lower = upper = 0;
      return;
    }

  std::vector<Matrix3x3<double>> buffer;
  this->GetParameterChanges( lower, upper, param, step, [&] { return RigiditySum( *this, voi, buffer, weight ); } );
  lower /= numberOfPoints;
  upper /= numberOfPoints;
}

void
SplineWarpXform::GetRigidityConstraintDerivative( double& lower, double& upper, const int param, const VolumeRegionType& voi,
                                                  const double step ) const
{
  this->GetRigidityConstraintDerivativeInRegion( lower, upper, param, voi, step, UnitWeight );
}

void
SplineWarpXform::GetRigidityConstraintDerivative( double& lower, double& upper, const int param, const VolumeRegionType& voi,
                                                  const double step, const DataGrid& weightMap ) const
{
  PLIX_INTERNAL_CHECK( weightMap.GetDims() == m_GridTables.GetVolumeDims() );
  this->GetRigidityConstraintDerivativeInRegion( lower, upper, param, voi, step, MapWeight( weightMap ) );
}

void
SplineWarpXform::GetRigidityConstraintDerivative( double& lower, double& upper, const int param, const double step ) const
{
  // The Jacobians at the control point itself and at its lower neighbour along each axis, of those from layer 1
  // to layer dims - 3.
  const ControlPointIndexType c = this->GetControlPointIndex( param / m_StrideX );
  int from[3], to[3];
  for ( int axis = 0; axis < 3; ++axis )
    {
      from[axis] = std::max( c[axis] - 1, 1 );
      to[axis] = std::min( c[axis] + 1, m_Dims[axis] - 2 );
    }

  this->GetParameterChanges( lower, upper, param, step, [&] {
    double sum = 0;
    for ( int z = from[2]; z < to[2]; ++z )
      for ( int y = from[1]; y < to[1]; ++y )
        for ( int x = from[0]; x < to[0]; ++x )
          sum += this->GetRigidityConstraint( this->GetJacobianAtControlPoint( m_Parameters + this->GetOffsetFromIndex( x, y, z ) ) );
    return sum;
  } );
  lower /= m_NumberOfControlPoints;
  upper /= m_NumberOfControlPoints;
}

} // namespace plix
