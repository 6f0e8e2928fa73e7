/*
 * Reduces the symmetric distance to two one-sided scans: the distance map of each image is read at
 * the non-zero voxels of the other, and the larger maximum wins. Voxels pair up by array offset
 * alone, which is why the constructor insists on matching grids.
 */
#include <base/filter/HausdorffDistance.h>

#include <base/filter/UniformDistanceMap.h>

#include <system/Console.h>
#include <system/Exception.h>
#include <system/ExitException.h>

#include <algorithm>

namespace plix
{

HausdorffDistance::HausdorffDistance( const UniformVolume::SmartConstPtr& image0, const UniformVolume::SmartConstPtr& image1 )
    : m_Image0( image0 ), m_Image1( image1 )
{
  if ( !m_Image0->GridMatches( *m_Image1 ) )
    {
      StdErr << "ERROR: the two image grids don't match.\n";
      throw ExitException( 1 );
    }
}

double
HausdorffDistance::GetBinary() const
{
  const UniformVolume::SmartPtr map0 = UniformDistanceMap<double>( *m_Image0 ).Get();
  const UniformVolume::SmartPtr map1 = UniformDistanceMap<double>( *m_Image1 ).Get();
  // The maps are crossed on purpose: with its own map, an image would read 0 at every non-zero
  // voxel. One-sided distances of 3 and 5 give 5.
  return std::max( HalfDistanceBinary( *m_Image0, *map1 ), HalfDistanceBinary( *m_Image1, *map0 ) );
}

double
HausdorffDistance::HalfDistanceBinary( const UniformVolume& image, const UniformVolume& distanceMap )
{
  if ( !image.GetData() || !distanceMap.GetData() )
    throw Exception( "HausdorffDistance: an image or distance map has no data" );

  const TypedArray& data = *image.GetData();
  const TypedArray& distance = *distanceMap.GetData();
  double result = 0;
  for ( size_t n = 0; n < data.GetDataSize(); ++n )
    if ( data.ValueAt( n, 0 ) != 0 )
      result = std::max( result, distance.ValueAt( n, 0 ) );
  return result;
}

} // namespace plix
