/*
 * Penalises local volume change as the mean absolute logarithm of the Jacobian determinant
 * relative to the global scaling. The full constraint spreads the rows of the registered grid over
 * the thread pool and averages the row sums. Its derivative for one parameter has two forms: one
 * sums grid points in a given region and needs a registered volume, the other sums determinants at
 * nearby control points and does not. Both pass their sum as a callback to GetParameterChanges and
 * normalise the two results afterwards.
 */
#include <base/xform/SplineWarpXform.h>

#include <system/InternalCheck.h>
#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace plix
{

namespace
{

/// The volume-preservation term of one determinant.
inline double
LogDeterminantTerm( const double determinant, const double globalScaling )
{
  // Growth and shrinkage by the same factor cost the same: ratios 2 and 0.5 both give about 0.693.
  // The term is finite only for a positive ratio.
  return std::abs( std::log( determinant / globalScaling ) );
}

/// Sum of the terms of n grid points of a registered row from x on; the buffer holds at least n values.
double
RowSum( const SplineWarpXform& warp, double* const buffer, const long long x, const long long y, const long long z, const long long n )
{
  warp.GetJacobianDeterminantRow( buffer, static_cast<int>( x ), static_cast<int>( y ), static_cast<int>( z ), n );
  const double globalScaling = warp.GetGlobalScaling();
  double sum = 0;
  for ( long long i = 0; i < n; ++i )
    sum += LogDeterminantTerm( buffer[i], globalScaling );
  return sum;
}

} // namespace

void
SplineWarpXform::GetJacobianConstraintThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t )
{
  const JacobianConstraintThreadInfo& info = *static_cast<const JacobianConstraintThreadInfo*>( args );
  const SplineWarpXform& warp = *info.m_ThisObject;
  const GridDimsType& dims = warp.m_GridTables.GetVolumeDims();
  // Buffers belong to threads, not tasks, so a thread reuses its own for every task it runs
  // without locking.
  std::vector<double>& buffer = ( *info.m_RowBuffers )[threadIdx];

  // Rows in blocks of equal size; the last task also takes what the division leaves.
  const long long rows = dims[1] * dims[2];
  // Ten rows in four tasks give two rows each, and the last task takes rows 6 to 9. With fewer
  // rows than tasks the quotient is 0 and the last task does them all.
  const long long perTask = rows / static_cast<long long>( taskCnt );
  const long long fromRow = taskIdx * perTask;
  const long long toRow = ( taskIdx + 1 == taskCnt ) ? rows : fromRow + perTask;

  for ( long long row = fromRow; row < toRow; ++row )
    info.m_RowSums[row] = RowSum( warp, buffer.data(), 0, row % dims[1], row / dims[1], dims[0] );
}

double
SplineWarpXform::GetJacobianConstraint() const
{
  PLIX_INTERNAL_CHECK( m_GridTables.IsRegistered() );
  const GridDimsType& dims = m_GridTables.GetVolumeDims();
  const long long numberOfPoints = dims.Product();
  if ( numberOfPoints <= 0 )
    return 0.0;

  ThreadPoolGCD& pool = ThreadPoolGCD::GetGlobalThreadPool();
  const size_t numberOfTasks = std::min<size_t>( 4 * pool.GetNumberOfThreads() - 3, m_Dims[2] );

  std::vector<double> rowSums( dims[1] * dims[2] );
  std::vector<std::vector<double>> rowBuffers( pool.GetNumberOfThreads(), std::vector<double>( dims[0] ) );

  std::vector<JacobianConstraintThreadInfo> taskInfo( numberOfTasks );
  for ( JacobianConstraintThreadInfo& info : taskInfo )
    {
      info.m_ThisObject = this;
      info.m_RowSums = rowSums.data();
      info.m_RowBuffers = &rowBuffers;
    }
  pool.Run( GetJacobianConstraintThread, taskInfo );

  // Adding the row sums in row order keeps the rounding, and thus the result, independent of how
  // rows were shared among tasks.
  return std::accumulate( rowSums.begin(), rowSums.end(), 0.0 ) / numberOfPoints;
}

double
SplineWarpXform::JacobianConstraintSum( const VolumeRegionType& voi, std::vector<double>& buffer ) const
{
  double sum = 0;
  for ( long long z = voi.From()[2]; z < voi.To()[2]; ++z )
    for ( long long y = voi.From()[1]; y < voi.To()[1]; ++y )
      sum += RowSum( *this, buffer.data(), voi.From()[0], y, z, voi.To()[0] - voi.From()[0] );
  return sum;
}

void
SplineWarpXform::GetJacobianConstraintDerivative( double& lower, double& upper, const int param, const VolumeRegionType& voi,
                                                  const double step ) const
{
  PLIX_INTERNAL_CHECK( m_GridTables.IsRegistered() );

  const long long numberOfPoints = voi.Size();
  // Leaving early avoids a division by zero below.
  if ( numberOfPoints == 0 )
    {
      lower = upper = 0;
      return;
    }

  std::vector<double> buffer( voi.To()[0] - voi.From()[0] );
  this->GetParameterChanges( lower, upper, param, step, [&] { return this->JacobianConstraintSum( voi, buffer ); } );
  lower /= numberOfPoints;
  upper /= numberOfPoints;
}

double
SplineWarpXform::LocalJacobianConstraint( const ControlPointIndexType& c ) const
{
  int from[3], to[3];
  this->GetInnerNeighbourhood( c, from, to );

  const double globalScaling = this->GetGlobalScaling();
  double sum = 0;
  // Both bounds are inclusive here, unlike the upper end of a volume region.
  for ( int z = from[2]; z <= to[2]; ++z )
    for ( int y = from[1]; y <= to[1]; ++y )
      for ( int x = from[0]; x <= to[0]; ++x )
        sum += LogDeterminantTerm( this->JacobianDeterminant( m_Parameters + this->GetOffsetFromIndex( x, y, z ) ), globalScaling );
  return sum;
}

void
SplineWarpXform::GetJacobianConstraintDerivative( double& lower, double& upper, const int param, const double step ) const
{
  // The division drops the coordinate: with a stride of 3, parameter 7 belongs to control point 2.
  const ControlPointIndexType c = this->GetControlPointIndex( param / m_StrideX );
  this->GetParameterChanges( lower, upper, param, step, [&] { return this->LocalJacobianConstraint( c ); } );
  lower /= m_NumberOfControlPoints;
  upper /= m_NumberOfControlPoints;
}

} // namespace plix
