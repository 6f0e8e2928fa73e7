#include <base/image/UniformVolume.h>

#include <algorithm>
#include <cmath>

namespace plix
{

namespace
{

/// clamp(trunc(q), lo, hi) without converting a value outside the integer range (or a NaN, which gives lo).
long long
ClampedTrunc( const double q, const long long lo, const long long hi )
{
  if ( !( q >= lo ) )
    return lo;
  if ( q >= hi )
    return hi;
  return static_cast<long long>( q );
}

} // namespace

long long
UniformVolume::GetCoordIndex( const int axis, const double location ) const
{
  return ClampedTrunc( ( location - m_Offset[axis] ) / m_Delta[axis], 0, m_Dims[axis] - 1 );
}

long long
UniformVolume::GetClosestCoordIndex( const int axis, const double location ) const
{
  return ClampedTrunc( std::floor( ( location - m_Offset[axis] ) / m_Delta[axis] + 0.5 ), 0, m_Dims[axis] - 1 );
}

namespace
{

/// index[axis] = round(q) per axis (the rounding given as a function), false at the first axis outside
/// [0, dims - 1].
template <class TRound>
bool
GridPointIndex( const UniformVolume& volume, const UniformVolume::CoordinateVectorType& location, DataGrid::IndexType& index, TRound round )
{
  for ( int axis = 0; axis < 3; ++axis )
    {
      const double q = round( ( location[axis] - volume.m_Offset[axis] ) / volume.m_Delta[axis] );
      if ( !( ( q >= 0 ) && ( q <= volume.m_Dims[axis] - 1 ) ) )
        return false;
      index[axis] = static_cast<long long>( q );
    }
  return true;
}

} // namespace

bool
UniformVolume::GetClosestGridPointIndex( const CoordinateVectorType& location, IndexType& index ) const
{
  return GridPointIndex( *this, location, index, []( const double q ) { return std::floor( q + 0.5 ); } );
}

bool
UniformVolume::GetTruncGridPointIndex( const CoordinateVectorType& location, IndexType& index ) const
{
  return GridPointIndex( *this, location, index, []( const double q ) { return std::trunc( q ); } );
}

bool
UniformVolume::FindVoxel( const CoordinateVectorType& location, long long index[3] ) const
{
  CoordinateVectorType relative;
  return this->FindCellOfLocation( location, index, relative );
}

void
UniformVolume::GetVoxelIndexNoBounds( const CoordinateVectorType& location, long long index[3] ) const
{
  for ( int axis = 0; axis < 3; ++axis )
    index[axis] = static_cast<long long>( std::floor( ( location[axis] - m_Offset[axis] ) / m_Delta[axis] ) );
}

void
UniformVolume::SetCropRegion( const RegionType& region )
{
  m_HighResCropRegion = SmartPointer<CoordinateRegionType>::Null();
  DataGrid::SetCropRegion( region );
}

void
UniformVolume::SetHighResCropRegion( const CoordinateRegionType& region )
{
  if ( !m_HighResCropRegion )
    m_HighResCropRegion = SmartPointer<CoordinateRegionType>( new CoordinateRegionType );
  *m_HighResCropRegion = region;

  // Written directly: the grid's normalisation would count a negative bound from the end. The bounds are
  // kept within [0, dims] so that a region far outside the grid gives an empty crop, not a wrapped index.
  for ( int axis = 0; axis < 3; ++axis )
    {
      m_CropRegion.From()[axis] = ClampedTrunc( ( region.From()[axis] - m_Offset[axis] ) / m_Delta[axis], 0, m_Dims[axis] );
      m_CropRegion.To()[axis] = ClampedTrunc( ( region.To()[axis] - m_Offset[axis] ) / m_Delta[axis], -1, m_Dims[axis] - 1 ) + 1;
    }
}

UniformVolume::RegionType
UniformVolume::GetGridRange( const CoordinateRegionType& region ) const
{
  // One grid point more at the upper end than the crop of SetHighResCropRegion: the cell that holds the
  // region's upper bound is included whole.
  RegionType range;
  for ( int axis = 0; axis < 3; ++axis )
    {
      range.From()[axis] = ClampedTrunc( ( region.From()[axis] - m_Offset[axis] ) / m_Delta[axis], 0, m_Dims[axis] );
      range.To()[axis] = ClampedTrunc( ( region.To()[axis] - m_Offset[axis] ) / m_Delta[axis], -2, m_Dims[axis] - 2 ) + 2;
    }
  return range;
}

UniformVolume::CoordinateRegionType
UniformVolume::GetHighResCropRegion() const
{
  if ( m_HighResCropRegion )
    return *m_HighResCropRegion;

  CoordinateRegionType region;
  for ( int axis = 0; axis < 3; ++axis )
    {
      region.From()[axis] = m_Offset[axis] + m_Delta[axis] * m_CropRegion.From()[axis];
      region.To()[axis] = m_Offset[axis] + m_Delta[axis] * ( m_CropRegion.To()[axis] - 1 );
    }
  return region;
}

bool
UniformVolume::ProbeNoXform( ProbeInfo& probe, const CoordinateVectorType& location ) const
{
  long long index[3];
  CoordinateVectorType relative;
  if ( !this->FindCellOfLocation( location, index, relative ) )
    return false;

  double from[3], to[3];
  this->GetCellCorners( index, from, to );
  return this->GetTrilinear( probe, index[0], index[1], index[2], relative, from, to );
}

} // namespace plix
