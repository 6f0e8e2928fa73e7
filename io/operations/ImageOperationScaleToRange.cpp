#include <io/operations/ImageOperationScaleToRange.h>

#include <system/Exception.h>

#include <cstdio>

namespace plix
{

void
ImageOperationScaleToRange::New( const char* range )
{
  double lower, upper;
  if ( 2 != sscanf( range, "%20lf:%20lf", &lower, &upper ) )
    throw Exception( "Range must be given as two floating point numbers separated by ':', e.g., '0.5:1.0'" );

  Append( new ImageOperationScaleToRange( Types::Range<double>( lower, upper ) ) );
}

UniformVolume::SmartPtr
ImageOperationScaleToRange::Apply( UniformVolume::SmartPtr& volume )
{
  volume->GetData()->RescaleToRange( m_ToRange );
  return volume;
}

} // namespace plix
