/*
 * Parses and checks a target range before the operation exists, then has the voxel array rescale
 * itself to it.
 */
#include <io/operations/ImageOperationScaleToRange.h>

#include <system/Exception.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace plix
{

void
ImageOperationScaleToRange::New( const char* range )
{
  double lower, upper;
  // Both conversions must succeed before the bounds are used: "0.5:1.0" yields 2, but "0.5" yields
  // 1 and leaves upper unset, so the finiteness test can only follow this one.
  if ( 2 != sscanf( range, "%20lf:%20lf", &lower, &upper ) )
    throw Exception( "Range must be given as two floating point numbers separated by ':', e.g., '0.5:1.0'" );
  // A bound that is not finite would make every voxel not a number.
  if ( !std::isfinite( lower ) || !std::isfinite( upper ) )
    throw Exception( std::string( "Range must be given as two finite numbers separated by ':', e.g., '0.5:1.0', not '" ) + range + "'" );

  Append( new ImageOperationScaleToRange( Types::Range<double>( lower, upper ) ) );
}

UniformVolume::SmartPtr
ImageOperationScaleToRange::Apply( UniformVolume::SmartPtr& volume )
{
  volume->GetData()->RescaleToRange( m_ToRange );
  return volume;
}

} // namespace plix
