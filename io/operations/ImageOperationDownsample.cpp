/*
 * Turns the text of downsampling factors into a queued operation that later reduces the volume,
 * with or without averaging.
 */
#include <io/operations/ImageOperationDownsample.h>

#include <cstdio>
#include <string>

namespace plix
{

void
ImageOperationDownsample::NewGeneric( const bool doAverage, const char* factors )
{
  int factor[3] = { 1, 1, 1 };
  const int count = sscanf( factors, "%5d,%5d,%5d", factor, factor + 1, factor + 2 );
  // "2" becomes 2,2,2 and "2,2,1" stays as it is; "2,1" fills two values and is rejected.
  if ( count == 1 )
    factor[1] = factor[2] = factor[0];
  else if ( count != 3 )
    ExitWithError( "ERROR: downsampling factors must either be three integers, x,y,z, or a single integer\n" );

  // ExitWithError does not return, so the operation only gets factors from 1 to 99999.
  if ( ( factor[0] < 1 ) || ( factor[1] < 1 ) || ( factor[2] < 1 ) )
    ExitWithError( std::string( "ERROR: downsampling factors must be at least 1: " ) + factors + "\n" );

  Append( new ImageOperationDownsample( doAverage, factor[0], factor[1], factor[2] ) );
}

UniformVolume::SmartPtr
ImageOperationDownsample::Apply( UniformVolume::SmartPtr& volume )
{
  const long long factors[3] = { m_FactorX, m_FactorY, m_FactorZ };
  return UniformVolume::SmartPtr( m_DoAverage ? volume->GetDownsampledAndAveraged( factors ) : volume->GetDownsampled( factors ) );
}

} // namespace plix
