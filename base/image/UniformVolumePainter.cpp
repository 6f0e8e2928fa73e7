#include <base/image/UniformVolumePainter.h>

#include <base/numerics/TemplateArray.h>

#include <algorithm>
#include <cmath>

namespace plix
{

namespace
{

/// Calls set(offset, x, y, z) for every grid point of the index box [from, to) of a volume's grid, z outermost,
/// with the array's element type and the value converted to it once.
template <class TBody>
void
PainterVisitBox( UniformVolume& volume, const long long ( &from )[3], const long long ( &to )[3], const double value, const TBody& body )
{
  VisitTemplateArray( *volume.GetData(), [&]( auto& array ) {
    const auto converted = array.ConvertItem( value );
    auto* const elements = array.GetDataPtrConcrete();
    for ( long long z = from[2]; z < to[2]; ++z )
      for ( long long y = from[1]; y < to[1]; ++y )
        {
          size_t offset = static_cast<size_t>( volume.GetOffsetFromIndex( from[0], y, z ) );
          for ( long long x = from[0]; x < to[0]; ++x, ++offset )
            if ( body( x, y, z ) )
              elements[offset] = converted;
        }
  } );
}

/// Clamps the half-open index range [lower, upper) to [0, dims) in double, so that no value that does not fit an
/// integer is ever converted; false when nothing is left (which includes bounds that are not numbers).
bool
PainterClampRange( const double lower, const double upper, const long long dims, long long& from, long long& to )
{
  if ( std::isnan( lower ) || std::isnan( upper ) )
    return false;
  const double clampedLower = std::max( 0.0, lower );
  const double clampedUpper = std::min( static_cast<double>( dims ), upper );
  if ( !( clampedLower < clampedUpper ) )
    return false;
  from = static_cast<long long>( clampedLower );
  to = static_cast<long long>( clampedUpper );
  return from < to;
}

} // namespace

void
UniformVolumePainter::DrawSphere( const UniformVolume::CoordinateVectorType& center, const double radius, const double value )
{
  UniformVolume& volume = *m_Volume;
  if ( !volume.GetData() )
    return;

  UniformVolume::CoordinateVectorType centerAbsolute( center );
  UniformVolume::CoordinateVectorType radiusAbsolute( radius );
  long long from[3], to[3];
  for ( int axis = 0; axis < 3; ++axis )
    {
      switch ( m_CoordinateMode )
        {
        case MODE_FRACTION:
          centerAbsolute[axis] = volume.m_Offset[axis] + volume.m_Size[axis] * center[axis];
          radiusAbsolute[axis] = volume.m_Size[axis] * radius;
          break;
        case MODE_INDEX:
          centerAbsolute[axis] = volume.m_Offset[axis] + volume.m_Delta[axis] * center[axis];
          radiusAbsolute[axis] = volume.m_Delta[axis] * radius;
          break;
        default:
          break;
        }

      // One plane of margin on either side: the truncation toward zero can lose a plane at the low end.
      const double lower = std::trunc( ( centerAbsolute[axis] - radiusAbsolute[axis] - volume.m_Offset[axis] ) / volume.m_Delta[axis] ) - 1;
      const double upper = std::trunc( ( centerAbsolute[axis] + radiusAbsolute[axis] - volume.m_Offset[axis] ) / volume.m_Delta[axis] ) + 1;
      if ( !PainterClampRange( lower, upper, volume.m_Dims[axis], from[axis], to[axis] ) )
        return;
    }

  PainterVisitBox( volume, from, to, value, [&]( const long long x, const long long y, const long long z ) {
    const long long index[3] = { x, y, z };
    double distanceSquared = 0;
    for ( int axis = 0; axis < 3; ++axis )
      {
        const double normalized = ( volume.GetPlaneCoord( axis, index[axis] ) - centerAbsolute[axis] ) / radiusAbsolute[axis];
        distanceSquared += normalized * normalized;
      }
    return distanceSquared <= 1;
  } );
}

void
UniformVolumePainter::DrawBox( const UniformVolume::CoordinateVectorType& boxFrom, const UniformVolume::CoordinateVectorType& boxTo,
                               const double value )
{
  UniformVolume& volume = *m_Volume;
  if ( !volume.GetData() )
    return;

  long long from[3], to[3];
  for ( int axis = 0; axis < 3; ++axis )
    {
      double corners[2] = { boxFrom[axis], boxTo[axis] };
      for ( double& corner : corners )
        {
          switch ( m_CoordinateMode )
            {
            case MODE_FRACTION:
              corner = std::floor( corner * volume.m_Size[axis] / volume.m_Delta[axis] + 0.5 );
              break;
            case MODE_INDEX:
              corner = std::trunc( corner + 0.5 );
              break;
            default:
              corner = std::floor( corner / volume.m_Delta[axis] + 0.5 );
              break;
            }
        }
      if ( corners[1] < corners[0] )
        std::swap( corners[0], corners[1] );
      // Both corners are included; a box that misses the grid on this axis paints nothing at all.
      if ( !PainterClampRange( corners[0], corners[1] + 1, volume.m_Dims[axis], from[axis], to[axis] ) )
        return;
    }

  PainterVisitBox( volume, from, to, value, []( const long long, const long long, const long long ) { return true; } );
}

} // namespace plix
