/*
 * Cuts planes perpendicular to a grid axis out of a volume and mirrors the volume along an axis.
 * An interpolated slice is blended from the two plain slices around the location, and reuses the
 * first one's pixel size and directions.
 */
#include <base/image/UniformVolume.h>

namespace plix
{

ScalarImage::SmartPtr
UniformVolume::GetOrthoSlice( const int axis, const long long plane ) const
{
  ScalarImage::SmartPtr slice = DataGrid::GetOrthoSlice( axis, plane );
  slice->SetImageSlicePosition( this->GetPlaneCoord( axis, plane ) );

  // The in-plane axes in increasing order; the origin lies on the plane's axis only.
  const int axisX = ( axis == 0 ) ? 1 : 0;
  // Axis 0 gives the pair (1, 2), axis 1 gives (0, 2) and axis 2 gives (0, 1).
  const int axisY = ( axis == 2 ) ? 1 : 2;
  slice->SetPixelSize( m_Delta[axisX], m_Delta[axisY] );

  ScalarImage::SpaceVectorType origin( 0.0 ), directionX( 0.0 ), directionY( 0.0 );
  origin[axis] = this->GetPlaneCoord( axis, plane );
  directionX[axisX] = 1;
  directionY[axisY] = 1;
  slice->SetImageOrigin( origin );
  slice->SetImageDirectionX( directionX );
  slice->SetImageDirectionY( directionY );
  return slice;
}

ScalarImage::SmartPtr
UniformVolume::GetOrthoSliceInterp( const int axis, const double location ) const
{
  const long long plane = this->GetCoordIndex( axis, location );
  const double x0 = this->GetPlaneCoord( axis, plane );
  const double x1 = this->GetPlaneCoord( axis, plane + 1 );

  // Within a hundredth of the spacing of a plane, that plane's slice is returned as it is.
  if ( ( location - x0 ) / ( x1 - x0 ) < 0.01 )
    return this->GetOrthoSlice( axis, plane );
  if ( ( x1 - location ) / ( x1 - x0 ) < 0.01 )
    return this->GetOrthoSlice( axis, plane + 1 );

  ScalarImage::SmartPtr slice0 = this->GetOrthoSlice( axis, plane );
  const ScalarImage::SmartPtr slice1 = this->GetOrthoSlice( axis, plane + 1 );
  // The nearer plane weighs more: with planes at 10 and 12, location 10.5 gives 0.75, so pixels
  // 100 and 200 blend to 125.
  const double weight = ( x1 - location ) / ( x1 - x0 );

  TypedArray& pixels0 = *slice0->GetPixelData();
  const TypedArray& pixels1 = *slice1->GetPixelData();
  for ( size_t n = 0; n < pixels0.GetDataSize(); ++n )
    {
      double value0, value1;
      // Padding in either slice leaves nothing to blend, so the pixel becomes padding.
      if ( pixels0.Get( value0, n ) && pixels1.Get( value1, n ) )
        pixels0.Set( weight * value0 + ( 1 - weight ) * value1, n );
      else
        pixels0.SetPaddingAt( n );
    }

  slice0->SetImageSlicePosition( location );
  slice0->SetImageOrigin( weight * slice0->GetImageOrigin() + ( 1 - weight ) * slice1->GetImageOrigin() );
  return slice0;
}

void
UniformVolume::Mirror( const int axis )
{
  this->ApplyMirrorPlane( axis );

  // Kept because the next line overwrites it. The upper bound is exclusive: with 10 planes, the
  // range 2 to 5 becomes 5 to 8.
  const long long from = m_CropRegion.From()[axis];
  m_CropRegion.From()[axis] = m_Dims[axis] - m_CropRegion.To()[axis];
  m_CropRegion.To()[axis] = m_Dims[axis] - from;
}

} // namespace plix
