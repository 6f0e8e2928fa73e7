/*
 * Ties the warp to a regular sampling grid and measures how well another warp undoes it.
 * Registration fills per-axis tables from the current control-point layout; the evaluation calls
 * hand those tables the live parameters, so a grid must be registered first, but changed
 * parameters need no new registration. The consistency measure sends grid points forward through
 * the row call and back through the other warp.
 */
#include <base/xform/SplineWarpXform.h>

#include <base/image/UniformVolume.h>

#include <system/InternalCheck.h>

#include <vector>

namespace plix
{

void
SplineWarpXform::RegisterVolumePoints( const GridDimsType& dims, const SpaceVectorType& delta, const SpaceVectorType& origin )
{
  // Grid size, strides, spacing and domain origin enter the tables here, so a change to one of
  // them calls for registering again.
  m_GridTables.RegisterVolumePoints( dims, delta, origin - this->GetDomainOrigin(), m_Dims, this->GetStrides(), m_InverseSpacing );
}

void
SplineWarpXform::RegisterVolume( const UniformVolume& volume )
{
  this->RegisterVolumePoints( volume.GetDims(), volume.Deltas(), volume.m_Offset );
}

SplineWarpXform::SpaceVectorType
SplineWarpXform::GetTransformedGrid( const int x, const int y, const int z ) const
{
  return m_GridTables.GetTransformedGrid( m_Parameters, x, y, z );
}

void
SplineWarpXform::GetTransformedGridRow( const int n, SpaceVectorType* v, const int x, const int y, const int z ) const
{
  m_GridTables.GetTransformedGridRow( m_Parameters, v, n, x, y, z );
}

void
SplineWarpXform::GetTransformedGridRowWithChanges( const int n, SpaceVectorType* v, const int x, const int y, const int z,
                                                   const size_t* parameters, const double* values, const size_t numberOfChanges,
                                                   double* changed ) const
{
  m_GridTables.GetTransformedGridRowWithChanges( m_Parameters, v, n, x, y, z, parameters, values, numberOfChanges, changed );
}

double
SplineWarpXform::GetInverseConsistencyError( const WarpXform* inverse, const UniformVolume* volume, const VolumeRegionType* voi ) const
{
  // Rows come from the registered tables, which must describe this volume's grid.
  PLIX_INTERNAL_CHECK( m_GridTables.IsRegistered() && m_GridTables.GetVolumeDims() == volume->GetDims() );

  const VolumeRegionType region = voi ? *voi : volume->GetWholeImageRegion();

  // About two samples per control-point spacing: half the spacing, in voxels, rounded down, plus one.
  VolumeRegionType::IndexType sampling, start;
  for ( int axis = 0; axis < 3; ++axis )
    {
      // Spacing 10 over voxels of 1 gives 1 + 5 = 6, over voxels of 30 it gives 1 + 0 = 1: the
      // added one keeps the loops below advancing.
      sampling[axis] = 1 + static_cast<long long>( 0.5 * m_Spacing[axis] / volume->Deltas()[axis] );
      // Rounding down to a multiple of the step puts the samples of different regions on one
      // lattice: from 5 with step 3, sampling starts at 3.
      start[axis] = ( region.From()[axis] / sampling[axis] ) * sampling[axis];
    }

  const long long rowLength = region.To()[0] - start[0];
  // Has to come before the allocation, where a negative length would convert to a huge unsigned
  // size.
  if ( rowLength <= 0 )
    return 0.0;
  std::vector<SpaceVectorType> row( rowLength );

  double sum = 0;
  size_t count = 0;
  for ( long long z = start[2]; z < region.To()[2]; z += sampling[2] )
    for ( long long y = start[1]; y < region.To()[1]; y += sampling[1] )
      {
        this->GetTransformedGridRow( static_cast<int>( rowLength ), row.data(), static_cast<int>( start[0] ), static_cast<int>( y ),
                                     static_cast<int>( z ) );
        for ( long long x = start[0]; x < region.To()[0]; x += sampling[0] )
          {
            const SpaceVectorType& u = row[x - start[0]];
            // Points landing outside the inverse's domain enter neither sum nor count; if none
            // lands inside, the result is 0.
            if ( inverse->InDomain( u ) )
              {
                sum += ( volume->GetGridLocation( x, y, z ) - inverse->Apply( u ) ).RootSumOfSquares();
                ++count;
              }
          }
      }
  return count ? sum / count : 0.0;
}

} // namespace plix
