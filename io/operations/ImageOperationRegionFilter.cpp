/*
 * Turns a text of box radii into a filter operation and later runs the one filter that the
 * operator selects. The radii are parsed and checked before the operation is appended, and the
 * volume receives its new voxel array after the chosen filter has returned.
 */
#include <io/operations/ImageOperationRegionFilter.h>

#include <base/filter/DataGridFilter.h>

#include <cstdio>
#include <string>

namespace plix
{

void
ImageOperationRegionFilter::NewGeneric( const OperatorEnum op, const char* radii )
{
  int radius[3] = { 1, 1, 1 };
  // The count of numbers read decides the case: "2" gives 1 and is spread to 2, 2, 2; "2,1,3"
  // gives 3 and is used as it stands; "2,1" gives 2 and is refused, as is an empty text.
  const int count = sscanf( radii, "%10d,%10d,%10d", radius, radius + 1, radius + 2 );
  if ( count == 1 )
    radius[1] = radius[2] = radius[0];
  else if ( count != 3 )
    ExitWithError( "ERROR: filter radii must either be three integers, x,y,z, or a single integer\n" );

  // Tested after the single radius has been spread, so one check covers both forms; a radius of 0
  // passes.
  if ( ( radius[0] < 0 ) || ( radius[1] < 0 ) || ( radius[2] < 0 ) )
    ExitWithError( std::string( "ERROR: filter radii must not be negative: " ) + radii + "\n" );

  Append( new ImageOperationRegionFilter( op, radius[0], radius[1], radius[2] ) );
}

UniformVolume::SmartPtr
ImageOperationRegionFilter::Apply( UniformVolume::SmartPtr& volume )
{
  const DataGridFilter filter( volume );
  TypedArray::SmartPtr result;
  switch ( m_Operator )
    {
    case MEDIAN:
      result = filter.GetDataMedianFiltered( m_RadiusX, m_RadiusY, m_RadiusZ );
      break;
    case MEAN:
      result = filter.RegionMeanFilter( m_RadiusX, m_RadiusY, m_RadiusZ );
      break;
    case FAST_MEAN:
      result = filter.FastRegionMeanFilter( m_RadiusX, m_RadiusY, m_RadiusZ );
      break;
    case VARIANCE:
      result = filter.RegionVarianceFilter( m_RadiusX, m_RadiusY, m_RadiusZ );
      break;
    case FAST_VARIANCE:
      result = filter.FastRegionVarianceFilter( m_RadiusX, m_RadiusY, m_RadiusZ );
      break;
    case THIRD_MOMENT:
      result = filter.RegionThirdMomentFilter( m_RadiusX, m_RadiusY, m_RadiusZ );
      break;
    case STANDARD_DEVIATION:
      result = filter.RegionStandardDeviationFilter( m_RadiusX, m_RadiusY, m_RadiusZ );
      break;
    case SMOOTHNESS:
      result = filter.RegionSmoothnessFilter( m_RadiusX, m_RadiusY, m_RadiusZ );
      break;
    // Returning here keeps the null result from reaching SetData, so the volume keeps its voxels.
    default:
      return volume;
    }

  volume->SetData( result );
  return volume;
}

} // namespace plix
